// @vitest-environment jsdom
// The graph data client in desktop mode against a recording fetch: daemon
// routes and their filtering, the "agents" merge, the fall-back to the backend
// with one warning per operation, error texts, the clearance cache, graph
// state events, and the traversal cookie and cache rules.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeIpcStandIn, type IpcStandIn } from '../testing/ipcStandIn';
import { ByteBuilder, tpg1, wasmBytes } from './testing/bytes';
import { decodeLayoutBinary } from './graphBinary';

type Endpoints = typeof import('../api/endpoints');
type Client = typeof import('./graphClient');
type Traversal = typeof import('./traversal');
type Bridge = typeof import('../bridge');

const BASE = 'http://daemon.test/api';
interface Sent {
  method: string;
  path: string;
  body: unknown;
  headers: Record<string, string>;
}
let sent: Sent[];
let clearance: number;
let routes: Record<string, (s: Sent) => Response | Promise<Response>>;
let E: Endpoints;
let C: Client;
let T: Traversal;
let B: Bridge;
let ipc: IpcStandIn | null = null;

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
const lv = (level: number) => ({ __flat___classification: { ofBranch: 'int', values: [String(level)] } });
const pi = (type: string, id: string, level = 0, leafValues: Record<string, unknown> = {}) => ({
  instanceType: type, instanceId: id, leafValues: { ...lv(level), ...leafValues },
});

function route(path: string): string {
  return path.split('?')[0];
}

async function load(desktop: boolean): Promise<void> {
  vi.resetModules();
  ipc = desktop ? makeIpcStandIn() : null;
  ipc?.install();
  const layer = await import('../api/requestLayer');
  layer.setApiBaseUrl(BASE);
  layer.setAuthSession('tok', 'staff-1');
  E = await import('../api/endpoints');
  C = await import('./graphClient');
  T = await import('./traversal');
  B = await import('../bridge');
}

beforeEach(async () => {
  localStorage.clear();
  sessionStorage.clear();
  sent = [];
  clearance = 5;
  routes = {
    '/apps/clearance_admin/my-clearance': () => json({ clearance_level: clearance }),
  };
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = String(input);
    if (url.endsWith('.wasm')) return new Response(wasmBytes(), { headers: { 'content-type': 'application/wasm' } });
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((v, k) => (headers[k] = v));
    const body = typeof init.body === 'string' ? JSON.parse(init.body) : init.body;
    const s = { method: (init.method ?? 'GET').toUpperCase(), path: url.replace(BASE, ''), body, headers };
    sent.push(s);
    const handler = routes[route(s.path)];
    return handler ? handler(s) : json({ detail: 'not found' }, 404);
  });
  await load(true);
});

afterEach(() => {
  ipc?.uninstall();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const graphCalls = () => sent.filter((s) => s.path.startsWith('/graph/')).map((s) => `${s.method} ${s.path}`);

describe('daemon routes in desktop mode', () => {
  it('value query: active store and "agents" merged, cut to the clearance, ssn resolved', async () => {
    clearance = 2;
    const hash = 'f'.repeat(64);
    routes['/graph/query_processed'] = (s) =>
      s.path.includes('store_id=agents')
        ? json({ query: {}, instances: [pi('Agent', 'a', 0), pi('Doc', '1', 1)] })
        : json({
          query: { ofBranch: 'name', value: 'A B' },
          instances: [pi('Doc', '1', 0), pi('Doc', '2', 3), pi('Person', 'p', 2, { ssn: { ofBranch: 'ssn', values: [hash, '12'] } })],
        });
    routes['/ssn/resolve'] = () => json({ values: { [hash]: '123-45-6789' } });
    const answer = (await E.api.queryProcessed('name', 'A B')) as { instances: { instanceType: string; instanceId: string; leafValues: Record<string, { values: string[] }> }[] };
    expect(answer.instances.map((i) => `${i.instanceType}-${i.instanceId}`)).toEqual(['Person-p', 'Agent-a', 'Doc-1']);
    expect(answer.instances[0].leafValues.ssn.values).toEqual(['123-45-6789', '12']);
    expect(graphCalls()).toEqual([
      'GET /graph/query_processed?store_id=default&of_branch=name&value=A%20B',
      'GET /graph/query_processed?store_id=agents&of_branch=name&value=A%20B',
    ]);
    const ssn = sent.find((s) => s.path === '/ssn/resolve')!;
    expect(ssn.body).toEqual({ hashes: [hash] });
    const daemonCall = sent.find((s) => s.path.startsWith('/graph/'))!;
    expect(daemonCall.headers.authorization).toBe('Bearer tok');
    expect(daemonCall.headers['x-staff-id']).toBe('staff-1');
    expect(daemonCall.headers['x-zentha-store']).toBeUndefined();
    expect(sent.some((s) => s.path === '/query-processed')).toBe(false);
  });

  it('with the active store "agents" no second request is made', async () => {
    sessionStorage.setItem('zenthaStore', 'agents');
    routes['/graph/query_by_instance_type'] = () => json({ instances: [pi('Agent', 'a')] });
    await E.api.queryByInstanceType('Agent');
    expect(graphCalls()).toEqual(['GET /graph/query_by_instance_type?store_id=agents&instance_type=Agent']);
  });

  it('a failing "agents" request counts as no answer', async () => {
    routes['/graph/query_by_instance_type'] = (s) =>
      s.path.includes('agents') ? json({ ok: false, error: 'no store' }, 500) : json({ instances: [pi('Doc', '1')] });
    expect(((await E.api.queryByInstanceType('Doc')) as { instances: unknown[] }).instances).toHaveLength(1);
  });

  it.each([
    ['a daemon 500 with an error field', () => json({ ok: false, error: 'x' }, 500), 'graph: x'],
    ['an HTML 502', () => new Response('<html>bad</html>', { status: 502, statusText: 'Bad Gateway' }), 'graph: HTTP 502 Bad Gateway'],
    ['a JSON body without error', () => json({ detail: 'y' }, 404), 'graph: HTTP 404'],
  ])('%s fails with "%s"', async (_n, reply, message) => {
    routes['/graph/nodes_links'] = reply;
    await expect(C.daemonNodesLinks()).rejects.toThrow(message);
  });

  it('falls back to the backend on a daemon failure, warning once per operation', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    routes['/graph/all_instances'] = () => json({ ok: false, error: 'corrupt fragment' }, 500);
    routes['/graph/nodes_links'] = () => json({ ok: false, error: 'down' }, 500);
    routes['/instances-all-with-timestamps'] = () => json({ instances: [] });
    routes['/apps/d3graph/nodes-links'] = () => json({ ok: true, nodes: [], links: [] });
    await E.api.getInstancesAllWithTimestamps();
    await E.api.getInstancesAllWithTimestamps();
    await E.api.getD3NodesLinks();
    expect(warn).toHaveBeenCalledTimes(2);
    expect(String(warn.mock.calls[0][0])).toContain('getInstancesAllWithTimestamps');
    expect(String(warn.mock.calls[0][1])).toContain('graph: corrupt fragment');
    expect(sent.filter((s) => s.path === '/instances-all-with-timestamps')).toHaveLength(2);
  });

  it('instance ids and leaves come from the daemon only at clearance 5; below it the backend answers', async () => {
    routes['/graph/instance_ids'] = (s) =>
      json({ instance_ids: s.path.includes('agents') ? { Agent: { leaf_type: 'aid', ids: ['b', 'a'] } } : { Doc: { leaf_type: 'did', ids: ['2', '1'] } } });
    routes['/graph/leaves_values'] = () => json({ leaves_values: { name: ['x'] } });
    routes['/instance-ids'] = () => json({ Doc: { leaf_type: 'did', ids: ['1'] } });
    routes['/leaves-values'] = () => json({ name: ['backend'] });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(await E.api.getInstanceIds()).toEqual({ Doc: { leaf_type: 'did', ids: ['2', '1'] }, Agent: { leaf_type: 'aid', ids: ['b', 'a'] } });
    expect(await E.api.getLeavesValues()).toEqual({ name: ['x'] });
    clearance = 4;
    E.api.clearZenthaCaches();
    expect(await E.api.getInstanceIds()).toEqual({ Doc: { leaf_type: 'did', ids: ['1'] } });
    expect(await E.api.getLeavesValues()).toEqual({ name: ['backend'] });
  });

  it('single records above the clearance read as absent', async () => {
    clearance = 1;
    routes['/graph/instance_latest'] = () => json({ ok: true, record: pi('Doc', '1', 3) });
    routes['/graph/node'] = (s) => (s.path.includes('agents') ? json(pi('Agent', 'a', 1)) : json(null));
    routes['/graph/node_details'] = () => json(pi('Doc', '2', 2));
    expect(await E.api.getInstanceLatest('Doc', '1')).toEqual({ ok: false, record: null });
    expect(await C.daemonNode('Agent-a')).toMatchObject({ instanceId: 'a' });
    expect(await E.api.getNodeDetails('Doc-2')).toBeNull();
    expect(graphCalls()).toContain('GET /graph/node?store_id=agents&node_id=Agent-a');
  });

  it('getInstanceTypes falls back to the daemon in desktop mode', async () => {
    routes['/instance-types'] = () => json({ detail: 'x' }, 500);
    routes['/graph/instance_types'] = () => json({ instance_types: ['A', 'B'] });
    expect(await E.api.getInstanceTypes()).toEqual({ ok: true, instance_types: ['A', 'B'] });
  });
});

describe('clearance cache', () => {
  it('concurrent callers share one request; the answer is cached; a non-2xx answer gives 0 uncached', async () => {
    clearance = 3;
    const [a, b] = await Promise.all([C.getMyClearance(), C.getMyClearance()]);
    expect([a, b]).toEqual([3, 3]);
    await C.getMyClearance();
    const asked = () => sent.filter((s) => s.path.endsWith('/my-clearance')).length;
    expect(asked()).toBe(1);
    expect(sent[0].headers.authorization).toBe('Bearer tok');
    clearance = 4;
    expect(await C.refreshMyClearance()).toBe(4);
    routes['/apps/clearance_admin/my-clearance'] = () => json({ detail: 'no' }, 403);
    C.clearClearanceCache();
    expect(await C.getMyClearance()).toBe(0);
    routes['/apps/clearance_admin/my-clearance'] = () => json({});
    expect(await C.getMyClearance()).toBe(0);
    expect(asked()).toBe(4);
    await C.getMyClearance();
    expect(asked()).toBe(4);
  });
});

describe('layouts from the daemon topology', () => {
  const topology = tpg1(['Doc-1', 'Doc-2', 'Doc-3'], [[0, 1], [1, 2], [0, 2]]);

  beforeEach(() => {
    routes['/graph/topology'] = () => new Response(topology as Uint8Array<ArrayBuffer>, { headers: { 'content-type': 'application/octet-stream' } });
    routes['/graph/all_instances'] = () => json({ instances: [pi('Doc', '1', 0, { name: { ofBranch: 'text', values: ['a'] } }), pi('Doc', '2', 4), pi('Doc', '3', 1)] });
  });

  it('at clearance 5: every node, and the focal key asks for the neighbourhood', async () => {
    const slim = await C.slimLayout('Doc-1');
    expect(slim.nodes.map((n) => n.id)).toEqual(['Doc-1', 'Doc-2', 'Doc-3']);
    expect(slim.links).toEqual([{ source: 'Doc-1', target: 'Doc-2' }, { source: 'Doc-2', target: 'Doc-3' }, { source: 'Doc-1', target: 'Doc-3' }]);
    expect(graphCalls()[0]).toBe('GET /graph/topology?store_id=default&focal_key=Doc-1&hop_radius=2&threshold=200');
    await C.layoutBinary();
    expect(graphCalls().at(-1)).toBe('GET /graph/topology?store_id=default');
  });

  it('below 5: nodes of hidden instances are dropped and the links renumbered, in the registries\' copy too', async () => {
    clearance = 3;
    const layout = await C.layoutBinary();
    expect(layout.nodes.map((n) => n.id)).toEqual(['Doc-1', 'Doc-3']);
    expect(layout.links).toEqual([[0, 1]]);
    const given = decodeLayoutBinary(layout.rawBuffer);
    expect(given.nodes).toEqual(layout.nodes);
    expect(given.links).toEqual(layout.links);
    const withLeaves = await C.layoutWithLeafValues();
    expect(withLeaves.nodes.map((n) => [n.id, Object.keys(n.leafValues as object)])).toEqual([
      ['Doc-1', ['__flat___classification', 'name']],
      ['Doc-3', ['__flat___classification']],
    ]);
  });

  it('a topology the core refuses fails with the core\'s text', async () => {
    routes['/graph/topology'] = () => new Response(new ByteBuilder().raw("XXXX").u32(1).bytes() as Uint8Array<ArrayBuffer>);
    await expect(C.layoutBinary()).rejects.toThrow('graph-core compute_layout_slim_binary failed: invalid topology magic');
  });
});

describe('graph state and store events (browser bus)', () => {
  beforeEach(() => load(false));

  it.each([
    ['wal-updated with a store', 'graph:wal-updated', { storeId: 'w2' }, ['w2'], 0],
    ['wal-updated without a store', 'graph:wal-updated', {}, ['default'], 0],
    ['state-changed with nulls', 'graph:state-changed', { storeId: 'default', leavesValues: null, instanceIds: null }, ['default'], 0],
    ['state-changed with ids, full clearance', 'graph:state-changed', { storeId: 'default', leavesValues: null, instanceIds: { Agent: { ids: ['a'] } } }, ['default'], 1],
    // the payload is the whole store: below full clearance the views reload through their filtered reads
    ['state-changed below full clearance', 'graph:state-changed', { storeId: 'default', leavesValues: { ssn: ['987-65-4321'] }, instanceIds: null }, ['default'], 0, 2],
    ['state-changed of a store not in view', 'graph:state-changed', { storeId: 'agents', leavesValues: null, instanceIds: { Agent: { ids: ['a'] } } }, ['agents'], 0],
    ['state-changed without a store', 'graph:state-changed', { leavesValues: {} }, [], 0],
  ])('%s', async (_n, name, payload, stores, publications, level = 5) => {
    routes['/apps/clearance_admin/my-clearance'] = () => json({ clearance_level: level });
    await C.refreshMyClearance();
    const seen: string[] = [];
    const states: unknown[] = [];
    C.onStoreInvalidated((s) => seen.push(s));
    C.onStoreInvalidated(() => {
      throw new Error('a broken listener does not stop the others');
    });
    C.onStoreInvalidated((s) => seen.push(`again:${s}`));
    C.subscribeGraphState((s) => states.push(s));
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await B.emitAppEvent(name, payload);
    expect(seen).toEqual(stores.flatMap((s) => [s, `again:${s}`]));
    expect(states).toHaveLength(publications);
  });

  it('a late subscriber hears the last state at once; invalidateGraphStore resets and tells listeners', async () => {
    C.publishGraphState({ storeId: 'default', leavesValues: {}, instanceIds: {} });
    const late = vi.fn();
    C.subscribeGraphState(late);
    expect(late).toHaveBeenCalledTimes(1);
    routes['/graph/invalidate'] = () => json({ ok: false, error: 'x' }, 500);
    const hook = vi.fn();
    C.registerGraphResetHook(hook);
    const seen: string[] = [];
    C.onStoreInvalidated((s) => seen.push(s));
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    await C.invalidateGraphStore('  ');
    expect(hook).toHaveBeenCalledTimes(1);
    expect(seen).toEqual(['default']);
    expect(sent.at(-1)).toMatchObject({ method: 'POST', path: '/graph/invalidate?store_id=default', body: { store_id: 'default' } });
  });
});

describe('traversal cookie and caches', () => {
  const traversal = (maxDepth: number, extra: Record<string, unknown> = {}) => ({
    ok: true, algo: 'bfs', startKey: 'P-1', maxDepth,
    order: ['P-1', 'P-2'], levels: { 'P-1': 0, 'P-2': 1 },
    instances: { 'P-1': pi('P', '1'), 'P-2': pi('P', '2') },
    edges: [['P-1', 'P-2']], leafValuesIndex: { '1': true }, ...extra,
  });
  const binary = (keys: [string, number][], edges: [number, number][]) => {
    const b = new ByteBuilder().u32(0x54525631).u32(1).u32(keys.length).u32(edges.length);
    for (const [k, l] of keys) b.text(k).u32(l >>> 0);
    for (const [x, y] of edges) b.u32(x).u32(y);
    return b.bytes();
  };
  let cookieEvents: unknown[];
  let listening: AbortController;

  beforeEach(() => {
    cookieEvents = [];
    listening = new AbortController();
    window.addEventListener('corvane:traversal-cache-updated', (e) => cookieEvents.push((e as CustomEvent).detail), { signal: listening.signal });
  });
  afterEach(() => listening.abort());

  it('a new root forces maxDepth 0; the same root keeps it; the event carries the written cookie', () => {
    T.setTraversalCookie({ rootKey: 'P:1', traversal: { algo: 'bfs', maxDepth: 4 } });
    T.setTraversalCookie({ rootKey: 'P:1', traversal: { algo: 'bfs', maxDepth: 4 } });
    expect(cookieEvents).toEqual([
      { rootKey: 'P:1', traversal: { algo: 'bfs', maxDepth: 0 } },
      { rootKey: 'P:1', traversal: { algo: 'bfs', maxDepth: 4 } },
    ]);
    expect(JSON.parse(sessionStorage.getItem('corvane_d3_traversal')!)).toEqual(cookieEvents[1]);
    T.clearTraversalCookie();
    expect(cookieEvents.at(-1)).toBeNull();
    expect(sessionStorage.getItem('corvane_d3_traversal')).toBeNull();
  });

  it('reads session storage, else local storage; unreadable text is none', async () => {
    localStorage.setItem('corvane_d3_traversal', JSON.stringify({ rootKey: 'L:1', traversal: null }));
    await load(true);
    expect(T.getTraversalCookie()).toEqual({ rootKey: 'L:1', traversal: null });
    sessionStorage.setItem('corvane_d3_traversal', '{broken');
    localStorage.clear();
    await load(true);
    expect(T.getTraversalCookie()).toBeNull();
  });

  it('a deeper request than the cached answer skips the binary path; a shallower one uses it', async () => {
    routes['/graph/traverse_levels'] = (s) => json(traversal((s.body as { maxDepth: number }).maxDepth));
    routes['/graph/traverse_levels_binary'] = () => new Response(binary([["P-1", 0], ["P-2", 1], ["P-9", -1]], [[0, 1], [1, 2], [0, 7]]) as Uint8Array<ArrayBuffer>);
    await E.api.d3graphTraverseLevels({ startInstanceType: 'P', startInstanceId: '1', algo: 'BFS', maxDepth: 2 });
    await E.api.d3graphTraverseLevels({ startInstanceType: 'P', startInstanceId: '1', algo: 'bfs', maxDepth: 3 });
    expect(graphCalls()).toEqual(['POST /graph/traverse_levels', 'POST /graph/traverse_levels']);
    const fromBinary = await E.api.d3graphTraverseLevels({ startInstanceType: 'P', startInstanceId: '1', algo: 'bfs', maxDepth: 1 });
    expect(graphCalls().at(-1)).toBe('POST /graph/traverse_levels_binary');
    expect(sent.at(-1)!.body).toEqual({ store_id: 'default', startInstanceType: 'P', startInstanceId: '1', algo: 'bfs', maxDepth: 1 });
    expect(fromBinary).toEqual({
      ok: true, algo: 'bfs', maxDepth: 1, startKey: 'P:1', startKeys: ['P:1'],
      order: ['P:1', 'P:2', 'P:9'], levels: { 'P:1': 0, 'P:2': 1, 'P:9': -1 },
      edges: [['P:1', 'P:2'], ['P:2', 'P:9']],
      instances: { 'P:1': pi('P', '1'), 'P:2': pi('P', '2') },
      leafValuesIndex: { '1': true },
    });
    // below full clearance keys without a cached (visible) instance are left out
    clearance = 3;
    C.clearClearanceCache();
    const cut = await E.api.d3graphTraverseLevels({ startInstanceType: 'P', startInstanceId: '1', algo: 'dfs', maxDepth: 0 });
    expect(cut.order).toEqual(['P:1', 'P:2']);
    expect(cut.edges).toEqual([['P:1', 'P:2']]);
  });

  it('the cookie follows each d3 traversal, cache hits included', async () => {
    routes['/graph/traverse_levels'] = () => json(traversal(2));
    const params = { startInstanceType: 'P', startInstanceId: '1', algo: 'bfs', maxDepth: 2 };
    T.setTraversalCookie({ rootKey: 'P:1', traversal: null });
    await E.api.d3graphTraverseLevels(params);
    await E.api.d3graphTraverseLevels(params);
    expect(graphCalls()).toHaveLength(1);
    expect(cookieEvents.slice(1)).toEqual([
      { rootKey: 'P:1', traversal: { algo: 'bfs', maxDepth: 2 } },
      { rootKey: 'P:1', traversal: { algo: 'bfs', maxDepth: 2 } },
    ]);
    await E.api.d3graphTraverseLevelsEphemeral(params);
    await E.api.prefetchD3graphTraverseLevels(params);
    expect(cookieEvents).toHaveLength(3);
  });

  it('an instance traversal answered after the page moved to another root leaves the cookie on that root', async () => {
    let answer!: () => void;
    routes['/graph/traverse_levels'] = () => new Promise<Response>((r) => { answer = () => r(json(traversal(2))); });
    T.setTraversalCookie({ rootKey: 'P:1', traversal: null });
    const late = E.api.d3graphTraverseLevels({ startInstanceType: 'P', startInstanceId: '1', algo: 'bfs', maxDepth: 2 });
    await vi.waitFor(() => expect(graphCalls()).toHaveLength(1));
    T.setTraversalCookie({ rootKey: 'leaf::city::Rome', traversal: null });
    answer();
    expect((await late).ok).toBe(true);
    expect(T.getTraversalCookie()).toEqual({ rootKey: 'leaf::city::Rome', traversal: null });
  });

  it('a "leaf::" start lowers the cached levels by one and drops the start; the caller gets the answer unchanged', async () => {
    const root = 'leaf::name::Ada';
    const answer = {
      ok: true, algo: 'dfs', maxDepth: 2, order: [root, 'P-1', 'P-2'], levels: { [root]: 0, 'P-1': 1, 'P-2': 2 },
      instances: { 'P-1': pi('P', '1'), 'P-2': pi('P', '2') }, edges: [[root, 'P-1'], ['P-1', 'P-2']],
    };
    routes['/graph/traverse_levels'] = () => json(answer);
    const recentred: unknown[] = [];
    window.addEventListener('corvane:valuegraph-recenter', (e) => recentred.push((e as CustomEvent).detail), { signal: listening.signal });
    T.selectLeafRootLevelOne('name', 'Ada', { algo: 'x' });
    await vi.waitFor(() => expect(T.getCachedTraversal(root)).toBeDefined());
    expect(recentred).toEqual([{ rootKey: root }]);
    expect(sent.find((s) => s.path === '/graph/traverse_levels')!.body).toEqual({ store_id: 'default', startKey: root, algo: 'dfs', maxDepth: 1 });
    expect(T.getCachedTraversal(root)).toMatchObject({ order: ['P-1', 'P-2'], levels: { 'P-1': 0, 'P-2': 1 }, edges: [['P-1', 'P-2']] });
    expect(T.getTraversalCookie()).toEqual({ rootKey: root, traversal: { algo: 'dfs', maxDepth: 1 } });
    const again = await E.api.d3graphTraverseLevelsStartKey({ startKey: root, algo: 'dfs', maxDepth: 1 });
    expect(again).toEqual(answer);
    // the same root again with a traversal in the cookie starts nothing
    const before = sent.length;
    T.selectLeafRootLevelOne('name', 'Ada');
    T.selectLeafRootLevelOne(' ', 'x');
    expect(sent.length).toBe(before);
  });

  it('type roots recentre last and start at depth 0', async () => {
    routes['/graph/traverse_levels'] = () => json({ ok: true, maxDepth: 0, order: ['type::Doc'], levels: { 'type::Doc': 0 }, instances: {}, edges: [] });
    const order: string[] = [];
    window.addEventListener('corvane:traversal-cache-updated', () => order.push('cookie'), { signal: listening.signal });
    window.addEventListener('corvane:valuegraph-recenter', () => order.push('recenter'), { signal: listening.signal });
    T.selectInstanceTypeRootLevelOne(' Doc ');
    expect(order).toEqual(['cookie', 'recenter']);
    await vi.waitFor(() => expect(T.getCachedTraversal('type::Doc')).toBeDefined());
    expect(sent.find((s) => s.path === '/graph/traverse_levels')!.body).toMatchObject({ startKey: 'type::Doc', maxDepth: 0 });
    expect(T.getTraversalCookie()!.traversal).toEqual({ algo: 'dfs', maxDepth: 0 });
  });

  it('by-keys traversals cache only for the cookie\'s root, and failed traversals leave their caches', async () => {
    let fail = true;
    routes['/graph/traverse_levels'] = () => (fail ? json({ ok: false, error: 'x' }, 500) : json(traversal(1)));
    routes['/apps/d3graph/traverse-levels'] = () => json({ detail: 'down' }, 500);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const params = { rootKey: 'P:1', startKeys: ['P:2', 'P:1'], algo: 'bfs', maxDepth: 1 };
    await expect(E.api.d3graphTraverseLevelsByKeys(params)).rejects.toThrow('500');
    fail = false;
    await E.api.d3graphTraverseLevelsByKeys(params);
    expect(sent.filter((s) => s.path === '/graph/traverse_levels').map((s) => s.body)).toEqual([
      { store_id: 'default', startKey: 'P-2', startKeys: ['P:2', 'P:1'], algo: 'bfs', maxDepth: 1 },
      { store_id: 'default', startKey: 'P-2', startKeys: ['P:2', 'P:1'], algo: 'bfs', maxDepth: 1 },
    ]);
    expect(T.getCachedTraversal('P:1')).toBeUndefined();
    T.setTraversalCookie({ rootKey: 'P:1', traversal: null });
    await E.api.d3graphTraverseLevelsByKeys({ ...params, startKeys: ['P:1', 'P:2'] });
    expect(T.getCachedTraversal('P:1')).toBeDefined();
  });
});
