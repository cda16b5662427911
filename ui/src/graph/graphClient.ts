// The graph data client: the desktop fast path to the daemon's own graph
// routes. It asks the daemon, cuts every answer to the signed-in user's
// clearance, merges the separate "agents" store, resolves hashed ssn values,
// lays the topology out with the graph core, publishes the graph state the
// backend announces and tells listeners when a store's data changed. The
// endpoint table falls back to the backend whenever a call here fails.
import { apiRequest, currentStoreWork, getApiBaseUrl, getAuthToken, getStaffId, requestStore } from '../api/requestLayer';
import { isShownStore } from '../api/storeEvents';
import { listenAppEvent } from '../bridge';
import { loadGraphCore } from './graphCore';
import { decodeLayoutBinary, decodeTraversalBinary, encodeLayoutBinary, type DecodedLayout, type DecodedTraversal } from './graphBinary';
import type { LayoutNode } from './wasmRegistry';
import {
  filterByClearance,
  filterNodesLinks,
  filterTraversal,
  instanceKey,
  isObject,
  leafClassification,
  mergeInstanceIdMaps,
  mergeInstanceLists,
  resolveSsnIn,
  type InstanceIdMap,
  type TraversalAnswer,
} from './graphFilters';
import { currentScope, registerSessionCache, runInScope, scopedFetch } from '../state/sessionScope';

export type Params = Record<string, unknown>;

// The client's binary and layout operations, from one place.
export { decodeLayoutBinary, decodeTraversalBinary, loadGraphCore };

// ---- requests ------------------------------------------------------------

function graphHeaders(init: RequestInit): Headers {
  const headers = new Headers(init.headers);
  const token = getAuthToken();
  if (token && !headers.has('Authorization')) headers.set('Authorization', `Bearer ${token}`);
  const staff = getStaffId();
  if (staff && !headers.has('X-Staff-Id')) headers.set('X-Staff-Id', staff);
  if ((init.method ?? 'GET').toUpperCase() === 'POST' && !headers.has('content-type')) {
    headers.set('content-type', 'application/json');
  }
  return headers;
}

export function graphUrl(op: string, params: Params = {}): string {
  const query: string[] = [];
  for (const [name, value] of Object.entries(params)) {
    if (value === undefined || value === null) continue;
    query.push(`${encodeURIComponent(name)}=${encodeURIComponent(String(value))}`);
  }
  return `${getApiBaseUrl()}/graph/${op}${query.length ? `?${query.join('&')}` : ''}`;
}

async function graphError(res: Response): Promise<Error> {
  let text = '';
  try {
    text = await res.text();
  } catch {
    text = '';
  }
  try {
    const body: unknown = JSON.parse(text);
    if (isObject(body) && typeof body.error === 'string') return new Error(`graph: ${body.error}`);
  } catch {
    // not JSON: fall through to the status line
  }
  return new Error(`graph: HTTP ${res.status} ${res.statusText}`.trimEnd());
}

/**
 * One request to a graph route; graph requests bypass the request gate. Each
 * names a store, so each ends with it.
 */
async function graphFetch(op: string, params: Params, init: RequestInit = {}, options: { store?: boolean } = { store: true }): Promise<Response> {
  const work = currentStoreWork();
  // work that ended sends nothing more
  work?.scope.check();
  const ask = () => scopedFetch(graphUrl(op, params), { ...init, headers: graphHeaders(init) }, options);
  const res = await (work ? runInScope(work.scope, ask) : ask());
  if (!res.ok) throw await graphError(res);
  return res;
}

async function graphGet<T = unknown>(op: string, params: Params): Promise<T> {
  return (await graphFetch(op, params)).json() as Promise<T>;
}

async function graphPost(op: string, body: Params, query: Params = {}): Promise<Response> {
  return graphFetch(op, query, { method: 'POST', body: JSON.stringify(body) });
}

/** The same request for the "agents" store, unless that is the active store; a failure is no answer. */
async function agentsToo<T>(activeStore: string, ask: (storeId: string) => Promise<T>): Promise<T | null> {
  if (activeStore === 'agents') return null;
  try {
    return await ask('agents');
  } catch {
    return null;
  }
}

// ---- clearance -----------------------------------------------------------

let clearance: number | null = null;
let clearanceRequest: Promise<number> | null = null;
let clearanceGeneration = 0;
/** The level last heard in this session: a different answer is a change of clearance. */
let knownClearance: number | null = null;
const clearanceListeners = new Set<(level: number) => void>();
registerSessionCache('graph.knownClearance', 'session', () => {
  knownClearance = null;
}, () => (knownClearance === null ? 0 : 1));

/** Hears the signed-in user's clearance change within a session. */
export function onClearanceChanged(listener: (level: number) => void): () => void {
  clearanceListeners.add(listener);
  return () => {
    clearanceListeners.delete(listener);
  };
}

function noteClearance(level: number): void {
  const before = knownClearance;
  knownClearance = level;
  if (before === null || before === level) return;
  for (const listener of [...clearanceListeners]) {
    try {
      listener(level);
    } catch (err) {
      console.error('[graph] clearance listener failed', err);
    }
  }
}

async function askClearance(generation: number): Promise<number> {
  try {
    const headers: Record<string, string> = {};
    const token = getAuthToken();
    if (token) headers.Authorization = `Bearer ${token}`;
    const staff = getStaffId();
    if (staff) headers['X-Staff-Id'] = staff;
    const res = await scopedFetch(`${getApiBaseUrl()}/apps/clearance_admin/my-clearance`, { headers });
    if (!res.ok) return 0;
    const body: unknown = await res.json();
    const level = isObject(body) && typeof body.clearance_level === 'number' && Number.isFinite(body.clearance_level)
      ? body.clearance_level
      : 0;
    // A reset while this was in flight means the answer may be stale.
    if (generation === clearanceGeneration) {
      clearance = level;
      noteClearance(level);
    }
    return level;
  } catch {
    return 0;
  }
}

export function getMyClearance(): Promise<number> {
  if (clearance !== null) return Promise.resolve(clearance);
  if (!clearanceRequest) {
    const generation = clearanceGeneration;
    const request = askClearance(generation).finally(() => {
      if (clearanceRequest === request) clearanceRequest = null;
    });
    clearanceRequest = request;
  }
  return clearanceRequest;
}

export function clearClearanceCache(): void {
  clearance = null;
  clearanceRequest = null;
  clearanceGeneration++;
}

export function refreshMyClearance(): Promise<number> {
  clearClearanceCache();
  return getMyClearance();
}

export { filterByClearance };

export function resolveSsnHashesRequest(hashes: string[]): Promise<unknown> {
  return apiRequest('/ssn/resolve', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ hashes }),
  });
}

/** Hashed ssn values of the data turned back into text; the data unchanged on any failure. */
export function resolveSsn<T>(data: T): Promise<T> {
  return resolveSsnIn(data, resolveSsnHashesRequest);
}

// ---- daemon routes -------------------------------------------------------

export interface NodesLinksAnswer {
  ok: boolean;
  nodes: Record<string, unknown>[];
  links: { source: string; target: string; [key: string]: unknown }[];
}

export async function daemonNodesLinks(): Promise<NodesLinksAnswer> {
  const [answer, level] = await Promise.all([
    graphGet<NodesLinksAnswer>('nodes_links', { store_id: requestStore() }),
    getMyClearance(),
  ]);
  return filterNodesLinks(answer, level);
}

interface InstancesAnswer {
  instances: unknown[];
  [key: string]: unknown;
}

function instancesOf(answer: unknown): unknown[] {
  return isObject(answer) && Array.isArray(answer.instances) ? answer.instances : [];
}

async function mergedQuery(op: string, params: Params): Promise<InstancesAnswer> {
  const store = requestStore();
  const [mine, theirs, level] = await Promise.all([
    graphGet<InstancesAnswer>(op, { store_id: store, ...params }),
    agentsToo(store, (agents) => graphGet<InstancesAnswer>(op, { store_id: agents, ...params })),
    getMyClearance(),
  ]);
  if (!isObject(mine) || !Array.isArray(mine.instances)) throw new Error(`graph: ${op} answered no instances`);
  const merged = { ...mine, instances: mergeInstanceLists(mine.instances, theirs ? instancesOf(theirs) : null) };
  return resolveSsn(filterByClearance(merged, level));
}

export function daemonQueryProcessed(ofBranch: string, value: string): Promise<InstancesAnswer> {
  return mergedQuery('query_processed', { of_branch: ofBranch, value });
}

export function daemonQueryByInstanceType(instanceType: string): Promise<InstancesAnswer> {
  return mergedQuery('query_by_instance_type', { instance_type: instanceType });
}

async function cutRecord<T>(record: T): Promise<T | null> {
  if (record === null || record === undefined) return null;
  return leafClassification(record) <= (await getMyClearance()) ? record : null;
}

export async function daemonNode(nodeId: string): Promise<Record<string, unknown> | null> {
  const store = requestStore();
  let record = await graphGet<Record<string, unknown> | null>('node', { store_id: store, node_id: nodeId });
  if (record === null) {
    record = await agentsToo(store, (agents) =>
      graphGet<Record<string, unknown> | null>('node', { store_id: agents, node_id: nodeId }),
    );
  }
  return cutRecord(record);
}

export async function daemonNodeDetails(nodeId: string): Promise<Record<string, unknown> | null> {
  return cutRecord(
    await graphGet<Record<string, unknown> | null>('node_details', { store_id: requestStore(), node_id: nodeId }),
  );
}

/** Below clearance 5 the daemon's unfiltered lists are refused here, so the backend answers. */
async function requireFullClearance(what: string): Promise<void> {
  const level = await getMyClearance();
  if (level < 5) throw new Error(`graph: ${what} needs clearance 5 (have ${level})`);
}

export async function daemonInstanceIds(): Promise<InstanceIdMap> {
  await requireFullClearance('instance_ids');
  const store = requestStore();
  const [mine, theirs] = await Promise.all([
    graphGet<{ instance_ids?: InstanceIdMap }>('instance_ids', { store_id: store }),
    agentsToo(store, (agents) => graphGet<{ instance_ids?: InstanceIdMap }>('instance_ids', { store_id: agents })),
  ]);
  return mergeInstanceIdMaps(mine?.instance_ids ?? {}, theirs?.instance_ids);
}

export async function daemonLeavesValues(): Promise<Record<string, unknown[]>> {
  await requireFullClearance('leaves_values');
  const answer = await graphGet<{ leaves_values?: Record<string, unknown[]> }>('leaves_values', {
    store_id: requestStore(),
  });
  return answer?.leaves_values ?? {};
}

export async function daemonInstanceLatest(
  instanceType: string,
  instanceId: string,
): Promise<{ ok: boolean; record: unknown }> {
  const answer = await graphGet<{ ok: boolean; record: unknown }>('instance_latest', {
    store_id: requestStore(),
    instance_type: instanceType,
    instance_id: instanceId,
  });
  if (answer?.record && leafClassification(answer.record) > (await getMyClearance())) {
    return { ok: false, record: null };
  }
  return answer;
}

export async function daemonInstanceTypes(): Promise<string[]> {
  const answer = await graphGet<{ instance_types?: string[] }>('instance_types', { store_id: requestStore() });
  return answer?.instance_types ?? [];
}

export async function daemonAllInstances(): Promise<InstancesAnswer> {
  const [answer, level] = await Promise.all([
    graphGet<InstancesAnswer>('all_instances', { store_id: requestStore() }),
    getMyClearance(),
  ]);
  if (!isObject(answer) || !Array.isArray(answer.instances)) throw new Error('graph: all_instances answered no instances');
  return filterByClearance(answer, level);
}

/** TPG1 topology bytes; around a focal key only when one is given. */
export async function fetchTopology(focalKey?: string | null): Promise<Uint8Array> {
  const params: Params = { store_id: requestStore() };
  if (focalKey) Object.assign(params, { focal_key: focalKey, hop_radius: 2, threshold: 200 });
  const res = await graphFetch('topology', params);
  return new Uint8Array(await res.arrayBuffer());
}

export async function daemonTraverseLevels(params: Params): Promise<TraversalAnswer> {
  const res = await graphPost('traverse_levels', { store_id: requestStore(), ...params });
  const [answer, level] = await Promise.all([res.json() as Promise<TraversalAnswer>, getMyClearance()]);
  return resolveSsn(filterTraversal(answer, level));
}

export async function daemonTraverseLevelsBinary(params: Params): Promise<DecodedTraversal> {
  const res = await graphPost('traverse_levels_binary', { store_id: requestStore(), ...params });
  return decodeTraversalBinary(new Uint8Array(await res.arrayBuffer()));
}

// ---- layouts ---------------------------------------------------------------

export async function layoutBinary(focalKey?: string | null): Promise<DecodedLayout> {
  // the clearance is the session's, not the store's: a layout whose clearance came after a switch is the old store's
  const scope = currentScope({ store: true });
  const [core, topology] = await Promise.all([loadGraphCore(), fetchTopology(focalKey)]);
  let bytes: Uint8Array;
  try {
    bytes = core.compute_layout_slim_binary(topology);
  } catch (err) {
    throw new Error(`graph-core compute_layout_slim_binary failed: ${err instanceof Error ? err.message : String(err)}`);
  }
  const layout = decodeLayoutBinary(bytes);
  const level = await getMyClearance();
  scope.check();
  if (level >= 5) return layout;

  // asked at once after the check, so it ends with the same store
  const allowed = new Set(instancesOf(await daemonAllInstances()).map(instanceKey));
  const renumber = new Map<number, number>();
  const nodes = layout.nodes.filter((node, index) => {
    if (!allowed.has(node.id)) return false;
    renumber.set(index, renumber.size);
    return true;
  });
  const links: [number, number][] = [];
  for (const [a, b] of layout.links) {
    const na = renumber.get(a);
    const nb = renumber.get(b);
    if (na !== undefined && nb !== undefined) links.push([na, nb]);
  }
  // the registries get the kept graph only, never the whole store's
  return { nodes, links, rawBuffer: encodeLayoutBinary(nodes, links) };
}

export interface SlimNode extends LayoutNode {
  leafValues?: unknown;
}

export interface SlimLayout {
  ok: boolean;
  nodes: SlimNode[];
  links: { source: string; target: string }[];
  [key: string]: unknown;
}

export async function slimLayout(focalKey?: string | null): Promise<SlimLayout> {
  const layout = await layoutBinary(focalKey);
  const nodes = layout.nodes.map(({ id, instanceType, instanceId, x, y, radius, degree }) => ({
    id, instanceType, instanceId, x, y, radius, degree,
  }));
  const links: { source: string; target: string }[] = [];
  for (const [a, b] of layout.links) {
    if (nodes[a] && nodes[b]) links.push({ source: nodes[a].id, target: nodes[b].id });
  }
  return { ok: true, nodes, links };
}

export async function layoutWithLeafValues(focalKey?: string | null): Promise<SlimLayout> {
  const [layout, all, level] = await Promise.all([slimLayout(focalKey), daemonAllInstances(), getMyClearance()]);
  if (!layout.ok) return layout;
  const byKey = new Map<string, unknown>();
  for (const inst of instancesOf(all)) byKey.set(instanceKey(inst), inst);
  const nodes = layout.nodes.map((node) => {
    const inst = byKey.get(`${node.instanceType}-${node.instanceId}`);
    return isObject(inst) ? { ...node, leafValues: inst.leafValues } : node;
  });
  if (level >= 5) return { ...layout, nodes };
  const kept = nodes.filter((node) => leafClassification(node) <= level);
  const ids = new Set(kept.map((node) => node.id));
  return {
    ...layout,
    nodes: kept,
    links: layout.links.filter((link) => ids.has(link.source) && ids.has(link.target)),
  };
}

// ---- graph state, invalidation and resets ----------------------------------

export interface GraphState {
  storeId: string;
  leavesValues: unknown;
  instanceIds: InstanceIdMap | null;
}

type StateListener = (state: GraphState) => void;
const stateListeners = new Set<StateListener>();
let lastState: GraphState | null = null;
registerSessionCache('graph.publishedState', 'store', () => {
  lastState = null;
}, () => (lastState ? 1 : 0));
registerSessionCache('graph.clientCaches', 'store', () => resetGraphClientCaches(),
  () => (clearance !== null || clearanceRequest ? 1 : 0));

export function getGraphState(): GraphState | null {
  return lastState;
}

export function publishGraphState(state: GraphState): void {
  lastState = state;
  for (const listener of [...stateListeners]) {
    try {
      listener(state);
    } catch (err) {
      console.error('[graph] graph state listener failed', err);
    }
  }
}

export function subscribeGraphState(listener: StateListener): () => void {
  stateListeners.add(listener);
  if (lastState) {
    try {
      listener(lastState);
    } catch (err) {
      console.error('[graph] graph state listener failed', err);
    }
  }
  return () => {
    stateListeners.delete(listener);
  };
}

/** Takes one id out of the published state; publishing the returned state again undoes it. */
export function removeFromGraphState(instanceType: string, instanceId: string): GraphState | null {
  const previous = lastState;
  if (!previous?.instanceIds?.[instanceType]) return previous;
  const entry = previous.instanceIds[instanceType];
  const instanceIds = {
    ...previous.instanceIds,
    [instanceType]: { ...entry, ids: (entry.ids ?? []).filter((id) => String(id) !== String(instanceId)) },
  };
  publishGraphState({ ...previous, instanceIds });
  return previous;
}

type StoreListener = (storeId: string) => void;
const storeListeners: StoreListener[] = [];

export function onStoreInvalidated(listener: StoreListener): () => void {
  storeListeners.push(listener);
  return () => {
    const at = storeListeners.indexOf(listener);
    if (at >= 0) storeListeners.splice(at, 1);
  };
}

function notifyStoreInvalidated(storeId: string): void {
  for (const listener of [...storeListeners]) {
    try {
      listener(storeId);
    } catch (err) {
      console.error('[graph] store listener failed', err);
    }
  }
}

let resetHook: (() => void) | null = null;
const cacheResetters: (() => void)[] = [];

export function registerGraphResetHook(hook: () => void): void {
  resetHook = hook;
}

/** Lets the traversal caches (kept beside this module) be emptied with the rest. */
export function onGraphCachesReset(reset: () => void): void {
  cacheResetters.push(reset);
}

export function resetGraphClientCaches(): void {
  for (const step of [() => resetHook?.(), ...cacheResetters, clearClearanceCache]) {
    try {
      step();
    } catch (err) {
      console.error('[graph] cache reset step failed', err);
    }
  }
}

/**
 * Tells the daemon that a write changed the store: its snapshot of that store
 * goes. The page's caches hold the store shown only, so they are reset when
 * it is that store; a write answered after a switch leaves the new store's.
 */
export async function invalidateGraphStore(storeId?: string | null): Promise<void> {
  const store = storeId && storeId.trim() ? storeId.trim() : requestStore(null, 'invalidate');
  try {
    // a write's after-effect: a switch meanwhile does not cut it off
    await graphFetch('invalidate', { store_id: store }, { method: 'POST', body: JSON.stringify({ store_id: store }) }, {});
  } catch (err) {
    console.debug('[graph] invalidate failed', err);
  }
  if (isShownStore(store)) resetGraphClientCaches();
  notifyStoreInvalidated(store);
}

function storeOf(payload: unknown): string | undefined {
  return isObject(payload) && typeof payload.storeId === 'string' && payload.storeId ? payload.storeId : undefined;
}

// Registrations fail harmlessly where no event bus is reachable.
void listenAppEvent('graph:wal-updated', ({ payload }) => {
  notifyStoreInvalidated(storeOf(payload) ?? 'default');
}).catch(() => undefined);

void listenAppEvent('graph:state-changed', ({ payload }) => {
  const store = storeOf(payload);
  if (!store || !isObject(payload)) return;
  const instanceIds = isObject(payload.instanceIds) ? (payload.instanceIds as InstanceIdMap) : null;
  const leavesValues = payload.leavesValues ?? null;
  // The payload is the whole store, unfiltered: it stands in for the page's own
  // reads only where those would take the daemon's answer too (full clearance,
  // the store in view). Otherwise the views reload through their filtered reads.
  const readable = clearance === 5 && isShownStore(store);
  if (readable && (leavesValues !== null || instanceIds !== null)) {
    publishGraphState({ ...payload, storeId: store, leavesValues, instanceIds });
  }
  notifyStoreInvalidated(store);
}).catch(() => undefined);
