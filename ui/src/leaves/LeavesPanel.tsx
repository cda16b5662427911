// The index of the current store: every instance id by type and the
// distinct values of each leaf type. Choosing an entry makes it the graph's
// root; a search term filters both sections and looks into instance records
// fetched in the background.
import { ChevronDown, ChevronRight } from 'lucide-react';
import { useCallback, useDeferredValue, useEffect, useMemo, useReducer, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { api } from '../api/endpoints';
import { ofOtherStore } from '../api/storeEvents';
import { instanceIdIndex } from '../cards/instanceIdIndex';
import { TypeIcon } from '../cards/typeIcons';
import { globalTooltip } from '../controls/tooltip';
import type { ProcessedInstance } from '../forms/dedupeLatest';
import { resultsChoice } from '../forms/resultsChoice';
import { subscribeGraphState } from '../graph/graphClient';
import { isObject, type InstanceIdMap } from '../graph/graphFilters';
import { getTraversalCookie } from '../graph/traversal';
import { chooseInstanceRoot, offerDefaultRoot } from '../forms/rootChoice';
import { dispatchWindowEvent } from '../state/windowEvents';
import { displayForm, instanceSearchText, loadInstanceDetail } from './instanceDetail';
import { RequestScheduler } from './RequestScheduler';
import { registerSessionCache } from '../state/sessionScope';

export interface LeavesPanelProps {
  leavesValues: Record<string, unknown> | null | undefined;
  loading?: boolean;
  error?: string | null;
  onValueClick?: (leafType: string, value: string) => void;
  onValueHover?: (leafType: string, value: string) => void;
  onInstanceTypeClick?: (type: string) => unknown;
  searchTerm?: string;
  showArchived?: boolean;
}

type IdsEntry = { leaf_type?: string; ids: string[] };
type IdsMap = Record<string, IdsEntry>;

export const PREFETCH_PER_GROUP = 50;
export const SEARCH_FETCH_LIMIT = 24;
export const SEARCH_DEBOUNCE_MS = 150;
export const DEFERRED_VALUES_ABOVE = 200;
export const TOOLTIP_HIDE_MS = 89;
const SECTION_HEADER_DEFAULT = 34;

/** The scheduler every leaves panel of the page shares. */
export const leavesScheduler = new RequestScheduler();
registerSessionCache('leaves.scheduler', 'store', () => leavesScheduler.abortAll(),
  () => leavesScheduler.pendingCount + leavesScheduler.sharedCount);

/** The instance last made the root from the panel. */
let rootInstance: { instanceType: string; instanceId: string } | null = null;
registerSessionCache('leaves.rootInstance', 'store', () => {
  rootInstance = null;
}, () => (rootInstance ? 1 : 0));
export const lastRootInstance = () => rootInstance;

function toIdsMap(answer: unknown): IdsMap {
  const out: IdsMap = {};
  if (!isObject(answer)) return out;
  for (const [type, entry] of Object.entries(answer)) {
    if (!isObject(entry)) continue;
    const ids = Array.isArray(entry.ids) ? entry.ids.map((id) => String(id)) : [];
    out[type] = typeof entry.leaf_type === 'string' ? { leaf_type: entry.leaf_type, ids } : { ids };
  }
  return out;
}

/** Leaf types with their values as text: lists kept, anything else warned about and emptied. */
export function normalizeLeavesValues(raw: Record<string, unknown> | null | undefined): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  if (!raw || typeof raw !== 'object') return out;
  for (const [leafType, values] of Object.entries(raw)) {
    if (values === null) {
      out[leafType] = [];
      continue;
    }
    if (!Array.isArray(values)) {
      console.warn(`[LeavesPanel] non-array value for leaf type "${leafType}" (typeof=${typeof values}); coercing to empty list. Raw:`, values);
      out[leafType] = [];
      continue;
    }
    out[leafType] = values.map((v) => displayForm(leafType, v));
  }
  return out;
}

const recordKey = (type: string, id: string) => `${type}|${id}`;

/** A group header's chevron, icon and count keep their size in a narrow column; its label gives way, cut with an
 *  ellipsis (a label that could not shrink squeezed them to nothing and pushed the count out of the panel). */
const KEEP: CSSProperties = { flex: 'none' };
const SHRINK: CSSProperties = { flex: '0 1 auto', minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' };

function previewValues(record: ProcessedInstance | undefined): string[] {
  if (!record || !isObject(record.leafValues)) return [];
  const leaves = record.leafValues;
  const names = Array.isArray(record.petioleOrder) && record.petioleOrder.length ? record.petioleOrder : Object.keys(leaves);
  const out: string[] = [];
  for (const name of names) {
    const leaf = leaves[name];
    if (!leaf || !Array.isArray(leaf.values) || leaf.values.length === 0) continue;
    out.push(displayForm(leaf.ofBranch ?? name, leaf.values[0]));
    if (out.length === 3) break;
  }
  return out;
}

// ---- the row tooltip --------------------------------------------------------------

let tooltipOwner = 0;
function showRowTooltip(text: string, row: HTMLElement): void {
  const el = globalTooltip();
  if (!el || !text) return;
  tooltipOwner++;
  const box = row.getBoundingClientRect();
  el.textContent = text;
  el.style.textAlign = 'center';
  el.style.left = `${box.left + box.width / 2}px`;
  el.style.top = `${box.top}px`;
  el.style.transform = 'translateX(-50%)';
  el.style.visibility = 'visible';
  el.style.opacity = '1';
}

function hideRowTooltip(): void {
  const el = globalTooltip();
  if (!el) return;
  const mine = ++tooltipOwner;
  el.style.opacity = '0';
  setTimeout(() => {
    if (mine !== tooltipOwner) return;
    el.style.visibility = 'hidden';
    el.style.left = '-9999px';
    el.style.top = '-9999px';
  }, TOOLTIP_HIDE_MS);
}

/**
 * Scrolls an entry into view clear of the headers that stick over it: its
 * section's header and, for a row, its group's header.
 */
function revealEntry(el: HTMLElement | undefined): void {
  if (!el) return;
  const section = el.closest('.leaves-section')?.querySelector<HTMLElement>('.leaves-section-header');
  const groupHeader = el.closest('.leaves-group')?.querySelector<HTMLElement>('[data-group-key]');
  const under = (section?.offsetHeight ?? 0) + (groupHeader && groupHeader !== el ? groupHeader.offsetHeight : 0);
  el.style.scrollMarginTop = `${under}px`;
  el.scrollIntoView?.({ block: 'nearest' });
}

// ---- the panel ----------------------------------------------------------------------

export function LeavesPanel(props: LeavesPanelProps) {
  const { loading, error, onValueClick, onValueHover, onInstanceTypeClick, searchTerm = '', showArchived = false } = props;
  const normalized = useMemo(() => normalizeLeavesValues(props.leavesValues), [props.leavesValues]);
  const total = useMemo(() => Object.values(normalized).reduce((n, v) => n + v.length, 0), [normalized]);
  const deferred = useDeferredValue(normalized);
  const leaves = total > DEFERRED_VALUES_ABOVE ? deferred : normalized;

  const [idsMap, setIdsMap] = useState<IdsMap>({});
  const records = useRef(new Map<string, ProcessedInstance>());
  const fetching = useRef(new Set<string>());
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const [expandedTypes, setExpandedTypes] = useState<Set<string>>(() => new Set());
  const [expandedLeaves, setExpandedLeaves] = useState<Set<string>>(() => new Set());
  const [collapsed, setCollapsed] = useState({ instances: false, leaves: false });
  const [selected, setSelected] = useState<string | null>(null);
  const [inProgress, setInProgress] = useState<Set<string>>(() => new Set());
  const [stickyGroup, setStickyGroup] = useState<string | null>(null);
  const [sectionHeights, setSectionHeights] = useState({ instances: SECTION_HEADER_DEFAULT, leaves: SECTION_HEADER_DEFAULT });
  const panelRef = useRef<HTMLDivElement | null>(null);
  const rowEls = useRef(new Map<string, HTMLElement>());
  const actions = useRef(new Map<string, () => void>());
  const navOrder = useRef<string[]>([]);
  const searchJobs = useRef<(() => void)[]>([]);
  const term = searchTerm.trim().toLowerCase();
  const idsMapRef = useRef(idsMap);
  idsMapRef.current = idsMap;

  const applyIds = useCallback((map: IdsMap) => {
    setIdsMap(map);
    instanceIdIndex.load(map);
  }, []);

  // ---- ids: loading and following the graph state ----
  // Loads overlap (a create reloads twice); an answer to an older load, which may
  // predate the write, never replaces the answer to a newer one.
  const loadSeq = useRef({ asked: 0, applied: 0 });
  const loadIds = useCallback(async () => {
    const seq = ++loadSeq.current.asked;
    try {
      const answer = toIdsMap(await api.getInstanceIds({ includeArchived: showArchived }));
      if (seq < loadSeq.current.applied) return;
      loadSeq.current.applied = seq;
      applyIds(answer);
    } catch (err) {
      console.debug('[LeavesPanel] instance ids failed', err);
    }
  }, [applyIds, showArchived]);

  useEffect(() => {
    void loadIds();
    const onRefresh = (e: Event) => {
      if (!ofOtherStore(e)) void loadIds();
    };
    const onEdited = (e: Event) => {
      const d = (e as CustomEvent).detail;
      if (ofOtherStore(d)) return;
      if (isObject(d) && d.instanceType && d.instanceId && isObject(d.leafValues)) {
        const key = recordKey(String(d.instanceType), String(d.instanceId));
        const held = records.current.get(key);
        if (held) {
          records.current.set(key, { ...held, leafValues: d.leafValues as ProcessedInstance['leafValues'] });
          redraw();
        }
      }
      void loadIds();
    };
    window.addEventListener('corvane:refresh', onRefresh);
    window.addEventListener('instance-created', onRefresh);
    window.addEventListener('instance-edited', onEdited);
    return () => {
      window.removeEventListener('corvane:refresh', onRefresh);
      window.removeEventListener('instance-created', onRefresh);
      window.removeEventListener('instance-edited', onEdited);
    };
  }, [loadIds]);

  useEffect(() => {
    if (showArchived) return undefined;
    return subscribeGraphState((state) => {
      if (!state.instanceIds) return;
      const incoming = toIdsMap(state.instanceIds as InstanceIdMap);
      const agents = state.storeId === 'agents';
      const next = agents ? { ...idsMapRef.current, ...incoming } : incoming;
      const listed = new Set<string>();
      for (const [type, entry] of Object.entries(incoming)) for (const id of entry.ids) listed.add(recordKey(type, id));
      for (const key of [...records.current.keys()]) {
        if ((!agents || key.startsWith('Agent|')) && !listed.has(key)) records.current.delete(key);
      }
      applyIds(next);
    });
  }, [showArchived, applyIds]);

  // ---- default root ----
  useEffect(() => {
    const types = Object.keys(idsMap).filter((t) => idsMap[t].ids.length > 0);
    if (types.length === 0 || getTraversalCookie()?.rootKey) return;
    const type = [...types].sort((a, b) => a.localeCompare(b))[0];
    // only a default: any choice the user makes after it supersedes it, and it never replaces one made before it
    offerDefaultRoot(type, idsMap[type].ids[0]);
  }, [idsMap]);

  // ---- record fetching ----
  const fetchRecord = useCallback((type: string, id: string) => {
    const key = recordKey(type, id);
    if (records.current.has(key) || fetching.current.has(key)) return;
    fetching.current.add(key);
    redraw();
    loadInstanceDetail(type, id, idsMapRef.current[type]?.leaf_type)
      .then((record) => {
        if (record) records.current.set(key, record);
      })
      .catch(() => undefined)
      .finally(() => {
        fetching.current.delete(key);
        redraw();
      });
  }, []);

  const scheduleFetch = useCallback((prefix: string, priority: 'realtime' | 'background', type: string, id: string) => {
    const key = recordKey(type, id);
    fetching.current.add(key);
    const job = leavesScheduler.schedule(`${prefix}:${key}`, priority, async () => {
      const record = await loadInstanceDetail(type, id, idsMapRef.current[type]?.leaf_type);
      if (record) records.current.set(key, record);
      return record;
    });
    const settled = job.promise.then(() => undefined, () => undefined).finally(() => fetching.current.delete(key));
    return { settled, abort: job.abort };
  }, []);

  // Opened groups: their first ids, ahead of any search.
  useEffect(() => {
    const runs: Promise<void>[] = [];
    for (const type of expandedTypes) {
      const entry = idsMap[type];
      if (!entry?.leaf_type) continue;
      for (const id of entry.ids.slice(0, PREFETCH_PER_GROUP)) {
        const key = recordKey(type, id);
        if (records.current.has(key) || fetching.current.has(key)) continue;
        runs.push(scheduleFetch('prefetch', 'realtime', type, id).settled);
      }
    }
    if (runs.length) void Promise.all(runs).then(() => redraw());
  }, [expandedTypes, idsMap, scheduleFetch]);

  // Search: records of rows the term does not match yet, in the background.
  useEffect(() => {
    if (!term) return undefined;
    const timer = setTimeout(() => {
      for (const abort of searchJobs.current) abort();
      searchJobs.current = [];
      const runs: Promise<void>[] = [];
      for (const [type, entry] of Object.entries(idsMapRef.current)) {
        if (!entry.leaf_type) continue;
        for (const id of entry.ids) {
          if (runs.length >= SEARCH_FETCH_LIMIT) break;
          const key = recordKey(type, id);
          if (`${type} ${id}`.toLowerCase().includes(term)) continue;
          if (records.current.has(key) || fetching.current.has(key)) continue;
          const job = scheduleFetch('search', 'background', type, id);
          searchJobs.current.push(job.abort);
          runs.push(job.settled);
        }
        if (runs.length >= SEARCH_FETCH_LIMIT) break;
      }
      if (runs.length) void Promise.all(runs).then(() => redraw());
    }, SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [term, scheduleFetch]);

  // ---- what shows ----
  const leafTypesOfIds = useMemo(() => new Set(Object.values(idsMap).map((e) => e.leaf_type).filter(Boolean) as string[]), [idsMap]);

  const shownTypes: { type: string; ids: string[] }[] = [];
  for (const [type, entry] of Object.entries(idsMap)) {
    if (entry.ids.length === 0) continue;
    const ids = term
      ? entry.ids.filter((id) => `${type} ${id}`.toLowerCase().includes(term)
        || (records.current.has(recordKey(type, id)) && instanceSearchText(type, id, records.current.get(recordKey(type, id))).includes(term)))
      : entry.ids;
    if (ids.length) shownTypes.push({ type, ids });
  }

  const shownLeaves: { leafType: string; values: string[] }[] = [];
  for (const [leafType, all] of Object.entries(leaves)) {
    if (leafType in idsMap || leafTypesOfIds.has(leafType) || leafType.toLowerCase().endsWith('_instance')) continue;
    let values = all;
    if (term && !leafType.toLowerCase().includes(term)) values = all.filter((v) => v.toLowerCase().includes(term));
    if (leafType.toLowerCase() === 'location') {
      values = [...new Set(values.map((v) => v.trim()).filter((v) => v !== ''))];
    }
    if (values.length) shownLeaves.push({ leafType, values });
  }

  // A new term opens the first groups it leaves, and the sections that get one.
  const shownRef = useRef({ shownTypes, shownLeaves });
  shownRef.current = { shownTypes, shownLeaves };
  useEffect(() => {
    if (!term) return;
    const { shownTypes: st, shownLeaves: sl } = shownRef.current;
    const types = st.slice(0, 3).map((t) => t.type);
    const leafTypes = sl.slice(0, 3).map((l) => l.leafType);
    if (types.length) setExpandedTypes((prev) => new Set([...prev, ...types]));
    if (leafTypes.length) setExpandedLeaves((prev) => new Set([...prev, ...leafTypes]));
    setCollapsed((prev) => ({
      instances: types.length ? false : prev.instances,
      leaves: leafTypes.length ? false : prev.leaves,
    }));
  }, [term]);

  // ---- following the traversal root ----
  const scrollTo = useCallback((key: string) => {
    requestAnimationFrame(() => revealEntry(rowEls.current.get(key)));
  }, []);

  // A create's new row, shown once the reload lists it in an open group.
  const created = useRef<{ type: string; id: string } | null>(null);
  useEffect(() => {
    const onCreated = (e: Event) => {
      const d = (e as CustomEvent).detail;
      if (ofOtherStore(d)) return;
      created.current = isObject(d) && d.instanceType && d.instanceId ? { type: String(d.instanceType), id: String(d.instanceId) } : null;
    };
    window.addEventListener('instance-created', onCreated);
    return () => window.removeEventListener('instance-created', onCreated);
  }, []);
  useEffect(() => {
    const row = created.current;
    if (!row || !idsMap[row.type]?.ids.includes(row.id)) return;
    created.current = null;
    if (expandedTypes.has(row.type)) scrollTo(`instance:${recordKey(row.type, row.id)}`);
  }, [idsMap, expandedTypes, scrollTo]);

  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  const followedRoot = useRef('');
  useEffect(() => {
    const follow = () => {
      const root = getTraversalCookie()?.rootKey ?? '';
      const moved = root !== followedRoot.current;
      followedRoot.current = root;
      if (root.startsWith('leaf::')) {
        const rest = root.slice('leaf::'.length);
        const sep = rest.indexOf('::');
        if (sep < 0) return;
        const leafType = rest.slice(0, sep);
        const value = rest.slice(sep + 2);
        setSelected(`leaf:${leafType}:${value}`);
        setCollapsed((prev) => ({ ...prev, leaves: false }));
        setExpandedLeaves((prev) => new Set([...prev, leafType]));
        setStickyGroup(`leafGroup:${leafType}`);
        scrollTo(`leafType:${leafType}`);
        requestAnimationFrame(() => scrollTo(`leaf:${leafType}:${value}`));
      } else if (root.startsWith('type::')) {
        const type = root.slice('type::'.length);
        setSelected(`instanceType:${type}`);
        setCollapsed((prev) => ({ ...prev, instances: false }));
        scrollTo(`instanceType:${type}`);
      } else if (moved && selectedRef.current !== null && root.indexOf(':') > 0) {
        // an instance made the root elsewhere (a pin, a card): the highlight leaves the older choice for it
        const at = root.indexOf(':');
        setSelected(`instance:${recordKey(root.slice(0, at), root.slice(at + 1))}`);
      }
    };
    follow();
    window.addEventListener('corvane:traversal-cache-updated', follow);
    return () => window.removeEventListener('corvane:traversal-cache-updated', follow);
  }, [scrollTo]);

  // ---- actions ----
  const toggleType = (type: string) => {
    const opening = !expandedTypes.has(type);
    setExpandedTypes((prev) => {
      const next = new Set(prev);
      if (opening) next.add(type);
      else next.delete(type);
      return next;
    });
    if (opening) {
      setStickyGroup(`instGroup:${type}`);
      scrollTo(`instanceType:${type}`);
    }
  };
  const toggleLeafGroup = (leafType: string) => {
    const opening = !expandedLeaves.has(leafType);
    setExpandedLeaves((prev) => {
      const next = new Set(prev);
      if (opening) next.add(leafType);
      else next.delete(leafType);
      return next;
    });
    if (opening) {
      setStickyGroup(`leafGroup:${leafType}`);
      scrollTo(`leafType:${leafType}`);
    }
  };
  const applied = () => dispatchWindowEvent('corvane:tutorial-action', { name: 'panel:leaves:item-applied' });

  const selectType = async (type: string) => {
    applied();
    setInProgress((prev) => new Set(prev).add(type));
    let accepted = true;
    try {
      accepted = (await onInstanceTypeClick?.(type)) !== false;
    } catch {
      accepted = false;
    }
    setInProgress((prev) => {
      const next = new Set(prev);
      next.delete(type);
      return next;
    });
    if (accepted) setSelected(`instanceType:${type}`);
  };

  const chooseInstance = (type: string, id: string) => {
    applied();
    setSelected(`instance:${recordKey(type, id)}`);
    chooseInstanceRoot(type, id);
    rootInstance = { instanceType: type, instanceId: id };
    dispatchWindowEvent('corvane:pin-instance', { instanceType: type, instanceId: id, idLeaf: idsMap[type]?.leaf_type });
  };

  const chooseValue = (leafType: string, value: string) => {
    applied();
    // the value's traversal and the query the shell makes for it follow this choice
    const choice = resultsChoice.begin();
    setSelected(`leaf:${leafType}:${value}`);
    void choice.run(() => api.selectLeafRootLevelOne(leafType, value)).catch(() => undefined);
    onValueClick?.(leafType, value);
  };

  const recenter = (rootKey: string) => dispatchWindowEvent('corvane:valuegraph-recenter', { rootKey });

  // ---- keyboard ----
  const focusEntry = useCallback((key: string) => {
    setSelected(key);
    const el = rowEls.current.get(key);
    el?.focus?.({ preventScroll: true });
    revealEntry(el);
    return el !== undefined && typeof document !== 'undefined' && document.activeElement === el;
  }, []);

  const onKeyDown = (e: React.KeyboardEvent) => {
    const order = navOrder.current;
    if (order.length === 0) return;
    const at = selected ? order.indexOf(selected) : -1;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      let next: number;
      if (at < 0) next = e.key === 'ArrowDown' ? 0 : order.length - 1;
      else next = e.key === 'ArrowDown' ? Math.min(order.length - 1, at + 1) : Math.max(0, at - 1);
      focusEntry(order[next]);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const key = at < 0 ? order[0] : order[at];
      actions.current.get(key)?.();
      dispatchWindowEvent('corvane:tutorial-action', { name: 'panel:leaves:keyboard-enter' });
      dispatchWindowEvent('corvane:tutorial-action', { name: 'panel:leaves:item-applied' });
    }
  };

  useEffect(() => {
    const onFocusFirst = () => {
      const first = navOrder.current[0];
      if (!first) return;
      if (focusEntry(first)) dispatchWindowEvent('corvane:tutorial-action', { name: 'global:leaves-focus-first' });
    };
    window.addEventListener('corvane:leaves-focus-first', onFocusFirst);
    return () => window.removeEventListener('corvane:leaves-focus-first', onFocusFirst);
  }, [focusEntry]);

  // ---- sticky group on scroll ----
  const scrollFrame = useRef<number | null>(null);
  const onScroll = () => {
    if (scrollFrame.current !== null) return;
    scrollFrame.current = requestAnimationFrame(() => {
      scrollFrame.current = null;
      const panel = panelRef.current;
      if (!panel) return;
      const top = panel.getBoundingClientRect().top;
      let current: string | null = null;
      for (const el of panel.querySelectorAll<HTMLElement>('[data-group-key][data-expanded="true"]')) {
        const section = el.dataset.section === 'leaves' ? sectionHeights.leaves : sectionHeights.instances;
        if (el.getBoundingClientRect().top - top <= section + 1) current = el.dataset.groupKey ?? null;
      }
      if (current !== stickyGroup) setStickyGroup(current);
    });
  };
  useEffect(() => () => {
    if (scrollFrame.current !== null) cancelAnimationFrame(scrollFrame.current);
  }, []);

  const measureSection = (which: 'instances' | 'leaves') => (el: HTMLElement | null) => {
    if (!el) return;
    const h = el.getBoundingClientRect().height;
    if (h > 0 && h !== sectionHeights[which]) setSectionHeights((prev) => ({ ...prev, [which]: h }));
  };

  // ---- drawing ----
  const order: string[] = [];
  actions.current = new Map();
  const register = (key: string) => (el: HTMLElement | null) => {
    if (el) rowEls.current.set(key, el);
    else rowEls.current.delete(key);
  };
  const entryProps = (key: string, action: () => void) => {
    order.push(key);
    actions.current.set(key, action);
    return {
      ref: register(key),
      tabIndex: -1,
      'data-nav-key': key,
      'data-selected': selected === key ? 'true' : undefined,
      style: { background: selected === key ? 'var(--selected-bg)' : undefined, cursor: 'pointer' },
    };
  };

  let body: ReactNode;
  if (loading) {
    body = <div className="leaves-placeholder">Loading...</div>;
  } else if (error) {
    body = <div className="leaves-placeholder leaves-error">{`Error: ${error}`}</div>;
  } else {
    const noIds = Object.keys(idsMap).length === 0;
    const instancesSection = (
      <section className="leaves-section" data-section="instances">
        <div ref={measureSection('instances')} className="leaves-section-header" data-tutorial="leaves:instances-header"
          onDoubleClick={() => setCollapsed((p) => ({ ...p, instances: !p.instances }))}
          style={{ position: 'sticky', top: 0, zIndex: 3, background: 'var(--surface, #f2f2f7)', fontWeight: 600, padding: '6px 8px' }}>
          Instances
        </div>
        {noIds ? (
          <div className="leaves-empty">
            <div>No instances yet</div>
            <div style={{ opacity: 0.7 }}>Your knowledge graph is empty.</div>
          </div>
        ) : collapsed.instances ? null : shownTypes.map(({ type, ids }) => {
          const open = expandedTypes.has(type);
          const groupKey = `instGroup:${type}`;
          const typeEntry = `instanceType:${type}`;
          return (
            <div key={type} className="leaves-group" data-tutorial="leaves:group">
              <div
                {...entryProps(typeEntry, () => void selectType(type))}
                className="leaves-type-header"
                data-tutorial="leaves:instance-type-row"
                data-group-key={groupKey}
                data-section="instances"
                data-expanded={open ? 'true' : 'false'}
                onClick={() => toggleType(type)}
                style={{
                  display: 'flex', alignItems: 'center', gap: 6, padding: '4px 8px',
                  cursor: inProgress.has(type) ? 'progress' : 'pointer',
                  position: open && stickyGroup === groupKey ? 'sticky' : undefined,
                  top: open && stickyGroup === groupKey ? sectionHeights.instances : undefined,
                  zIndex: 2,
                  background: selected === typeEntry ? 'var(--selected-bg)' : 'var(--surface, #f2f2f7)',
                }}
              >
                {open ? <ChevronDown size={12} style={KEEP} /> : <ChevronRight size={12} style={KEEP} />}
                <span style={{ ...KEEP, display: 'flex' }}><TypeIcon type={type} /></span>
                <span className="leaves-type-label" style={SHRINK} onClick={(e) => {
                  e.stopPropagation();
                  void selectType(type);
                }} onDoubleClick={(e) => {
                  e.stopPropagation();
                  recenter(`type::${type}`);
                }}>{type}</span>
                <span className="leaves-count" style={{ ...KEEP, marginLeft: 'auto', opacity: 0.7 }}>{ids.length}</span>
              </div>
              {open ? ids.map((id) => {
                const key = recordKey(type, id);
                const record = records.current.get(key);
                const loadingRecord = !record && fetching.current.has(key);
                const preview = previewValues(record);
                const cells = loadingRecord ? ['...', '', ''] : [...preview, '', '', ''].slice(0, 3);
                const tip = record ? [id, ...preview.filter((v) => v !== '')].join(' | ') : `${id} | ...`;
                const entry = `instance:${key}`;
                const ep = entryProps(entry, () => chooseInstance(type, id));
                return (
                  <div
                    key={id}
                    {...ep}
                    className="leaves-instance-row"
                    data-tutorial="leaves:instance-row"
                    onClick={() => chooseInstance(type, id)}
                    onDoubleClick={() => recenter(`${type}:${id}`)}
                    onMouseEnter={(e) => {
                      fetchRecord(type, id);
                      onValueHover?.(idsMap[type]?.leaf_type ?? '', id);
                      showRowTooltip(tip, e.currentTarget);
                    }}
                    onMouseLeave={hideRowTooltip}
                    style={{ ...ep.style, display: 'grid', gridTemplateColumns: 'max-content minmax(0, 1fr)', gap: 6, padding: '2px 8px 2px 20px', fontSize: 12 }}
                  >
                    <span className="leaves-id">{id}</span>
                    {/* As many values as have room to be read; the others wrap onto
                        rows of no height, and the tooltip still names them all. */}
                    <span className="leaves-cells" style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(5em, 1fr))', gridTemplateRows: 'auto', gridAutoRows: 0, columnGap: 6, overflow: 'hidden' }}>
                      {cells.map((c, i) => <span key={i} style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', opacity: 0.75 }}>{c}</span>)}
                    </span>
                  </div>
                );
              }) : null}
            </div>
          );
        })}
      </section>
    );
    const leavesSection = shownLeaves.length ? (
      <section className="leaves-section" data-section="leaves">
        <div ref={measureSection('leaves')} className="leaves-section-header" data-tutorial="leaves:leaves-header"
          onDoubleClick={() => setCollapsed((p) => ({ ...p, leaves: !p.leaves }))}
          style={{ position: 'sticky', top: 0, zIndex: 3, background: 'var(--surface, #f2f2f7)', fontWeight: 600, padding: '6px 8px' }}>
          Leaves
        </div>
        {collapsed.leaves ? null : shownLeaves.map(({ leafType, values }) => {
          const open = expandedLeaves.has(leafType);
          const groupKey = `leafGroup:${leafType}`;
          const ep = entryProps(`leafType:${leafType}`, () => toggleLeafGroup(leafType));
          return (
            <div key={leafType} className="leaves-group" data-tutorial="leaves:group">
              <div
                {...ep}
                className="leaves-leaf-header"
                data-group-key={groupKey}
                data-section="leaves"
                data-expanded={open ? 'true' : 'false'}
                onClick={() => toggleLeafGroup(leafType)}
                style={{
                  ...ep.style, display: 'flex', alignItems: 'center', gap: 6, padding: '4px 8px',
                  position: open && stickyGroup === groupKey ? 'sticky' : undefined,
                  top: open && stickyGroup === groupKey ? sectionHeights.leaves : undefined, zIndex: 2,
                  background: ep.style.background ?? 'var(--surface, #f2f2f7)',
                }}
              >
                {open ? <ChevronDown size={12} style={KEEP} /> : <ChevronRight size={12} style={KEEP} />}
                <span className="leaves-leaf-label" style={SHRINK}>{leafType}</span>
                <span className="leaves-count" style={{ ...KEEP, marginLeft: 'auto', opacity: 0.7 }}>{values.length}</span>
              </div>
              {open ? values.map((value, i) => {
                const vp = entryProps(`leaf:${leafType}:${value}`, () => chooseValue(leafType, value));
                return (
                  <div
                    key={`${value}-${i}`}
                    {...vp}
                    className="leaves-value-row"
                    data-tutorial="leaves:value-row"
                    onClick={() => chooseValue(leafType, value)}
                    onDoubleClick={() => recenter(`leaf::${leafType}::${value}`)}
                    onMouseEnter={(e) => {
                      onValueHover?.(leafType, value);
                      showRowTooltip(value, e.currentTarget);
                    }}
                    onMouseLeave={hideRowTooltip}
                    style={{ ...vp.style, padding: '2px 8px 2px 28px', fontSize: 12, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
                  >{value}</div>
                );
              }) : null}
            </div>
          );
        })}
      </section>
    ) : null;
    body = <>{instancesSection}{leavesSection}</>;
  }
  navOrder.current = order;

  return (
    <div
      ref={panelRef}
      className="leaves-panel"
      data-tutorial="leaves:panel"
      tabIndex={0}
      onKeyDown={onKeyDown}
      onScroll={onScroll}
      style={{ overflowY: 'auto', height: '100%', outline: 'none' }}
    >
      {body}
    </div>
  );
}
