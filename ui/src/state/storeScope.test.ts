// @vitest-environment jsdom
// What a store switch and a sign-out end beyond the caches: the old store's
// reads in flight are aborted and whatever they bring back later is written
// nowhere; neither road of a desktop-first read retries one the session or
// store ended; a pipeline of an ended session is not shown to the next user;
// and the graph core's registries get only the records the user is cleared
// for. Requests go to a loopback peer.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../api/endpoints';
import { clearAuthSession, gateState, MAX_IN_FLIGHT, setApiBaseUrl, setAuthSession, setSelectedStore } from '../api/requestLayer';
import { agentRunStore } from '../agents/runState';
import { instanceIdIndex } from '../cards/instanceIdIndex';
import { nestedInstanceCache, queryKey } from '../cards/nestedInstanceCache';
import { resolveQuery } from '../cards/nestedLoad';
import { decodeLayoutBinary } from '../graph/graphBinary';
import { graphCoreUrl, loadGraphCore, type WasmInstanceRegistry } from '../graph/graphCore';
import { clearClearanceCache, getMyClearance, layoutBinary, refreshMyClearance } from '../graph/graphClient';
import { tpg1, wasmBytes } from '../graph/testing/bytes';
import { d3graphTraverseLevels, getCachedTraversal, getTraversalCookie } from '../graph/traversal';
import { getMainRegistry, loadLayoutIntoRegistries } from '../graph/wasmRegistry';
import { getPulseRunSnapshot, loadTriggerRuns, testTrigger, triggerKey } from '../pulse/pulseRunStore';
import { SWARM_HANDLERS, useSwarmPipelineStore } from '../shell/swarmStore';
import { leavesScheduler } from '../leaves/LeavesPanel';
import { MAX_CONCURRENT_JOBS } from '../leaves/RequestScheduler';
import { getJson } from '../api/apiHelpers';
import { makeIpcStandIn } from '../testing/ipcStandIn';
import { arrives, startHeldPeer, type Answer, type HeldPeer, type WrittenAnswer } from '../testing/heldPeer';
import { endStoreData, scopedFetch } from './sessionScope';

let peer: HeldPeer;
let clearanceLevel = 5;
const realFetch = globalThis.fetch;
/** When set, every answer gets through, aborted or not: what stops a late one is then the check after it. */
let ignoreAborts = false;

const TRAVERSAL = {
  ok: true, algo: 'dfs', maxDepth: 0, startKey: 'Person:p1', order: ['Person:p1'], levels: { 'Person:p1': 0 }, edges: [],
  instances: { 'Person:p1': { instanceType: 'Person', instanceId: 'p1', leafValues: {} } },
};

/** Answers that come in parts: the head at once, the rest (or the failure) when the answer is let go. */
const LATE: Record<string, WrittenAnswer> = {
  '/api/late-body': {
    head(res) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.flushHeaders();
    },
    rest: (res) => res.end(JSON.stringify({ late: true })),
  },
  '/api/late-body-failure': {
    head(res) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.write('{"late":');
    },
    rest: (res) => res.socket?.destroy(),
  },
  '/api/late-failure': { rest: (res) => res.socket?.destroy() },
};

beforeAll(async () => {
  peer = await startHeldPeer((req): Answer => {
    if (LATE[req.path]) return LATE[req.path];
    if (req.path.startsWith('/api/graph/topology')) {
      return {
        rest(res) {
          res.setHeader('Content-Type', 'application/octet-stream');
          res.end(Buffer.from(tpg1(['Person-p1', 'Person-p2', 'Project-pr1'], [[0, 1], [1, 2], [0, 2]])));
        },
      };
    }
    if (req.path.includes('my-clearance')) return [200, { clearance_level: clearanceLevel }];
    if (req.path.startsWith('/api/graph/all_instances')) {
      return [200, { instances: [{ instanceType: 'Person', instanceId: 'p1', leafValues: {} }, { instanceType: 'Project', instanceId: 'pr1', leafValues: {} }] }];
    }
    if (req.path.includes('traverse')) return [200, TRAVERSAL];
    if (req.path.includes('instance-ids') || req.path.startsWith('/api/graph/instance_ids')) {
      return [200, { instance_ids: { Person: { leaf_type: 'person', ids: ['p1'] } }, Person: { leaf_type: 'person', ids: ['p1'] } }];
    }
    if (req.path.includes('query')) return [200, { instances: [{ instanceType: 'Person', instanceId: 'p1', leafValues: {} }] }];
    return [200, { ok: true }];
  });
  setApiBaseUrl(`${peer.origin}/api`);
  globalThis.fetch = (input, init = {}) => {
    const url = String(input instanceof Request ? input.url : input);
    // the graph core's module, served as the page's own asset
    if (url === graphCoreUrl.href) return Promise.resolve(new Response(wasmBytes(), { headers: { 'content-type': 'application/wasm' } }));
    return realFetch(input, ignoreAborts ? { ...init, signal: undefined } : init);
  };
});

afterAll(async () => {
  globalThis.fetch = realFetch;
  peer.release();
  await peer.close();
});

beforeEach(() => {
  ignoreAborts = false;
  clearanceLevel = 5;
  setAuthSession('token-of-first-user', 'S-1001');
});

afterEach(() => {
  peer.stopHolding();
  peer.release();
  clearAuthSession();
});

/** Switches the workspace as the shell does: the new store is selected, then the old one's data ends. */
function switchStore(id: string): void {
  setSelectedStore(id);
  endStoreData();
}

/** What a result settles to: its value, or the name of its error. */
const settled = (p: Promise<unknown>): Promise<unknown> => p.then((v) => ({ value: v }), (e: unknown) => ({ error: (e as Error).name }));

describe('a store switch', () => {
  it('aborts the old store\'s reads in flight, and lets writes and reads of the session finish', async () => {
    peer.hold(() => true, Infinity);
    const reads = [
      api.getInstanceIds({ includeArchived: true }),
      api.queryByInstanceType('Person'),
      d3graphTraverseLevels({ startInstanceType: 'Person', startInstanceId: 'p1', maxDepth: 0 }),
    ].map(settled);
    const others = [api.getMe(), api.createInstance('Person', { name: 'Ada' })].map(settled);
    await peer.heldBack(5);
    switchStore('fieldwork');
    // without the held answers: the abort alone settles them
    expect(await arrives(Promise.all(reads), 'the end of the old store\'s reads')).toEqual(reads.map(() => ({ error: 'AbortError' })));
    peer.stopHolding();
    peer.release();
    expect(await arrives(Promise.all(others), 'the answers of the write and the session\'s read')).toEqual([{ value: { ok: true } }, { value: { ok: true } }]);
  });

  it('writes nothing the old store answers after it, even when the abort did not stop the answer', async () => {
    ignoreAborts = true;
    peer.hold(() => true, Infinity);
    const nestedKey = queryKey('company', 'c2');
    const traversal = settled(d3graphTraverseLevels({ startInstanceType: 'Person', startInstanceId: 'p1', maxDepth: 0 }));
    const ids = settled(api.getInstanceIds().then((map) => instanceIdIndex.load(map as never)));
    const nested = resolveQuery(nestedKey, 'company', 'c2');
    await peer.heldBack(3);
    switchStore('fieldwork');
    peer.release();
    expect(await arrives(traversal, 'the end of the old store\'s traversal')).toEqual({ error: 'AbortError' });
    expect(await arrives(ids, 'the end of the old store\'s id list')).toEqual({ error: 'AbortError' });
    await arrives(nested, 'the end of the old store\'s nested read');
    expect(getTraversalCookie()).toBeNull();
    expect(getCachedTraversal('Person:p1')).toBeUndefined();
    expect(instanceIdIndex.size).toBe(0);
    expect(nestedInstanceCache.get(nestedKey)).toBeUndefined();
  });

  it.each([
    ['a listing of runs, which sets no error', (key: [string, string]) => loadTriggerRuns(...key), '/runs'],
    ['a manual run, which is put nowhere and lists nothing', (key: [string, string]) => testTrigger(...key), '/test'],
  ])('ends for the Pulse runs of the old store: %s', async (_, ask, path) => {
    peer.hold((req) => req.path.endsWith(path), Infinity);
    const key: [string, string] = ['CronTrigger', `ct-${path}`];
    const asked = ask(key);
    await peer.heldBack(1);
    switchStore('fieldwork');
    peer.release();
    expect(await arrives<unknown>(asked, `the end of the old store's Pulse ${path} read`)).not.toHaveProperty('error');
    const runs = getPulseRunSnapshot();
    const shown = triggerKey(...key);
    expect([runs.runsByTrigger[shown], runs.errors[shown], runs.testing[shown]]).toEqual([undefined, undefined, undefined]);
  });

  it("ends the leaves panel's record jobs: none queued is started, and a key asked again starts afresh", async () => {
    peer.hold(() => true, Infinity);
    const mark = peer.arrived.length;
    const jobs = Array.from({ length: MAX_CONCURRENT_JOBS + 1 }, (_, i) =>
      settled(leavesScheduler.schedule(`job-${i}`, 'background', () => getJson(`/leaves-job-${i}`)).promise));
    // the request gate lets the first of them through, and holds the rest of the running ones back
    await peer.heldBack(MAX_IN_FLIGHT);
    switchStore('fieldwork');
    peer.stopHolding();
    const again = settled(leavesScheduler.schedule('job-0', 'realtime', () => getJson('/leaves-job-0')).promise);
    peer.release();
    await arrives(Promise.all(jobs), 'the end of the old store\'s record jobs');
    expect(await arrives(again, 'the answer of the record job asked again')).toEqual({ value: { ok: true } });
    const asked = peer.arrived.slice(mark).map((r) => r.path);
    expect(asked.filter((p) => p === `/api/leaves-job-${MAX_CONCURRENT_JOBS}`)).toEqual([]);
    expect(asked.filter((p) => p === '/api/leaves-job-0')).toHaveLength(2);
  });

  it('lets the new store\'s reads through', async () => {
    const mark = peer.arrived.length;
    switchStore('fieldwork');
    await arrives(d3graphTraverseLevels({ startInstanceType: 'Person', startInstanceId: 'p1', maxDepth: 0 }), 'the new store\'s traversal');
    expect(getTraversalCookie()?.rootKey).toBe('Person:p1');
    // every traversal asked since the switch, by whichever road, went to the new store
    const stores = peer.arrived.slice(mark).filter((r) => r.path.includes('traverse')).map((r) => r.headers['x-zentha-store']);
    expect(new Set(stores)).toEqual(new Set(['fieldwork']));
  });
});

describe("the request layer's check of what comes after the end", () => {
  it.each([
    ['an answer', '/api/ok', (r: Promise<Response>) => r],
    ['the body of an answer whose head came before', '/api/late-body', async (r: Promise<Response>) => (await r).json()],
    ['a failure', '/api/late-failure', (r: Promise<Response>) => r],
    ['the failure of a body whose head came before', '/api/late-body-failure', async (r: Promise<Response>) => (await r).json()],
  ] as const)('%s that comes after a switch, through a fetch that ignores the abort, is the end of the read', async (_, path, read) => {
    ignoreAborts = true;
    peer.hold(() => true, Infinity);
    const response = scopedFetch(`${peer.origin}${path}`, {}, { store: true });
    if (path.startsWith('/api/late-body')) await arrives(response, `the head of ${path}`);
    const outcome = settled(read(response));
    await peer.heldBack(1);
    switchStore('fieldwork');
    peer.release();
    expect(await arrives(outcome, `the end of the read of ${path}`)).toEqual({ error: 'AbortError' });
  });
});

describe('a desktop-first read', () => {
  const ipc = makeIpcStandIn();
  beforeAll(() => ipc.install());
  afterAll(() => ipc.uninstall());

  const backendAsked = (after: number) => peer.arrived.slice(after).filter((r) => r.path === '/api/query-processed');

  it.each([
    ['a sign-out', () => clearAuthSession()],
    ['a store switch', () => switchStore('fieldwork')],
  ])('that %s ends on the daemon road is not asked again on the backend road', async (_, end) => {
    for (const ignoring of [false, true]) {
      ignoreAborts = ignoring;
      peer.hold((req) => req.path.startsWith('/api/graph/'), Infinity);
      const mark = peer.arrived.length;
      const read = settled(api.queryProcessed('company', `c-${ignoring}`));
      // the store's and the agents' query: both on their way before the end
      await peer.heldBack(2);
      end();
      peer.release();
      expect(await arrives(read, 'the end of the desktop-first read')).toEqual({ error: 'AbortError' });
      // the read asks its next road before it settles, and a request sends only through the gate:
      // once the gate is empty, any request of the backend road has been answered, so has arrived
      await peer.answered();
      await vi.waitFor(() => expect(gateState()).toEqual({ inFlight: 0, waiting: 0 }));
      expect(backendAsked(mark)).toEqual([]);
      setAuthSession('token-of-first-user', 'S-1001');
    }
  });

  it('still takes the backend road when the daemon road fails on its own', async () => {
    const mark = peer.arrived.length;
    peer.stopHolding();
    clearClearanceCache();
    // the daemon refuses the unfiltered id list below full clearance
    clearanceLevel = 2;
    const answer = await api.getInstanceIds();
    expect(answer).toMatchObject({ Person: { ids: ['p1'] } });
    expect(peer.arrived.slice(mark).some((r) => r.path === '/api/instance-ids')).toBe(true);
  });
});

describe('the clearance', () => {
  it('asked before the cache was emptied is not kept, though its answer comes last', async () => {
    clearClearanceCache();
    peer.hold((req) => req.path.includes('my-clearance'), Infinity);
    const before = getMyClearance();
    await peer.heldBack(1);
    // lowered meanwhile: the page empties the cache (a write, an invalidation) and asks again
    clearanceLevel = 2;
    peer.stopHolding();
    expect(await arrives(refreshMyClearance(), 'the clearance asked again')).toBe(2);
    peer.release();
    expect(await arrives(before, 'the held answer of the clearance asked first')).toBe(5);
    expect(await arrives(getMyClearance(), 'the clearance kept')).toBe(2);
  });

  it('changing while a reference loads keeps the answer out of the references, as it was asked under the old one', async () => {
    clearClearanceCache();
    expect(await getMyClearance()).toBe(5);
    peer.hold((req) => req.path === '/api/query-processed', Infinity);
    const key = queryKey('company', 'c-cleared');
    const loading = resolveQuery(key, 'company', 'c-cleared');
    await peer.heldBack(1);
    clearanceLevel = 2;
    peer.stopHolding();
    await arrives(refreshMyClearance(), 'the clearance asked again');
    peer.release();
    await arrives(loading, 'the end of the reference\'s load, once its held answer was let go');
    expect(nestedInstanceCache.isResolved(key)).toBe(false);
  });
});

describe("a pipeline of an ended session", () => {
  const pipelines = () => Object.keys(useSwarmPipelineStore.getState().pipelines);

  it("is not shown to the next user when it starts or resumes, unless the page starts its task again", () => {
    agentRunStore.admit('swarm-of-first-user');
    SWARM_HANDLERS['swarm:started']({ task_id: 'shown-then-ended', pipeline_id: 'p', total_phases: 2 });
    clearAuthSession();
    setAuthSession('token-of-second-user', 'S-1002');
    SWARM_HANDLERS['swarm:started']({ task_id: 'swarm-of-first-user', pipeline_id: 'p', total_phases: 2 });
    SWARM_HANDLERS['swarm:resumed']({ task_id: 'shown-then-ended', pipeline_id: 'p', total_phases: 2, resumed_from_phase: 1 });
    SWARM_HANDLERS['swarm:started']({ task_id: 'swarm-of-second-user', pipeline_id: 'p', total_phases: 1 });
    expect(pipelines()).toEqual(['swarm-of-second-user']);
    agentRunStore.admit('swarm-of-first-user');
    SWARM_HANDLERS['swarm:started']({ task_id: 'swarm-of-first-user', pipeline_id: 'p', total_phases: 2 });
    expect(pipelines().sort()).toEqual(['swarm-of-first-user', 'swarm-of-second-user']);
  });
});

describe("the graph core's registries", () => {
  it('get only the records the user is cleared for', async () => {
    for (const [level, expected] of [[5, ['Person-p1', 'Person-p2', 'Project-pr1']], [2, ['Person-p1', 'Project-pr1']]] as const) {
      clearanceLevel = level;
      clearClearanceCache();
      const layout = await layoutBinary();
      const given = decodeLayoutBinary(layout.rawBuffer);
      expect(given.nodes.map((n) => n.id).sort(), `clearance ${level}`).toEqual([...expected]);
      expect(given.nodes).toEqual(layout.nodes);
      expect(given.links).toEqual(layout.links);
    }
  });

  it('get no layout whose clearance came after a switch', async () => {
    clearClearanceCache();
    peer.hold((req) => req.path.includes('my-clearance'), Infinity);
    const layout = settled(layoutBinary());
    await peer.heldBack(1);
    switchStore('fieldwork');
    peer.release();
    expect(await arrives(layout, 'the end of the layout read')).toEqual({ error: 'AbortError' });
  });

  it('free a registry made while a switch ran, and hand its caller the page\'s', async () => {
    const core = await loadGraphCore();
    const freed = vi.spyOn(core.WasmInstanceRegistry.prototype, 'free');
    const asked = getMainRegistry();
    switchStore('fieldwork');
    const given = await asked;
    expect(given).toBe(await getMainRegistry());
    expect(given.node_count()).toBe(0);
    const orphans = freed.mock.contexts as WasmInstanceRegistry[];
    expect(orphans).toHaveLength(1);
    expect(orphans[0]).not.toBe(given);
    expect(() => orphans[0].node_count()).toThrow();
    freed.mockRestore();
  });

  it('load no layout of a store switched away from while the core was loading', async () => {
    clearAuthSession();
    setAuthSession('token-of-first-user', 'S-1001');
    const layout = await layoutBinary();
    const loading = settled(loadLayoutIntoRegistries(layout.rawBuffer));
    switchStore('fieldwork');
    expect(await arrives(loading, 'the end of the layout\'s load into the registries')).toEqual({ error: 'AbortError' });
    expect((await getMainRegistry()).node_count()).toBe(0);
  });
});
