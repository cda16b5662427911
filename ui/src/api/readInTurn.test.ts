// @vitest-environment jsdom
// No road re-asks a read that its session, store or choice ended, and no
// answer finished after the end is handed back, against a loopback peer that
// holds answers back. The peer tags every record with the store it was asked
// in, so a fallback asked after a switch would show as the new store's record.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { getJson, getJsonAcrossStores, readInTurn } from './apiHelpers';
import { api } from './endpoints';
import { clearAuthSession, setApiBaseUrl, setAuthSession, setSelectedStore } from './requestLayer';
import { loadAgentRoster } from '../chats/chatData';
import { nestedInstanceCache } from '../cards/nestedInstanceCache';
import { loadNested } from '../cards/nestedLoad';
import { clearClearanceCache } from '../graph/graphClient';
import { loadInstanceDetail } from '../leaves/instanceDetail';
import { choiceLine } from '../state/choice';
import { endStoreData, isScopeEnded } from '../state/sessionScope';
import { makeIpcStandIn } from '../testing/ipcStandIn';
import { sendJson, startLoopbackServer, type ArrivedRequest, type LoopbackServer } from '../testing/loopbackServer';

let peer: LoopbackServer;
let held: (() => void)[] = [];
let holdAnswers: (req: ArrivedRequest) => boolean = () => false;
let ignoreAborts = false;
let clearanceLevel = 5;
const realFetch = globalThis.fetch;

const storeOf = (req: ArrivedRequest): string => {
  const fromQuery = new URL(req.path, 'http://x').searchParams.get('store_id');
  return fromQuery ?? String(req.headers['x-zentha-store'] ?? 'default');
};
const record = (store: string) => ({ instanceType: 'Person', instanceId: 'p1', leafValues: { store: { values: [store] } } });

beforeAll(async () => {
  peer = await startLoopbackServer((req, res) => {
    const path = new URL(req.path, 'http://x').pathname;
    const store = storeOf(req);
    const answer = () => {
      if (path.endsWith('/my-clearance')) sendJson(res, 200, { clearance_level: clearanceLevel });
      else if (path === '/api/graph/instance_latest') sendJson(res, 200, { ok: true, record: record(store) });
      else if (path === '/api/instance-latest') sendJson(res, 200, { ok: false, record: null });
      else if (path === '/api/query-processed' || path === '/api/graph/query_processed') sendJson(res, 200, { instances: [record(store)] });
      else if (path === '/api/graph/query_by_instance_type') sendJson(res, 200, { instances: [record(store)] });
      else if (path === '/api/instance-ids') sendJson(res, 200, { Person: { leaf_type: 'person', ids: [store] } });
      else if (path === '/api/graph/node') sendJson(res, 200, null);
      else sendJson(res, 404, { detail: 'Not Found' });
    };
    if (holdAnswers(req)) held.push(answer);
    else answer();
  });
  setApiBaseUrl(`${peer.origin}/api`);
  globalThis.fetch = (input, init = {}) => realFetch(input, ignoreAborts ? { ...init, signal: undefined } : init);
});

afterAll(async () => {
  globalThis.fetch = realFetch;
  for (const release of held) release();
  await peer.close();
});

beforeEach(() => {
  holdAnswers = () => false;
  ignoreAborts = false;
  clearanceLevel = 5;
  held = [];
  setAuthSession('token', 'S-1001');
  clearClearanceCache();
});

afterEach(() => {
  for (const release of held.splice(0)) release();
  clearAuthSession();
  vi.restoreAllMocks();
});

const tick = (ms = 20) => new Promise((r) => setTimeout(r, ms));
async function heldBack(count: number): Promise<void> {
  for (let waited = 0; held.length < count; waited += 10) {
    if (waited > 10_000) throw new Error(`${held.length} of ${count} requests arrived`);
    await tick(10);
  }
}
const releaseAll = () => {
  for (const release of held.splice(0)) release();
};
const switchStore = () => {
  setSelectedStore('fieldwork');
  endStoreData();
};
const settled = (p: Promise<unknown>): Promise<unknown> =>
  p.then((value) => ({ value }), (e: unknown) => ({ ended: isScopeEnded(e), error: (e as Error).name }));
const ENDED = { ended: true, error: 'AbortError' };
const arrivedSince = (mark: number, path: string) =>
  peer.arrived.slice(mark).filter((r) => new URL(r.path, 'http://x').pathname === path);

describe('readInTurn', () => {
  it.each([
    ['a switch aborts the first road', false, switchStore],
    ['the first road answers through the abort of a switch', true, switchStore],
    ['a sign-out aborts the first road', false, () => clearAuthSession()],
  ])('%s: the next road is never asked', async (_, ignore, end) => {
    ignoreAborts = ignore;
    holdAnswers = (req) => req.path === '/api/first';
    const mark = peer.arrived.length;
    const read = settled(readInTurn([() => getJson('/first'), () => getJson('/query-processed')]));
    await heldBack(1);
    end();
    releaseAll();
    expect(await read).toEqual(ENDED);
    await tick(100);
    expect(arrivedSince(mark, '/api/query-processed')).toEqual([]);
  });

  it('a road that fails on its own after the switch is not followed by the next', async () => {
    // the first road's first step is no read of the store, so the switch leaves it be
    holdAnswers = (req) => req.path === '/api/session-step';
    const mark = peer.arrived.length;
    const road = async () => {
      await getJsonAcrossStores('/session-step').catch(() => undefined);
      throw new Error('no record');
    };
    const read = settled(readInTurn([road, () => getJson('/query-processed')]));
    await heldBack(1);
    switchStore();
    releaseAll();
    expect(await read).toEqual(ENDED);
    await tick(100);
    expect(arrivedSince(mark, '/api/query-processed')).toEqual([]);
  });

  it('a road of several steps that finishes after the switch gives no answer', async () => {
    holdAnswers = (req) => req.path === '/api/session-step';
    const road = async () => {
      const answer = await getJson<{ instances: unknown[] }>('/query-processed');
      await getJsonAcrossStores('/session-step').catch(() => undefined);
      return answer;
    };
    const read = settled(readInTurn([road, () => getJson('/instance-ids')]));
    await heldBack(1);
    switchStore();
    releaseAll();
    expect(await read).toEqual(ENDED);
  });

  it('a road whose choice was superseded is not followed by the next, though the read was asked outside it', async () => {
    holdAnswers = (req) => req.path === '/api/first';
    const mark = peer.arrived.length;
    const line = choiceLine();
    const choice = line.begin();
    const read = settled(readInTurn([() => choice.run(() => getJson('/first')), () => getJson('/query-processed')]));
    await heldBack(1);
    line.begin();
    releaseAll();
    expect(await read).toEqual(ENDED);
    await tick(100);
    expect(arrivedSince(mark, '/api/query-processed')).toEqual([]);
  });

  it('asks the next road when a road fails or its answer is refused, and gives the last road its say', async () => {
    const notFound = () => getJson('/nothing-here');
    const empty = async () => [] as unknown[];
    const fallbacks: unknown[] = [];
    expect(await readInTurn([notFound, empty, () => getJson('/query-processed')], {
      accept: (answer) => !Array.isArray(answer),
      onFallback: (reason) => fallbacks.push(Array.isArray(reason) ? 'refused' : (reason as Error).name),
    })).toEqual({ instances: [record('default')] });
    expect(fallbacks).toEqual(['ApiError', 'refused']);
    await expect(readInTurn([empty, notFound])).resolves.toEqual([]);
    await expect(readInTurn([empty, notFound], { accept: () => false })).rejects.toThrow('404');
  });
});

describe('the reads that fall back', () => {
  const ipc = makeIpcStandIn();
  afterEach(() => ipc.uninstall());

  type Case = [name: string, desktop: boolean, held: string, next: string, read: () => Promise<unknown>];
  const cases: Case[] = [
    ['the leaves panel\'s record load', false, '/api/instance-latest', '/api/query-processed', () => loadInstanceDetail('Person', 'p1', 'person')],
    ['the agent roster', false, '/api/apps/agent/roster', '/api/query-processed', () => loadAgentRoster()],
    ['a desktop read whose daemon road ended', true, '/api/graph/query_processed', '/api/query-processed', () => api.queryProcessed('person', 'p1')],
    ['the instance types in the window', true, '/api/instance-types', '/api/graph/instance_types', () => api.getInstanceTypes()],
  ];

  it.each(cases)('%s asks nothing after a switch, and gives no record of the new store', async (_, desktop, first, next, read) => {
    if (desktop) ipc.install();
    holdAnswers = (req) => new URL(req.path, 'http://x').pathname === first;
    const mark = peer.arrived.length;
    const answer = settled(read());
    await heldBack(1);
    switchStore();
    releaseAll();
    expect(await answer).toEqual(ENDED);
    await tick(100);
    expect(arrivedSince(mark, next)).toEqual([]);
  });

  it('a desktop read whose daemon road is cut short by the clearance after the switch is not asked of the backend', async () => {
    ipc.install();
    clearanceLevel = 2; // below full clearance the daemon's id list is refused
    holdAnswers = (req) => req.path.endsWith('/my-clearance');
    const mark = peer.arrived.length;
    const ids = settled(api.getInstanceIds());
    await heldBack(1);
    switchStore();
    releaseAll();
    expect(await ids).toEqual(ENDED);
    await tick(100);
    expect(arrivedSince(mark, '/api/instance-ids')).toEqual([]);
  });

  it('a desktop record answered before the switch and cut to the clearance after it is not handed back', async () => {
    ipc.install();
    holdAnswers = (req) => req.path.endsWith('/my-clearance');
    const latest = settled(api.getInstanceLatest('Person', 'p1'));
    await heldBack(1);
    switchStore();
    releaseAll();
    expect(await latest).toEqual(ENDED);
  });

  it('a nested reference loaded across a switch writes nothing and asks nothing more', async () => {
    holdAnswers = (req) => req.path.startsWith('/api/instance-latest');
    const mark = peer.arrived.length;
    const key = 'Company|c1|employs|0';
    const load = loadNested(key, { type: 'Person', id: 'p1' }, 'person', 'p1');
    await heldBack(1);
    switchStore();
    releaseAll();
    await load;
    await tick(100);
    expect(arrivedSince(mark, '/api/query-processed')).toEqual([]);
    expect(nestedInstanceCache.isResolved(key)).toBe(false);
  });

  it('still falls back when nothing ended', async () => {
    expect(await loadInstanceDetail('Person', 'p1', 'person')).toEqual(record('default'));
    expect(await loadAgentRoster()).toEqual([{ agent_id: 'p1', display_name: 'p1', role: '', is_system: false }]);
  });
});
