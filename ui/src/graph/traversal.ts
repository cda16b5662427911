// Level traversals for the graph views: the traversal cookie (which root the
// views show, and how deep), the per-root result cache, the binary fast path
// from a cached root, and the cached traversal operations of the endpoint
// table.
import { cachedPromise, desktopFirst, postRead, readInTurn } from '../api/apiHelpers';
import { readLocal, readSession, removeLocal, removeSession, writeSession } from '../storage/safeStorage';
import {
  daemonTraverseLevels,
  daemonTraverseLevelsBinary,
  getMyClearance,
  onGraphCachesReset,
  type Params,
} from './graphClient';
import { isObject, normalizeAlgo, toDaemonKey, toRootKey, type TraversalAnswer } from './graphFilters';
import { currentScope, registerSessionCache } from '../state/sessionScope';

export const TRAVERSAL_COOKIE_KEY = 'corvane_d3_traversal';

export interface TraversalCookie {
  rootKey: string;
  traversal: { algo: string; maxDepth: number } | null;
}

function depthOf(v: unknown, fallback: number): number {
  return typeof v === 'number' && !Number.isNaN(v) ? v : fallback;
}

function dispatchWindowEvent(name: string, detail: unknown): void {
  try {
    if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent(name, { detail }));
  } catch (err) {
    console.debug(`[graph] ${name} dispatch failed`, err);
  }
}

// ---- cookie ----------------------------------------------------------------

let cookieInMemory: TraversalCookie | null = null;

function parseCookie(text: string | null): TraversalCookie | null {
  if (!text) return null;
  try {
    const v: unknown = JSON.parse(text);
    if (!isObject(v) || typeof v.rootKey !== 'string' || !v.rootKey) return null;
    const t = v.traversal;
    const traversal = isObject(t) ? { algo: String(t.algo ?? 'dfs'), maxDepth: depthOf(t.maxDepth, 0) } : null;
    return { rootKey: v.rootKey, traversal };
  } catch {
    return null;
  }
}

export function getTraversalCookie(): TraversalCookie | null {
  if (cookieInMemory) return cookieInMemory;
  cookieInMemory = parseCookie(readSession(TRAVERSAL_COOKIE_KEY)) ?? parseCookie(readLocal(TRAVERSAL_COOKIE_KEY));
  return cookieInMemory;
}

export function setTraversalCookie(cookie: TraversalCookie | null | undefined): void {
  let written: TraversalCookie | null = null;
  if (!cookie || !cookie.rootKey) {
    cookieInMemory = null;
    removeSession(TRAVERSAL_COOKIE_KEY);
    removeLocal(TRAVERSAL_COOKIE_KEY);
  } else {
    written = { rootKey: cookie.rootKey, traversal: cookie.traversal ? { ...cookie.traversal } : null };
    // A new root starts shallow: a depth chosen for another root does not carry over.
    if (written.traversal && getTraversalCookie()?.rootKey !== written.rootKey) written.traversal.maxDepth = 0;
    cookieInMemory = written;
    writeSession(TRAVERSAL_COOKIE_KEY, JSON.stringify(written));
    removeLocal(TRAVERSAL_COOKIE_KEY);
  }
  dispatchWindowEvent('corvane:traversal-cache-updated', written);
}

export function clearTraversalCookie(): void {
  setTraversalCookie(null);
}

// ---- caches ------------------------------------------------------------------

/** root key -> the last traversal answer for that root */
const resultCache = new Map<string, TraversalAnswer>();
const d3Cache = new Map<string, Promise<TraversalAnswer>>();
const ephemeralCache = new Map<string, Promise<TraversalAnswer>>();
const byKeysCache = new Map<string, Promise<TraversalAnswer>>();
const startKeyCache = new Map<string, Promise<TraversalAnswer>>();

onGraphCachesReset(() => resultCache.clear());
registerSessionCache('graph.traversalCaches', 'store', () => resetTraversalCaches(),
  () => [resultCache, d3Cache, ephemeralCache, byKeysCache, startKeyCache].reduce((n, c) => n + c.size, 0));
// The cookie names a root of the old store or user; a fresh page has none.
registerSessionCache('graph.traversalCookie', 'store', () => clearTraversalCookie(), () => (getTraversalCookie() ? 1 : 0));

export function getCachedTraversal(rootKey: string): TraversalAnswer | undefined {
  return resultCache.get(rootKey);
}

/** Keeps a traversal answer as the root's last result. */
export function storeTraversalResult(rootKey: string, answer: TraversalAnswer): void {
  resultCache.set(rootKey, answer);
}

/** Empties the traversal promise caches and the per-root results. */
export function resetTraversalCaches(): void {
  for (const cache of [d3Cache, ephemeralCache, byKeysCache, startKeyCache]) cache.clear();
  resultCache.clear();
}

function remember(rootKey: string, answer: TraversalAnswer, algo: string, maxDepth?: number): void {
  resultCache.set(rootKey, answer);
  setTraversalCookie({
    rootKey,
    traversal: { algo: answer.algo || algo, maxDepth: maxDepth ?? depthOf(answer.maxDepth, 0) },
  });
}

// ---- binary fast path ----------------------------------------------------------

/**
 * A traversal answered from the daemon's binary payload, with the instances
 * taken from the root's cached answer; nothing when no cached answer is deep
 * enough or anything fails, so the caller takes the JSON road.
 */
export async function traverseFromCachedRoot(rootKey: string, params: Params): Promise<TraversalAnswer | null> {
  const cached = resultCache.get(rootKey);
  if (!cached) return null;
  const requested = depthOf(params.maxDepth, 0);
  if (requested > depthOf(cached.maxDepth, 0)) return null;
  try {
    const [decoded, level] = await Promise.all([daemonTraverseLevelsBinary(params), getMyClearance()]);
    const cachedInstances = cached.instances ?? {};
    const instanceFor = (key: string): unknown => cachedInstances[key] ?? cachedInstances[toDaemonKey(key)];
    // The payload is not cut to the clearance; below full clearance only keys
    // whose instance survived the cached answer's filter are shown.
    const keys = decoded.order.map(toRootKey);
    const kept = keys.map((key) => level >= 5 || instanceFor(key) !== undefined);
    const order: string[] = [];
    const levels: Record<string, number> = {};
    const instances: Record<string, unknown> = {};
    decoded.order.forEach((daemonKey, i) => {
      if (!kept[i]) return;
      const key = keys[i];
      order.push(key);
      levels[key] = decoded.levels.get(daemonKey) ?? -1;
      const inst = instanceFor(key);
      if (inst !== undefined) instances[key] = inst;
    });
    const edges: [string, string][] = [];
    for (const [a, b] of decoded.edges) {
      if (a < keys.length && b < keys.length && kept[a] && kept[b]) edges.push([keys[a], keys[b]]);
    }
    return {
      ok: true,
      algo: normalizeAlgo(params.algo),
      maxDepth: requested,
      startKey: rootKey,
      startKeys: Array.isArray(params.startKeys) ? (params.startKeys as string[]) : [rootKey],
      order,
      levels,
      edges,
      instances,
      leafValuesIndex: cached.leafValuesIndex,
    };
  } catch {
    return null;
  }
}

function binaryElseJson(rootKey: string, params: Params): Promise<TraversalAnswer> {
  return readInTurn<TraversalAnswer | null>(
    [() => traverseFromCachedRoot(rootKey, params), () => daemonTraverseLevels(params)],
    { accept: (answer) => answer !== null },
  ) as Promise<TraversalAnswer>;
}

// ---- traversal operations --------------------------------------------------------

export interface InstanceTraversalParams {
  startInstanceType: string;
  startInstanceId: string;
  algo?: string;
  maxDepth?: number;
  [key: string]: unknown;
}

function instanceTraversal(
  operation: string,
  cache: Map<string, Promise<TraversalAnswer>>,
  params: InstanceTraversalParams,
): { rootKey: string; algo: string; answer: Promise<TraversalAnswer> } {
  const algo = normalizeAlgo(params.algo);
  const rootKey = `${params.startInstanceType}:${params.startInstanceId}`;
  const body = { ...params, algo };
  const answer = cachedPromise(cache, `${rootKey}:${algo}:${params.maxDepth}`, () =>
    desktopFirst(operation, () => binaryElseJson(rootKey, body), () =>
      postRead<TraversalAnswer>('/apps/d3graph/traverse-levels', body),
    ),
  );
  return { rootKey, algo, answer };
}

export async function d3graphTraverseLevels(params: InstanceTraversalParams): Promise<TraversalAnswer> {
  const scope = currentScope({ store: true });
  const { rootKey, algo, answer } = instanceTraversal('d3graphTraverseLevels', d3Cache, params);
  const result = await answer;
  // a shared answer may come to a caller whose choice, store or session ended: it names no root then
  scope.check();
  // nor does one that comes after the page moved on to another root
  const named = getTraversalCookie()?.rootKey;
  if (!named || named === rootKey) remember(rootKey, result, algo);
  return result;
}

export function d3graphTraverseLevelsEphemeral(params: InstanceTraversalParams): Promise<TraversalAnswer> {
  return instanceTraversal('d3graphTraverseLevelsEphemeral', ephemeralCache, params).answer;
}

/** Warms the traversal cache; answers whether the traversal came (a failure is only logged). */
export async function prefetchD3graphTraverseLevels(params: InstanceTraversalParams): Promise<boolean> {
  try {
    await instanceTraversal('prefetchD3graphTraverseLevels', d3Cache, params).answer;
    return true;
  } catch (err) {
    console.debug('[graph] traversal prefetch failed', err);
    return false;
  }
}

export interface KeysTraversalParams {
  rootKey: string;
  startKeys: string[];
  algo?: string;
  maxDepth?: number;
  [key: string]: unknown;
}

export async function d3graphTraverseLevelsByKeys(params: KeysTraversalParams): Promise<TraversalAnswer> {
  const scope = currentScope({ store: true });
  const algo = normalizeAlgo(params.algo);
  const startKeys = Array.isArray(params.startKeys) ? params.startKeys.map(String) : [];
  const start = startKeys[0] ?? '';
  const key = `keys:${[...startKeys].sort().join(',')}:${algo}:${params.maxDepth}`;
  const result = await cachedPromise(byKeysCache, key, () =>
    desktopFirst(
      'd3graphTraverseLevelsByKeys',
      () => binaryElseJson(start, { startKey: toDaemonKey(start), startKeys, algo, maxDepth: params.maxDepth }),
      () => postRead<TraversalAnswer>('/apps/d3graph/traverse-levels', params),
    ),
  );
  scope.check();
  if (getTraversalCookie()?.rootKey === params.rootKey) remember(params.rootKey, result, algo);
  return result;
}

export interface StartKeyTraversalParams {
  startKey: string;
  algo?: string;
  maxDepth?: number;
  [key: string]: unknown;
}

/** A leaf root's answer with the leaf itself taken out and every level one step up. */
function withoutLeafRoot(answer: TraversalAnswer, startKey: string): TraversalAnswer {
  const levels: Record<string, number> = {};
  for (const [key, depth] of Object.entries(answer.levels ?? {})) if (key !== startKey) levels[key] = depth - 1;
  const instances = { ...(answer.instances ?? {}) };
  delete instances[startKey];
  return {
    ...answer,
    levels,
    instances,
    order: (answer.order ?? []).filter((key) => key !== startKey),
    edges: (answer.edges ?? []).filter(([a, b]) => a !== startKey && b !== startKey),
  };
}

export async function d3graphTraverseLevelsStartKey(params: StartKeyTraversalParams): Promise<TraversalAnswer> {
  const scope = currentScope({ store: true });
  const algo = normalizeAlgo(params.algo);
  const { startKey } = params;
  const body = { ...params, algo };
  const result = await cachedPromise(startKeyCache, `startKey:${startKey}:${algo}:${params.maxDepth}`, () =>
    desktopFirst(
      'd3graphTraverseLevelsStartKey',
      () => binaryElseJson(startKey, { ...body, startKey: toDaemonKey(startKey) }),
      () => postRead<TraversalAnswer>('/apps/d3graph/traverse-levels', body),
    ),
  );
  scope.check();
  if (getTraversalCookie()?.rootKey === startKey) {
    if (startKey.startsWith('leaf::')) {
      remember(startKey, withoutLeafRoot(result, startKey), algo, Math.max(0, depthOf(result.maxDepth, 1) - 1));
    } else {
      remember(startKey, result, algo, depthOf(result.maxDepth, 0));
    }
  }
  return result;
}

export async function graphTraverseLevels(params: InstanceTraversalParams): Promise<TraversalAnswer> {
  const algo = normalizeAlgo(params.algo);
  const body = { ...params, algo };
  const rootKey = `${params.startInstanceType}:${params.startInstanceId}`;
  // no shared cache: its one read ends with its session, store or choice on either road
  const result = await desktopFirst('graphTraverseLevels', () => daemonTraverseLevels(body), () =>
    postRead<TraversalAnswer>('/apps/graph/traverse-levels', body),
  );
  // an answer that comes after the page moved on to another root names no root
  const named = getTraversalCookie()?.rootKey;
  if (!named || named === rootKey) remember(rootKey, result, algo);
  return result;
}

// ---- root selection ---------------------------------------------------------------

function selectRoot(rootKey: string, maxDepth: number, options: { algo?: string } | undefined, recenterLast: boolean) {
  if (!recenterLast) dispatchWindowEvent('corvane:valuegraph-recenter', { rootKey });
  const cookie = getTraversalCookie();
  const depth = cookie?.rootKey === rootKey && cookie.traversal ? depthOf(cookie.traversal.maxDepth, 0) : -1;
  if (cookie?.rootKey !== rootKey) setTraversalCookie({ rootKey, traversal: null });
  if (depth === -1) {
    d3graphTraverseLevelsStartKey({ startKey: rootKey, algo: normalizeAlgo(options?.algo), maxDepth }).catch((err) =>
      console.debug('[graph] root traversal failed', err),
    );
  }
  if (recenterLast) dispatchWindowEvent('corvane:valuegraph-recenter', { rootKey });
}

export function selectLeafRootLevelOne(ofBranch: string, value: unknown, options?: { algo?: string }): void {
  if (!ofBranch || !ofBranch.trim() || value === undefined || value === null || String(value) === '') return;
  selectRoot(`leaf::${ofBranch}::${String(value)}`, 1, options, false);
}

export function selectInstanceTypeRootLevelOne(instanceType: string, options?: { algo?: string }): void {
  const type = (instanceType ?? '').trim();
  if (!type) return;
  selectRoot(`type::${type}`, 0, options, true);
}
