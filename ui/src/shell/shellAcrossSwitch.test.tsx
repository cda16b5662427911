// @vitest-environment jsdom
// What the shell holds of a workspace ends with it. A document opened over
// the canvas is the workspace's it was opened in: a switch closes it, whether
// its read is still on its way or it is already shown, and the old
// workspace's document never shows over the new one; a read the switch ended
// is no error. The results' root is the old workspace's too: a copied
// workspace whose first record has the same key shows its own record after a
// switch, and the Create panel's reference field offers the new workspace's
// records while what the user typed stays. The shell over a loopback peer
// whose two workspaces each hold a "model-card.md" and companies of their own.
import { act, cleanup, configure, fireEvent, render, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../api/endpoints';
import { clearAuthSession, setApiBaseUrl, setAuthSession, setSelectedStore } from '../api/requestLayer';
import { clearTraversalCookie, resetTraversalCaches } from '../graph/traversal';
import { endSession } from '../state/sessionScope';
import { startHeldPeer, trackFetches, type HeldPeer } from '../testing/heldPeer';
import type { ArrivedRequest } from '../testing/loopbackServer';
import { WorkspaceShell } from './WorkspaceShell';

configure({ asyncUtilTimeout: 15_000 });

const CARD: Record<string, string> = { default: 'Forecast model card', fieldwork: 'Survey model card' };
/** Each workspace's records: the copy holds Main's company under the same id, and one of its own. */
const COMPANIES: Record<string, string[]> = { default: ['c1'], fieldwork: ['c1', 'c9'] };
const record = (type: string, store: string, id: string) => ({
  instanceType: type, instanceId: id, version: 1, leafValues: { name: { ofBranch: 'text', values: [`${id} of ${store}`] } },
});
const storeOf = (req: ArrivedRequest) => new URL(req.path, 'http://peer').searchParams.get('store') ?? String(req.headers['x-zentha-store'] ?? 'default');
const isArtifact = (req: ArrivedRequest) => req.path.startsWith('/api/artifact/');

let peer: HeldPeer;
const client = trackFetches();

beforeAll(async () => {
  (globalThis as { ResizeObserver?: unknown }).ResizeObserver ??= class { observe() {} unobserve() {} disconnect() {} };
  Element.prototype.scrollIntoView ??= function scrollIntoView() {};
  peer = await startHeldPeer((req) => {
    const url = new URL(req.path, 'http://peer');
    const store = storeOf(req);
    switch (url.pathname) {
      case '/readyz': return [200, { ok: true }];
      case '/api/zentha/stores': return [200, { stores: [{ id: 'default', label: 'Main', active: true }, { id: 'fieldwork', label: 'Field office' }] }];
      case '/api/instance-types': return [200, { ok: true, instance_types: ['Person'] }];
      case '/api/form': return [200, { type: 'Person', title: 'Person', fields: [{ name: 'name', ofBranch: 'text' },
        { name: 'works_for', ofBranch: 'company', id_of_instance_type: 'Company' }] }];
      case '/api/artifact/model-card.md': return [200, `# ${CARD[store]}`];
      case '/api/instance-ids': return [200, { Company: { leaf_type: 'Company', ids: COMPANIES[store] }, Person: { leaf_type: 'Person', ids: ['p1'] } }];
      case '/api/instance-latest': return [200, { ok: true, record: record(url.searchParams.get('type') ?? '', store, url.searchParams.get('id') ?? '') }];
      case '/api/query-processed': {
        const body = JSON.parse(req.body) as { ofBranch: string; value: string };
        const ids = body.ofBranch === 'Company' && body.value === '*' ? COMPANIES[store] : [];
        return [200, { instances: ids.map((id) => record('Company', store, id)) }];
      }
      case '/api/apps/d3graph/traverse-levels': {
        const key = `${String(JSON.parse(req.body).startInstanceType)}:${String(JSON.parse(req.body).startInstanceId)}`;
        return [200, { ok: true, algo: 'dfs', maxDepth: 0, startKey: key, order: [key], levels: { [key]: 0 }, edges: [], instances: {} }];
      }
      default: return [200, {}];
    }
  });
  setApiBaseUrl(`${peer.origin}/api`);
});

afterAll(async () => {
  client.restore();
  await peer.close();
});

beforeEach(() => {
  sessionStorage.clear();
  setSelectedStore('default');
  setAuthSession('tok', 'S-1001');
  clearTraversalCookie();
  resetTraversalCaches();
  api.clearZenthaCaches();
});

afterEach(() => {
  cleanup();
  peer.stopHolding();
  peer.release();
  client.letAnswersThroughAborts = false;
  clearAuthSession();
  endSession();
  vi.restoreAllMocks();
});

const overlay = () => document.querySelector('.shell-document-overlay');
const tab = (store: string) => document.querySelector<HTMLElement>(`[role="tab"][data-store="${store}"]`);

async function mountInMain(): Promise<void> {
  render(<WorkspaceShell appReady token="tok" staffId="S-1001" onSignOut={() => undefined} mounted={new Set()} activeId=""
    openApp={() => undefined} lastSeen={new Map()} />);
  await waitFor(() => expect(tab('fieldwork'), 'the workspaces tabs').not.toBeNull());
}

function openModelCard(): void {
  act(() => {
    window.dispatchEvent(new CustomEvent('corvane:open-document', { detail: { storedName: 'model-card.md' } }));
  });
}

function switchTo(store: string): void {
  act(() => { fireEvent.click(tab(store)!); });
}

describe('the document over the canvas across a workspace switch', () => {
  it.each([
    ['aborted at the switch', false],
    ['answered through the abort', true],
  ])('opened in Main with its read held, %s: Field office never shows it, and nothing failed', async (_name, through) => {
    const errors = vi.spyOn(console, 'error');
    client.letAnswersThroughAborts = through;
    await mountInMain();
    const held = peer.hold((req) => isArtifact(req));
    openModelCard();
    await peer.heldBack(1);
    expect(storeOf(held.taken[0].req)).toBe('default');

    switchTo('fieldwork');
    await waitFor(() => expect(document.querySelector('[data-store-id="fieldwork"]'), 'the shell in Field office').not.toBeNull());
    if (through) {
      // the answer reaches the page, which reads it (the wait below) and must drop it
      held.taken[0].release();
    } else {
      await peer.abortedCount(1);
    }
    await client.idle(peer, act);

    expect(overlay(), 'the document overlay after the switch').toBeNull();
    expect(document.body.textContent).not.toContain(CARD.default);
    expect(document.body.textContent).not.toContain('Failed to load');
    expect(errors.mock.calls.map((c) => String(c[0]))).toEqual([]);
  });

  it('already shown in Main, it closes at the switch; opened again in Field office it shows that workspace\'s own', async () => {
    await mountInMain();
    const from = peer.arrived.length;
    openModelCard();
    await waitFor(() => expect(overlay()?.textContent, 'Main\'s document shown').toContain(CARD.default));

    switchTo('fieldwork');
    await waitFor(() => expect(overlay(), 'the document overlay after the switch').toBeNull());

    openModelCard();
    await waitFor(() => expect(overlay()?.textContent, 'Field office\'s document shown').toContain(CARD.fieldwork));
    expect(overlay()?.textContent).not.toContain(CARD.default);
    expect(peer.arrived.slice(from).filter(isArtifact).map(storeOf)).toEqual(['default', 'fieldwork']);
  });
});

describe('the results\' root across a workspace switch', () => {
  it('a copied workspace whose first record has the same id shows its own record, not "Pick a root"', async () => {
    await mountInMain();
    const results = () => document.querySelector('.instance-results')?.textContent ?? '';
    // the default root, Company c1 of Main
    await waitFor(() => expect(results(), 'Main\'s default root').toContain('c1 of default'));
    switchTo('fieldwork');
    await waitFor(() => expect(results(), 'Field office\'s default root').toContain('c1 of fieldwork'));
    expect(results()).not.toContain('c1 of default');
  });
});

describe('the Create panel across a workspace switch', () => {
  it('its reference field offers the new workspace\'s records, read there, and keeps what the user typed', async () => {
    await mountInMain();
    act(() => { fireEvent.click(document.querySelector<HTMLElement>('[title="Enter create mode"]')!); });
    const name = await waitFor(() => {
      const input = document.querySelector<HTMLInputElement>('.create-panel .form-field-list input');
      expect(input, 'the Create form').not.toBeNull();
      return input!;
    });
    act(() => { fireEvent.change(name, { target: { value: 'Ada' } }); });
    act(() => { fireEvent.click(document.querySelector<HTMLElement>('.create-panel .instance-reference-field [data-ref-toggle]')!); });
    const options = () => [...document.querySelectorAll('.create-panel .instance-reference-field [role="option"][data-id]')].map((o) => o.textContent ?? '');
    await waitFor(() => expect(options(), 'Main\'s companies offered').toEqual([expect.stringContaining('c1 of default')]));

    switchTo('fieldwork');
    await waitFor(() => expect(options(), 'Field office\'s companies offered').toEqual([
      expect.stringContaining('c1 of fieldwork'), expect.stringContaining('c9 of fieldwork')]));
    expect(document.querySelector<HTMLInputElement>('.create-panel .form-field-list input')?.value).toBe('Ada');
  });
});
