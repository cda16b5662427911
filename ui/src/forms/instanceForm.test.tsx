// @vitest-environment jsdom
// The instance form and its references: summaries, where a child's new id
// goes, readable server errors and the checks in their order; then the form
// against a loopback backend (clearance, two-step submit, refusals, addresses,
// passwords, uploads, child instances and the edit dialog).
import { act, cleanup, configure, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearAuthSession, clearFormCache, setApiBaseUrl } from '../api/requestLayer';
import { clearClearanceCache } from '../graph/graphClient';
import { startHeldPeer, type Answer, type HeldPeer } from '../testing/heldPeer';
import type { ArrivedRequest } from '../testing/loopbackServer';
import { ToastProvider } from '../telemetry/toasts';
import { EditInstanceModal, InstanceFormDialog } from './EditInstanceModal';
import { cachedFormSpec, toFormSpec, type FormSpec } from './formSpec';
import { InstanceForm } from './InstanceForm';
import { checkBeforeSave, normaliseInitialValues, readableServerError, uploadPendingFiles, valuesFromRecord } from './instanceFormChecks';
import { cutText, fitTexts, instanceSummary } from './instanceSummary';
import { stageFile } from './FileChip';
import { newIdOf, placeChildId } from './useChildInstanceCreation';
import { useMultiValueFields, type AnyValues } from './useMultiValueFields';

// A busy machine answers slowly; the waits are for conditions, never for time.
configure({ asyncUtilTimeout: 15_000 });

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const spec = (type: string, fields: Record<string, unknown>[]): FormSpec => toFormSpec({ type, fields });

describe('instanceSummary', () => {
  const details = (leaves: Record<string, unknown[]>, order?: string[]) => ({
    'P|P-1': { leafValues: Object.fromEntries(Object.entries(leaves).map(([k, v]) => [k, { values: v, ofBranch: 'text' }])), petioleOrder: order },
  });

  it('texts of 100, 5 and 40 characters: the long one cut to 52 with "…", the others whole', () => {
    const s = instanceSummary(details({ a: ['x'.repeat(100)], b: ['y'.repeat(5)], c: ['z'.repeat(40)] }), 'P', 'P-1');
    expect(s.primary).toHaveLength(52);
    expect(s.primary.endsWith('…')).toBe(true);
    expect(s.secondary).toEqual(['y'.repeat(5), 'z'.repeat(40)]);
    expect(s.full[0]).toHaveLength(100);
  });

  it('skips the own id, "_" leaves and blanks, collapses white space, walks the others when the order gives nothing', () => {
    const d = details({ _hidden: ['h'], id: ['P-1'], name: ['  Ada \n\t Lovelace '], city: [''], extra: ['x'] }, ['_hidden', 'id', 'city']);
    expect(instanceSummary(d, 'P', 'P-1')).toEqual({ primary: 'Ada Lovelace', secondary: ['x'], full: ['Ada Lovelace', 'x'] });
    expect(instanceSummary(d, 'Other', 'P-1').primary).toBe('Ada Lovelace');
    expect(instanceSummary(d, 'P', 'P-2')).toEqual({ primary: '', secondary: [], full: [] });
  });

  it('a location leaf reads as its address', () => {
    const d = { 'S|S-1': { leafValues: { where: { ofBranch: 'location', values: [{ formatted_address: '1 Main St', lat: 1, lng: 2 }] } } } };
    expect(instanceSummary(d, 'S', 'S-1').primary).toBe('1 Main St');
  });

  it.each([
    ['abc', 5, 'abc'], ['abcdef', 4, 'abc…'], ['ab   cdef', 4, 'ab…'], ['abc', 1, '…'], ['abc', 0, '…'],
  ])('cutText(%s, %i) = %s', (t, n, want) => {
    expect(cutText(t, n)).toBe(want);
  });

  it('four long texts share 110 with at least 18 each', () => {
    expect(fitTexts(['a'.repeat(50), 'b'.repeat(50), 'c'.repeat(50), 'd'.repeat(50)]).map((t) => t.length)).toEqual([27, 27, 27, 27]);
  });
});

describe('child ids', () => {
  const form = spec('T', [
    { name: 'hasPeople', ofBranch: 'Person', cardinality: 'many', id_of_instance_type: 'Person' },
    { name: 'hasOwner', ofBranch: 'Person', cardinality: 1, id_of_instance_type: 'Person' },
  ]);
  it.each([
    ['slot 2 of a list of two', { hasPeople: ['P-1', 'P-2'] }, 'hasPeople:2', { hasPeople: ['P-1', 'P-2', 'P-9'] }],
    ['slot 3 extends with blanks', { hasPeople: ['P-1'] }, 'hasPeople:3', { hasPeople: ['P-1', '', '', 'P-9'] }],
    ['a name fills the first empty slot and drops trailing blanks', { hasPeople: ['P-1', '', ''] }, 'hasPeople', { hasPeople: ['P-1', 'P-9'] }],
    ['a name appends when none is empty', { hasPeople: ['P-1'] }, 'hasPeople', { hasPeople: ['P-1', 'P-9'] }],
    ['a single field is set', { hasOwner: 'P-1' }, 'hasOwner', { hasOwner: 'P-9' }],
    ['a single field holding a list gets it appended', { hasOwner: ['P-1'] }, 'hasOwner', { hasOwner: ['P-1', 'P-9'] }],
  ])('%s', (_n, values, key, want) => {
    expect(placeChildId(values, form, key, 'P-9')).toEqual(want);
  });

  it('the new id: exactly one, the last of several, none when nothing is new', () => {
    expect(newIdOf(['a'], ['a', 'b'])).toBe('b');
    expect(newIdOf(['a'], ['a', 'b', 'c'])).toBe('c');
    expect(newIdOf(['a', 'b'], ['a', 'b'])).toBeUndefined();
  });

  it('removing slot 5 of a two-slot list changes nothing', () => {
    const { result } = renderHook(() => {
      const [values, setValues] = useState<AnyValues>({ tags: ['a', 'b'] });
      return { values, ops: useMultiValueFields(setValues, values) };
    });
    act(() => result.current.ops.removeMultiValue(toFormSpec({ fields: [{ name: 'tags', cardinality: 3 }] }).fields[0], 5));
    expect(result.current.values).toEqual({ tags: ['a', 'b'] });
    expect(result.current.ops.computeValuesToSubmit()).toEqual({ tags: ['a', 'b'] });
  });
});

describe('readableServerError', () => {
  const form = spec('T', [{ name: 'hasName', placeholder: 'Full name' }]);
  const detail = (n: number) => JSON.stringify({ detail: Array.from({ length: n }, (_, i) => ({ loc: ['body', i === 0 ? 'hasName' : `has_other_${i}`], msg: `bad ${i}` })) });
  it.each([
    ['a detail entry for an unknown field is humanised', '422 {"detail":[{"loc":["body","hasEmail"],"msg":"invalid"}]}', 'Email: invalid'],
    ['labels come from the form; at most 3 lines and the rest counted', `422 ${detail(5)}`, 'Full name: bad 0\nOther 1: bad 1\nOther 2: bad 2\n(+2 more)'],
    ['msg missing: the type', '{"detail":[{"loc":["body","hasName"],"type":"missing"}]}', 'Full name: missing'],
    ['a detail text as is', '403 {"detail":"Classification above your clearance"}', 'Classification above your clearance'],
    ['JSON after a prefix', 'Request failed: {"detail":"Nope"}', 'Nope'],
    ['empty', '500 ', 'The server rejected the submission.'],
    ['plain text', '500 Internal Server Error', 'Internal Server Error'],
    ['long text is cut at 237', `500 ${'e'.repeat(300)}`, `${'e'.repeat(237)}…`],
    ['240 characters stay whole', 'e'.repeat(240), 'e'.repeat(240)],
  ])('%s', (_n, raw, want) => {
    expect(readableServerError(raw, form)).toBe(want);
  });
});

describe('checks before a save', () => {
  const user = spec('User', [
    { name: 'hasUsername', required: true },
    { name: 'hasPasswordHash', ofBranch: 'PasswordHash' },
  ]);
  const place = spec('Site', [
    { name: 'hasName', required: true },
    { name: 'hasLocation', ofBranch: 'location', api: 'maps_location' },
    { name: 'hasStops', ofBranch: 'location', cardinality: 'many', api: 'maps_location' },
  ]);
  it.each([
    ['a User without a password stops before the required check', user, {}, '', 'Password is required', { hasPasswordHash: 'Password is required' }],
    ['passwords differ', user, { hasPasswordHash: 'a' }, 'b', 'Passwords do not match', { hasPasswordHash: 'Passwords do not match', __confirmPassword: 'Passwords do not match' }],
    ['required fields', user, { hasPasswordHash: 'a', hasUsername: [' '] }, 'a', 'Please fill all required fields.', { hasUsername: 'Required' }],
    ['an address typed but not confirmed', place, { hasName: 'x', hasLocation: 'Main St' }, '', 'Please confirm all addresses before saving.', { hasLocation: 'Please confirm this address.' }],
  ])('%s', (_n, form, values, confirm, formError, fieldErrors) => {
    const f = checkBeforeSave(form, values, 'create', confirm);
    expect(f?.formError).toBe(formError);
    expect(f?.fieldErrors).toEqual(fieldErrors);
  });

  it('the first unconfirmed item is named with its slot; confirmed ones pass', () => {
    const f = checkBeforeSave(place, { hasName: 'x', hasLocation: { query: 'a', user_confirmed: true }, hasStops: [{ query: 'b', user_confirmed: true }, { query: 'c' }] }, 'create', '');
    expect(f?.confirm).toEqual({ fieldName: 'hasStops', index: 1, isMulti: true });
    expect(checkBeforeSave(place, { hasName: 'x', hasLocation: { query: 'a', user_confirmed: true } }, 'create', '')).toBeNull();
  });

  it('pending files upload in order; stored names stay; a nameless file in create mode is "unnamed"', async () => {
    const calls: string[] = [];
    const upload = async (_b: string, name: string) => {
      calls.push(name);
      return { stored_name: `stored-${name}` };
    };
    const nameless = { __pendingFile: true as const, file: new File(['x'], ''), filename: '', mime: '' };
    const out = await uploadPendingFiles({ docs: ['kept.pdf', stageFile(new File(['a'], 'a.txt')), nameless], one: stageFile(new File(['b'], 'b.csv')), n: 'x' }, 'create', upload);
    expect(out).toEqual({ docs: ['kept.pdf', 'stored-a.txt', 'stored-unnamed'], one: 'stored-b.csv', n: 'x' });
    expect(calls).toEqual(['a.txt', 'unnamed', 'b.csv']);
  });

  it('a stored record fills fields by name or by petiole, locations as text', () => {
    const form = spec('Site', [{ name: 'hasName' }, { name: 'hasTags', cardinality: 'many' }, { name: 'hasWhere', ofBranch: 'location' }]);
    const record = { petiole: {
      hasName: { value: ['Depot', 'Other'], ofBranch: 'text' },
      hasTags: { value: ['a', 'b'], ofBranch: 'text' },
      somewhere: { value: [{ formatted_address: ' 1 Main St ' }], ofBranch: 'location' },
    } };
    expect(valuesFromRecord(form, record)).toEqual({ hasName: 'Depot', hasTags: ['a', 'b'], hasWhere: '1 Main St' });
  });

  it('initial values keep a stored location that is JSON text as its object, so a confirmed address stays confirmed', () => {
    const form = spec('Site', [{ name: 'hasWhere', ofBranch: 'location' }, { name: 'hasStops', ofBranch: 'location', cardinality: 'many' }, { name: 'hasNote' }]);
    const where = { formatted_address: '1 Main St', lat: 1, lng: 2, user_confirmed: true };
    const out = normaliseInitialValues(form, {
      hasWhere: JSON.stringify(where),
      hasStops: [JSON.stringify({ query: 'a' }), '{broken', 'plain text'],
      hasNote: '{"not":"a location"}',
    });
    expect(out).toEqual({ hasWhere: where, hasStops: [{ query: 'a' }, '{broken', 'plain text'], hasNote: '{"not":"a location"}' });
  });
});

// ---- the form against a loopback backend ------------------------------------------

interface Backend {
  clearance: number | 'fail';
  createStatus: number;
  createBody: unknown;
  uploadStatus: number;
  ids: Record<string, string[]>;
  idsAfterCreate?: Record<string, string[]>;
}

const FORMS: Record<string, unknown> = {
  Site: { type: 'Site', title: 'Site', fields: [
    { name: 'hasName', ofBranch: 'text', placeholder: 'Name', required: true },
    { name: 'hasEmail', ofBranch: 'Email', placeholder: 'Email' },
    { name: 'hasLocation', ofBranch: 'location', placeholder: 'Location', api: 'maps_location' },
  ] },
  User: { type: 'User', title: 'User', fields: [
    { name: 'hasUsername', ofBranch: 'text', placeholder: 'Username', required: true },
    { name: 'hasPasswordHash', ofBranch: 'PasswordHash', placeholder: 'Password' },
  ] },
  Project: { type: 'Project', title: 'Project', fields: [
    { name: 'hasTitle', ofBranch: 'text', placeholder: 'Title' },
    { name: 'hasMembers', ofBranch: 'Person', placeholder: 'Members', cardinality: 3, id_of_instance_type: 'Person' },
    { name: 'hasAgentAssignee', ofBranch: 'Agent', placeholder: 'Agents', cardinality: 'many', id_of_instance_type: 'Agent' },
    { name: 'hasFile', ofBranch: 'Document', placeholder: 'File', api: 'file_upload' },
  ] },
  Person: { type: 'Person', title: 'Person', fields: [{ name: 'hasName', ofBranch: 'text', placeholder: 'Person name' }] },
};

describe('InstanceForm against a loopback backend', () => {
  let server: HeldPeer;
  let b: Backend;
  const fresh = (): Backend => ({ clearance: 5, createStatus: 200, createBody: { record: { id: 'S-1' } }, uploadStatus: 200, ids: { Person: ['P-1', 'P-2', 'P-3'], Agent: ['A-1'] } });
  let created = 0;
  beforeAll(async () => {
    server = await startHeldPeer((req: ArrivedRequest): Answer => {
      const path = req.path.split('?')[0];
      const q = new URL(req.path, 'http://x').searchParams;
      if (path === '/api/form') return FORMS[q.get('type') ?? ''] ? [200, FORMS[q.get('type')!]] : [404, { detail: 'Unknown' }];
      if (path === '/api/apps/clearance_admin/my-clearance') return b.clearance === 'fail' ? [500, { detail: 'down' }] : [200, { clearance_level: b.clearance }];
      if (path === '/api/leaves-values-resolved') return [200, {}];
      if (path === '/api/instance-ids') return [200, Object.fromEntries(Object.entries(created && b.idsAfterCreate ? b.idsAfterCreate : b.ids).map(([t, ids]) => [t, { ids, leaf_type: `${t}Id` }]))];
      if (path === '/api/query-processed') {
        const body = JSON.parse(req.body) as { ofBranch: string };
        const ids = b.ids[body.ofBranch] ?? [];
        return [200, { instances: ids.map((id) => ({ instanceType: body.ofBranch, instanceId: id, leafValues: { hasName: { values: [`Name of ${id}`], ofBranch: 'text' } } })) }];
      }
      if (path === '/api/form/validate') return [200, { ok: true }];
      if (path === '/api/artifact/upload') return b.uploadStatus === 200 ? [200, { ok: true, stored_name: 'stored.pdf' }] : [b.uploadStatus, { detail: 'Upload refused' }];
      if (path === '/api/instances') {
        created++;
        const { createStatus, createBody } = b;
        if (typeof createBody !== 'string') return [createStatus, createBody];
        return { rest: (res) => { res.statusCode = createStatus; res.end(createBody); } };
      }
      if (path === '/api/instance-latest') return [200, { ok: true, record: { id: 'S-7', petiole: { hasName: { value: ['Depot'], ofBranch: 'text' } }, _classification: 3 } }];
      if (path === '/api/instances/edit') return [200, { record: { version: 2 } }];
      return [404, { detail: 'Not Found' }];
    });
    setApiBaseUrl(`${server.origin}/api`);
  });
  afterAll(async () => {
    server.release();
    await server.close();
  });
  beforeEach(() => {
    b = fresh();
    created = 0;
    server.arrived.length = 0;
    clearAuthSession();
    clearFormCache();
    clearClearanceCache();
  });

  const arrived = (path: string) => server.arrived.filter((r) => r.path.split('?')[0] === path);
  const mount = (type: string, extra: Partial<Parameters<typeof InstanceForm>[0]> = {}) => {
    const onCreated = vi.fn();
    render(<ToastProvider><InstanceForm selectedInstanceType={type} onInstanceCreated={onCreated} {...extra} /></ToastProvider>);
    return onCreated;
  };
  const submitTwice = () => {
    fireEvent.click(document.querySelector('.submit-bar-submit')!);
    fireEvent.click(document.querySelector('.submit-bar-submit')!);
  };
  // the submit bar's classification button is the form's one classification control
  const levelButton = () => document.querySelector('.submit-bar-classification') as HTMLButtonElement;
  const shownLevel = () => levelButton()?.getAttribute('data-level');
  /** The levels the button shows over `clicks` clicks. */
  const cycle = (clicks: number) => Array.from({ length: clicks }, () => {
    fireEvent.click(levelButton());
    return shownLevel();
  });

  it('the form of the type chosen last stays when the answer for an earlier type arrives after it', async () => {
    server.hold((req) => req.path.split('?')[0] === '/api/form' && new URL(req.path, 'http://x').searchParams.get('type') === 'Site', Infinity);
    const props = { onInstanceCreated: vi.fn() };
    const { rerender } = render(<ToastProvider><InstanceForm selectedInstanceType="Site" {...props} /></ToastProvider>);
    await server.heldBack(1);
    rerender(<ToastProvider><InstanceForm selectedInstanceType="Person" {...props} /></ToastProvider>);
    await screen.findByLabelText('Person name');
    server.stopHolding();
    server.release();
    await server.answered();
    await waitFor(() => expect(cachedFormSpec('Site')).toBeDefined());
    await act(async () => undefined);
    expect(screen.getByLabelText('Person name')).toBeTruthy();
    expect(screen.queryByLabelText('Name')).toBeNull();
    expect(document.querySelector('[data-field="hasEmail"]')).toBeNull();
  });

  it('clearance 1: default level 1 and level 2 cannot be chosen; one classification control only', async () => {
    b.clearance = 1;
    mount('Site');
    await waitFor(() => expect(shownLevel()).toBe('1'));
    expect(document.querySelectorAll('.submit-bar-classification')).toHaveLength(1);
    expect(document.querySelectorAll('[role="radiogroup"], [role="radio"]')).toHaveLength(0);
    expect(cycle(4)).toEqual(['0', '1', '0', '1']);
  });

  it('a failing clearance request offers only level 0', async () => {
    b.clearance = 'fail';
    mount('Site');
    await waitFor(() => expect(shownLevel()).toBe('0'));
    expect(cycle(2)).toEqual(['0', '0']);
  });

  it('the type list shows each type with its icon; the reset button is the tutorial\'s reset anchor', async () => {
    render(<ToastProvider><InstanceForm selectedInstanceType="Site" instanceTypes={['Site', 'Person']} onInstanceTypeChange={vi.fn()} /></ToastProvider>);
    await screen.findByLabelText('Name');
    expect(document.querySelector('[data-tutorial="create:reset"]')).toBe(screen.getByRole('button', { name: 'Reset form' }));
    fireEvent.keyDown(document.querySelector('[data-tutorial="create:type-picker"]')!, { key: 'ArrowDown' });
    const rows = await screen.findAllByRole('option');
    expect(rows.map((r) => [r.textContent, r.querySelector('[data-type-icon]')?.getAttribute('data-type-icon')]))
      .toEqual([['Site', 'Site'], ['Person', 'Person']]);
  });

  it('one Enter arms, a second posts the instance with its level header, and the form resets', async () => {
    const onCreated = mount('Site');
    const name = await screen.findByLabelText('Name');
    await waitFor(() => expect(shownLevel()).toBe('2'));
    fireEvent.change(name, { target: { value: 'Depot' } });
    fireEvent.keyDown(name, { key: 'Enter' });
    expect(screen.getByText('Confirm Zenthation?')).toBeTruthy();
    expect(arrived('/api/instances')).toHaveLength(0);
    fireEvent.keyDown(name, { key: 'Enter' });
    await waitFor(() => expect(arrived('/api/instances')).toHaveLength(1));
    const post = arrived('/api/instances')[0];
    expect(post.headers['x-classification-level']).toBe('2');
    expect(JSON.parse(post.body)).toEqual({ instance_type: 'Site', values: { hasName: 'Depot' } });
    await waitFor(() => expect(onCreated).toHaveBeenCalled());
    await screen.findAllByText('Instance S-1 created successfully!');
    expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('');
  });

  it('the arming lapses after 3 s', async () => {
    mount('Site');
    const name = await screen.findByLabelText('Name');
    vi.useFakeTimers();
    fireEvent.change(name, { target: { value: 'Depot' } });
    fireEvent.keyDown(name, { key: 'Enter' });
    act(() => { vi.advanceTimersByTime(3100); });
    fireEvent.keyDown(name, { key: 'Enter' });
    vi.useRealTimers();
    expect(screen.getByText('Confirm Zenthation?')).toBeTruthy();
    expect(arrived('/api/instances')).toHaveLength(0);
  });

  it('a 422 detail list toasts "Email: invalid" and marks the field', async () => {
    b.createStatus = 422;
    b.createBody = { detail: [{ loc: ['body', 'hasEmail'], msg: 'invalid' }] };
    mount('Site');
    const name = await screen.findByLabelText('Name');
    fireEvent.change(name, { target: { value: 'Depot' } });
    submitTwice();
    await waitFor(() => expect(document.querySelector('[data-toast-stack]')!.textContent).toContain('Email: invalid'));
    await waitFor(() => expect(document.querySelector('[data-field="hasEmail"]')!.getAttribute('data-invalid')).toBe('true'));
    expect(document.querySelector('.instance-form')!.getAttribute('data-status')).toBe('error');
  });

  it('a non-JSON 500 shows its text', async () => {
    b.createStatus = 500;
    b.createBody = 'Internal Server Error';
    mount('Site');
    fireEvent.change(await screen.findByLabelText('Name'), { target: { value: 'Depot' } });
    submitTwice();
    await waitFor(() => expect(document.querySelector('.form-error-text')?.textContent).toBe('Internal Server Error'));
  });

  it('an upload that fails is the form error and nothing is created', async () => {
    b.uploadStatus = 500;
    mount('Project');
    const chooser = await screen.findByLabelText('File files');
    fireEvent.change(chooser, { target: { files: [new File(['%PDF'], 'a.pdf', { type: 'application/pdf' })] } });
    submitTwice();
    await waitFor(() => expect(document.querySelector('.form-error-text')?.textContent).toContain('Upload refused'));
    expect(arrived('/api/artifact/upload')).toHaveLength(1);
    expect(arrived('/api/instances')).toHaveLength(0);
  });

  it('an unconfirmed address blocks the save and asks for confirmation of slot 0', async () => {
    mount('Site');
    const seen: unknown[] = [];
    const on = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener('corvane:confirm-location', on);
    try {
      fireEvent.change(await screen.findByLabelText('Name'), { target: { value: 'Depot' } });
      fireEvent.change(screen.getByLabelText('Location'), { target: { value: '12 Main Street' } });
      submitTwice();
      await waitFor(() => expect(seen).toEqual([{ fieldName: 'hasLocation', index: 0, isMulti: false }]));
      expect(document.querySelector('.form-error-text')?.textContent).toBe('Please confirm all addresses before saving.');
      expect(arrived('/api/instances')).toHaveLength(0);
    } finally {
      window.removeEventListener('corvane:confirm-location', on);
    }
  });

  it('a new User needs the password twice, the same', async () => {
    mount('User');
    fireEvent.change(await screen.findByLabelText('Username'), { target: { value: 'ada' } });
    submitTwice();
    await waitFor(() => expect(document.querySelector('.form-error-text')?.textContent).toBe('Password is required'));
    const password = document.querySelector<HTMLInputElement>('[data-field="hasPasswordHash"] input[type=password]')!;
    fireEvent.change(password, { target: { value: 'secret-1' } });
    fireEvent.change(screen.getByPlaceholderText('Re-type password'), { target: { value: 'secret-2' } });
    submitTwice();
    await waitFor(() => expect(document.querySelector('.form-error-text')?.textContent).toBe('Passwords do not match'));
    expect(arrived('/api/instances')).toHaveLength(0);
  });

  it('agent assignees bring up the workflow-run prompt after a create', async () => {
    b.createBody = { record: { id: 'PR-1' } };
    mount('Project', { initialValues: { hasAgentAssignee: ['A-1'] } });
    await screen.findByLabelText('Title');
    submitTwice();
    await waitFor(() => expect(document.querySelector('.form-workflow-prompt')?.textContent).toContain('Dispatch a workflow run now'));
  });

  it('a reference field with a maximum of 3 closes its list after the third id and shows "Maximum reached"', async () => {
    mount('Project');
    const add = await screen.findByRole('button', { name: 'Add Members' });
    fireEvent.click(add);
    await screen.findByText('Name of P-1');
    fireEvent.click(screen.getByText('Name of P-1'));
    fireEvent.click(screen.getByText('Name of P-2'));
    fireEvent.click(screen.getByText('Name of P-3'));
    expect(document.querySelector('.ref-list')).toBeNull();
    expect(screen.getByRole('button', { name: 'Maximum reached' })).toBeTruthy();
    expect(screen.getByText('3/3')).toBeTruthy();
  });

  async function createChildFrom(answer: unknown, after: string[]) {
    b.createBody = answer;
    b.idsAfterCreate = { ...b.ids, Person: after };
    mount('Project', { initialValues: { hasMembers: ['P-1', 'P-2'] } });
    await screen.findByText('Name of P-2');
    fireEvent.click(screen.getByRole('button', { name: 'Add Members' }));
    fireEvent.click(await screen.findByText('Create new members'));
    const dialog = await screen.findByRole('dialog');
    const childName = await waitFor(() => {
      const el = dialog.querySelector<HTMLInputElement>('input[aria-label="Person name"]');
      if (!el) throw new Error('no child form yet');
      return el;
    });
    fireEvent.change(childName, { target: { value: 'Grace' } });
    fireEvent.click(dialog.querySelector('.submit-bar-submit')!);
    fireEvent.click(dialog.querySelector('.submit-bar-submit')!);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  }
  const chosen = () => Array.from(document.querySelectorAll('[data-field="hasMembers"] .ref-chosen')).map((e) => e.getAttribute('data-id'));

  it('"Create new" on a field holding 2 ids puts the new id in slot 2', async () => {
    await createChildFrom({ record: { id: 'P-9' } }, ['P-1', 'P-2', 'P-3', 'P-9']);
    await waitFor(() => expect(chosen()).toEqual(['P-1', 'P-2', 'P-9']));
  });

  it('a child answer without an id takes the one new id of the type', async () => {
    await createChildFrom({ ok: true }, ['P-1', 'P-2', 'P-3', 'P-8']);
    await waitFor(() => expect(chosen()).toEqual(['P-1', 'P-2', 'P-8']));
  });

  it('a child answer without an id and no new id changes no field', async () => {
    await createChildFrom({ ok: true }, ['P-1', 'P-2', 'P-3']);
    await waitFor(() => expect(arrived('/api/instance-ids').length).toBeGreaterThan(1));
    expect(chosen()).toEqual(['P-1', 'P-2']);
  });

  it('the edit dialog loads the latest record and saves without the classification leaves as values', async () => {
    const onEdited = vi.fn();
    const onClose = vi.fn();
    render(<ToastProvider><EditInstanceModal open instanceType="Site" instanceId="S-7" onClose={onClose} onEdited={onEdited} /></ToastProvider>);
    const name = await screen.findByLabelText('Name');
    await waitFor(() => expect((name as HTMLInputElement).value).toBe('Depot'));
    await waitFor(() => expect(shownLevel()).toBe('3'));
    fireEvent.change(name, { target: { value: 'Depot North' } });
    fireEvent.click(screen.getByRole('button', { name: /Save Changes/ }));
    fireEvent.click(screen.getByRole('button', { name: /Confirm/ }));
    await waitFor(() => expect(onEdited).toHaveBeenCalled());
    // the answer names no id: the edited one is told, in bold
    const toast = document.querySelector('[data-toast-kind="success"]')!;
    expect(toast.textContent).toBe('Instance S-7 saved successfully!');
    expect(toast.querySelector('strong')!.textContent).toBe('S-7');
    const post = arrived('/api/instances/edit')[0];
    expect(JSON.parse(post.body)).toEqual({ instance_type: 'Site', id: 'S-7', values: { hasName: 'Depot North' } });
    expect(post.headers['x-classification-level']).toBe('3');
    expect(onClose).toHaveBeenCalled();
  });

  it('the form dialog for another area: Escape closes it, unsaved changes ask first', async () => {
    const onClose = vi.fn();
    render(<ToastProvider><InstanceFormDialog objectType="Site" storeId="default" mode="create" onClose={onClose} /></ToastProvider>);
    const name = await screen.findByLabelText('Name');
    fireEvent.change(name, { target: { value: 'Depot' } });
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('alertdialog', { name: 'Discard child form changes?' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Lose all progress' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
