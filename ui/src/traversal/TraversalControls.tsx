// Runs a level traversal from the current root to the chosen depth, keeps
// the choice in the traversal cookie and broadcasts the result to the views.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import {
  clearTraversalCookie,
  d3graphTraverseLevels,
  d3graphTraverseLevelsStartKey,
  getTraversalCookie,
  prefetchD3graphTraverseLevels,
  resetTraversalCaches,
  storeTraversalResult,
  setTraversalCookie,
} from '../graph/traversal';
import { ofOtherStore } from '../api/storeEvents';
import type { TraversalAnswer } from '../graph/graphFilters';
import { resultsChoice } from '../forms/resultsChoice';
import { isScopeEnded } from '../state/sessionScope';
import { ControlsRail } from './ControlsRail';
import { GraphControlsStrip, type FormationMode } from './GraphControlsStrip';
import { isEditableTarget, isModalOpen } from './modal';
import { reportTraversalAction } from './tutorial';
import { isAlgo, isDepth, MAX_TRAVERSAL_DEPTH, parseRootKey, traversalOutcome, type Algo } from './traversalModel';

export interface TraversalSuccess {
  res: TraversalAnswer;
  levelsForResults: Record<string, number>;
  traversalInstances: unknown[];
  levelGroups: Record<number, string[]>;
}

export interface TraversalControlsProps {
  isActive: boolean;
  hasGraph: boolean;
  rootKey: string | null | undefined;
  onTraversalStart?(): void;
  onTraversalSuccess?(result: TraversalSuccess): void;
  onTraversalError?(message: string): void;
  onToggleHide?(): void;
  tutorialActionNamespace?: string;
  /** Whether traversal is offered; by default when a graph is shown. */
  canTraverse?: boolean;
  showFormationControls?: boolean;
  formationMode?: FormationMode;
  onFormationChange?(mode: FormationMode): void;
  children?: ReactNode;
  footerChildren?: ReactNode;
}

interface Marker {
  rootKey: string;
  algo: Algo;
  requestedDepth: number;
}

/** The cookie's algorithm and depth when it names this root and holds valid ones. */
function cookieChoice(root: string | null | undefined): { algo: Algo; depth: number } | null {
  if (!root) return null;
  let cookie;
  try {
    cookie = getTraversalCookie();
  } catch {
    return null;
  }
  if (!cookie || cookie.rootKey !== root || !cookie.traversal) return null;
  const { algo, maxDepth } = cookie.traversal;
  if (!isAlgo(algo) || !isDepth(maxDepth)) return null;
  return { algo, depth: maxDepth };
}

const ignore = (what: string) => (e: unknown) => console.debug(`[traversal] ${what} failed:`, e);

export function TraversalControls(props: TraversalControlsProps) {
  const { isActive, hasGraph, rootKey, tutorialActionNamespace: ns } = props;
  const root = rootKey || '';
  const start = cookieChoice(root);
  const [algo, setAlgo] = useState<Algo>(start?.algo ?? 'dfs');
  const [shownDepth, setShownDepth] = useState(start?.depth ?? 0);
  const [requestedDepth, setRequestedDepth] = useState(start?.depth ?? 0);
  const [observedCap, setObservedCap] = useState<number | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [muted, setMuted] = useState(false);
  const marker = useRef<Marker | null>(null);
  const lastSuccessRoot = useRef<string | null>(null);
  /** Set by the user's own depth or algorithm: the next run is a new choice, not one that follows the root. */
  const chosen = useRef(false);
  const propsRef = useRef(props);
  propsRef.current = props;
  const limit = Math.min(MAX_TRAVERSAL_DEPTH, observedCap ?? MAX_TRAVERSAL_DEPTH);

  const state = useRef({ algo, shownDepth, requestedDepth, loading, muted, limit, root });
  state.current = { algo, shownDepth, requestedDepth, loading, muted, limit, root };

  // No root while a graph is shown: the cookie names nothing any more.
  useEffect(() => {
    if (isActive && hasGraph && !root) {
      try {
        clearTraversalCookie();
      } catch (e) {
        ignore('cookie clear')(e);
      }
    }
  }, [isActive, hasGraph, root]);

  // A new root starts shallow unless the cookie already holds a choice for it.
  const firstRoot = useRef(true);
  useEffect(() => {
    if (firstRoot.current) {
      firstRoot.current = false;
      return;
    }
    const choice = cookieChoice(root);
    chosen.current = false;
    setObservedCap(null);
    if (choice) setAlgo(choice.algo);
    setShownDepth(choice?.depth ?? 0);
    setRequestedDepth(choice?.depth ?? 0);
  }, [root]);

  // The cookie changed under us (another view ran a traversal, or ours finished).
  useEffect(() => {
    const onCacheUpdated = (e: Event) => {
      setMuted(false);
      const detail = (e as CustomEvent<{ rootKey?: unknown } | null>).detail;
      const current = state.current.root;
      if (!current || detail?.rootKey !== current) return;
      const choice = cookieChoice(current);
      if (!choice) return;
      setAlgo(choice.algo);
      setShownDepth(choice.depth);
      setRequestedDepth(choice.depth);
    };
    const onInstances = (e: Event) => {
      const detail = (e as CustomEvent<{ source?: unknown } | null>).detail;
      // another store's projection is not shown, and leaves the controls as they are
      if (detail?.source === 'notebook' && !ofOtherStore(detail)) setMuted(true);
    };
    window.addEventListener('corvane:traversal-cache-updated', onCacheUpdated);
    window.addEventListener('d3graph:instances', onInstances);
    return () => {
      window.removeEventListener('corvane:traversal-cache-updated', onCacheUpdated);
      window.removeEventListener('d3graph:instances', onInstances);
    };
  }, []);

  // A change of root or algorithm forgets how deep the old graph went.
  useEffect(() => setObservedCap(null), [algo]);

  const prefetch = useCallback((depth?: number, withAlgo?: Algo) => {
    const kind = parseRootKey(state.current.root);
    if (!state.current.root || kind.kind !== 'instance' || !kind.instanceType || !kind.instanceId) return;
    void prefetchD3graphTraverseLevels({
      startInstanceType: kind.instanceType,
      startInstanceId: kind.instanceId,
      algo: withAlgo ?? state.current.algo,
      maxDepth: depth ?? state.current.requestedDepth,
    }).catch(ignore('prefetch'));
  }, []);

  useEffect(() => {
    const userChose = chosen.current;
    chosen.current = false;
    if (!isActive) {
      marker.current = { rootKey: root, algo, requestedDepth };
      setLoading(false);
      return;
    }
    if (!root) return;
    const m = marker.current;
    if (m && m.rootKey === root && m.algo === algo && m.requestedDepth === requestedDepth) return;
    if (lastSuccessRoot.current === root) {
      const choice = cookieChoice(root);
      if (choice && choice.algo === algo && choice.depth === requestedDepth) return;
    }
    // a depth or algorithm the user picked supersedes whatever the results wait for;
    // a run that follows a new root or the cookie belongs to the choice that set it
    const choice = userChose ? resultsChoice.begin() : resultsChoice.standingOrBegin();
    const run = { rootKey: root, algo, requestedDepth };
    marker.current = run;
    const p = propsRef.current;
    try {
      p.onTraversalStart?.();
    } catch (e) {
      ignore('start callback')(e);
    }
    setLoading(true);
    setError(null);
    let stale = false;
    let done = false;
    void (async () => {
      try {
        const kind = parseRootKey(root);
        let res: TraversalAnswer;
        if (kind.kind === 'leaf') {
          if (!kind.leafType || !kind.value) throw new Error('Invalid leaf root key');
          res = await choice.run(() => d3graphTraverseLevelsStartKey({ startKey: root, algo, maxDepth: requestedDepth + 1 }));
        } else if (kind.kind === 'type') {
          if (!kind.instanceType) throw new Error('Invalid instance type root key');
          res = await choice.run(() => d3graphTraverseLevelsStartKey({ startKey: root, algo, maxDepth: requestedDepth }));
        } else {
          if (!kind.instanceType || !kind.instanceId) throw new Error('Invalid root key');
          res = await choice.run(() => d3graphTraverseLevels({
            startInstanceType: kind.instanceType,
            startInstanceId: kind.instanceId,
            algo,
            maxDepth: requestedDepth,
          }));
        }
        if (!res || !res.ok) throw new Error('Traversal failed.');
        if (stale || !choice.current()) return;
        const out = traversalOutcome(root, res, requestedDepth);
        if (out.observedCap !== null) {
          const found = out.observedCap;
          setObservedCap((cap) => (cap === null ? found : Math.min(cap, found)));
        }
        setShownDepth(out.effectiveDepth);
        const grouped = new Set(Object.values(out.levelGroups).flat());
        const levels: Record<string, number> = {};
        for (const key of grouped) if (out.levelsForResults[key] !== undefined) levels[key] = out.levelsForResults[key];
        if (out.traversalInstances.length > 0 || kind.kind === 'instance' || out.effectiveDepth > 0) {
          try {
            window.dispatchEvent(new CustomEvent('d3graph:instances', {
              detail: {
                instances: out.traversalInstances,
                levels,
                predecessors: out.predecessors,
                startKey: out.startKey,
                startKeys: out.startKeys,
                algo: res.algo ?? algo,
                maxDepth: out.effectiveDepth,
                edges: res.edges ?? [],
              },
            }));
          } catch (e) {
            console.warn('Failed to broadcast d3graph:instances', e);
          }
        }
        propsRef.current.onTraversalSuccess?.({
          res,
          levelsForResults: out.levelsForResults,
          traversalInstances: out.traversalInstances,
          levelGroups: out.levelGroups,
        });
        lastSuccessRoot.current = root;
        try {
          storeTraversalResult(root, { ...res, levels: out.levelsForResults, maxDepth: out.effectiveDepth });
          setTraversalCookie({ rootKey: root, traversal: { algo: res.algo || 'dfs', maxDepth: out.effectiveDepth } });
        } catch (e) {
          ignore('cookie')(e);
        }
        if (out.effectiveDepth + 1 <= MAX_TRAVERSAL_DEPTH) prefetch(out.effectiveDepth + 1, algo);
      } catch (e) {
        // a newer choice, a switch or a sign-out ended the run: no failure, and the same values may run again
        if (isScopeEnded(e) && marker.current === run) marker.current = null;
        if (stale || isScopeEnded(e)) return;
        const message = e instanceof Error && e.message ? e.message : 'Traversal failed.';
        setError(message);
        propsRef.current.onTraversalError?.(message);
      } finally {
        done = true;
        if (!stale) setLoading(false);
      }
    })();
    return () => {
      stale = true;
      // a run dropped half-way is not a run: the same values may start it again
      if (!done && marker.current?.rootKey === root) marker.current = null;
    };
    // runs on algorithm, depth and activity; the root alone starts nothing
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [algo, requestedDepth, isActive]);

  const changeDepth = useCallback((next: number, via: 'key' | 'click', action: 'depth-inc' | 'depth-dec') => {
    const s = state.current;
    if (next === s.shownDepth) return;
    if (next === 0 && parseRootKey(s.root).kind === 'leaf') resetTraversalCaches();
    chosen.current = true;
    setRequestedDepth(next);
    if (via === 'key') prefetch(next);
    reportTraversalAction(ns, action, { via, nextDepth: next });
    if (next > 0) reportTraversalAction(ns, 'depth-traverse', { via, depth: next });
  }, [ns, prefetch]);

  const toggleAlgo = useCallback((via: 'key' | 'click') => {
    chosen.current = true;
    setAlgo((a) => (a === 'bfs' ? 'dfs' : 'bfs'));
    reportTraversalAction(ns, 'algo-toggle', { via });
  }, [ns]);

  useEffect(() => {
    if (!isActive) return;
    const onKey = (e: KeyboardEvent) => {
      if (isModalOpen() || e.altKey || e.ctrlKey || e.metaKey) return;
      if (isEditableTarget(e.target) || isEditableTarget(document.activeElement)) return;
      const s = state.current;
      if (s.muted) return;
      const key = e.key;
      if (key === 'h' || key === 'H') {
        propsRef.current.onToggleHide?.();
        return;
      }
      if (key === 'a' || key === 'A') {
        if (!s.loading) toggleAlgo('key');
        return;
      }
      if (!propsRef.current.hasGraph || !s.root || s.loading) return;
      if (key === '+' || key === '=' || key === 'Add') {
        changeDepth(Math.min(s.shownDepth + 1, s.limit), 'key', 'depth-inc');
      } else if (key === '-' || key === '_' || key === 'Subtract') {
        changeDepth(Math.max(s.shownDepth - 1, 0), 'key', 'depth-dec');
      } else if (/^[0-9]$/.test(key)) {
        const next = Math.min(Number(key), s.limit);
        if (next === s.shownDepth) return;
        if (next === 0 && parseRootKey(s.root).kind === 'leaf') resetTraversalCaches();
        chosen.current = true;
        setRequestedDepth(next);
        reportTraversalAction(ns, next === 0 ? 'depth-zero' : 'depth-jump', { via: 'key', depth: next });
        if (key === '1') reportTraversalAction(ns, 'depth-traverse', { via: 'key', depth: next });
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [isActive, ns, toggleAlgo, changeDepth]);

  return (
    <ControlsRail>
      <GraphControlsStrip
        hasGraph={hasGraph}
        canTraverse={props.canTraverse}
        muted={muted}
        loading={loading}
        depth={shownDepth}
        limit={limit}
        algo={algo}
        error={error}
        onDepthInc={() => changeDepth(shownDepth + 1, 'click', 'depth-inc')}
        onDepthDec={() => changeDepth(shownDepth - 1, 'click', 'depth-dec')}
        onAlgoToggle={() => toggleAlgo('click')}
        onPrefetchDepth={(d) => prefetch(d)}
        onPrefetchAlgo={(a) => prefetch(undefined, a)}
        showFormationControls={props.showFormationControls}
        formationMode={props.formationMode}
        onFormationChange={props.onFormationChange}
        footerChildren={props.footerChildren}
      >
        {props.children}
      </GraphControlsStrip>
    </ControlsRail>
  );
}
