// @vitest-environment jsdom
// Two stores hold the same types and ids (a workspace copied from another):
// what tells of a record names its store, and the results list takes only
// what names the store it shows. A write answered after a switch names the
// store it was sent to and leaves the new store's view and caches alone; an
// archive in one store leaves the same record of another store shown, in
// another tab and in this one after a switch. Requests go to a loopback peer
// that answers per store.
import { act, cleanup, configure, fireEvent, render, waitFor } from '@testing-library/react';
import { createRef } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { agentRunStore } from '../agents/runState';
import { InstanceResults, type InstanceResultsHandle } from '../forms/InstanceResults';
import { STORE_MUTATIONS_CHANNEL } from '../forms/storeMutations';
import { registerGraphResetHook } from '../graph/graphClient';
import { endStoreData } from '../state/sessionScope';
import { ToastProvider } from '../telemetry/toasts';
import { arrives, startHeldPeer, trackFetches, type HeldPeer } from '../testing/heldPeer';
import type { ArrivedRequest } from '../testing/loopbackServer';
import { api } from './endpoints';
import { clearAuthSession, setApiBaseUrl, setAuthSession, setSelectedStore } from './requestLayer';
import { ofOtherStore } from './storeEvents';

configure({ asyncUtilTimeout: 15_000 });

let peer: HeldPeer;
const client = trackFetches();
const trackedFetch = globalThis.fetch;
/** Archive flags the peer keeps, per store: what a query answers as `_isArchived`. */
let archivedAt = new Set<string>();
/** Names the peer's edits set, per store: what a query answers from then on, as the backend does. */
let editedAt = new Map<string, { name: string; version: number }>();
/** Every request the page made, as "<method> <path>": a request is made at once, though it arrives later. */
let asked: string[] = [];

const storeOf = (req: ArrivedRequest) => String(req.headers['x-zentha-store'] ?? '') || 'default';
const person = (store: string, id: string) => ({
  instanceType: 'Person', instanceId: id, version: editedAt.get(`${store}|${id}`)?.version ?? 1, _isArchived: archivedAt.has(`${store}|${id}`),
  leafValues: { name: { ofBranch: 'text', values: [editedAt.get(`${store}|${id}`)?.name ?? `${id} of ${store}`] } },
});

beforeAll(async () => {
  peer = await startHeldPeer((req) => {
    const store = storeOf(req);
    const path = req.path.split('?')[0];
    if (path === '/api/query-processed') return [200, { instances: [person(store, 'p1'), person(store, 'p2')] }];
    if (path === '/api/instance-ids') return [200, { Person: { leaf_type: 'person', ids: ['p1', 'p2'] } }];
    if (path === '/api/form') return [200, { type: 'Person', title: 'Person', fields: [{ name: 'name', ofBranch: 'text' }] }];
    if (path === '/api/instances/edit') {
      // the edit is applied before it is answered: every later read of the store sees it
      const body = JSON.parse(req.body) as { id: string; values: { name: string } };
      const key = `${store}|${body.id}`;
      const edit = { name: body.values.name, version: (editedAt.get(key)?.version ?? 1) + 1 };
      editedAt.set(key, edit);
      return [200, { record: { version: edit.version, petiole: { name: { ofBranch: 'text', value: edit.name } } }, zentha_store: store, object_key: 'Person' }];
    }
    if (path === '/api/instances') return [200, { record: { id: 'p9', petiole: {} }, zentha_store: store, object_key: 'Person' }];
    if (path === '/api/archive-instance') {
      const body = JSON.parse(req.body) as { instance_id: string; restore: boolean };
      if (body.restore) archivedAt.delete(`${store}|${body.instance_id}`);
      else archivedAt.add(`${store}|${body.instance_id}`);
      return [200, { ok: true, zentha_store: store }];
    }
    return [200, { ok: true }];
  });
  setApiBaseUrl(`${peer.origin}/api`);
  globalThis.fetch = (input, init = {}) => {
    const url = new URL(String(input instanceof Request ? input.url : input));
    asked.push(`${(init.method ?? 'GET').toUpperCase()} ${url.pathname}${url.search}`);
    return trackedFetch(input, init);
  };
});

afterAll(async () => {
  client.restore();
  peer.release();
  await peer.close();
});

let resets = 0;
beforeEach(() => {
  archivedAt = new Set();
  editedAt = new Map();
  resets = 0;
  registerGraphResetHook(() => {
    resets += 1;
  });
  setAuthSession('token', 'S-1001');
  switchStore('default');
});

afterEach(() => {
  peer.stopHolding();
  peer.release();
  cleanup();
  clearAuthSession();
});

/** The page has read every answer it was sent and drawn what followed, making no request since. */
const pageDone = () => client.idle(peer, act);

/** The workspace switch as the shell makes it: the store is selected, its old data ends. */
function switchStore(id: string, handle?: InstanceResultsHandle | null): void {
  setSelectedStore(id);
  endStoreData();
  handle?.clear();
}

/** Every list the results reported, as the keys it held. */
let reported: string[][] = [];

async function mountResults() {
  const handle = createRef<InstanceResultsHandle>();
  reported = [];
  render(
    <ToastProvider>
      <InstanceResults ref={handle} onInstancesChange={(list) => reported.push(list.map((i) => i.instanceId))} expandedInstances={new Set(['Person-p1', 'Person-p2'])}
        onInstanceExpandChange={() => undefined} onExpandedInstancesChange={() => undefined} searchTerm="" sortMode="default" />
    </ToastProvider>,
  );
  await showCompany(handle.current!);
  return handle;
}

async function showCompany(handle: InstanceResultsHandle) {
  await act(async () => {
    await arrives(handle.queryInstances('company', 'c1'), 'the results of company c1');
  });
}

const card = (id: string) => document.querySelector<HTMLElement>(`.result-item[data-key="Person-${id}"]`);
const cardText = (id: string) => card(id)?.textContent ?? null;

describe('ofOtherStore', () => {
  it.each([
    ['a detail naming the store shown', { store: 'default' }, false],
    ['a detail naming another store', { store: 'twin8' }, true],
    ['a detail naming no store (the page telling itself to look again)', { kind: 'refresh' }, false],
    ['a blank store', { store: ' ' }, false],
    ['no detail', null, false],
    ['an event naming another store', new CustomEvent('instance-edited', { detail: { store: 'twin8' } }), true],
    ['an event without a detail', new Event('corvane:refresh'), false],
  ])('%s', (_n, given, want) => {
    expect(ofOtherStore(given)).toBe(want);
  });
});

describe('a write answered after a switch', () => {
  const WRITES: [string, () => Promise<unknown>, string][] = [
    ['an edit', () => api.editInstance('Person', 'p1', { name: 'edited in default' }), 'instance-edited'],
    ['a create', () => api.createInstance('Person', { name: 'x' }), 'instance-created'],
    ['an archive', () => api.archiveInstance('Person', 'p1'), 'corvane:refresh'],
  ];

  it.each(WRITES)('%s sent in Main changes nothing in Field office\'s view and caches, and invalidates Main', async (_n, write, event) => {
    const handle = await mountResults();
    await waitFor(() => expect(cardText('p1')).toContain('p1 of default'));
    const heard: unknown[] = [];
    const hear = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener(event, hear);
    peer.hold((req) => req.method === 'POST' && !req.path.includes('query-processed') && !req.path.includes('/graph/'));
    const pending = write();
    try {
      await peer.heldBack();
      switchStore('field', handle.current);
      await showCompany(handle.current!);
      await waitFor(() => expect(cardText('p1')).toContain('p1 of field'));
      const cachedInField = api.peekQueryProcessed('company', 'c1');
      expect(cachedInField).toBeDefined();
      asked = [];
      resets = 0;
      peer.release();
      await arrives(pending, 'the held answer of the write');
      await pageDone();

      expect(heard).toEqual([expect.objectContaining({ store: 'default' })]);
      // the daemon forgets Main's snapshot; nothing of Field office is asked again
      expect(asked.filter((a) => !a.startsWith('GET /api/form'))).toEqual(['POST /api/graph/invalidate?store_id=default']);
      expect(resets).toBe(0);
      expect(api.peekQueryProcessed('company', 'c1')).toBe(cachedInField);
      expect(cardText('p1')).toContain('p1 of field');
      expect(cardText('p1')).not.toContain('edited');
      expect(card('p9')).toBeNull();
    } finally {
      window.removeEventListener(event, hear);
    }
  });

  it('an edit answered in the store shown is taken by the view and resets its caches', async () => {
    await mountResults();
    await waitFor(() => expect(cardText('p1')).toContain('p1 of default'));
    await api.editInstance('Person', 'p1', { name: 'edited in default' });
    await waitFor(() => expect(cardText('p1')).toContain('edited in default'));
    expect(resets).toBeGreaterThan(0);
    expect(peer.arrived.some((r) => r.path === '/api/graph/invalidate?store_id=default')).toBe(true);
  });
});

describe('an agent run\'s written records', () => {
  const written = (id: string) => JSON.stringify({
    ok: true, object_key: 'person_instance', instance_id: id, model_name: 'Person', id_leaf: 'person', is_update: false,
    instance: { instanceType: 'Person', instanceId: id, leafValues: { name: { ofBranch: 'text', values: ['written by the agent'] } } },
  });

  it.each([
    ['a run of the store shown puts its record first', 'field', true],
    ['a run of another store leaves the view as it is', 'default', false],
  ])('%s', async (_n, runStore, shown) => {
    const handle = await mountResults();
    switchStore('field', handle.current);
    await showCompany(handle.current!);
    await waitFor(() => expect(cardText('p1')).toContain('p1 of field'));
    const task = `task-${runStore}`;
    agentRunStore.admit(task, runStore);
    reported = [];
    asked = [];
    agentRunStore.apply('agent:tool_result', { task_id: task, id: 'w', tool_name: 'zentha_write', result: written('p7') });
    await waitFor(() => expect(asked).toContain(`POST /api/graph/invalidate?store_id=${runStore}`));
    if (shown) await waitFor(() => expect(asked).toContain('POST /api/query-processed'));
    await pageDone();
    // the record is put first, then the view asks for it by its id leaf
    expect(reported.some((ids) => ids[0] === 'p7')).toBe(shown);
    expect(asked.includes('POST /api/query-processed')).toBe(shown);
    if (!shown) expect(cardText('p1')).toContain('p1 of field');
  });
});

describe('archive flags are kept per store', () => {
  it('an archive in another tab\'s store leaves this tab\'s record shown; one of this store hides it', async () => {
    await mountResults();
    await waitFor(() => expect(card('p1')).not.toBeNull());
    const otherTab = new BroadcastChannel(STORE_MUTATIONS_CHANNEL);
    try {
      otherTab.postMessage({ action: 'archive', instanceType: 'Person', instanceId: 'p1', store: 'twin8' });
      otherTab.postMessage({ action: 'archive', instanceType: 'Person', instanceId: 'p1' });
      // a channel delivers in order: once the last message is in, the others were seen
      otherTab.postMessage({ action: 'archive', instanceType: 'Person', instanceId: 'p2', store: 'default' });
      await waitFor(() => expect(card('p2')).toBeNull());
      expect(card('p1')).not.toBeNull();
    } finally {
      otherTab.close();
    }
  });

  it('an archive in twin8 leaves Main\'s record shown after switching back', async () => {
    const handle = await mountResults();
    switchStore('twin8', handle.current);
    await showCompany(handle.current!);
    await waitFor(() => expect(cardText('p1')).toContain('p1 of twin8'));
    fireEvent.click(card('p1')!.querySelector('[aria-label="Archive"]')!);
    await waitFor(() => expect(card('p1')).toBeNull());
    await waitFor(() => expect(archivedAt.has('twin8|p1')).toBe(true));
    switchStore('default', handle.current);
    await showCompany(handle.current!);
    await waitFor(() => expect(cardText('p1')).toContain('p1 of default'));
    switchStore('twin8', handle.current);
    await showCompany(handle.current!);
    await waitFor(() => expect(cardText('p2')).toContain('p2 of twin8'));
    expect(card('p1')).toBeNull();
  });
});
