// The pure half of the traversal controls: what a root key names, how the
// answer's keys become result keys, and what one answer yields (levels,
// groups, order, predecessors) for a requested depth.
import type { TraversalAnswer } from '../graph/graphFilters';

export const MAX_TRAVERSAL_DEPTH = 8;

export type Algo = 'bfs' | 'dfs';

export type RootKind =
  | { kind: 'leaf'; leafType: string; value: string }
  | { kind: 'type'; instanceType: string }
  | { kind: 'instance'; instanceType: string; instanceId: string };

/** What a root key names; the parts may be empty (the caller rejects those). */
export function parseRootKey(rootKey: string): RootKind {
  if (rootKey.startsWith('leaf::')) {
    const rest = rootKey.slice('leaf::'.length);
    const at = rest.indexOf('::');
    return at < 0 ? { kind: 'leaf', leafType: rest, value: '' } : { kind: 'leaf', leafType: rest.slice(0, at), value: rest.slice(at + 2) };
  }
  if (rootKey.startsWith('type::')) return { kind: 'type', instanceType: rootKey.slice('type::'.length) };
  const at = rootKey.indexOf(':');
  return at < 0
    ? { kind: 'instance', instanceType: rootKey, instanceId: '' }
    : { kind: 'instance', instanceType: rootKey.slice(0, at), instanceId: rootKey.slice(at + 1) };
}

/** "type:id" of a traversal answer to the result key "type-id"; leaf and type keys stay. */
export function toResultKey(key: string): string {
  if (key.startsWith('leaf::') || key.startsWith('type::')) return key;
  return key.replace(':', '-');
}

export function isAlgo(v: unknown): v is Algo {
  return v === 'bfs' || v === 'dfs';
}

export function isDepth(v: unknown): v is number {
  return typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= MAX_TRAVERSAL_DEPTH;
}

export interface TraversalOutcome {
  /** result key → level, every level of the answer (after the leaf shift). */
  levelsForResults: Record<string, number>;
  /** level → keys, only levels up to the effective depth. */
  levelGroups: Record<number, string[]>;
  /** result keys in traversal order, only those with a group. */
  order: string[];
  predecessors: Record<string, string>;
  traversalInstances: unknown[];
  effectiveDepth: number;
  /** The deepest level found, when it is below what was asked; else null. */
  observedCap: number | null;
  startKey: string;
  startKeys: string[];
}

const numeric = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function traversalOutcome(root: string, answer: TraversalAnswer, requested: number): TraversalOutcome {
  const kind = parseRootKey(root);
  const leaf = kind.kind === 'leaf';
  const levels: Record<string, number> = {};
  for (const [key, level] of Object.entries(answer.levels ?? {})) {
    if (!numeric(level)) continue;
    const k = toResultKey(key);
    if (leaf) {
      if (k === root) continue;
      levels[k] = level - 1;
    } else levels[k] = level;
  }
  const instances: Record<string, unknown> = {};
  for (const [key, inst] of Object.entries(answer.instances ?? {})) instances[toResultKey(key)] = inst;
  if (leaf) for (const key of Object.keys(instances)) if (key !== root && levels[key] === undefined) levels[key] = 0;

  let effectiveDepth = leaf ? requested : numeric(answer.maxDepth) && answer.maxDepth >= 0 ? answer.maxDepth : requested;
  const values = Object.values(levels);
  const deepest = values.length ? Math.max(...values) : 0;
  let observedCap: number | null = null;
  if (deepest < effectiveDepth) {
    observedCap = deepest;
    effectiveDepth = deepest;
  }

  const levelGroups: Record<number, string[]> = {};
  for (const [key, level] of Object.entries(levels)) {
    if (level > effectiveDepth) continue;
    (levelGroups[level] ??= []).push(key);
  }
  const startKeys = Array.isArray(answer.startKeys) ? answer.startKeys.map(String) : [];
  const startKey = typeof answer.startKey === 'string' ? toResultKey(answer.startKey) : '';
  if (Object.keys(levelGroups).length === 0) {
    if (startKeys.length) levelGroups[0] = startKeys.map(toResultKey);
    else if (startKey) levelGroups[0] = [startKey];
  }
  const grouped = new Set(Object.values(levelGroups).flat());

  let order = (answer.order ?? []).map((k) => toResultKey(String(k))).filter((k) => grouped.has(k));
  if (!(answer.order ?? []).length) {
    order = Object.entries(levelGroups)
      .sort(([a], [b]) => Number(a) - Number(b))
      .flatMap(([, keys]) => keys);
  }

  const predecessors: Record<string, string> = {};
  for (const edge of answer.edges ?? []) {
    if (!Array.isArray(edge) || edge.length < 2) continue;
    const a = toResultKey(String(edge[0]));
    const b = toResultKey(String(edge[1]));
    const la = levels[a];
    const lb = levels[b];
    if (la === undefined || lb === undefined) continue;
    if (lb === la + 1) predecessors[b] = a;
    else if (la === lb + 1) predecessors[a] = b;
  }
  if (kind.kind === 'leaf') for (const key of levelGroups[0] ?? []) predecessors[key] = `${kind.leafType} = ${kind.value}`;
  if (kind.kind === 'type') for (const key of levelGroups[0] ?? []) predecessors[key] = `${kind.instanceType} (type)`;

  const traversalInstances = order.filter((k) => instances[k] !== undefined).map((k) => instances[k]);
  return {
    levelsForResults: levels,
    levelGroups,
    order,
    predecessors,
    traversalInstances,
    effectiveDepth,
    observedCap,
    startKey,
    startKeys,
  };
}
