// The results list: the current query's instances filtered by the search box
// and the archived flag, sorted, and mounted 55 at a time as the list scrolls;
// each card offers edit, archive/restore and the version history.
import { forwardRef, useCallback, useDeferredValue, useEffect, useImperativeHandle, useMemo, useRef, useState } from 'react';
import { api } from '../api/endpoints';
import { beginStoreAction, beginStoreWork, runInStoreWork } from '../api/requestLayer';
import { useStoreWork } from '../api/storeWorkContext';
import { isShownStore } from '../api/storeEvents';
import { EmptyRow, ErrorRow, LeafGroupHeader, LoadingRow, TypeGroupHeader } from '../cards';
import { selectInstanceTypeRootLevelOne, selectLeafRootLevelOne } from '../graph/traversal';
import type { Choice } from '../state/choice';
import { dispatchWindowEvent } from '../state/windowEvents';
import { useToast } from '../telemetry/toasts';
import { resultKey, type ProcessedInstance } from './dedupeLatest';
import { EditInstanceModal } from './EditInstanceModal';
import { ResultPage, type ResultActions, type RowContext } from './ResultRow';
import { levelColor, showsLevels } from './resultsModel';
import { publishStoreMutation, subscribeStoreMutations } from './storeMutations';
import { useInstanceIdMap } from './useInstanceIdMap';
import { useInstanceExpansion } from './useInstanceExpansion';
import { useInstanceQuery } from './useInstanceQuery';
import { resultsChoice } from './resultsChoice';
import { useResultsProjection } from './useResultsProjection';
import { useResultsEvents } from './useResultsEvents';
import { DEFAULT_ALGO, DEFAULT_DEPTH, useResultsTraversal, type ResultsRoot } from './useResultsTraversal';
import { VersionHistoryDialog } from './VersionHistoryDialog';
import type { VersionRecord } from './versionDiff';
import { useChoiceDialog } from '../state/useChoiceDialog';
import { isScopeEnded } from '../state/sessionScope';

export const PAGE_SIZE = 55;
export const LOAD_MORE_PX = 233;

export type SortMode = 'default' | 'created_desc' | 'created_asc';

export interface InstanceResultsHandle {
  /** A new choice, or with `choice` the query that follows from it. */
  queryInstances(leafType: string, value: string, options?: { force?: boolean; choice?: Choice }): Promise<void>;
  prefetchQuery(leafType: string, value: string): void;
  /** Shows a list; with `choice`, only while that choice stands. */
  setInstancesFromExternal(instances: ProcessedInstance[], choice?: Choice): void;
  clear(): void;
  prefetchTraversal(instanceType: string, instanceId: string, depth?: number, algo?: string): void;
  runTraversal(instanceType: string, instanceId: string, depth?: number, algo?: string): Promise<void>;
}

export interface InstanceResultsProps {
  onValueSelect?(ofBranch: string, value: string): void;
  onInstancesChange(instances: ProcessedInstance[]): void;
  onProjectionInstancesChange?(instances: ProcessedInstance[]): void;
  expandedInstances: Set<string>;
  onInstanceExpandChange(key: string): void;
  onExpandedInstancesChange(next: Set<string>): void;
  onOpenDocument?(storedName: string): void;
  fromD3Graph?: boolean;
  /** The store the results are of: the shell's, which moves at a switch; else the one shown when the list mounted. */
  store?: string;
  searchTerm: string;
  sortMode: SortMode;
  onShowArchivedChange?(show: boolean): void;
  /** Where the query answers come from (the endpoint table by default). */
  fetchProcessed?(ofBranch: string, value: string): Promise<unknown>;
  /** Where the instance-id map comes from (the endpoint table by default). */
  loadInstanceIds?(): Promise<unknown>;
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
  /** The store the record was loaded from, which its edit is sent to. */
  store: string;
}

/** A result's key within its store: copied stores hold the same types and ids. */
const storeKey = (store: string, inst: { instanceType: string; instanceId: string }) => `${store}|${resultKey(inst)}`;

interface Versions {
  type: string;
  id: string;
  versions: VersionRecord[];
  loading: boolean;
  error: string | null;
}

const isDocumentLeaf = (ofBranch: string) => ofBranch === 'Document' || ofBranch === 'Documents';

function RootHeader({ root, count }: { root: ResultsRoot; count: number }) {
  const leaf = root.kind === 'leaf';
  const rootKey = leaf ? `leaf::${root.leafType}::${root.value}` : `type::${root.instanceType}`;
  return (
    <div className="results-root" role="button" tabIndex={0}
      onClick={() => void resultsChoice.standingOrBegin()
        .run(() => (leaf ? selectLeafRootLevelOne(root.leafType, root.value) : selectInstanceTypeRootLevelOne(root.instanceType)))
        .catch(() => undefined)}
      onDoubleClick={() => dispatchWindowEvent('corvane:valuegraph-recenter', { rootKey })}>
      {leaf ? <LeafGroupHeader leafType={root.leafType} value={root.value} count={count} />
        : <TypeGroupHeader instanceType={root.instanceType} count={count} />}
    </div>
  );
}

export const InstanceResults = forwardRef<InstanceResultsHandle, InstanceResultsProps>(function InstanceResults(props, ref) {
  const propsRef = useRef(props);
  propsRef.current = props;
  const { notify } = useToast();
  const searchTerm = useDeferredValue(props.searchTerm);
  const searching = searchTerm.trim() !== '';
  const report = useRef<(list: ProcessedInstance[]) => void>(() => undefined);
  const query = useInstanceQuery({
    fetchProcessed: props.fetchProcessed ?? ((b, v) => api.queryProcessed(b, v)),
    peekProcessed: props.fetchProcessed ? undefined : (b, v) => api.peekQueryProcessed(b, v),
    onValueSelect: (b, v) => propsRef.current.onValueSelect?.(b, v),
    onInstancesChange: (list) => report.current(list),
  });
  const { queryInstances, requery, prefetchQuery, setInstancesFromExternal, clear, updateInstanceInResults, queryPath } = query;
  const traversal = useResultsTraversal(!!props.fromD3Graph, setInstancesFromExternal);
  const { view, root, subject, notebook, runTraversal, prefetchTraversal, resetView } = traversal;
  const { idMap } = useInstanceIdMap(props.loadInstanceIds);
  const idMapRef = useRef(idMap);
  idMapRef.current = idMap;

  // Archive flags changed here or in another window, over what the query answered, by store.
  const mountedIn = useStoreWork();
  const store = props.store ?? mountedIn.store;
  const [archived, setArchived] = useState<Record<string, boolean>>({});
  const [showArchived, setShowArchived] = useState(false);
  const [shownCount, setShownCount] = useState(PAGE_SIZE);
  const index = useRef(new Map<string, string>());
  const listRef = useRef<HTMLDivElement>(null);
  const cardRefs = useRef(new Map<string, HTMLElement>());

  // keyed by store: another store's flag is kept under its own key and never read for this one
  useEffect(() => subscribeStoreMutations((m) => {
    setArchived((prev) => ({ ...prev, [storeKey(m.store, m)]: m.action === 'archive' }));
  }), []);

  const results = query.instanceResults;
  const isArchived = useCallback((inst: ProcessedInstance) => archived[storeKey(store, inst)] ?? isArchivedFlag(inst), [archived, store]);
  const anyArchived = results.some(isArchived);

  const visible = useMemo(() => {
    const keys = new Set<string>();
    for (const inst of results) {
      const key = storeKey(store, inst);
      keys.add(key);
      if (!index.current.has(key)) index.current.set(key, indexText(inst));
    }
    for (const key of [...index.current.keys()]) if (!keys.has(key)) index.current.delete(key);
    const q = searchTerm.trim().toLowerCase();
    const list = results.filter((inst) => (showArchived || !isArchived(inst)) && (!q || (index.current.get(storeKey(store, inst)) ?? '').includes(q)));
    return sortResults(list, props.sortMode);
  }, [results, searchTerm, showArchived, isArchived, props.sortMode, store]);
  const visibleRef = useRef(visible);
  visibleRef.current = visible;

  report.current = useResultsProjection({
    results, visible, searching, onInstancesChange: props.onInstancesChange, onProjectionInstancesChange: props.onProjectionInstancesChange,
  });

  const expansion = useInstanceExpansion(visible, props.expandedInstances, undefined, props.onExpandedInstancesChange);

  useEffect(() => {
    setShownCount(PAGE_SIZE);
  }, [visible.length, view.generation]);

  const onScroll = (el: HTMLDivElement) => {
    if (shownCount >= visible.length) return;
    if (el.scrollHeight - el.scrollTop - el.clientHeight <= LOAD_MORE_PX) setShownCount((n) => Math.min(visible.length, n + PAGE_SIZE));
  };

  const isArchivedRef = useRef(isArchived);
  isArchivedRef.current = isArchived;
  const archive = async (inst: ProcessedInstance) => {
    // the store it is sent to, even if the user switches before the answer
    const action = beginStoreAction();
    const sentTo = action.store;
    const key = storeKey(sentTo, inst);
    const was = isArchivedRef.current(inst);
    const change = was ? 'restore' : 'archive';
    setArchived((prev) => ({ ...prev, [key]: !was }));
    try {
      await runInStoreWork(action, () => api.archiveInstance(inst.instanceType, inst.instanceId, was));
      publishStoreMutation({ action: change, instanceType: inst.instanceType, instanceId: inst.instanceId, store: sentTo });
    } catch (err) {
      setArchived((prev) => ({ ...prev, [key]: was }));
      notify({ message: (err instanceof Error && err.message) || `Failed to ${change} ${inst.instanceType} ${inst.instanceId}`, kind: 'error' });
    }
  };
  // The edit dialog opens for the card asked last: asking for another, or closing it, supersedes the read;
  // a switch or a sign-out ends it and closes the dialog with the store.
  const editDialog = useChoiceDialog<Editing>();
  const editing = editDialog.shown;
  const edit = async (inst: ProcessedInstance) => {
    // the dialog opens for the store the card is of, and its read names that store
    const opening = beginStoreWork();
    const from = opening.store;
    const choice = editDialog.begin();
    try {
      const answer = await choice.run(() => runInStoreWork(opening, () => api.getInstanceLatest(inst.instanceType, inst.instanceId, { forcePython: true })));
      const record = (answer as { record?: Record<string, unknown> } | null)?.record;
      if (!record || !isShownStore(from)) return;
      editDialog.show(choice, { inst, initialValues: editInitialValues(record, inst), store: from });
    } catch (err) {
      if (!isScopeEnded(err)) console.error('[results] edit load failed', err);
    }
  };
  const closeEdit = editDialog.close;

  const edited = (result: unknown) => {
    // an edit answered after a switch changes nothing in the store shown now
    if (!editing || !isShownStore(editing.store)) return;
    const record = (result as { record?: { petiole?: unknown; version?: unknown } } | null)?.record;
    const { instanceType, instanceId } = editing.inst;
    if (record?.petiole) {
      updateInstanceInResults(instanceType, instanceId, (i) => ({ ...i, leafValues: leafValuesFromPetiole(record.petiole),
        ...(record.version !== undefined ? { version: record.version as number } : {}) }));
    }
    const last = queryPath[queryPath.length - 1];
    if (last?.ofBranch && last.value) void requery();
    else window.dispatchEvent(new CustomEvent('corvane:refresh', { detail: { kind: 'instance_edited', instanceType, instanceId } }));
  };

  // The dialog shows the versions of the instance opened last: opening another, or closing it, supersedes the read;
  // a switch or a sign-out ends it and closes the dialog with the store.
  const versionsDialog = useChoiceDialog<Versions>();
  const versions = versionsDialog.shown;
  const openVersions = async (inst: ProcessedInstance) => {
    const base = { type: inst.instanceType, id: inst.instanceId };
    const choice = versionsDialog.begin();
    versionsDialog.show(choice, { ...base, versions: [], loading: true, error: null });
    try {
      const answer = (await choice.run(() => api.getInstanceVersions(inst.instanceType, inst.instanceId))) as { ok?: unknown; instances?: unknown; error?: unknown } | null;
      if (!answer?.ok) throw new Error(typeof answer?.error === 'string' && answer.error ? answer.error : 'Failed to load versions.');
      versionsDialog.show(choice, { ...base, versions: Array.isArray(answer.instances) ? (answer.instances as VersionRecord[]) : [], loading: false, error: null });
    } catch (err) {
      if (!isScopeEnded(err)) versionsDialog.show(choice, { ...base, versions: [], loading: false, error: (err instanceof Error && err.message) || 'Failed to load versions.' });
    }
  };
  const closeVersions = versionsDialog.close;

  /** A leaf picked as the level-one root and queried. */
  const queryLeaf = useCallback((ofBranch: string, value: string, force?: boolean) => {
    const choice = resultsChoice.begin();
    void choice.run(() => selectLeafRootLevelOne(ofBranch, value)).catch(() => undefined);
    resetView();
    void queryInstances(ofBranch, value, { force, choice });
  }, [queryInstances, resetView]);

  // The latest of every handler, behind one object the cards keep for good.
  const live = useRef({ archive, edit, openVersions, queryLeaf, prefetchQuery });
  live.current = { archive, edit, openVersions, queryLeaf, prefetchQuery };
  const actions = useMemo<ResultActions>(() => ({
    toggle: (key) => propsRef.current.onInstanceExpandChange(key),
    leafClick: (ofBranch, value) => {
      const open = propsRef.current.onOpenDocument;
      if (isDocumentLeaf(ofBranch) && open) open(value);
      else live.current.queryLeaf(ofBranch, value);
    },
    leafPrefetch: (ofBranch, value) => void live.current.prefetchQuery(ofBranch, value),
    openDocument: (storedName) => propsRef.current.onOpenDocument?.(storedName),
    edit: (inst) => void live.current.edit(inst),
    archive: (inst) => void live.current.archive(inst),
    versions: (inst) => void live.current.openVersions(inst),
    registerRef: (key, el) => {
      if (el) cardRefs.current.set(key, el);
      else cardRefs.current.delete(key);
    },
  }), []);

  const expansionRef = useRef(expansion);
  expansionRef.current = expansion;
  const clearAll = useCallback(() => {
    clear();
    resetView();
    expansionRef.current.resetInternal();
    propsRef.current.onExpandedInstancesChange(new Set());
  }, [clear, resetView]);

  useResultsEvents({
    queryInstances, requery, idMapRef, loadInstanceIds: () => (propsRef.current.loadInstanceIds ?? (() => api.getInstanceIds()))(),
    prefetchTraversal, setInstancesFromExternal, clearAll, queryLeaf: (b, v, force) => live.current.queryLeaf(b, v, force),
    allExpanded: () => {
      const list = visibleRef.current;
      return list.length > 0 && list.every((inst) => propsRef.current.expandedInstances.has(resultKey(inst)));
    },
    expandAll: () => expansionRef.current.expandAll(), collapseAll: () => expansionRef.current.collapseAll(),
    cardRefs, listRef,
  });

  useImperativeHandle(ref, () => ({
    queryInstances: (b, v, o) => queryInstances(b, v, { force: o?.force, choice: o?.choice }),
    prefetchQuery: (b, v) => void prefetchQuery(b, v),
    setInstancesFromExternal,
    clear: clearAll,
    prefetchTraversal: (t, i, depth = DEFAULT_DEPTH, algo = DEFAULT_ALGO) => prefetchTraversal(t, i, depth, algo),
    runTraversal: (t, i, depth = DEFAULT_DEPTH, algo = DEFAULT_ALGO) => runTraversal(t, i, depth, algo),
  }), [queryInstances, prefetchQuery, setInstancesFromExternal, clearAll, prefetchTraversal, runTraversal]);

  const shown = Math.min(shownCount, visible.length);
  const term = props.searchTerm.trim();
  const graphHosted = !!props.fromD3Graph;
  const withLevels = showsLevels(graphHosted, root !== null, queryPath.length > 0);
  const leafRoot = root?.kind === 'leaf' ? root : null;
  const rootCount = root?.kind === 'type' ? idMap?.[root.instanceType]?.ids?.length ?? visible.length : visible.length;
  const subjectId = graphHosted && subject ? subject.slice(subject.indexOf('-') + 1) : null;
  const canOpenDocument = !!props.onOpenDocument;
  const rowContext = useMemo<RowContext>(() => ({
    actions,
    expanded: props.expandedInstances,
    isArchived,
    canOpenDocument,
    levelOf: (key) => (withLevels ? view.levels[key] ?? (leafRoot ? 0 : undefined) : undefined),
    predecessorOf: (key) => (withLevels ? view.predecessors[key] ?? (leafRoot ? `${leafRoot.leafType} = ${leafRoot.value}` : undefined) : undefined),
    colorOf: levelColor,
    subject: graphHosted ? subject : null,
    subjectId,
    hasTypeRoot: root?.kind === 'type',
  }), [actions, props.expandedInstances, isArchived, canOpenDocument, withLevels, view, leafRoot, graphHosted, subject, subjectId, root]);
  const pages: number[] = [];
  for (let start = 0; start < shown; start += PAGE_SIZE) pages.push(start);
  const busy = query.queryLoading;
  let placeholder = null;
  if (busy) placeholder = <LoadingRow />;
  else if (query.error) placeholder = <ErrorRow message={query.error} />;
  else if (root && visible.length === 0) {
    placeholder = <EmptyRow message={root.kind === 'leaf' ? 'No matching instances for this leaf.' : 'No instances found for this type.'} />;
  } else if (results.length === 0) {
    placeholder = <EmptyRow message={queryPath.length ? 'No results yet — pick a root to display results' : 'Pick a root to display results'} />;
  } else if (visible.length === 0 && term) placeholder = <EmptyRow message={`No results match "${term}"`} />;

  return (
    <div ref={listRef} className="results-panel instance-results" data-tutorial="panel:results" style={{ height: '100%', overflowY: 'auto' }}
      onScroll={(e) => onScroll(e.currentTarget)}>
      {notebook && graphHosted && (
        <div className="results-notebook-banner" style={{ padding: '4px 8px', fontSize: 12, opacity: 0.8 }}>
          {`Notebook selection: ${notebook.count} instance${notebook.count === 1 ? '' : 's'}`}
        </div>
      )}
      {anyArchived && (
        <button type="button" className="archived-toggle" onClick={() => {
          const next = !showArchived;
          setShowArchived(next);
          props.onShowArchivedChange?.(next);
        }}>{showArchived ? 'Hide Archived' : 'Show Archived'}</button>
      )}
      {root && !busy && !query.error && <RootHeader root={root} count={rootCount} />}
      {placeholder}
      {pages.map((start) => (
        <ResultPage key={start} list={visible} start={start} end={Math.min(start + PAGE_SIZE, shownCount)} ctx={rowContext} keyOf={resultKey} />
      ))}
      {shownCount < visible.length && (
        <div className="results-more" style={{ padding: 8, opacity: 0.7 }}>{shown} / {visible.length} loaded — scroll for more</div>
      )}
      {editing && (
        <EditInstanceModal open instanceType={editing.inst.instanceType} instanceId={editing.inst.instanceId} initialValues={editing.initialValues}
          targetStore={editing.store} onClose={closeEdit} onEdited={edited} />
      )}
      {versions && (
        <VersionHistoryDialog open instanceType={versions.type} instanceId={versions.id} versions={versions.versions}
          loading={versions.loading} error={versions.error} onClose={closeVersions} />
      )}
    </div>
  );
});
