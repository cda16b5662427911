// The results panel's state: value queries with their own result cache and
// query path, kept in step with edits, streamed writes and the graph state
// the backend announces. Each query is a choice on the results' line: only
// the newest choice's answer is shown.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ofOtherStore } from '../api/storeEvents';
import { subscribeGraphState } from '../graph/graphClient';
import type { Choice } from '../state/choice';
import { isScopeEnded } from '../state/sessionScope';
import { dedupeLatest, resultKey, type ProcessedInstance } from './dedupeLatest';
import { resultsChoice } from './resultsChoice';

export interface QueryPathEntry {
  ofBranch: string;
  value: string;
}

type Answer = unknown;

export interface UseInstanceQueryOptions {
  onValueSelect?: (ofBranch: string, value: string) => void;
  onInstancesChange?: (instances: ProcessedInstance[]) => void;
  fetchProcessed: (ofBranch: string, value: string) => Promise<Answer>;
  peekProcessed?: (ofBranch: string, value: string) => Promise<Answer> | undefined | null;
}

export interface QueryFlags {
  force?: boolean;
  suppressHistory?: boolean;
  /** The choice this query follows from; without one the query is a new choice. */
  choice?: Choice;
}

/** How long a query already under way is waited for before asking again. */
export const PEEK_WAIT_MS = 100;

const cacheKey = (ofBranch: string, value: string) => `${ofBranch}:${value}`;

function instancesIn(answer: unknown): ProcessedInstance[] | null {
  if (typeof answer !== 'object' || answer === null || Array.isArray(answer)) return null;
  const list = (answer as { instances?: unknown }).instances;
  return Array.isArray(list) ? (list as ProcessedInstance[]) : null;
}

function messageOf(err: unknown, fallback: string): string {
  return err instanceof Error && err.message ? err.message : fallback;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The answer of a pending query if it comes within the wait, else null. */
function within(pending: Promise<Answer>, ms: number): Promise<ProcessedInstance[] | null> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), ms);
    pending.then(
      (answer) => {
        clearTimeout(timer);
        resolve(instancesIn(answer));
      },
      () => {
        clearTimeout(timer);
        resolve(null);
      },
    );
  });
}

export function useInstanceQuery(options: UseInstanceQueryOptions) {
  const [instanceResults, setInstanceResults] = useState<ProcessedInstance[]>([]);
  const [queryLoading, setQueryLoading] = useState(false);
  const [queryPath, setQueryPath] = useState<QueryPathEntry[]>([]);
  const queryPathRef = useRef(queryPath);
  queryPathRef.current = queryPath;
  const [error, setError] = useState<string | null>(null);
  const cache = useRef(new Map<string, ProcessedInstance[]>());
  const prefetching = useRef(new Set<string>());
  const results = useRef<ProcessedInstance[]>([]);
  const opts = useRef(options);
  opts.current = options;
  /** The choice whose answer the results show, and the query whose loading shows. */
  const shownFor = useRef<Choice | null>(null);
  const loadingFor = useRef<Choice | null>(null);

  const setResults = useCallback((list: ProcessedInstance[], report: boolean) => {
    results.current = list;
    setInstanceResults(list);
    if (report) opts.current.onInstancesChange?.(list);
  }, []);

  const show = useCallback(
    (choice: Choice, ofBranch: string, value: string, list: ProcessedInstance[], suppressHistory?: boolean) => {
      if (!choice.current()) return;
      shownFor.current = choice;
      loadingFor.current = null;
      setQueryLoading(false);
      setError(null);
      setResults(list, false);
      if (!suppressHistory) setQueryPath((path) => [...path, { ofBranch, value }]);
      opts.current.onValueSelect?.(ofBranch, value);
      opts.current.onInstancesChange?.(list);
    },
    [setResults],
  );

  const prefetchQuery = useCallback(async (ofBranch: string, value: string) => {
    const key = cacheKey(ofBranch, value);
    if (cache.current.has(key) || prefetching.current.has(key)) return;
    if (opts.current.peekProcessed?.(ofBranch, value)) return;
    prefetching.current.add(key);
    try {
      const list = instancesIn(await opts.current.fetchProcessed(ofBranch, value));
      if (list) cache.current.set(key, dedupeLatest(list));
    } catch (err) {
      console.debug('Prefetch failed:', err);
    } finally {
      prefetching.current.delete(key);
    }
  }, []);

  const queryInstances = useCallback(
    async (ofBranch: string, value: string, flags: QueryFlags = {}) => {
      if (!ofBranch || !value) {
        setError('Both ofBranch and value are required');
        return;
      }
      const choice = flags.choice ?? resultsChoice.begin();
      if (!choice.current()) return;
      const key = cacheKey(ofBranch, value);
      if (!flags.force) {
        const hit = cache.current.get(key);
        if (hit) {
          show(choice, ofBranch, value, hit, flags.suppressHistory);
          return;
        }
        const pending = opts.current.peekProcessed?.(ofBranch, value);
        if (pending) {
          const list = await within(pending, PEEK_WAIT_MS);
          if (!choice.current()) return;
          if (list) {
            const deduped = dedupeLatest(list);
            cache.current.set(key, deduped);
            show(choice, ofBranch, value, deduped, flags.suppressHistory);
            return;
          }
        }
      }
      loadingFor.current = choice;
      setQueryLoading(true);
      setError(null);
      try {
        const list = instancesIn(await choice.run(() => opts.current.fetchProcessed(ofBranch, value)));
        if (!list) throw new Error('Invalid response format from server');
        const deduped = dedupeLatest(list);
        cache.current.set(key, deduped);
        show(choice, ofBranch, value, deduped, flags.suppressHistory);
      } catch (err) {
        // a newer choice, a store switch or a sign-out ended it: nothing failed
        if (isScopeEnded(err) || !choice.current()) return;
        console.error('Error querying instances:', err);
        setError(messageOf(err, 'Failed to query instances'));
        setResults([], false);
      } finally {
        if (loadingFor.current === choice) {
          loadingFor.current = null;
          setQueryLoading(false);
        }
      }
    },
    [show, setResults],
  );

  /** Asks again for the value shown, while the choice that showed it stands (a newer one brings its own answer). */
  const requery = useCallback(() => {
    const last = queryPathRef.current[queryPathRef.current.length - 1];
    const choice = shownFor.current;
    if (!last?.ofBranch || !last.value || !choice?.current()) return Promise.resolve();
    return queryInstances(last.ofBranch, last.value, { force: true, suppressHistory: true, choice });
  }, [queryInstances]);

  const clear = useCallback(() => {
    // what was asked before the clear is not shown after it
    resultsChoice.end();
    shownFor.current = null;
    loadingFor.current = null;
    setQueryLoading(false);
    cache.current.clear();
    setQueryPath([]);
    setError(null);
    setResults([], true);
  }, [setResults]);

  /** Shows a list another road brought; with `choice`, only while that choice stands. */
  const setInstancesFromExternal = useCallback(
    (instances: ProcessedInstance[], choice?: Choice) => {
      if (choice && !choice.current()) return;
      shownFor.current = choice ?? null;
      loadingFor.current = null;
      setQueryPath([]);
      setError(null);
      setQueryLoading(false);
      setResults(dedupeLatest(instances), true);
    },
    [setResults],
  );

  const updateInstanceInResults = useCallback(
    (instanceType: string, instanceId: string, updater: (inst: ProcessedInstance) => ProcessedInstance) => {
      const key = resultKey({ instanceType, instanceId });
      const next = dedupeLatest(results.current.map((inst) => (resultKey(inst) === key ? updater(inst) : inst)));
      setResults(next, false);
      return next;
    },
    [setResults],
  );

  // Instances the backend no longer lists leave the cache and the results.
  useEffect(
    () =>
      subscribeGraphState((state) => {
        if (!state.instanceIds) return;
        const allowed = new Set<string>();
        for (const [type, entry] of Object.entries(state.instanceIds)) {
          for (const id of entry?.ids ?? []) allowed.add(`${type}|${id}`);
        }
        const agents = state.storeId === 'agents';
        const gone = (inst: ProcessedInstance) => {
          const key = `${inst.instanceType}|${inst.instanceId}`;
          return (!agents || key.startsWith('Agent|')) && !allowed.has(key);
        };
        for (const [key, list] of [...cache.current]) if (list.some(gone)) cache.current.delete(key);
        const kept = results.current.filter((inst) => !gone(inst));
        if (kept.length !== results.current.length) setResults(kept, true);
      }),
    [setResults],
  );

  // Another store's record of the same type and id is not the one shown.
  useEffect(() => {
    const onEdited = (event: Event) => {
      const d = (event as CustomEvent).detail as Record<string, unknown> | null;
      if (!isRecord(d) || ofOtherStore(d) || !d.instanceType || !d.instanceId || !isRecord(d.leafValues)) return;
      const key = resultKey(d);
      const next = results.current.map((inst) =>
        resultKey(inst) === key
          ? {
            ...inst,
            leafValues: d.leafValues as ProcessedInstance['leafValues'],
            ...(typeof d.version === 'number' ? { version: d.version } : {}),
          }
          : inst,
      );
      cache.current.clear();
      setResults(next, true);
    };
    const onStream = (event: Event) => {
      const d = (event as CustomEvent).detail as Record<string, unknown> | null;
      const inst = isRecord(d) && !ofOtherStore(d) ? d.instance : undefined;
      if (!isRecord(inst) || !inst.instanceType || !inst.instanceId || !isRecord(inst.leafValues)) return;
      const incoming = inst as unknown as ProcessedInstance;
      const key = resultKey(incoming);
      const next = d?.isUpdate
        ? results.current.map((r) => (resultKey(r) === key ? incoming : r))
        : [incoming, ...results.current];
      cache.current.clear();
      setResults(dedupeLatest(next), true);
    };
    window.addEventListener('instance-edited', onEdited);
    window.addEventListener('zentha:instance-stream', onStream);
    return () => {
      window.removeEventListener('instance-edited', onEdited);
      window.removeEventListener('zentha:instance-stream', onStream);
    };
  }, [setResults]);

  return {
    instanceResults,
    queryLoading,
    queryPath,
    error,
    prefetchQuery,
    queryInstances,
    requery,
    clear,
    setInstancesFromExternal,
    updateInstanceInResults,
  };
}
