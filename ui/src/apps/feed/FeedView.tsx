// The activity feed: the store's recorded user actions in the order the backend
// lists them, grouped by day, searchable, each linking to its instance, its
// version history and the staff who acted on or approved it.
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { api } from '../../api/endpoints';
import { isScopeEnded } from '../../state/sessionScope';
import { resolveTimeZone } from '../../api/requestLayer';
import { useStoreWork } from '../../api/storeWorkContext';
import { listenAppEvent } from '../../bridge/appEvents';
import { isObject } from '../../graph/graphFilters';
import type { AppProps } from '../../boot/appRegistry';
import { RAIL_CLEAR, TraversalControls } from '../../traversal';
import { focusGraphOn, leafTypeOf, prefetchInstance, useInstanceIds, useRootKey } from '../shared/workspace';
import {
  entryDate, entryText, filterGroups, groupByDay, numericVersion, plural, STAFF_TYPE, timeLabel, type FeedEntry,
} from './feedModel';
import './feed.css';
import { VersionHistoryDialog } from '../../forms/VersionHistoryDialog';
import type { VersionRecord } from '../../forms/versionDiff';

export const FEED_LIMIT = 300;
export const RELOAD_DELAY_MS = 200;
const LOAD_FAILED = 'Failed to load feed entries.';
const VERSIONS_FAILED = 'Failed to load versions.';

interface VersionDialog {
  type: string;
  id: string;
  loading: boolean;
  versions: unknown[];
  error: string | null;
}

const text = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');
const messageOf = (err: unknown, fallback: string) => (err instanceof Error && err.message ? err.message : typeof err === 'string' && err ? err : fallback);

export function FeedView({ onValueSelect, onValueHover, isActive }: Partial<AppProps>) {
  const { store } = useStoreWork();
  const [entries, setEntries] = useState<FeedEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [dialog, setDialog] = useState<VersionDialog | null>(null);
  const ids = useInstanceIds();
  const [rootKey] = useRootKey();
  const prefetched = useRef(new Set<string>());
  const versionRequests = useRef(new Map<string, Promise<unknown>>());
  const alive = useRef(true);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const answer = await api.getFeedEntries(FEED_LIMIT);
      if (!alive.current) return;
      if (!isObject(answer) || !answer.ok) {
        setError(LOAD_FAILED);
        setEntries([]);
      } else {
        setError(null);
        setEntries(Array.isArray(answer.entries) ? (answer.entries as FeedEntry[]) : []);
      }
    } catch (err) {
      if (!alive.current || isScopeEnded(err)) return;
      setError(messageOf(err, LOAD_FAILED));
      setEntries([]);
    } finally {
      if (alive.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void load();
    let timer: ReturnType<typeof setTimeout> | null = null;
    let remove: (() => void) | null = null;
    let gone = false;
    listenAppEvent<{ storeId?: unknown } | null>('graph:wal-updated', ({ payload }) => {
      if (!isObject(payload) || payload.storeId !== store) return;
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        void load();
      }, RELOAD_DELAY_MS);
    }).then((r) => {
      if (gone) r();
      else remove = r;
    }).catch(() => undefined);
    return () => {
      gone = true;
      alive.current = false;
      if (timer) clearTimeout(timer);
      remove?.();
    };
  }, [load]);

  const timeZone = useMemo(() => resolveTimeZone(), []);
  const groups = useMemo(() => groupByDay(entries, timeZone), [entries, timeZone]);
  const shown = useMemo(() => filterGroups(groups, search), [groups, search]);
  const searching = search.trim() !== '';
  const matchCount = shown.reduce((n, g) => n + g.entries.length, 0);

  const hoverPrefetch = useCallback((type: string, id: string) => {
    const key = `${type}:${id}:0:dfs`;
    if (!prefetched.current.has(key)) {
      prefetched.current.add(key);
      // a failed prefetch leaves the cache, so that the next hover tries again
      void prefetchInstance(type, id).then((ok) => {
        if (!ok) prefetched.current.delete(key);
      });
    }
    const leaf = leafTypeOf(ids, type);
    if (leaf) {
      api.prefetchQueryProcessed(leaf, id);
      onValueHover?.(leaf, id);
    }
  }, [ids, onValueHover]);

  const selectInstance = useCallback((type: string, id: string) => {
    const leaf = leafTypeOf(ids, type);
    if (leaf) onValueSelect?.(leaf, id);
    void focusGraphOn(type, id);
  }, [ids, onValueSelect]);

  const versionsOf = useCallback((type: string, id: string): Promise<unknown> => {
    const key = `${type}:${id}`;
    let req = versionRequests.current.get(key);
    if (!req) {
      req = api.getInstanceVersions(type, id);
      versionRequests.current.set(key, req);
      req.catch(() => versionRequests.current.delete(key));
    }
    return req;
  }, []);

  const openVersions = useCallback(async (type: string, id: string) => {
    setDialog({ type, id, loading: true, versions: [], error: null });
    let next: Pick<VersionDialog, 'versions' | 'error'>;
    try {
      const answer = await versionsOf(type, id);
      if (!isObject(answer) || !answer.ok) {
        next = { versions: [], error: (isObject(answer) && text(answer.error)) || VERSIONS_FAILED };
      } else {
        next = { versions: Array.isArray(answer.instances) ? answer.instances : [], error: null };
      }
    } catch (err) {
      next = { versions: [], error: isScopeEnded(err) ? null : messageOf(err, VERSIONS_FAILED) };
    }
    setDialog((d) => (d && d.type === type && d.id === id ? { ...d, ...next, loading: false } : d));
  }, [versionsOf]);

  const stop = (fn: () => void) => (e: MouseEvent) => {
    e.stopPropagation();
    fn();
  };

  function renderEntry(entry: FeedEntry, index: number) {
    const date = entryDate(entry)!;
    const type = text(entry.instanceType);
    const id = text(entry.instanceId);
    const version = numericVersion(entry.version);
    const approver = text(entry.approved_by);
    const actor = text(entry.actor);
    return (
      <li key={index} className="feed-entry">
        <span className="feed-time">{timeLabel(date, timeZone)}</span>
        <span className="feed-text">{entryText(entry)}</span>
        {type && id && (
          <button type="button" className="feed-link feed-instance" title="Click to focus graph"
            onClick={stop(() => selectInstance(type, id))} onMouseEnter={() => hoverPrefetch(type, id)}>{id}</button>
        )}
        {type && id && version !== null && (
          <button type="button" className="feed-link feed-version" title="View history"
            onClick={stop(() => void openVersions(type, id))}
            onMouseEnter={() => void versionsOf(type, id).catch(() => undefined)}>v{version}</button>
        )}
        {approver && (
          <button type="button" className="feed-link feed-approver" title="Approved by"
            onClick={stop(() => selectInstance(STAFF_TYPE, approver))}>✓ {approver}</button>
        )}
        {actor && actor !== 'SYSTEM' && (
          <button type="button" className="feed-link feed-actor" title="Click to focus Staff in graph"
            onClick={stop(() => selectInstance(STAFF_TYPE, actor))}
            onMouseEnter={() => hoverPrefetch(STAFF_TYPE, actor)}>{actor}</button>
        )}
      </li>
    );
  }

  let body;
  if (error) body = <div className="feed-error" role="alert">{error}</div>;
  else if (!loading && entries.length === 0) body = <div className="feed-empty">No user actions recorded yet.</div>;
  else if (entries.length > 0 && searching && shown.length === 0) {
    body = <div className="feed-empty">No entries match &quot;{search}&quot;</div>;
  } else {
    body = shown.map((g, i) => (
      <section key={i} className="feed-day">
        <header className="feed-day-header">
          <span className="feed-day-label">{g.label}</span>
          <span className="feed-day-count">{plural(g.entries.length, 'entry', 'entries')}</span>
        </header>
        <ul className="feed-entries">{g.entries.map(renderEntry)}</ul>
      </section>
    ));
  }

  return (
    <div className="feed-view">
      <div className={`feed-main ${RAIL_CLEAR}`}>
        <div className="feed-header">
          <div className="feed-kicker">Feed</div>
          <h2 className="feed-title">Activity</h2>
          <p className="feed-subtitle">Timeline of user actions in the current zentha space.</p>
          <div className="feed-search-row">
            <input className="feed-search" type="search" aria-label="Search entries" placeholder="Search entries…"
              value={search} onChange={(e) => setSearch(e.target.value)} />
            {loading && <span className="feed-loading">Loading…</span>}
            {searching && !loading && <span className="feed-count">{plural(matchCount, 'result')}</span>}
          </div>
        </div>
        <div className="feed-list">{body}</div>
      </div>
      {dialog && (
        <VersionHistoryDialog open instanceType={dialog.type} instanceId={dialog.id} versions={dialog.versions as VersionRecord[]}
          loading={dialog.loading} error={dialog.error} onClose={() => setDialog(null)} />
      )}
      <TraversalControls isActive={isActive ?? true} hasGraph={rootKey !== ''} rootKey={rootKey}
        showFormationControls={false} formationMode="grid" />
    </div>
  );
}
