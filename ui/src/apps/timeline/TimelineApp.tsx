// The timeline: date leaves, events and tasks on one horizontal time axis,
// panned and zoomed with the wheel, fitted with C, coloured by how far the
// current traversal reached them.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api } from '../../api/endpoints';
import { ofOtherStore } from '../../api/storeEvents';
import { isScopeEnded } from '../../state/sessionScope';
import type { AppProps } from '../../boot/appRegistry';
import { highlightBus, useHighlights } from '../../cards';
import { HideModeToggle } from '../../controls';
import { isObject } from '../../graph/graphFilters';
import { getTraversalCookie } from '../../graph/traversal';
import { isEditableTarget, isModalOpen, TraversalControls } from '../../traversal';
import { focusGraphOn, leafTypeOf, prefetchInstance, useInstanceIds, TRAVERSAL_UPDATED } from '../shared/workspace';
import { useChoiceLine } from '../../state/choice';
import {
  colonKey, dashKey, dataRange, effectiveWindow, fitWindow, itemsFromAnswer, levelColour, MARGIN, panWindow,
  placeItems, plotWidth, rootDashKey, sortByStart, timedItems, zoomWindow, type Timed, type TimelineItem, type Window,
} from './timelineModel';
import './timeline.css';

export const RELOAD_DELAY_MS = 150;
const TITLE_FIELDS = ['title', 'hasTitle', 'name', 'hasName', 'summary', 'subject'];
const RELOAD_EVENTS = ['corvane:refresh', 'instance-created', 'instance-edited'];
const HIDE_ON = 'Disable hide mode (show all timeline nodes) [H]';
const HIDE_OFF = 'Enable hide mode (show traversal + results-projected nodes only) [H]';

async function loadItems(): Promise<TimelineItem[]> {
  const [days, years, events, tasks] = await Promise.all([
    api.getCalendarDateLeaves({ titleFields: TITLE_FIELDS, dateLeafType: 'Date' }),
    api.getCalendarDateLeaves({ titleFields: TITLE_FIELDS, dateLeafType: 'Year' }),
    api.getCalendarEvents({ model: 'Event', startFields: ['hasStartDate', 'startDate', 'StartDate', 'date', 'hasDate', 'onDate'],
      endFields: ['hasEndDate', 'endDate', 'EndDate', 'hasDueDate', 'dueDate'], titleFields: TITLE_FIELDS }),
    api.getCalendarEvents({ model: 'Task', startFields: ['hasDueDate', 'onDate', 'hasDate', 'date'],
      titleFields: ['hasToDoList', 'title', 'hasTitle', 'summary', 'subject'] }),
  ]);
  return sortByStart([
    ...itemsFromAnswer(days, 'dateLeaf', ''), ...itemsFromAnswer(years, 'dateLeaf', ''),
    ...itemsFromAnswer(events, 'event', 'Event'), ...itemsFromAnswer(tasks, 'task', 'Task'),
  ]);
}

const cookieRoot = () => {
  try {
    return getTraversalCookie()?.rootKey ?? '';
  } catch {
    return '';
  }
};

const instanceKeyOf = (inst: unknown): string | null => {
  if (!isObject(inst)) return null;
  const type = inst.instanceType ?? inst.instance_type;
  const id = inst.instanceId ?? inst.instance_id;
  return typeof type === 'string' && (typeof id === 'string' || typeof id === 'number') ? `${type}-${id}` : null;
};

export function TimelineApp({ isActive, onValueSelect, onValueHover, instances }: Partial<AppProps>) {
  const [items, setItems] = useState<TimelineItem[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [rootKey, setRootKey] = useState(cookieRoot);
  const [levels, setLevels] = useState<Record<string, number>>({});
  const [hide, setHide] = useState(false);
  const [width, setWidth] = useState(0);
  const [view, setView] = useState<Window | null>(null);
  const [typeMapToken, setTypeMapToken] = useState(0);
  const ids = useInstanceIds(typeMapToken);
  const { selectedInstanceKey } = useHighlights();
  const axisRef = useRef<HTMLDivElement | null>(null);
  const pendingReload = useRef(false);
  const activeRef = useRef(isActive ?? true);
  activeRef.current = isActive ?? true;
  // a reload supersedes the load before it: an older answer that comes last is dropped
  const loads = useChoiceLine({ store: true });

  const load = useCallback(async () => {
    try {
      const next = await loads.begin().run(loadItems);
      setItems(next);
      setError(null);
    } catch (err) {
      if (!isScopeEnded(err)) setError(err instanceof Error && err.message ? err.message : 'Failed to load timeline');
    }
  }, [loads]);

  useEffect(() => {
    void load();
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onReload = (e: Event) => {
      if (ofOtherStore(e)) return;
      if (!activeRef.current) {
        pendingReload.current = true;
        return;
      }
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        void load();
        setTypeMapToken((t) => t + 1);
      }, RELOAD_DELAY_MS);
    };
    const onRoot = () => setRootKey(cookieRoot());
    const onLevels = (e: Event) => {
      const l = (e as CustomEvent<{ levels?: unknown } | null>).detail?.levels;
      if (isObject(l)) setLevels(l as Record<string, number>);
    };
    for (const name of RELOAD_EVENTS) window.addEventListener(name, onReload);
    window.addEventListener(TRAVERSAL_UPDATED, onRoot);
    window.addEventListener('d3graph:instances', onLevels);
    return () => {
      if (timer) clearTimeout(timer);
      for (const name of RELOAD_EVENTS) window.removeEventListener(name, onReload);
      window.removeEventListener(TRAVERSAL_UPDATED, onRoot);
      window.removeEventListener('d3graph:instances', onLevels);
    };
  }, [load]);

  useEffect(() => {
    if (isActive && pendingReload.current) {
      pendingReload.current = false;
      void load();
      setTypeMapToken((t) => t + 1);
    }
  }, [isActive, load]);

  useEffect(() => {
    const el = axisRef.current;
    if (!el) return;
    const measure = () => setWidth(el.getBoundingClientRect().width);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const rootDash = rootDashKey(rootKey);
  const projected = useMemo(() => new Set((instances ?? []).map(instanceKeyOf).filter((k): k is string => !!k)), [instances]);
  const levelOf = useCallback((item: TimelineItem): number | null => {
    if (rootDash && dashKey(item) === rootDash) return 0;
    const l = levels[dashKey(item)] ?? levels[colonKey(item)];
    return typeof l === 'number' ? l : null;
  }, [levels, rootDash]);

  const allTimed = useMemo(() => timedItems(items), [items]);
  const kept = useMemo(() => (hide
    ? allTimed.filter((t) => projected.has(dashKey(t.item)) || levelOf(t.item) !== null)
    : allTimed), [allTimed, hide, projected, levelOf]);
  const range = useMemo(() => dataRange(kept), [kept]);
  const win = range ? effectiveWindow(view, range) : null;
  const { placed, clusters } = useMemo(() => (win ? placeItems(kept, win, width) : { placed: [], clusters: [] }), [kept, win?.start, win?.end, width]); // eslint-disable-line react-hooks/exhaustive-deps

  const fit = useCallback(() => {
    if (!range) return;
    const focus: Timed[] = kept.filter((t) => dashKey(t.item) === selectedInstanceKey
      || (t.item.kind === 'dateLeaf' && projected.has(dashKey(t.item))) || levelOf(t.item) !== null);
    setView(fitWindow(focus.length ? focus : kept, range));
  }, [kept, range, selectedInstanceKey, projected, levelOf]);

  useEffect(() => {
    if (!isActive) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'c' && e.key !== 'C') return;
      if (isModalOpen() || e.altKey || e.ctrlKey || e.metaKey) return;
      if (isEditableTarget(e.target) || isEditableTarget(document.activeElement)) return;
      fit();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [isActive, fit]);

  // React's wheel listener is passive, so the page would scroll too; take the event natively.
  const wheelState = useRef({ win, range, width, count: placed.length });
  wheelState.current = { win, range, width, count: items.length };
  useEffect(() => {
    const el = axisRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      const { win: w, range: r, width: mw, count } = wheelState.current;
      if (!w || !r || !count) return;
      e.preventDefault();
      if (e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
        setView(panWindow(w, r, e.shiftKey ? e.deltaY : e.deltaX, mw));
      } else {
        const x = e.clientX - el.getBoundingClientRect().left;
        setView(zoomWindow(w, r, e.deltaY, x, mw));
      }
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, []);

  const hover = (item: TimelineItem) => {
    if (!item.instanceType || !item.instanceId) return;
    onValueHover?.(leafTypeOf(ids, item.instanceType) ?? item.instanceType, item.instanceId);
    prefetchInstance(item.instanceType, item.instanceId);
  };
  const focus = (item: TimelineItem) => {
    void focusGraphOn(item.instanceType, item.instanceId);
    setRootKey(colonKey(item));
  };
  const click = (item: TimelineItem) => {
    highlightBus.selectInstance(dashKey(item));
    if (projected.has(dashKey(item)) && levelOf(item) !== null) return;
    focus(item);
    onValueSelect?.(leafTypeOf(ids, item.instanceType) ?? item.instanceType, item.instanceId);
  };
  const doubleClick = (item: TimelineItem) => {
    highlightBus.selectInstance(dashKey(item));
    focus(item);
    window.dispatchEvent(new CustomEvent('corvane:valuegraph-recenter', { detail: { rootKey: colonKey(item) } }));
  };

  const dayLabel = (ms: number) => new Date(ms).toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
  const pw = plotWidth(width);

  return (
    <div className="timeline-app">
      <div className="tl-main">
        {error && <div className="tl-error" role="alert">{error}</div>}
        <div className="tl-axis-area" ref={axisRef} data-view-start={win?.start} data-view-end={win?.end}>
          <div className="tl-axis" style={{ left: MARGIN, width: pw }} />
          {win && <span className="tl-edge tl-edge-start" style={{ left: MARGIN }}>{dayLabel(win.start)}</span>}
          {win && <span className="tl-edge tl-edge-end" style={{ left: MARGIN + pw }}>{dayLabel(win.end)}</span>}
          {clusters.map((c) => {
            const hasSelected = c.members.some((m) => dashKey(m.item) === selectedInstanceKey);
            const single = c.members.length === 1;
            const x = (c.members[0].x + c.members[c.members.length - 1].x) / 2;
            return (single || !hasSelected) ? (
              <span key={`c${c.index}`} className="tl-label" data-cluster={c.index} data-side={c.members[0].side} style={{ left: x }}>{c.label}</span>
            ) : null;
          })}
          {placed.map((p) => {
            const level = levelOf(p.item);
            const isProjectedLeaf = p.item.kind === 'dateLeaf' && projected.has(dashKey(p.item));
            const selected = dashKey(p.item) === selectedInstanceKey;
            const cluster = clusters[p.cluster];
            const ring = level !== null ? levelColour(level) : 'var(--text-muted, #888)';
            const fill = selected ? (level !== null ? levelColour(level) : 'var(--text, #222)')
              : level !== null ? levelColour(level) : isProjectedLeaf ? 'var(--accent-mark)' : 'var(--bg, #fff)';
            return (
              <div key={`${p.item.id}:${p.item.kind}:${p.start}`} className="tl-item" data-item-id={p.item.id} data-side={p.side}
                data-selected={selected || undefined} title={`${p.item.title} • ${new Date(p.start).toLocaleDateString()}`}
                style={{ left: p.x, opacity: p.opacity, pointerEvents: p.opacity < 0.25 ? 'none' : undefined }}
                onMouseEnter={() => hover(p.item)} onClick={() => click(p.item)} onDoubleClick={() => doubleClick(p.item)}>
                <span className="tl-marker" style={{ borderColor: ring, background: fill,
                  boxShadow: selected ? '0 0 0 2px var(--bg, #fff), 0 0 0 4px var(--text, #222)' : isProjectedLeaf ? '0 0 0 2px var(--accent-mark)' : undefined }} />
                {selected && cluster.members.length > 1 && <span className="tl-own-label">{dayLabel(p.start)}</span>}
              </div>
            );
          })}
        </div>
      </div>
      <TraversalControls isActive={isActive ?? true} hasGraph={rootKey !== ''} rootKey={rootKey} showFormationControls={false}
        formationMode="timeline" onToggleHide={() => setHide((h) => !h)}
        footerChildren={<span data-tutorial="timeline:hide-toggle"><HideModeToggle active={hide} disabled={allTimed.length === 0}
          onClick={() => setHide((h) => !h)} titleOn={HIDE_ON} titleOff={HIDE_OFF} /></span>} />
    </div>
  );
}
