// The traversal side of the results list: the levels and predecessors shown
// on the cards, the leaf or type root and the traversal subject read from
// the traversal cookie, the notebook selection mode, and the instance
// traversal the list runs itself.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ofOtherStore } from '../api/storeEvents';
import { isObject } from '../graph/graphFilters';
import {
  getTraversalCookie, prefetchD3graphTraverseLevels, setTraversalCookie, storeTraversalResult,
} from '../graph/traversal';
import type { Choice } from '../state/choice';
import { dispatchWindowEvent } from '../state/windowEvents';
import { parseRootKey } from '../traversal/traversalModel';
import type { ProcessedInstance } from './dedupeLatest';
import { instanceTraversal, sameStartKey } from './resultsModel';
import { resultsChoice } from './resultsChoice';
import { chooseInstanceRoot } from './rootChoice';

export const DEFAULT_DEPTH = 3;
export const DEFAULT_ALGO = 'dfs';

export type ResultsRoot =
  | { kind: 'leaf'; leafType: string; value: string; depth: number }
  | { kind: 'type'; instanceType: string };

export interface TraversalView {
  levels: Record<string, number>;
  predecessors: Record<string, string>;
  generation: number;
}

export interface NotebookMode {
  startKey: unknown;
  count: number;
}

const numericEntries = (v: unknown): Record<string, number> => {
  const out: Record<string, number> = {};
  if (isObject(v)) for (const [k, n] of Object.entries(v)) if (typeof n === 'number' && Number.isFinite(n)) out[k] = n;
  return out;
};

const textEntries = (v: unknown): Record<string, string> => {
  const out: Record<string, string> = {};
  if (isObject(v)) for (const [k, t] of Object.entries(v)) if (typeof t === 'string') out[k] = t;
  return out;
};

const silent = (what: string) => (err: unknown) => console.debug(`[results] ${what} failed`, err);

export function useResultsTraversal(fromD3Graph: boolean, show: (list: ProcessedInstance[], choice?: Choice) => void) {
  const [view, setView] = useState<TraversalView>({ levels: {}, predecessors: {}, generation: 0 });
  const [root, setRoot] = useState<ResultsRoot | null>(null);
  const [subject, setSubject] = useState<string | null>(null);
  const [notebook, setNotebook] = useState<NotebookMode | null>(null);
  const notebookRef = useRef<NotebookMode | null>(null);
  notebookRef.current = notebook;
  const showRef = useRef(show);
  showRef.current = show;
  const prefetched = useRef(new Set<string>());

  const replace = useCallback((list: ProcessedInstance[], levels: Record<string, number>, predecessors: Record<string, string>, choice?: Choice) => {
    if (choice && !choice.current()) return;
    setView((v) => ({ levels, predecessors, generation: v.generation + 1 }));
    showRef.current(list, choice);
  }, []);

  const prefetchTraversal = useCallback((type: string, id: string, depth = DEFAULT_DEPTH, algo = DEFAULT_ALGO) => {
    const key = `${type}:${id}:${depth}:${algo}`;
    if (prefetched.current.has(key)) return;
    prefetched.current.add(key);
    void prefetchD3graphTraverseLevels({ startInstanceType: type, startInstanceId: id, maxDepth: depth, algo }).catch(silent('prefetch'));
  }, []);

  const runTraversal = useCallback(async (type: string, id: string, depth: number = DEFAULT_DEPTH, algo: string = DEFAULT_ALGO) => {
    const { choice, answer: asked } = chooseInstanceRoot(type, id, { depth, algo });
    try {
      const rootKey = `${type}:${id}`;
      const answer = await asked;
      if (!answer?.ok || !choice.current()) return;
      const t = instanceTraversal(type, id, answer, depth);
      replace(t.instances, t.levels, t.predecessors, choice);
      dispatchWindowEvent('d3graph:instances', {
        instances: t.instances, levels: t.levels, predecessors: t.predecessors, startKey: t.startKey, startKeys: t.startKeys,
        algo: algo || DEFAULT_ALGO, maxDepth: t.effectiveDepth,
      });
      storeTraversalResult(rootKey, { ...answer, levels: t.answerLevels, maxDepth: t.effectiveDepth });
      setTraversalCookie({ rootKey, traversal: { algo: algo || DEFAULT_ALGO, maxDepth: t.effectiveDepth } });
    } catch (err) {
      silent('traversal')(err);
    }
  }, [replace]);

  // The cookie names a leaf or type root, or the instance the graph hangs off.
  useEffect(() => {
    const read = () => {
      try {
        const cookie = getTraversalCookie();
        if (!cookie) {
          setRoot(null);
          setSubject(null);
          return;
        }
        const kind = parseRootKey(cookie.rootKey);
        if (kind.kind === 'leaf' && kind.leafType && kind.value) {
          const d = cookie.traversal?.maxDepth;
          setRoot({ kind: 'leaf', leafType: kind.leafType, value: kind.value, depth: typeof d === 'number' && d >= 0 ? d : 0 });
          setNotebook(null);
        } else if (kind.kind === 'type' && kind.instanceType) {
          setRoot({ kind: 'type', instanceType: kind.instanceType });
          setNotebook(null);
        } else if (kind.kind === 'instance' && kind.instanceType && kind.instanceId) {
          setRoot(null);
          setSubject(`${kind.instanceType}-${kind.instanceId}`);
        }
      } catch (err) {
        silent('cookie')(err);
      }
    };
    read();
    window.addEventListener('corvane:traversal-cache-updated', read);
    return () => window.removeEventListener('corvane:traversal-cache-updated', read);
  }, []);

  useEffect(() => {
    if (!fromD3Graph) return undefined;
    const on = (e: Event) => {
      try {
        const d = (e as CustomEvent).detail;
        // a notebook's projection names the store its outputs are records of, and is shown in that store only
        if (!isObject(d) || ofOtherStore(d)) return;
        const instances = Array.isArray(d.instances) ? (d.instances as ProcessedInstance[]) : [];
        const first = instances[0];
        const agentRoot = d.source === 'agent' && d.traversalUnlocked && first?.instanceType && first.instanceId ? first : null;
        // A traversal's sender shows only its standing choice's answer; a selection
        // made elsewhere (a notebook, an agent) is a choice of its own, and an
        // agent's makes its first instance the root (the cookie's write raises
        // "corvane:traversal-cache-updated").
        const choice = agentRoot
          ? chooseInstanceRoot(agentRoot.instanceType, String(agentRoot.instanceId), { traverse: false }).choice
          : d.source ? resultsChoice.begin() : undefined;
        if (d.source === 'notebook') {
          setNotebook({ startKey: d.startKey, count: instances.length });
        } else {
          const current = notebookRef.current;
          if (current && sameStartKey(d.startKey, current.startKey)) return;
          setNotebook(null);
        }
        replace(instances, numericEntries(d.levels), textEntries(d.predecessors), choice);
        if (agentRoot) prefetchTraversal(agentRoot.instanceType, String(agentRoot.instanceId), 0, DEFAULT_ALGO);
      } catch (err) {
        silent('d3graph:instances')(err);
      }
    };
    window.addEventListener('d3graph:instances', on);
    return () => window.removeEventListener('d3graph:instances', on);
  }, [fromD3Graph, replace, prefetchTraversal]);

  const resetView = useCallback(() => setView((v) => ({ levels: {}, predecessors: {}, generation: v.generation + 1 })), []);

  return { view, root, subject, notebook, runTraversal, prefetchTraversal, resetView };
}
