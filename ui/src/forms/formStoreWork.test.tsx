// @vitest-environment jsdom
// A form's work keeps the store it began in. The Create panel is opened in
// Main ("default") and told of a switch to Field office ("fieldwork") as the
// shell tells it; a loopback peer answers each request from the store it
// names (the header the stand-in backend reads), so an answer shows which
// store it came from. What a test needs in an order, it holds at the peer and
// releases itself; every wait ends on an answer, a request or a render.
//
// The rows: the child dialog opened in Main across a switch (before its
// answers, before its Confirm, during its save); the form's uploads; the
// next-id preview; the typed-value suggestions.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createRef } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  clearAuthSession, clearFormCache, setApiBaseUrl, setAuthSession, setSelectedStore, takeStoreFallbacks,
} from '../api/requestLayer';
import { clearClearanceCache } from '../graph/graphClient';
import { CreatePanel, type CreatePanelHandle } from '../shell/panels';
import { endStoreData } from '../state/sessionScope';
import { ToastProvider } from '../telemetry/toasts';
import { startHeldPeer, trackFetches, type HeldPeer } from '../testing/heldPeer';
import type { ArrivedRequest } from '../testing/loopbackServer';

const MAIN = 'default';
const FIELD = 'fieldwork';

/** Each store's records: the copy holds Main's company under the same id, and one of its own. */
const COMPANIES: Record<string, string[]> = { [MAIN]: ['c1'], [FIELD]: ['c1', 'c9'] };
const CITIES: Record<string, string[]> = { [MAIN]: ['Main city'], [FIELD]: ['Field city'] };
/** The next id each store gives a type, which its validation answers. */
const NEXT: Record<string, Record<string, string>> = {
  Ticket: { [MAIN]: 'T-MAIN-1', [FIELD]: 'T-FIELD-1' },
  Company: { [MAIN]: 'C-MAIN-1', [FIELD]: 'C-FIELD-1' },
};

const FORMS: Record<string, unknown> = {
  Ticket: { type: 'Ticket', title: 'Ticket', identity: { auto_gen: true }, fields: [
    { name: 'hasTitle', ofBranch: 'text', placeholder: 'Title' },
    { name: 'hasCity', ofBranch: 'City', placeholder: 'City', target_leaf_type: 'City' },
    { name: 'hasCompany', ofBranch: 'Company', placeholder: 'Company', id_of_instance_type: 'Company' },
    { name: 'hasAttachments', ofBranch: 'Document', placeholder: 'Attachments', api: 'file_upload', cardinality: 'many' },
  ] },
  Company: { type: 'Company', title: 'Company', identity: { auto_gen: true }, fields: [
    { name: 'hasName', ofBranch: 'text', placeholder: 'Company name' },
    { name: 'hasCity', ofBranch: 'City', placeholder: 'Company city', target_leaf_type: 'City' },
    { name: 'hasParent', ofBranch: 'Company', placeholder: 'Parent company', id_of_instance_type: 'Company' },
  ] },
};

/** The store a request names: a graph route's in its query, any other's in its header (none: Main). */
const storeOf = (req: ArrivedRequest) =>
  new URL(req.path, 'http://peer').searchParams.get('store_id') ?? String(req.headers['x-zentha-store'] ?? MAIN);
const pathOf = (req: ArrivedRequest) => req.path.split('?')[0];
const bodyOf = (req: ArrivedRequest) => (req.body ? (JSON.parse(req.body) as Record<string, unknown>) : {});
const company = (store: string, id: string) => ({
  instanceType: 'Company', instanceId: id, version: 1, leafValues: { name: { ofBranch: 'text', values: [`${id} of ${store}`] } },
});

function answer(req: ArrivedRequest): [number, unknown] {
  const store = storeOf(req);
  const url = new URL(req.path, 'http://peer');
  switch (url.pathname) {
    case '/api/form': {
      const form = FORMS[url.searchParams.get('type') ?? ''];
      return form ? [200, form] : [404, { detail: 'Unknown type' }];
    }
    case '/api/apps/clearance_admin/my-clearance': return [200, { clearance_level: 5 }];
    case '/api/leaves-values-resolved': return [200, { City: CITIES[store] }];
    case '/api/instance-ids': return [200, { Company: { leaf_type: 'Company', ids: COMPANIES[store] } }];
    case '/api/query-processed': {
      const body = bodyOf(req);
      const ids = body.ofBranch === 'Company' && body.value === '*' ? COMPANIES[store] : [];
      return [200, { instances: ids.map((id) => company(store, id)) }];
    }
    case '/api/form/validate': return [200, { ok: true, record: { id: NEXT[String(bodyOf(req).instance_type)]?.[store] } }];
    case '/api/artifact/upload': return [200, { ok: true, stored_name: `${store}-${String(bodyOf(req).filename)}` }];
    case '/api/instances': return [200, { record: { id: NEXT[String(bodyOf(req).instance_type)]?.[store] } }];
    case '/api/graph/invalidate': return [200, { ok: true }];
    default: return [404, { detail: 'Not Found' }];
  }
}

let peer: HeldPeer;
const client = trackFetches();
/** The page has read every answer it was sent and asks nothing more (held answers aside). */
const pageDone = () => client.idle(peer, act);

beforeAll(async () => {
  peer = await startHeldPeer(answer);
  setApiBaseUrl(`${peer.origin}/api`);
});

afterAll(async () => {
  client.restore();
  await peer.close();
});

beforeEach(() => {
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  setAuthSession('token', 'S-1001');
  setSelectedStore(MAIN);
  endStoreData();
  clearFormCache();
  clearClearanceCache();
  takeStoreFallbacks();
});

afterEach(() => {
  cleanup();
  peer.stopHolding();
  peer.release();
  client.letAnswersThroughAborts = false;
  setSelectedStore(MAIN);
  clearAuthSession();
  vi.restoreAllMocks();
});

// ---- the Create panel, as the shell holds it ---------------------------------------------------------------

const panel = createRef<CreatePanelHandle>();

async function openPanelInMain(): Promise<void> {
  render(
    <ToastProvider>
      <CreatePanel ref={panel} instanceTypes={['Ticket']} instanceTypeDescriptions={{}} selectedInstanceType="Ticket"
        onInstanceTypeChange={() => undefined} />
    </ToastProvider>,
  );
  await screen.findByLabelText('Title');
  await waitFor(() => expect(previewId(), 'Main\'s next id in the Create panel').toBe(NEXT.Ticket[MAIN]));
  await pageDone();
}

/** The user switches workspace as the shell does: the selection, the end of the old store's data, the panel told. */
function switchTo(store: string): number {
  const at = peer.arrived.length;
  act(() => {
    setSelectedStore(store);
    endStoreData();
    panel.current!.storeSwitched();
  });
  return at;
}

const createPanel = () => document.querySelector<HTMLElement>('.create-panel')!;
const previewId = () => createPanel()?.querySelector('.preview-id')?.textContent ?? null;
const arrived = (path: string, method = 'POST', since = 0) =>
  peer.arrived.slice(since).filter((r) => r.method === method && pathOf(r) === path);
const storesOf = (reqs: ArrivedRequest[]) => reqs.map(storeOf);

// Opening a list draws it: a wait reads what it offers, and opens nothing, so that its own reads change no DOM.

/** Opens the list of a reference field. */
function openCompanies(root: HTMLElement, label: string): void {
  const toggle = within(root).getByRole('button', { name: `Add ${label}` });
  if (!toggle.closest('.instance-reference-field')!.querySelector('.ref-list')) fireEvent.click(toggle);
}

/** The companies an opened reference field offers. */
function companiesOffered(root: HTMLElement, label: string): string[] {
  const field = within(root).getByRole('button', { name: `Add ${label}` }).closest('.instance-reference-field') as HTMLElement;
  return [...field.querySelectorAll('[role="option"][data-id]')].map((o) => o.textContent ?? '');
}

/** Opens the list of a typed-value field. */
const openCities = (root: HTMLElement, label: string) => fireEvent.focus(within(root).getByLabelText(label));

/** The values an opened typed-value field offers. */
function citiesOffered(root: HTMLElement, label: string): string[] {
  const list = within(root).getByLabelText(label).parentElement?.querySelector('[role="listbox"]');
  return list ? [...list.querySelectorAll('[role="option"]')].map((o) => o.textContent ?? '') : [];
}

async function openChildDialog(): Promise<HTMLElement> {
  const field = within(createPanel()).getByRole('button', { name: 'Add Company' });
  fireEvent.click(field);
  fireEvent.click(await within(createPanel()).findByText('Create new company'));
  return screen.findByRole('dialog', { name: 'Create Company' });
}

const clickSubmit = (root: HTMLElement) => fireEvent.click(root.querySelector('.submit-bar-submit')!);

// ---- the child dialog ------------------------------------------------------------------------------------------

/** The reads the child dialog shows its store by: its lists, details, typed values and next id. */
const CHILD_READS = ['/api/leaves-values-resolved', '/api/instance-ids', '/api/query-processed', '/api/form/validate'];
const isChildOwn = (req: ArrivedRequest) => CHILD_READS.includes(pathOf(req))
  && (pathOf(req) !== '/api/form/validate' || bodyOf(req).instance_type === 'Company');

interface ChildRow {
  /** Whether the dialog's reads are held when the switch comes: they answer, through its abort, once it landed. */
  readsHeld: boolean;
  /** What the user does in the dialog before the switch. */
  before?(dialog: HTMLElement): void;
  /** What the user does once the switch landed: the Confirm they had their pointer on. */
  after?(confirm: HTMLElement): void;
}

const CHILD_ROWS: [string, ChildRow][] = [
  ['the switch comes before its answers, which Main then gives', { readsHeld: true }],
  ['the switch comes between the two activations of its Confirm', {
    readsHeld: false,
    before(dialog) {
      fireEvent.change(within(dialog).getByLabelText('Company name'), { target: { value: 'Acme' } });
      clickSubmit(dialog);
    },
    after(confirm) {
      fireEvent.click(confirm);
    },
  }],
];

/** The next id the dialog asks, for a company named `name`. */
const childCheck = (name: string) => (req: ArrivedRequest) => pathOf(req) === '/api/form/validate'
  && bodyOf(req).instance_type === 'Company' && (bodyOf(req).values as Record<string, unknown> | undefined)?.hasName === name;

describe('the child dialog opened from the Create panel in Main', () => {
  it.each(CHILD_ROWS)('%s: every request it makes names Main or is not sent, nothing is written into Field office, and it closes', async (_name, row) => {
    await openPanelInMain();
    takeStoreFallbacks();
    client.letAnswersThroughAborts = row.readsHeld;
    const held = row.readsHeld ? peer.hold((req) => isChildOwn(req) && storeOf(req) === MAIN, Infinity) : null;
    const openedAt = peer.arrived.length;
    const dialog = await openChildDialog();
    if (held) {
      await waitFor(() => expect(held.taken.map((h) => pathOf(h.req)), 'the dialog\'s next id asked in Main, held').toContain('/api/form/validate'));
    } else {
      await within(dialog).findByLabelText('Company name');
      await pageDone();
    }
    const confirm = dialog.querySelector<HTMLElement>('.submit-bar-submit');
    row.before?.(dialog);

    const switchedAt = switchTo(FIELD);
    held?.stop();
    peer.release();
    row.after?.(confirm!);
    openCompanies(createPanel(), 'Company');
    await waitFor(() => expect(companiesOffered(createPanel(), 'Company'), 'Field office\'s companies in the Create panel')
      .toEqual([expect.stringContaining('c1 of fieldwork'), expect.stringContaining('c9 of fieldwork')]));
    await pageDone();

    expect(screen.queryByRole('dialog', { name: 'Create Company' }), 'the child dialog after the switch').toBeNull();
    const beforeSwitch = peer.arrived.slice(openedAt, switchedAt).filter(isChildOwn);
    expect(storesOf(beforeSwitch), 'the dialog\'s requests').toEqual(beforeSwitch.map(() => MAIN));
    expect(peer.arrived.slice(switchedAt).filter((r) => storeOf(r) === MAIN).map(pathOf), 'requests naming Main after the switch').toEqual([]);
    expect([...arrived('/api/instances', 'POST', openedAt), ...arrived('/api/artifact/upload', 'POST', openedAt)]
      .filter((r) => storeOf(r) === FIELD).map((r) => bodyOf(r).instance_type ?? pathOf(r)), 'writes into Field office').toEqual([]);
    expect(takeStoreFallbacks(), 'requests that named no store').toEqual([]);
  });

  it('confirmed in Main, its check held across the switch: the record is written into Main, and its id stays out of the form', async () => {
    await openPanelInMain();
    const dialog = await openChildDialog();
    await within(dialog).findByLabelText('Company name');
    fireEvent.change(within(dialog).getByLabelText('Company name'), { target: { value: 'Acme' } });
    // the dialog's next id for what was typed, asked before the save
    await waitFor(() => expect(peer.arrived.filter(childCheck('Acme')), 'the dialog\'s next id for "Acme"').toHaveLength(1));
    await pageDone();
    takeStoreFallbacks();
    const since = peer.arrived.length;
    const check = peer.hold(childCheck('Acme'));
    clickSubmit(dialog);
    clickSubmit(dialog);
    await peer.heldBack();
    expect(storeOf(check.taken[0].req), 'the save\'s check').toBe(MAIN);

    switchTo(FIELD);
    peer.release();
    await waitFor(() => expect(arrived('/api/instances', 'POST', since), 'the child\'s write').toHaveLength(1));
    await pageDone();

    expect(storesOf(arrived('/api/instances', 'POST', since)), 'the child\'s write').toEqual([MAIN]);
    expect(screen.queryByRole('dialog', { name: 'Create Company' }), 'the child dialog after the switch').toBeNull();
    expect(createPanel().querySelector('[data-field="hasCompany"] .ref-chosen'), 'Main\'s new company placed in the Field office form').toBeNull();
    expect(takeStoreFallbacks(), 'requests that named no store').toEqual([]);
  });
});

// ---- the Create panel's own save ---------------------------------------------------------------------------------

describe('the Create panel\'s save with two files', () => {
  it('its first upload held across the switch: the second upload, the check and the write all name Main', async () => {
    await openPanelInMain();
    fireEvent.change(within(createPanel()).getByLabelText('Title'), { target: { value: 'Survey' } });
    fireEvent.change(within(createPanel()).getByLabelText('Attachments files'), {
      target: { files: [new File(['%PDF a'], 'a.pdf', { type: 'application/pdf' }), new File(['%PDF b'], 'b.pdf', { type: 'application/pdf' })] },
    });
    await pageDone();
    takeStoreFallbacks();
    const since = peer.arrived.length;
    peer.hold((req) => pathOf(req) === '/api/artifact/upload');
    clickSubmit(createPanel());
    clickSubmit(createPanel());
    await peer.heldBack();

    switchTo(FIELD);
    peer.release();
    await waitFor(() => expect(arrived('/api/instances', 'POST', since), 'the write').toHaveLength(1));
    await pageDone();

    const uploads = arrived('/api/artifact/upload', 'POST', since);
    expect(uploads.map((r) => [bodyOf(r).filename, storeOf(r)]), 'the uploads').toEqual([['a.pdf', MAIN], ['b.pdf', MAIN]]);
    const check = arrived('/api/form/validate', 'POST', since).filter((r) => JSON.stringify(bodyOf(r).values).includes('-b.pdf'));
    expect(storesOf(check), 'the save\'s check').toEqual([MAIN]);
    expect(storesOf(arrived('/api/instances', 'POST', since)), 'the write').toEqual([MAIN]);
    expect(JSON.parse(arrived('/api/instances', 'POST', since)[0].body).values.hasAttachments, 'the stored files the record names')
      .toEqual([`${MAIN}-a.pdf`, `${MAIN}-b.pdf`]);
    expect(takeStoreFallbacks(), 'requests that named no store').toEqual([]);
  });
});

// ---- what the Create panel shows of its store ---------------------------------------------------------------------

describe('the Create panel\'s next id across a switch', () => {
  it('is asked again in Field office, and shown', async () => {
    await openPanelInMain();
    const switchedAt = switchTo(FIELD);
    await waitFor(() => expect(previewId(), 'Field office\'s next id').toBe(NEXT.Ticket[FIELD]));
    expect(storesOf(arrived('/api/form/validate', 'POST', switchedAt)), 'the next id asked after the switch').toEqual([FIELD]);
  });

  it('Main\'s answer, held and let through after Field office\'s, is not shown', async () => {
    await openPanelInMain();
    const held = peer.hold((req) => pathOf(req) === '/api/form/validate' && storeOf(req) === MAIN);
    client.letAnswersThroughAborts = true;
    // a change of the values asks the next id again, in Main; its answer is held
    fireEvent.change(within(createPanel()).getByLabelText('Title'), { target: { value: 'Survey' } });
    await peer.heldBack();

    switchTo(FIELD);
    await waitFor(() => expect(previewId(), 'Field office\'s next id').toBe(NEXT.Ticket[FIELD]));
    held.taken[0].release();
    await held.taken[0].answered();
    await pageDone();
    expect(previewId(), 'the next id after Main\'s late answer').toBe(NEXT.Ticket[FIELD]);
  });
});

describe('the Create panel\'s typed-value suggestions across a switch', () => {
  it('are read again in Field office: its values are offered, not Main\'s', async () => {
    await openPanelInMain();
    openCities(createPanel(), 'City');
    expect(citiesOffered(createPanel(), 'City'), 'Main\'s values').toEqual(['Main city']);
    const switchedAt = switchTo(FIELD);
    await waitFor(() => expect(citiesOffered(createPanel(), 'City'), 'Field office\'s values').toEqual(['Field city']));
    expect(storesOf(arrived('/api/leaves-values-resolved', 'GET', switchedAt)), 'the values read after the switch').toContain(FIELD);
  });

  it('a read of Main\'s, held and let through after Field office\'s answer, leaves Field office\'s offered', async () => {
    await openPanelInMain();
    const held = peer.hold((req) => pathOf(req) === '/api/leaves-values-resolved' && storeOf(req) === MAIN);
    client.letAnswersThroughAborts = true;
    // a reset reads the values again, in Main; that answer is held
    fireEvent.click(within(createPanel()).getByRole('button', { name: 'Reset form' }));
    fireEvent.click(within(createPanel()).getByRole('button', { name: 'Reset form' }));
    await peer.heldBack();

    switchTo(FIELD);
    openCities(createPanel(), 'City');
    await waitFor(() => expect(citiesOffered(createPanel(), 'City'), 'Field office\'s values').toEqual(['Field city']));
    held.taken[0].release();
    await held.taken[0].answered();
    await pageDone();
    expect(citiesOffered(createPanel(), 'City'), 'the values after Main\'s late answer').toEqual(['Field city']);
  });
});
