// The pure rules of the results list: level colours, what one instance
// traversal answer becomes, the signatures that keep the graph and the
// assistant from being told the same list twice, and when a selected card
// must be scrolled into view.
import type { TraversalAnswer } from '../graph/graphFilters';
import { toResultKey, traversalOutcome } from '../traversal/traversalModel';
import { resultKey, type ProcessedInstance } from './dedupeLatest';

export const LEVEL_COLORS = ['var(--text)', 'var(--result-level-1)', 'var(--result-level-2)', 'var(--result-level-3)', 'var(--result-level-4)',
  'var(--result-level-5)', 'var(--result-level-6)', 'var(--result-level-7)', 'var(--result-level-8)'] as const;

/** A level's colour; roots (no level) take the first. */
export function levelColor(level: number | null | undefined): string {
  if (typeof level !== 'number' || !Number.isFinite(level)) return LEVEL_COLORS[0];
  return LEVEL_COLORS[Math.abs(Math.trunc(level)) % LEVEL_COLORS.length];
}

export const SIGNATURE_KEYS = 256;

/** The first 256 keys joined by "|", then "#" and how many there are. */
export function projectionSignature(keys: readonly string[]): string {
  return `${keys.slice(0, SIGNATURE_KEYS).join('|')}#${keys.length}`;
}

/** The margin a card must keep from the list's edges to count as in view. */
export function scrollMargin(listHeight: number): number {
  return Math.min(21, Math.max(8, Math.floor(0.15 * listHeight)));
}

export interface Span {
  top: number;
  bottom: number;
}

export function needsScroll(card: Span, list: Span): boolean {
  const m = scrollMargin(list.bottom - list.top);
  return card.top < list.top + m || card.bottom > list.bottom - m;
}

/** "<type>-<id>" start keys compare as "<type>:<id>". */
export function sameStartKey(a: unknown, b: unknown): boolean {
  const norm = (k: unknown) => (typeof k === 'string' ? k.replace(/^([^:\-]+)-/, '$1:') : '');
  return norm(a) !== '' && norm(a) === norm(b);
}

/** Levels and predecessors show on a card when the list hangs off a traversal rather than a query. */
export function showsLevels(fromD3Graph: boolean, hasRoot: boolean, hasQueryPath: boolean): boolean {
  return (fromD3Graph || hasRoot) && (!hasQueryPath || hasRoot);
}

export interface InstanceTraversal {
  /** result key → level, every numeric level of the answer */
  levels: Record<string, number>;
  /** the answer's numeric levels under its own keys, for the traversal cache */
  answerLevels: Record<string, number>;
  predecessors: Record<string, string>;
  order: string[];
  instances: ProcessedInstance[];
  effectiveDepth: number;
  startKey: string;
  startKeys: string[];
}

/** What an instance-rooted traversal answer shows for a requested depth. */
export function instanceTraversal(type: string, id: string, answer: TraversalAnswer, depth: unknown): InstanceTraversal {
  const requested = typeof depth === 'number' && Number.isFinite(depth) && depth >= 0 ? depth : 0;
  const out = traversalOutcome(`${type}:${id}`, answer, requested);
  const answerLevels: Record<string, number> = {};
  for (const [k, v] of Object.entries(answer.levels ?? {})) if (typeof v === 'number' && Number.isFinite(v)) answerLevels[k] = v;
  const levels: Record<string, number> = {};
  for (const k of out.order) if (out.levelsForResults[k] !== undefined) levels[k] = out.levelsForResults[k];
  return {
    levels,
    answerLevels,
    predecessors: out.predecessors,
    order: out.order,
    instances: out.traversalInstances as ProcessedInstance[],
    effectiveDepth: out.effectiveDepth,
    startKey: out.startKey,
    startKeys: out.startKeys.map(toResultKey),
  };
}

/** {type, id} of each instance, the assistant's view of the list. */
export function anchorsOf(list: readonly ProcessedInstance[]): { type: string; id: string }[] {
  return list.map((inst) => ({ type: inst.instanceType, id: inst.instanceId }));
}

export const keysOf = (list: readonly ProcessedInstance[]): string[] => list.map(resultKey);
