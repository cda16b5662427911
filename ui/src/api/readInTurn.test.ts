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
import { arrives, startHeldPeer, trackFetches, type HeldPeer } from '../testing/heldPeer';
import type { ArrivedRequest } from '../testing/loopbackServer';

let peer: HeldPeer;
const client = trackFetches();
let clearanceLevel = 5;

const storeOf = (req: ArrivedRequest): string => {
  const fromQuery = new URL(req.path, 'http://x').searchParams.get('store_id');
  return fromQuery ?? String(req.headers['x-zentha-store'] ?? 'default');
};
const record = (store: string) => ({ instanceType: 'Person', instanceId: 'p1', leafValues: { store: { values: [store] } } });

beforeAll(async () => {
  peer = await startHeldPeer((req) => {
    const path = new URL(req.path, 'http://x').pathname;
    const store = storeOf(req);
    if (path.endsWith('/my-clearance')) return [200, { clearance_level: clearanceLevel }];
    if (path === '/api/graph/instance_latest') return [200, { ok: true, record: record(store) }];
    if (path === '/api/instance-latest') return [200, { ok: false, record: null }];
    if (path === '/api/query-processed' || path === '/api/graph/query_processed') return [200, { instances: [record(store)] }];
    if (path === '/api/graph/query_by_instance_type') return [200, { instances: [record(store)] }];
    if (path === '/api/instance-ids') return [200, { Person: { leaf_type: 'person', ids: [store] } }];
    if (path === '/api/graph/node') return [200, null];
    return [404, { detail: 'Not Found' }];
  });
  setApiBaseUrl(`${peer.origin}/api`);
});

afterAll(async () => {
  client.restore();
  peer.release();
  await peer.close();
});

beforeEach(() => {
  client.letAnswersThroughAborts = false;
  clearanceLevel = 5;
  setAuthSession('token', 'S-1001');
  clearClearanceCache();
});

afterEach(() => {
  peer.stopHolding();
  peer.release();
  clearAuthSession();
  vi.restoreAllMocks();
});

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
    client.letAnswersThroughAborts = ignore;
    peer.hold((req) => req.path === '/api/first');
    const mark = peer.arrived.length;
    const read = settled(readInTurn([() => getJson('/first'), () => getJson('/query-processed')]));
    await peer.heldBack();
    end();
    peer.release();
    expect(await arrives(read, 'the end of the read in turn')).toEqual(ENDED);
    // every request the page made has arrived and its answer was read
    await client.idle(peer);
    expect(arrivedSince(mark, '/api/query-processed')).toEqual([]);
  });

  it('a road that fails on its own after the switch is not followed by the next', async () => {
    // the first road's first step is no read of the store, so the switch leaves it be
    peer.hold((req) => req.path === '/api/session-step');
    const mark = peer.arrived.length;
    const road = async () => {
      await getJsonAcrossStores('/session-step').catch(() => undefined);
      throw new Error('no record');
    };
    const read = settled(readInTurn([road, () => getJson('/query-processed')]));
    await peer.heldBack();
    switchStore();
    peer.release();
    expect(await arrives(read, 'the end of the read in turn')).toEqual(ENDED);
    // every request the page made has arrived and its answer was read
    await client.idle(peer);
    expect(arrivedSince(mark, '/api/query-processed')).toEqual([]);
  });

  it('a road of several steps that finishes after the switch gives no answer', async () => {
    peer.hold((req) => req.path === '/api/session-step');
    const road = async () => {
      const answer = await getJson<{ instances: unknown[] }>('/query-processed');
      await getJsonAcrossStores('/session-step').catch(() => undefined);
      return answer;
    };
    const read = settled(readInTurn([road, () => getJson('/instance-ids')]));
    await peer.heldBack();
    switchStore();
    peer.release();
    expect(await arrives(read, 'the end of the read in turn')).toEqual(ENDED);
  });

  it('a road whose choice was superseded is not followed by the next, though the read was asked outside it', async () => {
    peer.hold((req) => req.path === '/api/first');
    const mark = peer.arrived.length;
    const line = choiceLine({ store: true });
    const choice = line.begin();
    const read = settled(readInTurn([() => choice.run(() => getJson('/first')), () => getJson('/query-processed')]));
    await peer.heldBack();
    line.begin();
    peer.release();
    expect(await arrives(read, 'the end of the read in turn')).toEqual(ENDED);
    // every request the page made has arrived and its answer was read
    await client.idle(peer);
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

  it.each(cases)('%s asks nothing after a switch, and gives no record of the new store', async (name, desktop, first, next, read) => {
    if (desktop) ipc.install();
    peer.hold((req) => new URL(req.path, 'http://x').pathname === first);
    const mark = peer.arrived.length;
    const answer = settled(read());
    await peer.heldBack();
    switchStore();
    peer.release();
    expect(await arrives(answer, `the end of ${name}`)).toEqual(ENDED);
    // every request the page made has arrived and its answer was read
    await client.idle(peer);
    expect(arrivedSince(mark, next)).toEqual([]);
  });

  it('a desktop read whose daemon road is cut short by the clearance after the switch is not asked of the backend', async () => {
    ipc.install();
    clearanceLevel = 2; // below full clearance the daemon's id list is refused
    peer.hold((req) => req.path.endsWith('/my-clearance'));
    const mark = peer.arrived.length;
    const ids = settled(api.getInstanceIds());
    await peer.heldBack();
    switchStore();
    peer.release();
    expect(await arrives(ids, 'the end of the desktop id list')).toEqual(ENDED);
    // every request the page made has arrived and its answer was read
    await client.idle(peer);
    expect(arrivedSince(mark, '/api/instance-ids')).toEqual([]);
  });

  it('a desktop record answered before the switch and cut to the clearance after it is not handed back', async () => {
    ipc.install();
    peer.hold((req) => req.path.endsWith('/my-clearance'));
    const latest = settled(api.getInstanceLatest('Person', 'p1'));
    await peer.heldBack();
    switchStore();
    peer.release();
    expect(await arrives(latest, 'the end of the desktop record read')).toEqual(ENDED);
  });

  it('a nested reference loaded across a switch writes nothing and asks nothing more', async () => {
    peer.hold((req) => req.path.startsWith('/api/instance-latest'));
    const mark = peer.arrived.length;
    const key = 'Company|c1|employs|0';
    const load = loadNested(key, { type: 'Person', id: 'p1' }, 'person', 'p1');
    await peer.heldBack();
    switchStore();
    peer.release();
    await arrives(load, 'the end of the nested reference\'s load');
    // every request the page made has arrived and its answer was read
    await client.idle(peer);
    expect(arrivedSince(mark, '/api/query-processed')).toEqual([]);
    expect(nestedInstanceCache.isResolved(key)).toBe(false);
  });

  it('still falls back when nothing ended', async () => {
    expect(await loadInstanceDetail('Person', 'p1', 'person')).toEqual(record('default'));
    expect(await loadAgentRoster()).toEqual([{ agent_id: 'p1', display_name: 'p1', role: '', is_system: false }]);
  });
});
