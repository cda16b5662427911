// Pure helpers of the graph data client: classification readers, clearance
// filters over the daemon's answers, the "agents" store merges, key forms and
// the social-security hash rewrite. The daemon's graph routes check no
// credentials, so these filters only decide what the page shows.

export interface LeafValue {
  ofBranch?: unknown;
  values?: unknown;
}
export type LeafValues = Record<string, LeafValue>;

export interface InstanceLike {
  instanceType?: unknown;
  instanceId?: unknown;
  leafValues?: unknown;
  classification?: unknown;
  _classification?: unknown;
  [key: string]: unknown;
}

export interface InstanceIdEntry {
  leaf_type?: string;
  ids: string[];
}
export type InstanceIdMap = Record<string, InstanceIdEntry>;

export function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** A finite number, or a non-blank text that reads as one. */
export function readsAsNumber(v: unknown): number | undefined {
  if (typeof v === 'number') return Number.isFinite(v) ? v : undefined;
  if (typeof v === 'string' && v.length > 0) {
    const n = Number(v);
    // Number('') and Number('  ') are 0: only a text with something in it counts.
    if (!Number.isFinite(n) || (n === 0 && !/\S/.test(v))) return undefined;
    return n;
  }
  return undefined;
}

function firstLeafNumber(leaf: unknown): number | undefined {
  if (leaf === null || typeof leaf !== 'object') return undefined;
  const values = (leaf as LeafValue).values;
  return Array.isArray(values) && values.length > 0 ? readsAsNumber(values[0]) : undefined;
}

// Hot: runs once per instance of every answer, so plain property reads only.
/** Classification from the two classification leaves only; 0 when neither reads as a number. */
export function leafClassification(item: unknown): number {
  if (item === null || typeof item !== 'object') return 0;
  const leaves = (item as InstanceLike).leafValues as Record<string, unknown> | null | undefined;
  if (leaves === null || typeof leaves !== 'object') return 0;
  return firstLeafNumber(leaves.__flat___classification) ?? firstLeafNumber(leaves._classification) ?? 0;
}

/** Classification of a listed record: its own fields first, then the leaves. */
export function recordClassification(item: unknown): number {
  if (item === null || typeof item !== 'object') return 0;
  const rec = item as InstanceLike;
  return readsAsNumber(rec.classification) ?? readsAsNumber(rec._classification) ?? leafClassification(item);
}

export function filterByClearance<T>(listOrAnswer: T, level: number): T {
  if (Array.isArray(listOrAnswer)) {
    return listOrAnswer.filter((item) => recordClassification(item) <= level) as T;
  }
  if (isObject(listOrAnswer) && Array.isArray(listOrAnswer.instances)) {
    return { ...listOrAnswer, instances: filterByClearance(listOrAnswer.instances, level) } as T;
  }
  return listOrAnswer;
}

/** "<instanceType>-<instanceId>" */
export function instanceKey(item: unknown): string {
  const rec = isObject(item) ? item : {};
  return `${String(rec.instanceType ?? '')}-${String(rec.instanceId ?? '')}`;
}

function linkEnd(end: unknown): string {
  return isObject(end) ? String(end.id ?? '') : String(end);
}

/** The nodes list cut to the clearance: nodes by their leaves, links whose two ends survive. */
export function filterNodesLinks<T>(answer: T, level: number): T {
  if (!isObject(answer) || !answer.ok) return answer;
  const nodes = Array.isArray(answer.nodes) ? answer.nodes.filter((n) => leafClassification(n) <= level) : [];
  const kept = new Set(nodes.map((n) => String(isObject(n) ? n.id : '')));
  const links = Array.isArray(answer.links)
    ? answer.links.filter((l) => isObject(l) && kept.has(linkEnd(l.source)) && kept.has(linkEnd(l.target)))
    : [];
  return { ...answer, nodes, links } as T;
}

/** The text after the first "-", or the whole key when it has none. */
function idOfKey(key: string): string {
  const dash = key.indexOf('-');
  return dash >= 0 ? key.slice(dash + 1) : key;
}

export interface TraversalAnswer {
  ok?: boolean;
  algo?: string;
  startKey?: string;
  startKeys?: string[];
  maxDepth?: number;
  levels?: Record<string, number>;
  order?: string[];
  instances?: Record<string, unknown>;
  edges?: [string, string][];
  leafValuesIndex?: Record<string, unknown>;
  [key: string]: unknown;
}

/** A daemon traversal cut to the clearance; unchanged at level 5. */
export function filterTraversal<T extends TraversalAnswer>(answer: T, level: number): T {
  if (level >= 5 || !isObject(answer)) return answer;
  const instances: Record<string, unknown> = {};
  const kept = new Set<string>();
  const source = answer.instances ?? {};
  for (const key in source) {
    const inst = source[key];
    if (leafClassification(inst) <= level) {
      kept.add(key);
      instances[key] = inst;
    }
  }
  const levels: Record<string, number> = {};
  const sourceLevels = answer.levels ?? {};
  for (const key in sourceLevels) if (kept.has(key)) levels[key] = sourceLevels[key];
  const order = (answer.order ?? []).filter((key) => kept.has(key));
  const edges = (answer.edges ?? []).filter(
    (pair) => Array.isArray(pair) && kept.has(pair[0]) && kept.has(pair[1]),
  );
  const keptIds = new Set<string>();
  for (const key of kept) keptIds.add(idOfKey(key));
  const leafValuesIndex: Record<string, true> = {};
  for (const entry in answer.leafValuesIndex ?? {}) {
    const dot = entry.indexOf('.');
    if (keptIds.has(dot >= 0 ? entry.slice(0, dot) : entry)) leafValuesIndex[entry] = true;
  }
  return { ...answer, instances, levels, order, edges, leafValuesIndex };
}

/** First answer's instances not in the second, then all of the second's. */
export function mergeInstanceLists<T>(first: T[], second: T[] | null | undefined): T[] {
  if (!second || second.length === 0) return first;
  const theirs = new Set(second.map(instanceKey));
  return [...first.filter((inst) => !theirs.has(instanceKey(inst))), ...second];
}

export function mergeInstanceIdMaps(first: InstanceIdMap, second: InstanceIdMap | null | undefined): InstanceIdMap {
  const out: InstanceIdMap = { ...first };
  for (const [type, entry] of Object.entries(second ?? {})) {
    const mine = out[type];
    if (!mine) {
      out[type] = entry;
      continue;
    }
    const ids = [...new Set([...(mine.ids ?? []), ...(entry.ids ?? [])].map(String))].sort();
    out[type] = { leaf_type: entry.leaf_type ? entry.leaf_type : mine.leaf_type, ids };
  }
  return out;
}

// ---- key forms and algorithm names --------------------------------------

function isVirtualKey(key: string): boolean {
  return key.startsWith('leaf::') || key.startsWith('type::');
}

/** "<type>-<id>" (the daemon's form) to "<type>:<id>"; virtual keys unchanged. */
export function toRootKey(key: string): string {
  return isVirtualKey(key) ? key : key.replace('-', ':');
}

/** "<type>:<id>" to the daemon's "<type>-<id>"; virtual keys unchanged. */
export function toDaemonKey(key: string): string {
  return isVirtualKey(key) ? key : key.replace(':', '-');
}

/** This client's rule: "bfs" (trimmed, any case) is breadth-first, anything else depth-first. */
export function normalizeAlgo(algo: unknown): 'bfs' | 'dfs' {
  return typeof algo === 'string' && algo.trim().toLowerCase() === 'bfs' ? 'bfs' : 'dfs';
}

// ---- social-security hashes ----------------------------------------------

const HASH = /^[0-9a-f]{64}$/;

function isSsnLeaf(leaf: unknown): leaf is { ofBranch: string; values: unknown[] } {
  return (
    isObject(leaf) && typeof leaf.ofBranch === 'string' && leaf.ofBranch.trim().toLowerCase() === 'ssn' &&
    Array.isArray(leaf.values)
  );
}

function hashOf(v: unknown): string | undefined {
  if (typeof v !== 'string') return undefined;
  const h = v.trim().toLowerCase();
  return HASH.test(h) ? h : undefined;
}

/** The instances inside a query answer, a traversal answer, a list or a single record. */
function instancesOf(data: unknown): unknown[] {
  if (Array.isArray(data)) return data;
  if (!isObject(data)) return [];
  if (Array.isArray(data.instances)) return data.instances;
  if (isObject(data.instances)) return Object.values(data.instances);
  if (isObject(data.record)) return [data.record];
  return [data];
}

export function collectSsnHashes(data: unknown): string[] {
  const found = new Set<string>();
  for (const inst of instancesOf(data)) {
    const leaves = isObject(inst) ? inst.leafValues : undefined;
    if (!isObject(leaves)) continue;
    for (const leaf of Object.values(leaves)) {
      if (!isSsnLeaf(leaf)) continue;
      for (const v of leaf.values) {
        const h = hashOf(v);
        if (h) found.add(h);
      }
    }
  }
  return [...found];
}

function rewriteInstance(inst: unknown, resolved: Record<string, unknown>): unknown {
  if (!isObject(inst) || !isObject(inst.leafValues)) return inst;
  let leaves: Record<string, unknown> | null = null;
  for (const [name, leaf] of Object.entries(inst.leafValues)) {
    if (!isSsnLeaf(leaf)) continue;
    let changed = false;
    const values = leaf.values.map((v) => {
      const h = hashOf(v);
      if (h && typeof resolved[h] === 'string') {
        changed = true;
        return resolved[h];
      }
      return v;
    });
    if (!changed) continue;
    leaves ??= { ...inst.leafValues };
    leaves[name] = { ...leaf, values };
  }
  return leaves ? { ...inst, leafValues: leaves } : inst;
}

/** A copy of the data with resolved hashes replaced; the input is never changed. */
export function applySsnResolution<T>(data: T, resolved: Record<string, unknown>): T {
  if (Object.keys(resolved).length === 0) return data;
  if (Array.isArray(data)) return data.map((inst) => rewriteInstance(inst, resolved)) as T;
  if (!isObject(data)) return data;
  if (Array.isArray(data.instances)) {
    return { ...data, instances: data.instances.map((inst) => rewriteInstance(inst, resolved)) } as T;
  }
  if (isObject(data.instances)) {
    const instances: Record<string, unknown> = {};
    for (const [key, inst] of Object.entries(data.instances)) instances[key] = rewriteInstance(inst, resolved);
    return { ...data, instances } as T;
  }
  if (isObject(data.record)) return { ...data, record: rewriteInstance(data.record, resolved) } as T;
  return rewriteInstance(data, resolved) as T;
}

/**
 * Replaces the ssn leaves' 64-hex hashes by their texts. Only hash texts are
 * sent; a failing resolver, or any failure here, leaves the data as it was.
 */
export async function resolveSsnIn<T>(
  data: T,
  resolve: (hashes: string[]) => Promise<unknown>,
): Promise<T> {
  try {
    const hashes = collectSsnHashes(data);
    if (hashes.length === 0) return data;
    let values: Record<string, unknown> = {};
    try {
      const answer = await resolve(hashes);
      if (isObject(answer) && isObject(answer.values)) {
        for (const [hash, text] of Object.entries(answer.values)) values[hash.trim().toLowerCase()] = text;
      }
    } catch {
      values = {};
    }
    return applySsnResolution(data, values);
  } catch {
    return data;
  }
}
