// @vitest-environment jsdom
// In the window an instance traversal has three roads: the daemon's binary
// payload over a cached root, the daemon's JSON route, then the backend's.
// The binary road turns every failure into "no answer", so what stops a read
// that a switch or a sign-out ended on its first road from being asked again
// on the next road, where the new store (or nobody's session) would answer
// the old store's question, is the read's own check after each road. The
// loopback peer tags each traversal with the store it was asked in.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { clearAuthSession, setApiBaseUrl, setAuthSession, setSelectedStore } from '../api/requestLayer';
import { clearClearanceCache } from './graphClient';
import { d3graphTraverseLevels, resetTraversalCaches, storeTraversalResult } from './traversal';
import type { TraversalAnswer } from './graphFilters';
import { endStoreData, isScopeEnded } from '../state/sessionScope';
import { makeIpcStandIn } from '../testing/ipcStandIn';
import { arrives, startHeldPeer, trackFetches, type HeldPeer } from '../testing/heldPeer';
import type { ArrivedRequest } from '../testing/loopbackServer';

const BINARY = '/api/graph/traverse_levels_binary';
const DAEMON_JSON = '/api/graph/traverse_levels';
const BACKEND = '/api/apps/d3graph/traverse-levels';
const pathOf = (req: ArrivedRequest) => new URL(req.path, 'http://x').pathname;

const traversalOf = (store: string, maxDepth: number): TraversalAnswer => ({
  ok: true,
  algo: 'dfs',
  maxDepth,
  startKey: 'Person:p1',
  order: ['Person:p1'],
  levels: { 'Person:p1': 0 },
  edges: [],
  instances: { 'Person:p1': { instanceType: 'Person', instanceId: 'p1', leafValues: { store: { values: [store] } } } },
});

let peer: HeldPeer;
const client = trackFetches();
const ipc = makeIpcStandIn();

beforeAll(async () => {
  peer = await startHeldPeer((req) => {
    const path = pathOf(req);
    if (path.endsWith('/my-clearance')) return [200, { clearance_level: 5 }];
    if (path === DAEMON_JSON) {
      const body = JSON.parse(req.body || '{}') as { store_id?: string; maxDepth?: number };
      return [200, traversalOf(body.store_id ?? 'default', body.maxDepth ?? 0)];
    }
    if (path === BACKEND) {
      const body = JSON.parse(req.body || '{}') as { maxDepth?: number };
      return [200, traversalOf(String(req.headers['x-zentha-store'] ?? 'default'), body.maxDepth ?? 0)];
    }
    // the binary payload is never read here: every test ends its read before the answer goes
    return [404, { error: 'not served' }];
  });
  setApiBaseUrl(`${peer.origin}/api`);
  ipc.install();
});

afterAll(async () => {
  ipc.uninstall();
  client.restore();
  peer.release();
  await peer.close();
});

beforeEach(() => {
  client.letAnswersThroughAborts = false;
  setSelectedStore('default');
  setAuthSession('token', 'S-1001');
  clearClearanceCache();
  resetTraversalCaches();
});

afterEach(() => {
  peer.stopHolding();
  peer.release();
  clearAuthSession();
});

const switchStore = () => {
  setSelectedStore('fieldwork');
  endStoreData();
};
const signOut = () => clearAuthSession();

describe("the window traversal's roads after its first one ended", () => {
  type Case = [name: string, cachedRoot: boolean, first: string, throughAbort: boolean, end: () => void];
  const cases: Case[] = [
    ['the binary road, aborted by a switch', true, BINARY, false, switchStore],
    ['the binary road, answered through the abort of a switch', true, BINARY, true, switchStore],
    ['the binary road, aborted by a sign-out', true, BINARY, false, signOut],
    ['the daemon JSON road of a root with no cached answer, aborted by a switch', false, DAEMON_JSON, false, switchStore],
    ['the daemon JSON road of a root with no cached answer, aborted by a sign-out', false, DAEMON_JSON, false, signOut],
  ];

  it.each(cases)('%s: the read ends, and no later road is asked', async (_, cachedRoot, first, throughAbort, end) => {
    // a cached answer deeper than the one asked is what sends the read down the binary road
    if (cachedRoot) storeTraversalResult('Person:p1', traversalOf('default', 2));
    client.letAnswersThroughAborts = throughAbort;
    const hold = peer.hold((req) => pathOf(req) === first);
    const mark = peer.arrived.length;
    const read = d3graphTraverseLevels({ startInstanceType: 'Person', startInstanceId: 'p1', algo: 'dfs', maxDepth: 1 })
      .then((answer) => ({ answer }), (e: unknown) => ({ ended: isScopeEnded(e), error: String(e) }));
    await peer.heldBack();
    // the road the case names is the one that was taken
    expect(hold.taken.map((h) => pathOf(h.req))).toEqual([first]);
    end();
    peer.release();
    const outcome = await arrives(read, 'the end of the window traversal\'s first road');
    expect(outcome).toMatchObject({ ended: true });
    expect((outcome as { error: string }).error).not.toMatch(/graph:|HTTP|\b404\b/);
    // every request the page made has arrived and its answer was read
    await client.idle(peer);
    const later = peer.arrived.slice(mark).map(pathOf).filter((p) => p !== first && (p === DAEMON_JSON || p === BACKEND));
    expect(later).toEqual([]);
  });

  it('still takes the next road when the first fails on its own', async () => {
    storeTraversalResult('Person:p1', traversalOf('default', 2));
    const mark = peer.arrived.length;
    const answer = await d3graphTraverseLevels({ startInstanceType: 'Person', startInstanceId: 'p1', algo: 'dfs', maxDepth: 1 });
    expect(answer.instances?.['Person:p1']).toMatchObject({ leafValues: { store: { values: ['default'] } } });
    expect(peer.arrived.slice(mark).map(pathOf).filter((p) => p.includes('traverse'))).toEqual([BINARY, DAEMON_JSON]);
  });
});
