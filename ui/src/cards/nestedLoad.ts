// Loading the instances that cards show inside other cards: direct
// references by type and id, "_instance" leaves through a value query, the
// clearance a hidden instance needs, damaged values fetched again, and
// re-rooting the graph on an instance.
import { readInTurn } from '../api/apiHelpers';
import { api } from '../api/endpoints';
import { isDesktop } from '../bridge';
import type { ProcessedInstance } from '../forms/dedupeLatest';
import { chooseInstanceRoot } from '../forms/rootChoice';
import { daemonNode, getMyClearance, onClearanceChanged, resolveSsn } from '../graph/graphClient';
import { isObject } from '../graph/graphFilters';
import { dispatchWindowEvent } from '../state/windowEvents';
import { valueText } from './displayRules';
import { nestedInstanceCache, type NestedInstanceCache } from './nestedInstanceCache';
import { registerSessionCache } from '../state/sessionScope';

function branchOf(leaf: Record<string, unknown>): string | undefined {
  for (const k of ['ofBranch', 'of_branch', 'leafType', 'leaf_type']) {
    if (typeof leaf[k] === 'string' && leaf[k]) return leaf[k] as string;
  }
  return undefined;
}

/** An instance record built from a latest-record answer's petiole map. */
export function recordFromLatest(type: string, id: string, record: unknown): ProcessedInstance | null {
  if (!isObject(record)) return null;
  const leafValues: ProcessedInstance['leafValues'] = {};
  const petiole = isObject(record.petiole) ? record.petiole : {};
  for (const [name, leaf] of Object.entries(petiole)) {
    if (!isObject(leaf)) continue;
    const raw = Array.isArray(leaf.value) ? leaf.value : leaf.value === undefined || leaf.value === null ? [] : [leaf.value];
    const values = raw.map(valueText).filter((t) => t.trim() !== '');
    const ofBranch = branchOf(leaf);
    leafValues[name] = ofBranch === undefined ? { values } : { ofBranch, values };
  }
  const out: ProcessedInstance = { instanceType: type, instanceId: id, leafValues };
  const order = record.petioleOrder ?? record.petiole_order;
  if (Array.isArray(order)) out.petioleOrder = order.map(String);
  if (typeof record.createdAt === 'string') out.createdAt = record.createdAt;
  if (record.version !== undefined && record.version !== null) out.version = record.version as number | string;
  return out;
}

function instancesOf(answer: unknown): ProcessedInstance[] {
  return isObject(answer) && Array.isArray(answer.instances) ? (answer.instances as ProcessedInstance[]) : [];
}

let allInstances: Promise<Set<string>> | null = null;
registerSessionCache('cards.visibleInstances', 'store', () => {
  allInstances = null;
}, () => (allInstances ? 1 : 0));
// What was loaded, or hidden, under another clearance is asked again once it changes:
// a reference hidden before may now show, and one shown before may now be above it.
onClearanceChanged(() => nestedInstanceCache.clear());

/**
 * The clearance a hidden instance needs, as far as the page can tell: none
 * when the user may see it (or when asking fails), else one above theirs.
 */
export async function estimateRequiredClearance(type: string, id: string): Promise<number | null> {
  try {
    if (!allInstances) {
      const asking = (async () => {
        const answer = await api.getInstancesAllWithTimestamps();
        return new Set(instancesOf(answer).map((i) => `${i.instanceType}|${i.instanceId}`));
      })();
      allInstances = asking;
      // Shared while in flight only: the next question asks afresh.
      asking.finally(() => {
        if (allInstances === asking) allInstances = null;
      }).catch(() => undefined);
    }
    const [visible, level] = await Promise.all([allInstances, getMyClearance()]);
    if (visible.has(`${type}|${id}`)) return null;
    return Math.min(5, level + 1);
  } catch {
    return null;
  }
}

export interface NestedTarget {
  type: string;
  id: string;
}

async function latestRecord(type: string, id: string): Promise<ProcessedInstance | null> {
  const answer = await api.getInstanceLatest(type, id);
  if (!isObject(answer) || answer.ok !== true || !isObject(answer.record)) return null;
  const record = answer.record;
  if (isDesktop() && isObject(record.leafValues)) {
    return { ...(record as ProcessedInstance), instanceType: type, instanceId: id };
  }
  return recordFromLatest(type, id, record);
}

type LoadOutcome = Pick<NestedInstanceCache, 'store' | 'markFailed' | 'markClearanceBlocked'>;

/**
 * Marks `key` loading unless a load runs, the clearance blocks it, or (unless
 * forced) it is held or throttled. The outcome it hands back writes into the
 * cache only while the cache has not been cleared since: an answer of the
 * previous user or store never lands in the new one's cache.
 */
function beginLoad(cache: NestedInstanceCache, key: string, force: boolean): LoadOutcome | null {
  if (cache.isLoading(key) || cache.isClearanceBlocked(key)) return null;
  if (!force && (cache.get(key) || cache.isThrottled(key))) return null;
  if (force) cache.clearFailed(key);
  cache.markLoading(key);
  const generation = cache.generation;
  const current = () => cache.generation === generation;
  return {
    store: (k, record) => current() && cache.store(k, record),
    markFailed: (k) => current() && cache.markFailed(k),
    markClearanceBlocked: (k, level) => current() && cache.markClearanceBlocked(k, level),
  };
}

type Found = { record: ProcessedInstance } | { blocked: number } | null;

/** Loads the instance a leaf value refers to into the cache under `key`. */
export async function loadNested(
  key: string,
  target: NestedTarget,
  ofBranch: string,
  value: string,
  force = false,
  shared: NestedInstanceCache = nestedInstanceCache,
): Promise<void> {
  const cache = beginLoad(shared, key, force);
  if (!cache) return;
  const roads: (() => Promise<Found>)[] = [];
  if (isDesktop()) {
    roads.push(async () => {
      const node = await daemonNode(`${target.type}-${target.id}`);
      if (node) return { record: (await resolveSsn(node)) as unknown as ProcessedInstance };
      const level = await estimateRequiredClearance(target.type, target.id);
      return level === null ? null : { blocked: level };
    });
  }
  roads.push(async () => {
    const record = await latestRecord(target.type, target.id);
    return record ? { record } : null;
  });
  roads.push(async () => {
    const list = instancesOf(await api.queryProcessed(ofBranch, value));
    const found = list.find((i) => i.instanceType === target.type && String(i.instanceId) === target.id)
      ?? list.find((i) => String(i.instanceId) === target.id)
      ?? list[0];
    return found ? { record: found } : null;
  });
  let found: Found = null;
  try {
    found = await readInTurn(roads, {
      accept: (answer) => answer !== null,
      onFallback: (reason) => {
        if (reason !== null) console.debug('[cards] a nested record road failed, asking the next', reason);
      },
    });
  } catch {
    // not found on any road; one the session or store ended writes nothing, the cache being cleared since
  }
  if (found && 'record' in found) cache.store(key, found.record);
  else if (found) cache.markClearanceBlocked(key, found.blocked);
  else cache.markFailed(key);
}

/** Resolves an "_instance" leaf value through a value query into the cache under `key`. */
export async function resolveQuery(
  key: string,
  ofBranch: string,
  value: string,
  force = false,
  shared: NestedInstanceCache = nestedInstanceCache,
): Promise<void> {
  const cache = beginLoad(shared, key, force);
  if (!cache) return;
  try {
    const list = instancesOf(await api.queryProcessed(ofBranch, value));
    const found = list.find((i) => String(i.instanceId) === value) ?? list[0];
    if (found) cache.store(key, found);
    else cache.markFailed(key);
  } catch {
    cache.markFailed(key);
  }
}

/** The record again, for a card that shows a damaged value; null when it cannot be had. */
export async function fetchRepairedRecord(type: string, id: string): Promise<ProcessedInstance | null> {
  if (isDesktop()) {
    const node = await daemonNode(`${type}-${id}`);
    return node ? ((await resolveSsn(node)) as unknown as ProcessedInstance) : null;
  }
  const answer = await api.getInstanceLatest(type, id);
  if (!isObject(answer) || answer.ok !== true) return null;
  return recordFromLatest(type, id, answer.record);
}

/** Makes the instance the graph's root: cookie, a depth-0 traversal, and a recenter. */
export function rerootOnInstance(type: string, id: string): void {
  // the results then show this root, in place of whatever was asked before
  chooseInstanceRoot(type, id);
  dispatchWindowEvent('corvane:valuegraph-recenter', { rootKey: `${type}:${id}` });
}
