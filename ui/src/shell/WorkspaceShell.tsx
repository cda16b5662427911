// The signed-in workspace: the active app on the canvas, the right column with
// the square panel, the utility bar, the leaves panel and the launcher; the
// top bar and the workspaces bar. It owns the shared data every app receives.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { ArrowUpDown, Bot, ChevronDown, ChevronUp, HelpCircle, Keyboard, LogOut, Plus, Search, X } from 'lucide-react';
import { api } from '../api/endpoints';
import { ofOtherStore } from '../api/storeEvents';
import { activeStoreId, artifactUrl, checkBackendHealth, getSelectedStore, setSelectedStore } from '../api/requestLayer';
import { AppHost } from '../boot/AppHost';
import { applyStoredZoom } from '../boot/zoom';
import { listenAppEvent } from '../bridge';
import { findApp, launcherTiles, type AppProps } from '../boot/appRegistry';
import { refreshMyClearance, clearClearanceCache, subscribeGraphState } from '../graph/graphClient';
import { getTraversalCookie, selectInstanceTypeRootLevelOne, selectLeafRootLevelOne } from '../graph/traversal';
import type { ProcessedInstance } from '../forms/dedupeLatest';
import { resultKey } from '../forms/dedupeLatest';
import { resultsChoice } from '../forms/resultsChoice';
import { chooseInstanceRoot, followInstanceRoot } from '../forms/rootChoice';
import { LeavesPanel } from '../leaves';
import { FilePreview } from '../preview';
import { dispatchWindowEvent } from '../state/windowEvents';
import { VersionChip } from '../updates';
import { useSharedUpdater } from '../updates';
import { usePendingApprovalCount } from './agentsBadge';
import { setShellKeyTarget } from './keyboard';
import { computeLayout, filterMaxWidth, launcherGeometry, sortMenuPlacement, BOTTOM_BAR, TOP_BAR, UTILITY_BAR, type ShellLayout } from './layout';
import { AiPanel, CreatePanel, ResultsPanel, SORT_MODES, type CreatePanelHandle, type ResultsPanelHandle, type SortMode } from './panels';
import {
  datePreset, eventType, HIDDEN_STORE_IDS, instanceOfRootKey, leafOfValueId, parsePrefill, parseStores, pickStore, storeLabel,
  type LocationPreset, type PanelId, type WorkspaceStore,
} from './shellTypes';
import { ShortcutsDialog } from './ShortcutsDialog';
import { shellCommands } from './shellCommands';
import './shell.css';
import type { Choice } from '../state/choice';
import { endStoreData, isScopeEnded } from '../state/sessionScope';
import { useChoiceDialog } from '../state/useChoiceDialog';

export const REFRESH_DEBOUNCE_MS = 150;
const QUIET_REFRESH_KINDS = new Set(['instance_archived', 'instance_restored', 'instance_created', 'instance_edited']);
const RAIL_FREE = 32;

export interface WorkspaceShellProps {
  appReady: boolean;
  token: string | null;
  staffId: string | null;
  onSignOut(): void;
  mounted: ReadonlySet<string>;
  activeId: string;
  openApp(id: string): void;
  lastSeen: Map<string, Omit<AppProps, 'isActive'>>;
  /** Overlays of the boot stage (dialogs, banners) drawn above the shell. */
  children?: ReactNode;
  /** Told when the active app enters or leaves full screen. */
  onFullscreenChange?(fullscreen: boolean): void;
}

type LeavesState = { values: Record<string, unknown>; loading: boolean; error: string | null };

const errorMessage = (e: unknown, fallback: string) => (e instanceof Error && e.message ? e.message : fallback);

function toMap(values: Record<string, unknown>): Map<string, unknown> {
  return new Map(Object.entries(values));
}

/** Measures the main row and keeps the golden-ratio split current. */
function useShellLayout(rowRef: React.RefObject<HTMLDivElement | null>): ShellLayout {
  const [layout, setLayout] = useState<ShellLayout>(() =>
    computeLayout(typeof window === 'undefined' ? 1280 : window.innerWidth, typeof window === 'undefined' ? 768 : window.innerHeight - TOP_BAR));
  useLayoutEffect(() => {
    const measure = () => {
      const el = rowRef.current;
      const w = el?.clientWidth || window.innerWidth;
      const h = el?.clientHeight || window.innerHeight - TOP_BAR;
      const next = computeLayout(w, h);
      setLayout((prev) => (prev.apps === next.apps && prev.results === next.results ? prev : next));
    };
    measure();
    let frames = 0;
    let raf = requestAnimationFrame(function tick() {
      measure();
      if (++frames < 12) raf = requestAnimationFrame(tick);
    });
    window.addEventListener('resize', measure);
    let ro: ResizeObserver | null = null;
    try {
      if (rowRef.current && typeof ResizeObserver !== 'undefined') {
        ro = new ResizeObserver(measure);
        ro.observe(rowRef.current);
      }
    } catch {
      ro = null;
    }
    return () => {
      cancelAnimationFrame(raf);
      window.removeEventListener('resize', measure);
      ro?.disconnect();
    };
  }, [rowRef]);
  return layout;
}

function Clock() {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const t = setInterval(() => setNow(new Date()), 1000);
    return () => clearInterval(t);
  }, []);
  let text = '';
  try {
    text = now.toLocaleString(undefined, { weekday: 'short', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit', hour12: true });
  } catch {
    text = now.toString();
  }
  return <span className="shell-clock">{text}</span>;
}

/**
 * Keeps an overlay placed against its anchor while the window resizes or any
 * element scrolls, and closes it on a press outside both (or on Escape when
 * asked).
 */
function useAnchoredOverlay(anchor: HTMLElement, overlay: React.RefObject<HTMLElement | null>, place: () => void,
  onClose: () => void, closeOnEscape: boolean) {
  useLayoutEffect(() => {
    place();
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    const onDown = (e: MouseEvent) => {
      if (anchor.contains(e.target as Node)) return;
      if (overlay.current && !overlay.current.contains(e.target as Node)) onClose();
    };
    const onKey = (e: KeyboardEvent) => closeOnEscape && e.key === 'Escape' && onClose();
    document.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
      document.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [anchor, overlay, place, onClose, closeOnEscape]);
}

function SortMenu({ anchor, sortMode, onChoose, onClose }: { anchor: HTMLElement; sortMode: SortMode; onChoose(m: SortMode): void; onClose(): void }) {
  const menuRef = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top?: number; bottom?: number; maxHeight: number }>({ left: 0, top: 0, maxHeight: 300 });
  const place = useCallback(() => {
    const r = anchor.getBoundingClientRect();
    const h = menuRef.current?.scrollHeight ?? 120;
    const p = sortMenuPlacement(window.innerHeight - r.bottom, r.top, h);
    setPos(p.below ? { left: r.left, top: r.bottom, maxHeight: p.maxHeight } : { left: r.left, bottom: window.innerHeight - r.top, maxHeight: p.maxHeight });
  }, [anchor]);
  useAnchoredOverlay(anchor, menuRef, place, onClose, true);
  return (
    <div ref={menuRef} role="menu" aria-label="Results sorting options" className="shell-sort-menu"
      style={{ position: 'fixed', zIndex: 100000, left: pos.left, top: pos.top, bottom: pos.bottom, maxHeight: pos.maxHeight, overflowY: 'auto' }}>
      {SORT_MODES.map((m) => (
        <button key={m.value} type="button" role="menuitemradio" aria-checked={m.value === sortMode} onClick={() => onChoose(m.value)}>{m.label}</button>
      ))}
    </div>
  );
}

/**
 * The leaves panel over the page while the square panel is expanded: its
 * bottom on the search box's top, starting 8 px left of the box, as wide as
 * the column, kept inside the window. Escape is the search field's own key.
 */
function SearchPopup({ anchor, width, onClose, children }: { anchor: HTMLElement; width: number; onClose(): void; children: ReactNode }) {
  const popupRef = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: 0, bottom: 0 });
  const place = useCallback(() => {
    const r = anchor.getBoundingClientRect();
    setPos({ left: Math.max(0, Math.min(r.left - 8, window.innerWidth - width)), bottom: window.innerHeight - r.top });
  }, [anchor, width]);
  useAnchoredOverlay(anchor, popupRef, place, onClose, false);
  return (
    <div ref={popupRef} className="shell-search-popup"
      style={{ position: 'fixed', left: pos.left, bottom: pos.bottom, width, maxHeight: 'min(50vh, 420px)', overflow: 'hidden', zIndex: 50, background: 'var(--bg-elev, #111)' }}>
      {children}
    </div>
  );
}

function NewWorkspaceDialog({ onCancel, onCreate }: { onCancel(): void; onCreate(name: string): Promise<void> }) {
  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const inputRef = useRef<HTMLInputElement>(null);
  useEffect(() => inputRef.current?.focus(), []);
  const create = async () => {
    if (creating) return;
    const trimmed = name.trim();
    if (!trimmed) {
      setError('Name is required.');
      return;
    }
    setCreating(true);
    setError(null);
    try {
      await onCreate(trimmed);
    } catch (e) {
      console.error('Error creating zentha storage:', e);
      setError('Failed to create zentha storage. Check logs for details.');
      setCreating(false);
    }
  };
  const cancel = () => !creating && onCancel();
  return (
    <div className="shell-modal-backdrop" style={{ position: 'fixed', inset: 0, zIndex: 200000, background: 'rgba(0,0,0,0.7)', display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
      <div role="dialog" aria-modal="true" aria-labelledby="new-workspace-title" className="shell-dialog new-workspace-dialog">
        <div className="shell-dialog-caption">Workspaces</div>
        <h2 id="new-workspace-title">New workspace</h2>
        <p>A separate storage log will be created. All apps switch to it as their source of truth.</p>
        <label>
          Name
          <input ref={inputRef} value={name} placeholder="e.g. Demo, Prod, Sandbox" onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                void create();
              } else if (e.key === 'Escape') {
                e.preventDefault();
                cancel();
              }
            }} />
        </label>
        {error && <div role="alert" className="shell-dialog-error">{error}</div>}
        <div className="shell-dialog-buttons">
          <button type="button" onClick={cancel}>Cancel</button>
          <button type="button" disabled={creating || !name.trim()} onClick={() => void create()}>{creating ? 'Creating…' : 'Create workspace'}</button>
        </div>
      </div>
    </div>
  );
}

export const LEAVE_CREATE_TEXT = 'You have unsaved data in this form. If you leave create mode now, all progress will be lost.';
export const SWITCH_TYPE_TEXT = 'You have unsaved data in this form. If you switch instance type now, all progress will be lost.';

function DiscardDialog({ text, confirm, onCancel, onConfirm }: { text: string; confirm: string; onCancel(): void; onConfirm(): void }) {
  return (
    <div className="shell-modal-backdrop" style={{ position: 'fixed', inset: 0, zIndex: 200000, background: 'rgba(0,0,0,0.7)', display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
      <div role="dialog" aria-modal="true" aria-labelledby="discard-title" className="shell-dialog discard-dialog">
        <h2 id="discard-title">Discard unsaved changes?</h2>
        <p>{text}</p>
        <div className="shell-dialog-buttons">
          <button type="button" onClick={onCancel}>Cancel</button>
          <button type="button" onClick={onConfirm}>{confirm}</button>
        </div>
      </div>
    </div>
  );
}

export function Launcher({ apps, activeId, openApp }: { apps: number; activeId: string; openApp(id: string): void }) {
  const tiles = launcherTiles();
  const boxes = launcherGeometry(apps, tiles.length);
  const pending = usePendingApprovalCount();
  const height = boxes.reduce((m, b) => Math.max(m, b.top + b.height), 0);
  return (
    <div className="shell-launcher" data-tutorial="panel:apps" style={{ width: apps, height: apps, overflowY: 'auto', overflowX: 'hidden', flex: 'none' }}>
      <div style={{ position: 'relative', height }}>
        {tiles.map((t, i) => {
          const box = boxes[i];
          const Icon = t.icon;
          return (
            <button key={t.id} type="button" title={t.name} aria-label={t.name} data-tutorial={`apps:item:${t.id}`} data-app-tile={t.id}
              data-active={t.id === activeId ? 'true' : undefined} aria-disabled={t.comingSoon ? 'true' : undefined}
              onClick={() => !t.comingSoon && openApp(t.id)}
              style={{ position: 'absolute', left: box.left, top: box.top, width: box.width, height: box.height, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 4, opacity: t.comingSoon ? 0.5 : 1 }}>
              {Icon ? <Icon /> : <span aria-hidden="true" className="app-glyph">▦</span>}
              <span style={{ fontSize: 11 }}>{t.name}</span>
              {t.id === 'workflows' && pending > 0 && <span className="agents-badge" aria-label={`${pending} waiting for approval`}>{pending}</span>}
            </button>
          );
        })}
      </div>
    </div>
  );
}

export function WorkspaceShell(props: WorkspaceShellProps) {
  const { token, appReady, activeId, openApp } = props;
  const updater = useSharedUpdater();
  const rowRef = useRef<HTMLDivElement>(null);
  const layout = useShellLayout(rowRef);

  const [panel, setPanelState] = useState<PanelId>('results');
  const previousPanel = useRef<PanelId>('results');
  const [panelExpanded, setPanelExpanded] = useState(false);
  const [rightColumnHidden, setRightColumnHidden] = useState(false);
  const [searchText, setSearchText] = useState('');
  const [resultsFilter, setResultsFilter] = useState('');
  const [sortMode, setSortMode] = useState<SortMode>('default');
  const [sortAnchor, setSortAnchor] = useState<HTMLElement | null>(null);
  const [projection, setProjection] = useState<ProcessedInstance[]>([]);
  const [resultCount, setResultCount] = useState(0);
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [newResults, setNewResults] = useState(false);
  const [leaves, setLeaves] = useState<LeavesState>({ values: {}, loading: true, error: null });
  const [instanceTypes, setInstanceTypes] = useState<string[]>([]);
  const [descriptions, setDescriptions] = useState<Record<string, string>>({});
  const [createType, setCreateType] = useState('');
  const [presetDate, setPresetDate] = useState<string | null>(null);
  const [presetValues, setPresetValues] = useState<Record<string, unknown> | null>(null);
  const [presetLocation, setPresetLocation] = useState<LocationPreset | null>(null);
  const [stores, setStores] = useState<WorkspaceStore[]>([]);
  const [storeId, setStoreId] = useState(activeStoreId);
  const [storeGeneration, setStoreGeneration] = useState(0);
  const [rootKey, setRootKey] = useState<string | null>(() => getTraversalCookie()?.rootKey ?? null);
  const [health, setHealth] = useState(false);
  // The document is a store's: a switch closes it and ends its read, as it does the results' dialogs.
  const { begin: beginDocument, show: showDocument, close: closeDocument, shown: documentOverlay } =
    useChoiceDialog<{ url: string; name: string; choice: Choice }>();
  const [fullscreen, setFullscreen] = useState(false);
  const [appsCover, setAppsCover] = useState(false);
  const [showArchived, setShowArchived] = useState(false);
  const [newWorkspaceOpen, setNewWorkspaceOpen] = useState(false);
  const [leaveCreateOpen, setLeaveCreateOpen] = useState<PanelId | null>(null);
  const [switchTypePending, setSwitchTypePending] = useState<string | null>(null);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [searchPopup, setSearchPopup] = useState(false);
  const [searchBox, setSearchBox] = useState<HTMLSpanElement | null>(null);
  const closeSearchPopup = useCallback(() => setSearchPopup(false), []);

  const results = useRef<ResultsPanelHandle>(null);
  const createForm = useRef<CreatePanelHandle>(null);
  const filterRef = useRef<HTMLInputElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const panelRef = useRef(panel);
  panelRef.current = panel;
  const typesRef = useRef(instanceTypes);
  typesRef.current = instanceTypes;
  const signedIn = !!token;

  // The stored zoom again: the page may have been drawn before it was stored (another window, a sign-in).
  useEffect(() => {
    applyStoredZoom();
  }, []);

  const { onFullscreenChange } = props;
  useEffect(() => {
    onFullscreenChange?.(fullscreen);
  }, [fullscreen, onFullscreenChange]);

  // ---- panels ---------------------------------------------------------------------
  const firstPanel = useRef(true);
  useEffect(() => {
    if (firstPanel.current) {
      firstPanel.current = false;
      return;
    }
    dispatchWindowEvent('corvane:tutorial-action', { name: panel === 'create' ? 'global:enter-create-mode' : 'global:enter-results-mode' });
  }, [panel]);

  const applyPanel = useCallback((next: PanelId) => {
    if (panelRef.current !== 'ai') previousPanel.current = panelRef.current;
    if (next === 'results') setNewResults(false);
    panelRef.current = next;
    setPanelState(next);
  }, []);

  /** Shows a panel, asking first when that leaves a Create form with unsaved data. */
  const showPanel = useCallback((next: PanelId): boolean => {
    if (panelRef.current === 'create' && next !== 'create' && createForm.current?.hasUnsavedChanges()) {
      setLeaveCreateOpen(next);
      return false;
    }
    applyPanel(next);
    return true;
  }, [applyPanel]);

  // A focus asked for while the form still loads is given when it arrives.
  const focusOwed = useRef(false);
  const focusCreateFirstField = useCallback(() => {
    focusOwed.current = true;
    let tries = 0;
    const attempt = () => {
      if (!focusOwed.current) return;
      if (createForm.current?.focusFirstField()) {
        focusOwed.current = false;
        return;
      }
      if (++tries < 45) requestAnimationFrame(attempt);
    };
    requestAnimationFrame(attempt);
  }, []);
  const onFormReady = useCallback(() => {
    if (!focusOwed.current || panelRef.current !== 'create') return;
    requestAnimationFrame(() => {
      if (createForm.current?.focusFirstField()) focusOwed.current = false;
    });
  }, []);

  const createWith = useCallback((type: string, preset: { date?: string; values?: Record<string, unknown> | null; location?: LocationPreset | null } = {}) => {
    setPresetDate(preset.date ?? null);
    setPresetValues(preset.values ?? null);
    setPresetLocation(preset.location ?? null);
    setCreateType(type);
    if (showPanel('create')) createForm.current?.loadForm(type);
  }, [showPanel]);

  // ---- results ----------------------------------------------------------------------
  const onResultsChange = useCallback((list: ProcessedInstance[]) => {
    setResultCount(list.length);
    setProjection(list);
    if (list.length > 0 && !filterRef.current?.value) setExpanded(new Set(list.map(resultKey)));
    if (panelRef.current !== 'results') setNewResults(true);
  }, []);

  // ---- data loading ------------------------------------------------------------------
  const loadLeaves = useCallback(async (quiet = false) => {
    if (!quiet) setLeaves((l) => ({ ...l, loading: true }));
    try {
      const v = await api.getLeavesValues();
      setLeaves({ values: (typeof v === 'object' && v !== null && !Array.isArray(v) ? v : {}) as Record<string, unknown>, loading: false, error: null });
    } catch (e) {
      // a switch or a sign-out ended the read: the next store's or user's load says what there is
      if (quiet || isScopeEnded(e)) return;
      setLeaves((l) => ({ ...l, loading: false, error: errorMessage(e, 'Failed to fetch leaves and values') }));
    }
  }, []);

  useEffect(() => {
    if (!signedIn) {
      clearClearanceCache();
      return;
    }
    let alive = true;
    void (async () => {
      try {
        const answer = await api.getZenthaStores();
        const list = parseStores(answer);
        if (!list) throw new Error('unexpected store list');
        if (!alive) return;
        setStores(list);
        const chosen = pickStore(list, getSelectedStore());
        // a pick other than the selection is a switch: what was read for the old selection ends with it
        if (chosen !== activeStoreId()) switchStore(chosen);
        setSelectedStore(chosen);
        setStoreId(chosen);
        void refreshMyClearance().catch(() => undefined);
      } catch (e) {
        if (!isScopeEnded(e)) console.error('Error loading zentha stores:', e);
      }
    })();
    void loadLeaves();
    return () => {
      alive = false;
    };
  }, [signedIn, loadLeaves]);

  useEffect(() => subscribeGraphState((state) => {
    if (state.leavesValues && typeof state.leavesValues === 'object') {
      setLeaves({ values: state.leavesValues as Record<string, unknown>, loading: false, error: null });
    }
  }), []);

  useEffect(() => {
    let alive = true;
    const ask = () => void checkBackendHealth().then((ok) => alive && setHealth(ok), () => alive && setHealth(false));
    ask();
    const t = setInterval(ask, 10_000);
    return () => {
      alive = false;
      clearInterval(t);
    };
  }, []);

  useEffect(() => {
    if (!signedIn || !appReady || !health) return;
    let alive = true;
    void (async () => {
      try {
        const [typesAnswer, meta] = await Promise.all([api.getInstanceTypes(), api.getInstanceTypeMetadata().catch(() => ({}))]);
        const raw = Array.isArray(typesAnswer) ? typesAnswer : (typesAnswer as { instance_types?: unknown })?.instance_types;
        const types = (Array.isArray(raw) ? raw : []).filter((t): t is string => typeof t === 'string' && !['API', 'USER'].includes(t.toUpperCase()));
        const desc: Record<string, string> = {};
        if (meta && typeof meta === 'object') {
          for (const [t, m] of Object.entries(meta as Record<string, unknown>)) {
            const d = (m as { description?: unknown } | null)?.description;
            if (typeof d === 'string') desc[t] = d;
          }
        }
        if (!alive) return;
        setInstanceTypes(types);
        setDescriptions(desc);
        setCreateType((c) => c || types[0] || '');
      } catch (e) {
        if (!isScopeEnded(e)) console.error('Error loading instance types:', e);
      }
    })();
    return () => {
      alive = false;
    };
  }, [signedIn, appReady, health, storeGeneration]);

  // ---- refresh debounce ------------------------------------------------------------------
  const signedInRef = useRef(signedIn);
  signedInRef.current = signedIn;
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onRefresh = (e: Event) => {
      const kind = (e as CustomEvent<{ kind?: unknown } | null>).detail?.kind;
      if (!signedInRef.current || (typeof kind === 'string' && QUIET_REFRESH_KINDS.has(kind))) return;
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        try {
          api.clearZenthaCaches();
        } catch {
          // the reload below asks again anyway
        }
        void loadLeaves(true);
      }, REFRESH_DEBOUNCE_MS);
    };
    window.addEventListener('corvane:refresh', onRefresh);
    // A write the page did not make itself (an approved agent write, another
    // window) shows only as the store's "graph:wal-updated": every panel then
    // reloads as after any refresh.
    let remove: (() => void) | null = null;
    let gone = false;
    listenAppEvent<{ storeId?: unknown } | null>('graph:wal-updated', ({ payload }) => {
      const store = payload && typeof payload.storeId === 'string' ? payload.storeId : 'default';
      if (signedInRef.current && store === activeStoreId()) dispatchWindowEvent('corvane:refresh', { kind: 'store_changed', zentha_store: store });
    }).then((r) => (gone ? r() : (remove = r))).catch(() => undefined);
    return () => {
      gone = true;
      remove?.();
      window.removeEventListener('corvane:refresh', onRefresh);
      if (timer) clearTimeout(timer);
    };
  }, [loadLeaves]);

  // ---- root instance ------------------------------------------------------------------------
  useEffect(() => {
    const onUpdated = (e: Event) => {
      const k = (e as CustomEvent<{ rootKey?: unknown } | null>).detail?.rootKey;
      if (typeof k === 'string' && k) setRootKey(k);
    };
    window.addEventListener('corvane:traversal-cache-updated', onUpdated);
    return () => window.removeEventListener('corvane:traversal-cache-updated', onUpdated);
  }, []);

  const rootKeyRef = useRef(rootKey);
  rootKeyRef.current = rootKey;
  useEffect(() => {
    const inst = instanceOfRootKey(rootKey);
    if (!inst || !rootKey) return;
    // the root follows a choice already made: its record is that choice's answer
    const choice = followInstanceRoot(inst.instanceType, inst.instanceId);
    let alive = true;
    void (async () => {
      try {
        const answer = await choice.run(() => api.getInstanceLatest(inst.instanceType, inst.instanceId)) as { ok?: boolean; record?: unknown } | null;
        if (!alive) return;
        if (answer?.ok && answer.record && typeof answer.record === 'object') {
          results.current?.setInstancesFromExternal([answer.record as ProcessedInstance], choice);
          return;
        }
        const ids = await choice.run(() => api.getInstanceIds()) as Record<string, { leaf_type?: string } | undefined>;
        const leafType = ids?.[inst.instanceType]?.leaf_type;
        if (alive && leafType) await results.current?.queryInstances(leafType, inst.instanceId, { force: true, choice });
      } catch (e) {
        if (!isScopeEnded(e)) console.debug('[shell] root instance load failed:', e);
      }
    })();
    return () => {
      alive = false;
    };
  }, [rootKey]);

  // ---- workspaces ----------------------------------------------------------------------------
  const switchStore = useCallback((id: string) => {
    try {
      setSelectedStore(id);
      setStoreId(id);
      // the request caches, the traversal cookie and every other cache keyed without the store
      endStoreData();
      // the old store's root names no record of this one, even where a copied store holds the same key
      setRootKey(null);
      setProjection([]);
      setResultCount(0);
      setExpanded(new Set());
      setLeaves({ values: {}, loading: true, error: null });
      results.current?.clear();
      createForm.current?.storeSwitched();
      if (signedInRef.current) void loadLeaves();
      setStoreGeneration((g) => g + 1);
      dispatchWindowEvent('corvane:refresh', {});
    } catch (e) {
      console.error('Error applying zentha store selection:', e);
    }
  }, [loadLeaves]);

  const createWorkspace = useCallback(async (name: string) => {
    const answer = await api.createZenthaStore(name);
    const list = parseStores(answer);
    if (!list) throw new Error('unexpected store list');
    setStores(list);
    const target = list.find((s) => s.label === name) ?? list.find((s) => s.id === name) ?? list[list.length - 1];
    setNewWorkspaceOpen(false);
    if (target && target.id !== storeId) switchStore(target.id);
  }, [storeId, switchStore]);

  // ---- handlers for apps ------------------------------------------------------------------------
  const onValueSelect = useCallback((leafType: string, value: string) => void results.current?.queryInstances(leafType, value), []);
  const onValueHover = useCallback((leafType: string, value: string) => results.current?.prefetchQuery(leafType, value), []);
  const onNodeClick = useCallback((item: unknown) => {
    if (!item || typeof item !== 'object') return;
    const it = item as Record<string, unknown>;
    if (it.type === 'value') {
      let leafType = typeof it.leafType === 'string' ? it.leafType : '';
      let value = typeof it.leafValue === 'string' ? it.leafValue : typeof it.label === 'string' ? it.label : '';
      if (!leafType && activeId !== 'd3graph' && typeof it.label === 'string' && typeof it.id === 'string') {
        const parsed = leafOfValueId(it.id);
        if (parsed) ({ leafType, value } = parsed);
      }
      if (leafType && value) {
        const choice = resultsChoice.begin();
        void choice.run(() => selectLeafRootLevelOne(leafType, value)).catch(() => undefined);
        void results.current?.queryInstances(leafType, value, { choice });
      }
    } else if (it.type === 'instance' && it.instanceType && it.instanceId !== undefined && it.instanceId !== null && it.instanceId !== '') {
      const key = `${String(it.instanceType)}:${String(it.instanceId)}`;
      // a new root is a new choice; the root already shown keeps its own
      if (key !== rootKeyRef.current) chooseInstanceRoot(String(it.instanceType), String(it.instanceId), { traverse: false });
      setRootKey(key);
    }
  }, [activeId]);
  const onCreateForDate = useCallback((date: Date) => createWith(eventType(typesRef.current), { date: datePreset(date) }), [createWith]);
  const onCreateInstance = useCallback((type: string) => createWith(type), [createWith]);
  const onOpenDocument = useCallback((storedName: string, store?: string) => {
    const name = String(storedName).split('/').pop() || String(storedName);
    const choice = beginDocument();
    showDocument(choice, { url: artifactUrl(storedName, store ?? activeStoreId()), name, choice });
  }, [beginDocument, showDocument]);

  const applyTypeClick = useCallback(async (type: string) => {
    const choice = resultsChoice.begin();
    void choice.run(() => selectInstanceTypeRootLevelOne(type)).catch(() => undefined);
    setCreateType(type);
    try {
      const answer = await choice.run(() => api.queryByInstanceType(type)) as { instances?: ProcessedInstance[] } | null;
      const list = (answer?.instances ?? []).filter((i) => i.instanceType === type);
      results.current?.setInstancesFromExternal(list, choice);
    } catch (e) {
      if (!isScopeEnded(e)) console.debug('[shell] type projection failed:', e);
    }
    if (activeId === 'd3graph') dispatchWindowEvent('corvane:tutorial-action', { name: 'd3graph:projection-selected', appId: 'd3graph', instanceType: type });
  }, [activeId]);

  const onInstanceTypeClick = useCallback((raw: string) => {
    const type = raw.trim();
    if (!type) return false;
    if (panelRef.current === 'create' && type !== createType && createForm.current?.hasUnsavedChanges()) {
      setSwitchTypePending(type);
      return false;
    }
    void applyTypeClick(type);
    return true;
  }, [createType, applyTypeClick]);

  // ---- window events --------------------------------------------------------------------------
  useEffect(() => {
    const handlers: [string, (e: Event) => void][] = [
      ['corvane:apps-screen-toggle', (e) => {
        const m = (e as CustomEvent<{ mode?: unknown } | null>).detail?.mode;
        setAppsCover((c) => (m === 'on' ? true : m === 'off' ? false : !c));
      }],
      ['corvane:apps-viewport-toggle', (e) => {
        const m = (e as CustomEvent<{ mode?: unknown } | null>).detail?.mode;
        setRightColumnHidden((c) => (m === 'on' ? true : m === 'off' ? false : !c));
      }],
      ['corvane:open-document', (e) => {
        const detail = (e as CustomEvent<{ storedName?: unknown; store?: unknown } | null>).detail;
        const n = detail?.storedName;
        // a file of a run names the run's store; an app's file is of the store shown
        if (typeof n === 'string' && n) onOpenDocument(n, typeof detail?.store === 'string' && detail.store ? detail.store : undefined);
      }],
      ['corvane:create-instance-with-prefill', (e) => {
        const req = parsePrefill((e as CustomEvent).detail);
        if (!req) return;
        createWith(req.instanceType, { values: req.initialValues, location: req.location });
        focusCreateFirstField();
      }],
      ['d3graph:instances', (e) => {
        // a projection of another store's records is dropped by the results: the filters stay as they are
        if (ofOtherStore(e)) return;
        setSearchText('');
        setResultsFilter('');
        setSortMode('default');
      }],
      ['d3graph:enter-fullscreen', () => {
        if (findApp(activeId)?.supportsFullscreen) setFullscreen(true);
      }],
    ];
    for (const [n, f] of handlers) window.addEventListener(n, f);
    return () => {
      for (const [n, f] of handlers) window.removeEventListener(n, f);
    };
  }, [activeId, createWith, focusCreateFirstField, onOpenDocument]);

  // Opening an app closes the document.
  useEffect(() => closeDocument(), [activeId, closeDocument]);

  // ---- keyboard target -------------------------------------------------------------------------
  const fullscreenRef = useRef(fullscreen);
  fullscreenRef.current = fullscreen;
  useEffect(() => {
    setShellKeyTarget({
      focusResultsFilter: () => {
        filterRef.current?.focus();
        filterRef.current?.select();
      },
      focusMainSearch: () => {
        searchRef.current?.focus();
        searchRef.current?.select();
        dispatchWindowEvent('corvane:tutorial-action', { name: 'global:focus-main-search' });
      },
      toggleCreate: () => showPanel(panelRef.current === 'create' ? 'results' : 'create'),
      toggleAi: () => showPanel(panelRef.current === 'ai' ? previousPanel.current : 'ai'),
      aiFromSlash: () => {
        if (showPanel('ai')) requestAnimationFrame(() => dispatchWindowEvent('corvane:mini-ai-focus', {}));
      },
      setRightColumnHidden,
      setPanelExpanded,
      leaveFullscreen: () => {
        if (!fullscreenRef.current) return false;
        setFullscreen(false);
        return true;
      },
    });
    return () => setShellKeyTarget(null);
  }, [showPanel]);

  // Create shows with a chosen type: its form follows.
  useEffect(() => {
    if (panel === 'create' && createType) createForm.current?.loadForm(createType);
  }, [panel, createType]);

  // ---- command menu actions -----------------------------------------------------------------------
  useEffect(() => shellCommands.set({
    createInstance: (type: string) => {
      createWith(type);
      focusCreateFirstField();
    },
    instanceTypes,
  }), [createWith, focusCreateFirstField, instanceTypes]);

  // ---- render ----------------------------------------------------------------------------------------
  const activeProps = useMemo<Omit<AppProps, 'isActive'>>(() => ({
    instances: projection,
    expandedInstances: expanded,
    onExpandedInstancesChange: setExpanded,
    leavesValues: toMap(leaves.values),
    onNodeClick,
    onValueHover,
    onValueSelect,
    onCreateForDate,
    onCreateInstance,
    onOpenDocument,
  }), [projection, expanded, leaves.values, onNodeClick, onValueHover, onValueSelect, onCreateForDate, onCreateInstance, onOpenDocument]);

  const visibleStores = stores.filter((s) => !HIDDEN_STORE_IDS.has(s.id));
  const column = layout.results;
  const sortLabel = SORT_MODES.find((m) => m.value === sortMode)?.label ?? '';

  const leavesPanel = (
    <LeavesPanel
      key={`leaves:${storeGeneration}`}
      leavesValues={leaves.values}
      loading={leaves.loading}
      error={leaves.error}
      onValueClick={(b, v) => {
        setSearchPopup(false);
        // the panel made the choice; its query follows it
        const choice = resultsChoice.standingOrBegin();
        void choice.run(() => selectLeafRootLevelOne(b, v)).catch(() => undefined);
        void results.current?.queryInstances(b, v, { choice });
      }}
      onValueHover={onValueHover}
      onInstanceTypeClick={(t) => {
        setSearchPopup(false);
        return onInstanceTypeClick(t);
      }}
      searchTerm={searchText}
      showArchived={showArchived}
    />
  );

  const canvasContent = (
    <AppHost mounted={props.mounted} activeId={activeId} storeGeneration={storeGeneration} activeProps={activeProps} lastSeen={props.lastSeen} />
  );

  return (
    <div data-boot-screen="shell" className="workspace-shell" data-store-id={storeId} data-store-generation={storeGeneration}
      data-right-hidden={rightColumnHidden ? 'true' : undefined} data-fullscreen={fullscreen ? 'true' : undefined}
      style={{ position: 'fixed', inset: 0, display: 'flex', flexDirection: 'column' }}>
      <div className="shell-top-bar" style={{ height: TOP_BAR, flex: 'none', display: 'flex', alignItems: 'center', gap: 8, padding: '0 8px' }}>
        <div className="shell-top-status">
          <span className="shell-status-dot" title={health ? 'System Connected' : 'System Offline'} data-health={health ? 'ok' : 'offline'}
            style={{ width: 8, height: 8, borderRadius: 4, background: health ? 'var(--success-mark)' : 'var(--warning-mark)' }} />
          <span className="shell-brand">CORVANE</span>
          <VersionChip onCheck={() => void updater?.checkNow?.()} />
          <span className="shell-alpha">ALPHA</span>
        </div>
        <div style={{ flex: '1 1 0', minWidth: 0 }} />
        {/* over the right column when there is room; on a narrow window the stretch before it gives way first,
            then the filter and the clock, so no control is pushed past the edge */}
        <div className="shell-results-tools" style={{ flex: rightColumnHidden ? '0 1 auto' : `0 1 ${column}px`, display: 'flex', alignItems: 'center', gap: 6 }}>
          <button type="button" aria-label="Change results sorting" title={`Results sorting: ${sortLabel}`}
            onClick={(e) => {
              const wrap = e.currentTarget.parentElement?.querySelector<HTMLElement>('.shell-results-filter') ?? e.currentTarget;
              setSortAnchor((a) => (a ? null : wrap));
            }}>
            <ArrowUpDown size={14} />
          </button>
          <span className="shell-results-filter" style={{ display: 'inline-flex', flex: '0 1 auto', minWidth: 48, maxWidth: filterMaxWidth(column) }}>
            <input ref={filterRef} placeholder="Filter results" aria-label="Filter results" value={resultsFilter} onChange={(e) => setResultsFilter(e.target.value)} style={{ minWidth: 0 }} />
            {resultsFilter && <button type="button" aria-label="Clear results filter text" title="Clear" onClick={() => setResultsFilter('')}><X size={12} /></button>}
          </span>
          <Clock />
          <button type="button" aria-label="Open tutorial" title="Open tutorial" onClick={() => dispatchWindowEvent('corvane:tutorial-open', { id: 'shell:select' })}><HelpCircle size={14} /></button>
          <button type="button" aria-label="Show keyboard shortcuts" title="Show keyboard shortcuts" onClick={() => setShortcutsOpen(true)}><Keyboard size={14} /></button>
          <span className="shell-staff-id">{props.staffId || 'Unknown'}</span>
          <button type="button" aria-label="Sign out" title="Sign out" onClick={props.onSignOut}><LogOut size={14} /></button>
        </div>
      </div>
      <div ref={rowRef} className="shell-main-row" style={{ flex: 1, minHeight: 0, display: 'flex' }}>
        <div className="shell-canvas" data-tutorial="shell:layout" style={{ position: 'relative', flex: 1, minWidth: 0 }}>
          {/* One place for the apps in both modes: full screen only restyles it, so no app remounts; outside
              full screen the apps end above the workspaces bar, so none of their content lies under its tabs. */}
          <div className="shell-app-area" data-app-mode={fullscreen ? 'fullscreen' : undefined}
            style={fullscreen ? { position: 'fixed', inset: 0, zIndex: 90000, background: 'var(--bg, #000)' } : { position: 'absolute', top: 0, left: 0, right: 0, bottom: BOTTOM_BAR }}>
            {canvasContent}
            {fullscreen && <button type="button" onClick={() => setFullscreen(false)} style={{ position: 'absolute', top: 8, right: 8 }}>Exit Fullscreen (ESC)</button>}
          </div>
          <div data-tutorial="graph:app-viewport" aria-hidden="true" style={{ position: 'absolute', top: 0, left: 0, bottom: 0, right: RAIL_FREE, pointerEvents: 'none' }} />
          {documentOverlay && (
            <div className="shell-document-overlay" style={{ position: 'absolute', top: 0, left: 0, bottom: 0, right: RAIL_FREE, zIndex: 20, display: 'flex', flexDirection: 'column', background: 'var(--bg, #000)' }}>
              <FilePreview name={documentOverlay.name} url={documentOverlay.url} kind="artifacts" onClose={closeDocument} scope={documentOverlay.choice} />
            </div>
          )}
          {appsCover && <div className="apps-screen-cover" style={{ position: 'absolute', top: 0, left: 0, bottom: 0, right: RAIL_FREE, zIndex: 19, background: 'var(--bg-elev, #0a0a0a)' }} />}
          <div className="shell-bottom-bar" style={{ position: 'absolute', left: 0, right: RAIL_FREE, bottom: 0, height: BOTTOM_BAR, zIndex: 21, display: 'flex', alignItems: 'center', gap: 4 }}>
            <button type="button" aria-label="New workspace" title="New workspace" onClick={() => setNewWorkspaceOpen(true)}><Plus size={12} /></button>
            <div role="tablist" aria-label="Workspaces" style={{ display: 'flex', gap: 2 }}>
              {visibleStores.map((s) => (
                <button key={s.id} type="button" role="tab" aria-selected={s.id === storeId} data-store={s.id}
                  onClick={() => s.id !== storeId && switchStore(s.id)}>{storeLabel(s)}</button>
              ))}
            </div>
          </div>
        </div>
        {!rightColumnHidden && (
          <div className="shell-right-column" style={{ width: column, flex: 'none', display: 'flex', flexDirection: 'column', minHeight: 0 }}>
            <div className="shell-square-panel" style={{ width: column, height: panelExpanded ? undefined : column, flex: panelExpanded ? 1 : 'none', minHeight: 0, position: 'relative', overflow: 'hidden' }}>
              <div data-tutorial="panel:results-area" style={{ display: panel === 'results' ? 'block' : 'none', height: '100%' }}>
                <ResultsPanel ref={results} store={storeId} onInstancesChange={onResultsChange} expandedInstances={expanded}
                  onInstanceExpandChange={(k) => setExpanded((s) => {
                    const n = new Set(s);
                    if (n.has(k)) n.delete(k);
                    else n.add(k);
                    return n;
                  })}
                  onExpandedInstancesChange={setExpanded} onOpenDocument={onOpenDocument} fromD3Graph searchTerm={resultsFilter}
                  sortMode={sortMode} onShowArchivedChange={setShowArchived} />
              </div>
              <div data-tutorial="panel:create-area" style={{ display: panel === 'create' ? 'block' : 'none', height: '100%', overflowY: 'auto' }}>
                <CreatePanel ref={createForm} onInstancesChange={onResultsChange} initialDate={presetDate} initialValues={presetValues}
                  locationPrefill={presetLocation} instanceTypes={instanceTypes} instanceTypeDescriptions={descriptions}
                  selectedInstanceType={createType} onInstanceTypeChange={(t) => onInstanceTypeClick(t)} onFormReady={onFormReady} />
              </div>
              <div style={{ display: panel === 'ai' ? 'block' : 'none', height: '100%' }}>
                <AiPanel />
              </div>
            </div>
            <div className="shell-utility-bar" data-tutorial="panel:search" style={{ height: UTILITY_BAR, flex: 'none', display: 'flex', alignItems: 'center', gap: 4, position: 'relative' }}>
              <div data-tutorial="panel:utility-bar" aria-hidden="true" style={{ position: 'absolute', inset: 0, pointerEvents: 'none' }} />
              <span data-tutorial="panel:mode-switch" style={{ display: 'inline-flex', gap: 4 }}>
              <button type="button" title="Show results" data-tutorial="panel:results:show" aria-pressed={panel === 'results'} onClick={() => showPanel('results')}>
                Results {newResults && panel !== 'results' ? <span className="new-results-dot" style={{ color: 'var(--warning-mark)' }}>●</span> : <span className="result-count">{resultCount}</span>}
              </button>
              <button type="button" title="Enter create mode" data-tutorial="panel:create:show" aria-pressed={panel === 'create'} onClick={() => showPanel('create')}>Create</button>
              </span>
              <span ref={setSearchBox} data-tutorial="panel:utility-search-box" style={{ flex: 1, display: 'inline-flex', alignItems: 'center', minWidth: 0 }}>
                <Search size={12} />
                <input ref={searchRef} data-tutorial="panel:utility-search-input" placeholder="Search instances & leaves..." aria-label="Search instances & leaves..." value={searchText}
                  style={{ flex: 1, minWidth: 0 }}
                  onChange={(e) => {
                    setSearchText(e.target.value);
                    if (panelExpanded) setSearchPopup(true);
                  }}
                  onFocus={() => panelExpanded && setSearchPopup(true)}
                  onKeyDown={(e) => {
                    if (e.key === 'Escape') setSearchPopup(false);
                    if (e.key === 'ArrowDown') {
                      e.preventDefault();
                      if (panelExpanded) setSearchPopup(true);
                      dispatchWindowEvent('corvane:leaves-focus-first', {});
                    }
                  }} />
                {searchText && <button type="button" aria-label="Clear search" data-tutorial="panel:utility-search-clear" onClick={() => setSearchText('')}><X size={12} /></button>}
              </span>
              <button type="button" title="AI assistant" aria-pressed={panel === 'ai'} onClick={() => showPanel('ai')}><Bot size={14} /> AI</button>
              <button type="button" aria-label={panelExpanded ? 'Collapse panel' : 'Expand panel'} title={panelExpanded ? 'Collapse panel' : 'Expand panel'}
                onClick={() => setPanelExpanded((x) => !x)}>{panelExpanded ? <ChevronDown size={14} /> : <ChevronUp size={14} />}</button>
              {panelExpanded && searchPopup && searchBox && (
                <SearchPopup anchor={searchBox} width={column} onClose={closeSearchPopup}>{leavesPanel}</SearchPopup>
              )}
            </div>
            {!panelExpanded && (
              <div className="shell-leaves-row" style={{ height: layout.apps, flex: 'none', display: 'flex', minHeight: 0 }}>
                <div className="shell-leaves" data-tutorial="panel:leaves" style={{ flex: 1, minWidth: 0, overflow: 'hidden' }}>{leavesPanel}</div>
                <Launcher apps={layout.apps} activeId={activeId} openApp={openApp} />
              </div>
            )}
          </div>
        )}
      </div>
      {sortAnchor && <SortMenu anchor={sortAnchor} sortMode={sortMode} onClose={() => setSortAnchor(null)} onChoose={(m) => {
        setSortMode(m);
        setSortAnchor(null);
      }} />}
      {newWorkspaceOpen && <NewWorkspaceDialog onCancel={() => setNewWorkspaceOpen(false)} onCreate={createWorkspace} />}
      {leaveCreateOpen && (
        <DiscardDialog text={LEAVE_CREATE_TEXT} confirm="Lose all progress" onCancel={() => setLeaveCreateOpen(null)}
          onConfirm={() => {
            createForm.current?.clear();
            setLeaveCreateOpen(null);
            applyPanel('results');
          }} />
      )}
      {switchTypePending && (
        <DiscardDialog text={SWITCH_TYPE_TEXT} confirm="Discard & Switch" onCancel={() => setSwitchTypePending(null)}
          onConfirm={() => {
            const t = switchTypePending;
            createForm.current?.clear();
            setSwitchTypePending(null);
            void applyTypeClick(t);
          }} />
      )}
      <ShortcutsDialog open={shortcutsOpen} onClose={() => setShortcutsOpen(false)} />
      {props.children}
    </div>
  );
}
