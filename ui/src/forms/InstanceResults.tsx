// The results list: the current query's instances filtered by the search box
// and the archived flag, sorted, and mounted 55 at a time as the list scrolls;
// each card offers edit, archive/restore and the version history.
import { forwardRef, useCallback, useDeferredValue, useEffect, useImperativeHandle, useMemo, useRef, useState } from 'react';
import { api } from '../api/endpoints';
import { InstanceCard } from '../cards';
import { useToast } from '../telemetry/toasts';
import { resultKey, type ProcessedInstance } from './dedupeLatest';
import { EditInstanceModal } from './EditInstanceModal';
import { publishStoreMutation, subscribeStoreMutations } from './storeMutations';
import { useInstanceQuery } from './useInstanceQuery';
import { VersionHistoryDialog } from './VersionHistoryDialog';
import type { VersionRecord } from './versionDiff';

export const PAGE_SIZE = 55;
export const LOAD_MORE_PX = 233;

export type SortMode = 'default' | 'created_desc' | 'created_asc';

export interface InstanceResultsHandle {
  queryInstances(leafType: string, value: string, options?: { force?: boolean }): Promise<void>;
  prefetchQuery(leafType: string, value: string): void;
  setInstancesFromExternal(instances: ProcessedInstance[]): void;
  clear(): void;
}

export interface InstanceResultsProps {
  onInstancesChange(instances: ProcessedInstance[]): void;
  onProjectionInstancesChange?(instances: ProcessedInstance[]): void;
  expandedInstances: Set<string>;
  onInstanceExpandChange(key: string): void;
  onExpandedInstancesChange(next: Set<string>): void;
  onOpenDocument?(storedName: string): void;
  fromD3Graph?: boolean;
  searchTerm: string;
  sortMode: SortMode;
  onShowArchivedChange?(show: boolean): void;
  /** Where the query answers come from (the endpoint table by default). */
  fetchProcessed?(ofBranch: string, value: string): Promise<unknown>;
}

/** The lower-cased text a result is searched by: type, id and every leaf value. */
export function indexText(inst: ProcessedInstance): string {
  const parts = [inst.instanceType, inst.instanceId];
  for (const leaf of Object.values(inst.leafValues ?? {})) {
    for (const v of leaf?.values ?? []) {
      if (v === null || v === undefined) continue;
      parts.push(typeof v === 'object' ? JSON.stringify(v) : String(v));
    }
  }
  return parts.join(' ').toLowerCase();
}

export function createdMs(inst: ProcessedInstance): number | null {
  const ms = (inst as { createdAtMs?: unknown }).createdAtMs;
  if (typeof ms === 'number' && Number.isFinite(ms)) return ms;
  const t = typeof inst.createdAt === 'string' ? Date.parse(inst.createdAt) : typeof inst.createdAt === 'number' ? inst.createdAt : NaN;
  return Number.isFinite(t) ? t : null;
}

/** Sorted by creation time; instances without one go last, ties keep their order. */
export function sortResults(list: readonly ProcessedInstance[], mode: SortMode): ProcessedInstance[] {
  if (mode === 'default') return [...list];
  const sign = mode === 'created_desc' ? -1 : 1;
  return list.map((inst, i) => ({ inst, i, t: createdMs(inst) })).sort((a, b) => {
    if (a.t === null || b.t === null) return a.t === null && b.t === null ? a.i - b.i : a.t === null ? 1 : -1;
    return a.t === b.t ? a.i - b.i : sign * (a.t - b.t);
  }).map((x) => x.inst);
}

const isArchivedFlag = (inst: ProcessedInstance) => inst._isArchived === true;

function leafValuesFromPetiole(petiole: unknown): ProcessedInstance['leafValues'] {
  const out: ProcessedInstance['leafValues'] = {};
  if (!petiole || typeof petiole !== 'object') return out;
  for (const [name, entry] of Object.entries(petiole as Record<string, { value?: unknown; ofBranch?: string }>)) {
    const raw = Array.isArray(entry?.value) ? entry.value : entry?.value === undefined ? [] : [entry.value];
    const values = raw.map((v) => (v === null ? '' : typeof v === 'object' ? JSON.stringify(v) : String(v))).filter((t) => t.trim() !== '');
    out[name] = { ofBranch: entry?.ofBranch, values };
  }
  return out;
}

/** The edit dialog's starting values from the stored record and the shown instance. */
export function editInitialValues(record: Record<string, unknown>, inst: ProcessedInstance): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  const petiole = (record.petiole ?? {}) as Record<string, { value?: unknown }>;
  const names = new Set([...Object.keys(petiole), ...Object.keys(inst.leafValues ?? {})]);
  for (const name of names) {
    if (name === '__flat___classification' || name === '_classification') continue;
    if (petiole[name] && 'value' in petiole[name]) out[name] = petiole[name].value;
    else {
      const values = inst.leafValues?.[name]?.values ?? [];
      out[name] = values.length > 1 ? values : values[0] ?? '';
    }
  }
  const flat = inst.leafValues?.__flat___classification?.values?.[0];
  out._classification = Number(record._classification ?? record.classification ?? flat ?? inst.classification ?? 0) || 0;
  return out;
}

interface Editing {
  inst: ProcessedInstance;
  initialValues: Record<string, unknown>;
}

interface Versions {
  type: string;
  id: string;
  versions: VersionRecord[];
  loading: boolean;
  error: string | null;
}

export const InstanceResults = forwardRef<InstanceResultsHandle, InstanceResultsProps>(function InstanceResults(props, ref) {
  const propsRef = useRef(props);
  propsRef.current = props;
  const { notify } = useToast();
  const query = useInstanceQuery({
    fetchProcessed: props.fetchProcessed ?? ((b, v) => api.queryProcessed(b, v)),
    peekProcessed: props.fetchProcessed ? undefined : (b, v) => api.peekQueryProcessed(b, v),
    onInstancesChange: (list) => {
      propsRef.current.onInstancesChange(list);
      propsRef.current.onProjectionInstancesChange?.(list);
    },
  });
  const { queryInstances, prefetchQuery, setInstancesFromExternal, clear, updateInstanceInResults, queryPath } = query;
  useImperativeHandle(ref, () => ({
    queryInstances: (b, v, o) => queryInstances(b, v, { force: o?.force }),
    prefetchQuery: (b, v) => void prefetchQuery(b, v),
    setInstancesFromExternal,
    clear,
  }), [queryInstances, prefetchQuery, setInstancesFromExternal, clear]);

  // Archive flags changed here or in another window, over what the query answered.
  const [archived, setArchived] = useState<Record<string, boolean>>({});
  const [showArchived, setShowArchived] = useState(false);
  const [shownCount, setShownCount] = useState(PAGE_SIZE);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [versions, setVersions] = useState<Versions | null>(null);
  const index = useRef(new Map<string, string>());
  const searchTerm = useDeferredValue(props.searchTerm);

  useEffect(() => subscribeStoreMutations((m) => {
    setArchived((prev) => ({ ...prev, [resultKey(m)]: m.action === 'archive' }));
  }), []);

  const results = query.instanceResults;
  const isArchived = useCallback((inst: ProcessedInstance) => archived[resultKey(inst)] ?? isArchivedFlag(inst), [archived]);
  const anyArchived = results.some(isArchived);

  const visible = useMemo(() => {
    const keys = new Set<string>();
    for (const inst of results) {
      const key = resultKey(inst);
      keys.add(key);
      if (!index.current.has(key)) index.current.set(key, indexText(inst));
    }
    for (const key of [...index.current.keys()]) if (!keys.has(key)) index.current.delete(key);
    const q = searchTerm.trim().toLowerCase();
    const list = results.filter((inst) => (showArchived || !isArchived(inst)) && (!q || (index.current.get(resultKey(inst)) ?? '').includes(q)));
    return sortResults(list, props.sortMode);
  }, [results, searchTerm, showArchived, isArchived, props.sortMode]);

  useEffect(() => {
    setShownCount(PAGE_SIZE);
  }, [visible.length]);

  const onScroll = (el: HTMLDivElement) => {
    if (shownCount >= visible.length) return;
    if (el.scrollHeight - el.scrollTop - el.clientHeight <= LOAD_MORE_PX) setShownCount((n) => Math.min(visible.length, n + PAGE_SIZE));
  };

  const archive = async (inst: ProcessedInstance) => {
    const key = resultKey(inst);
    const was = isArchived(inst);
    const action = was ? 'restore' : 'archive';
    setArchived((prev) => ({ ...prev, [key]: !was }));
    try {
      await api.archiveInstance(inst.instanceType, inst.instanceId, was);
      publishStoreMutation({ action, instanceType: inst.instanceType, instanceId: inst.instanceId });
    } catch (err) {
      setArchived((prev) => ({ ...prev, [key]: was }));
      notify({ message: (err instanceof Error && err.message) || `Failed to ${action} ${inst.instanceType} ${inst.instanceId}`, kind: 'error' });
    }
  };

  const edit = async (inst: ProcessedInstance) => {
    try {
      const answer = await api.getInstanceLatest(inst.instanceType, inst.instanceId, { forcePython: true });
      const record = (answer as { record?: Record<string, unknown> } | null)?.record;
      if (!record) return;
      setEditing({ inst, initialValues: editInitialValues(record, inst) });
    } catch (err) {
      console.error('[results] edit load failed', err);
    }
  };

  const edited = (result: unknown) => {
    if (!editing) return;
    const record = (result as { record?: { petiole?: unknown; version?: unknown } } | null)?.record;
    const { instanceType, instanceId } = editing.inst;
    if (record?.petiole) {
      updateInstanceInResults(instanceType, instanceId, (i) => ({ ...i, leafValues: leafValuesFromPetiole(record.petiole),
        ...(record.version !== undefined ? { version: record.version as number } : {}) }));
    }
    const last = queryPath[queryPath.length - 1];
    if (last?.ofBranch && last.value) void queryInstances(last.ofBranch, last.value, { force: true, suppressHistory: true });
    else window.dispatchEvent(new CustomEvent('corvane:refresh', { detail: { kind: 'instance_edited', instanceType, instanceId } }));
  };

  const openVersions = async (inst: ProcessedInstance) => {
    const base = { type: inst.instanceType, id: inst.instanceId };
    setVersions({ ...base, versions: [], loading: true, error: null });
    try {
      const answer = (await api.getInstanceVersions(inst.instanceType, inst.instanceId)) as { ok?: unknown; instances?: unknown; error?: unknown } | null;
      if (!answer?.ok) throw new Error(typeof answer?.error === 'string' && answer.error ? answer.error : 'Failed to load versions.');
      setVersions({ ...base, versions: Array.isArray(answer.instances) ? (answer.instances as VersionRecord[]) : [], loading: false, error: null });
    } catch (err) {
      setVersions({ ...base, versions: [], loading: false, error: (err instanceof Error && err.message) || 'Failed to load versions.' });
    }
  };

  const shown = visible.slice(0, shownCount);
  const term = props.searchTerm.trim();
  return (
    <div className="results-panel instance-results" data-tutorial="panel:results" style={{ height: '100%', overflowY: 'auto' }}
      onScroll={(e) => onScroll(e.currentTarget)}>
      {anyArchived && (
        <button type="button" className="archived-toggle" onClick={() => {
          const next = !showArchived;
          setShowArchived(next);
          props.onShowArchivedChange?.(next);
        }}>{showArchived ? 'Hide Archived' : 'Show Archived'}</button>
      )}
      {query.queryLoading && <div className="results-loading">Loading…</div>}
      {query.error && <div className="results-error" role="alert">{query.error}</div>}
      {!query.queryLoading && !query.error && results.length === 0 && (
        <div className="results-empty" style={{ padding: 12, opacity: 0.6 }}>
          {queryPath.length ? 'No results yet — pick a root to display results' : 'Pick a root to display results'}
        </div>
      )}
      {!query.queryLoading && !query.error && results.length > 0 && visible.length === 0 && term && (
        <div className="results-empty" style={{ padding: 12, opacity: 0.6 }}>No results match "{term}"</div>
      )}
      {shown.map((inst, idx) => {
        const key = resultKey(inst);
        const grey = isArchived(inst);
        return (
          <div key={key} className="result-item" data-key={key} data-archived={grey ? 'true' : undefined} style={grey ? { filter: 'grayscale(1)', opacity: 0.45 } : undefined}>
            <InstanceCard instance={inst} idx={idx} isExpanded={props.expandedInstances.has(key)}
              onToggle={() => props.onInstanceExpandChange(key)}
              onLeafClick={(b, v) => void queryInstances(b, v)} onLeafPrefetch={(b, v) => void prefetchQuery(b, v)}
              onOpenDocument={props.onOpenDocument} onEdit={(i) => void edit(i)} onArchive={(i) => void archive(i)} isArchived={grey}
              onVersionClick={(i) => void openVersions(i)} />
          </div>
        );
      })}
      {shownCount < visible.length && (
        <div className="results-more" style={{ padding: 8, opacity: 0.7 }}>{shown.length} / {visible.length} loaded — scroll for more</div>
      )}
      {editing && (
        <EditInstanceModal open instanceType={editing.inst.instanceType} instanceId={editing.inst.instanceId} initialValues={editing.initialValues}
          onClose={() => setEditing(null)} onEdited={edited} />
      )}
      {versions && (
        <VersionHistoryDialog open instanceType={versions.type} instanceId={versions.id} versions={versions.versions}
          loading={versions.loading} error={versions.error} onClose={() => setVersions(null)} />
      )}
    </div>
  );
});
