// The Lab: notebooks of code and visual cells run in the user's kernel, kept as
// sessions in local storage, with outputs that can be projected into the
// results panel and the traversal controls beside them.
//
// The Lab shows the notebooks of the store it was mounted in (the shell
// mounts it anew at every switch): their outputs are that store's records, so
// they are kept, shown and projected in that store only.
import { Component, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ErrorInfo, type ReactNode } from 'react';
import { api } from '../api/endpoints';
import { errorText } from '../api/errorText';
import { getStaffId, runInStoreWork, type StoreWork } from '../api/requestLayer';
import { useStoreWork } from '../api/storeWorkContext';
import type { AppProps } from '../boot/appRegistry';
import { isScopeEnded } from '../state/sessionScope';
import { isEditableTarget, isModalOpen, RAIL_CLEAR, TraversalControls } from '../traversal';
import { useRootKey } from '../apps/shared/workspace';
import { CellFrame } from './CellFrame';
import { CellOutputView } from './CellOutputView';
import { datumInstance, projectInstances, rowInstances, tableInstances } from './chartSelection';
import { CodeCellEditor } from './CodeCellEditor';
import { EXECUTED_EVENT, type CellType, type NotebookCell } from './notebookCells';
import {
  freshCells, newSession, notebookStorage, sessionTitle, UNTITLED, type NotebookSession, type NotebookStorage,
} from './notebookSessions';
import { ScanQueryBuilder } from './ScanQueryBuilder';
import { useNotebookCells, type Landing } from './useNotebookCells';
import './lab.css';

export interface LabNotebookProps {
  instances?: unknown[];
  onValueSelect?: (instanceType: string, instanceId: string) => void;
  isActive?: boolean;
}

const ARM_MS = 3000;
const RESET_FAILED = 'Failed to reset kernel';

interface Start {
  sessions: NotebookSession[];
  activeId: string | null;
  cells: NotebookCell[];
  created: boolean;
}

/** What the Lab shows at mount: the stored active notebook, else a new untitled one. */
function startState(storage: NotebookStorage): Start {
  const sessions = storage.loadSessions();
  const activeId = storage.loadActiveId();
  if (activeId) {
    const cells = storage.loadCells(activeId);
    if (cells.length) return { sessions, activeId, cells, created: false };
  }
  const s = newSession();
  return { sessions: [s, ...sessions], activeId: s.id, cells: freshCells(), created: true };
}

type ClaimWindow = Window & { __corvaneHotkeyClaim?: (e: KeyboardEvent) => boolean };

interface InnerProps extends LabNotebookProps {
  storage: NotebookStorage;
  work: StoreWork;
}

function LabNotebookInner({ storage, work, instances = [], onValueSelect, isActive = true }: InnerProps) {
  const { saveSessions, saveActiveId, saveCells, loadCells, removeCells } = storage;
  const [start] = useState(() => startState(storage));
  const loaded = useRef<NotebookCell[] | null>(start.created ? null : start.cells);
  const nb = useNotebookCells(() => start.cells, { work });
  const { cells, setCells, updateCell, executeCell, addCell, kernelBusy } = nb;
  const [sessions, setSessions] = useState(start.sessions);
  const [activeId, setActiveId] = useState<string | null>(start.activeId);
  const [banner, setBanner] = useState<string | null>(null);
  const [kernelAlive, setKernelAlive] = useState<boolean | null>(null);
  const [sidebarOpen, setSidebarOpen] = useState(true);
  const [search, setSearch] = useState('');
  const [armed, setArmed] = useState<string | null>(null);
  const [rootKey] = useRootKey();
  const cellArea = useRef<HTMLDivElement>(null);
  const state = useRef({ cells, sessions, activeId, sidebarOpen });
  state.current = { cells, sessions, activeId, sidebarOpen };

  // A new notebook made at mount is stored at once, with its id and cells.
  useEffect(() => {
    if (!start.created) return;
    saveSessions(start.sessions);
    saveActiveId(start.activeId);
    if (start.activeId) saveCells(start.activeId, start.cells);
  }, [start, saveSessions, saveActiveId, saveCells]);

  // Every change of the cells is stored; cells just read from storage are not written back.
  useEffect(() => {
    if (cells === loaded.current || !activeId) return;
    loaded.current = null;
    saveCells(activeId, cells);
  }, [cells, activeId, saveCells]);

  const title = sessionTitle(cells);
  useEffect(() => {
    if (!activeId) return;
    const current = state.current.sessions.find((s) => s.id === activeId);
    if (!current || current.title === title) return;
    const next = state.current.sessions.map((s) => (s.id === activeId ? { ...s, title, updatedAt: new Date().toISOString() } : s));
    setSessions(next);
    saveSessions(next);
  }, [title, activeId, saveSessions]);

  // A run's answer for the notebook shown lands here, even one begun before the Lab was mounted again.
  useLayoutEffect(() => (activeId ? storage.show(activeId, updateCell) : undefined), [storage, activeId, updateCell]);
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // ---- kernel status ------------------------------------------------------------------------------
  const checkHealth = useCallback(async () => {
    try {
      const h = (await runInStoreWork(work, () => api.notebookHealth())) as { kernel_alive?: unknown } | null;
      setKernelAlive(h?.kernel_alive === true);
    } catch (err) {
      if (!isScopeEnded(err)) setKernelAlive(false);
    }
  }, [work]);
  useEffect(() => {
    void checkHealth();
    const onExecuted = () => void checkHealth();
    window.addEventListener(EXECUTED_EVENT, onExecuted);
    return () => window.removeEventListener(EXECUTED_EVENT, onExecuted);
  }, [checkHealth]);

  // ---- sessions -------------------------------------------------------------------------------------
  const ensureSession = useCallback((): string => {
    const { activeId: id, cells: current, sessions: list } = state.current;
    if (id) return id;
    const s = newSession(sessionTitle(current));
    const next = [s, ...list];
    setSessions(next);
    setActiveId(s.id);
    state.current = { ...state.current, sessions: next, activeId: s.id };
    saveSessions(next);
    saveActiveId(s.id);
    saveCells(s.id, current);
    return s.id;
  }, [saveSessions, saveActiveId, saveCells]);

  const saveCurrent = () => {
    const { activeId: id, cells: current } = state.current;
    if (id) saveCells(id, current);
  };

  const showCells = (next: NotebookCell[], fromStorage: boolean) => {
    loaded.current = fromStorage ? next : null;
    setCells(next);
  };

  const newNotebook = () => {
    saveCurrent();
    const s = newSession();
    const next = [s, ...state.current.sessions];
    const fresh = freshCells();
    setSessions(next);
    setActiveId(s.id);
    saveSessions(next);
    saveActiveId(s.id);
    saveCells(s.id, fresh);
    showCells(fresh, true);
  };

  const selectSession = (id: string) => {
    saveCurrent();
    const stored = loadCells(id);
    setActiveId(id);
    saveActiveId(id);
    showCells(stored.length ? stored : freshCells(), stored.length > 0);
    setBanner(null);
  };

  const armTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (armTimer.current) clearTimeout(armTimer.current);
  }, []);

  const deleteSession = (id: string) => {
    if (armed !== id) {
      setArmed(id);
      if (armTimer.current) clearTimeout(armTimer.current);
      armTimer.current = setTimeout(() => setArmed(null), ARM_MS);
      return;
    }
    setArmed(null);
    const next = state.current.sessions.filter((s) => s.id !== id);
    setSessions(next);
    saveSessions(next);
    removeCells(id);
    if (state.current.activeId !== id) return;
    if (next.length) {
      const stored = loadCells(next[0].id);
      setActiveId(next[0].id);
      saveActiveId(next[0].id);
      showCells(stored.length ? stored : freshCells(), stored.length > 0);
    } else {
      setActiveId(null);
      saveActiveId(null);
      showCells(freshCells(), true);
    }
  };

  // ---- running ---------------------------------------------------------------------------------------
  /**
   * Where the answers of a run begun now go: the notebook the cell is in,
   * shown here while this Lab shows it, else wherever it is (another Lab
   * mounted since, or storage), whatever the user has opened meanwhile.
   */
  const landing = (): Landing => {
    const session = ensureSession();
    return storage.landing(session, () => (mounted.current && state.current.activeId === session ? updateCell : null));
  };
  const run = (id: string, source?: string) => {
    void executeCell(id, source, landing());
  };
  const runAndAdvance = (id: string, source?: string) => {
    run(id, source);
    const list = state.current.cells;
    if (list[list.length - 1]?.id === id) addCell('code', id);
  };
  const runAll = () => {
    void nb.runAll(landing());
  };
  const restart = async () => {
    setBanner(null);
    try {
      await nb.resetKernel();
      void checkHealth();
    } catch (err) {
      setBanner(errorText(err, RESET_FAILED));
    }
  };
  const toggleType = (cell: NotebookCell) => updateCell(cell.id, { type: cell.type === 'code' ? 'visual' : 'code' });
  const addAtEnd = (type: CellType) => addCell(type, state.current.cells[state.current.cells.length - 1]?.id);

  // what the notebook shows is its store's records: a projection names that store
  const projectTable = (columns: unknown[], data: unknown[][]) => projectInstances(tableInstances(columns, data), storage.store);
  const chartClick = (datum: unknown) => {
    const pair = datumInstance(datum);
    if (pair) onValueSelect?.(pair[0], pair[1]);
  };
  const chartSelection = (rows: Record<string, unknown>[]) => projectInstances(rowInstances(rows), storage.store);

  // ---- keys ------------------------------------------------------------------------------------------
  useEffect(() => {
    if (!isActive) return undefined;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== '/' || e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
      if (isModalOpen() || isEditableTarget(e.target)) return;
      const area = cellArea.current?.querySelector('textarea');
      if (!area) return;
      e.preventDefault();
      area.focus();
    };
    const claim = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return false;
      if (e.key === 'ArrowRight' && state.current.sidebarOpen) {
        setSidebarOpen(false);
        return true;
      }
      if (e.key === 'ArrowLeft' && !state.current.sidebarOpen) {
        setSidebarOpen(true);
        return true;
      }
      return false;
    };
    const w = window as ClaimWindow;
    w.__corvaneHotkeyClaim = claim;
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      if (w.__corvaneHotkeyClaim === claim) delete w.__corvaneHotkeyClaim;
    };
  }, [isActive]);

  // ---- screen ----------------------------------------------------------------------------------------
  const shownSessions = useMemo(() => {
    const q = search.trim().toLowerCase();
    return q ? sessions.filter((s) => `${s.title} ${s.id}`.toLowerCase().includes(q)) : sessions;
  }, [sessions, search]);
  const statusText = kernelAlive === null ? 'Checking kernel...' : kernelAlive ? 'Kernel connected' : 'Kernel disconnected';
  const statusClass = kernelAlive === null ? 'checking' : kernelAlive ? 'up' : 'down';

  return (
    <div className="lab" data-tutorial="lab">
      {sidebarOpen && (
        <aside className="lab-sessions">
          <div className="lab-sessions-head">
            <span className="lab-sessions-title">Sessions</span>
            <span className="lab-sessions-count">{sessions.length}</span>
            <button type="button" onClick={newNotebook}>New notebook</button>
          </div>
          <input className="lab-sessions-search" placeholder="Search sessions…" aria-label="Search sessions" value={search}
            onChange={(e) => setSearch(e.target.value)} />
          <ul className="lab-sessions-list">
            {shownSessions.map((s) => (
              <li key={s.id} className={s.id === activeId ? 'active' : undefined}>
                <button type="button" className="lab-session-open" onClick={() => selectSession(s.id)}>{s.title || UNTITLED}</button>
                <button type="button" className={`lab-session-delete${armed === s.id ? ' armed' : ''}`}
                  title={armed === s.id ? 'Click again to confirm delete' : 'Delete session'}
                  aria-label={armed === s.id ? 'Click again to confirm delete' : 'Delete session'}
                  onClick={() => deleteSession(s.id)}>×</button>
              </li>
            ))}
          </ul>
          {!shownSessions.length && <div className="lab-sessions-empty">{sessions.length ? 'No matches' : 'No sessions yet'}</div>}
        </aside>
      )}
      <section className={`lab-main ${RAIL_CLEAR}`}>
        <header className="lab-header">
          <h2>Zentha Lab</h2>
          <span className="lab-header-spacer" />
          <button type="button" title="Run all cells" onClick={runAll} disabled={kernelBusy}>{kernelBusy ? 'Running...' : 'Run All'}</button>
          {kernelBusy && <button type="button" title="Stop execution" onClick={nb.stopRunAll}>Stop</button>}
          <button type="button" title="Restart kernel (clears all variables)" onClick={() => void restart()}>Restart</button>
          <span className={`lab-kernel-dot ${statusClass}`} title={statusText} aria-label={statusText} />
        </header>
        {banner && (
          <div className="lab-banner" role="alert">
            <span>{banner}</span>
            <button type="button" onClick={() => setBanner(null)}>Dismiss</button>
          </div>
        )}
        <div className="lab-cells" ref={cellArea}>
          {cells.map((cell, i) => (
            <CellFrame key={cell.id} cell={cell} index={i} total={cells.length} latencyMs={cell.output?.latencyMs ?? null}
              onRun={() => run(cell.id)} onDelete={() => nb.deleteCell(cell.id)} onMoveUp={() => nb.moveCell(cell.id, 'up')}
              onMoveDown={() => nb.moveCell(cell.id, 'down')} onToggleType={() => toggleType(cell)}
              output={<CellOutputView output={cell.output} onProjectToResults={projectTable} onChartClickDatum={chartClick}
                onChartSelectionChange={chartSelection} />}>
              {cell.type === 'visual' ? (
                <ScanQueryBuilder instances={instances} onCodeGenerated={(code) => updateCell(cell.id, { source: code })}
                  onRun={(code) => run(cell.id, code)} onRunAndAdvance={(code) => runAndAdvance(cell.id, code)} />
              ) : (
                <CodeCellEditor source={cell.source} onChange={(source) => updateCell(cell.id, { source })}
                  onRun={() => run(cell.id)} onRunAndAdvance={() => runAndAdvance(cell.id)} readOnly={cell.status === 'running'} />
              )}
            </CellFrame>
          ))}
          <div className="lab-add">
            <button type="button" onClick={() => addAtEnd('code')}>Code</button>
            <button type="button" onClick={() => addAtEnd('visual')}>Visual</button>
          </div>
        </div>
        <footer className="lab-footer">
          <span>{cells.length} {cells.length === 1 ? 'cell' : 'cells'}{kernelBusy ? ' executing...' : ''}</span>
          <span>Python · ZenthaStore{kernelAlive === false ? ' disconnected' : ''}</span>
        </footer>
      </section>
      <TraversalControls isActive={isActive} hasGraph={rootKey !== ''} rootKey={rootKey} showFormationControls={false} />
    </div>
  );
}

interface GuardState {
  error: Error | null;
  generation: number;
}

/** Shows a drawing failure with a way out: forget the user's stored notebooks of this store and draw again. */
class NotebookCrashGuard extends Component<{ storage: NotebookStorage; children: (generation: number) => ReactNode }, GuardState> {
  state: GuardState = { error: null, generation: 0 };

  static getDerivedStateFromError(error: Error): Partial<GuardState> {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    console.error('[lab] notebook crashed', error, info.componentStack);
  }

  retry = () => {
    this.props.storage.clear();
    this.setState((s) => ({ error: null, generation: s.generation + 1 }));
  };

  render() {
    const { error, generation } = this.state;
    if (error) {
      return (
        <div className="lab-crash" role="alert">
          <h3>Notebook crashed</h3>
          <p>{error.message}</p>
          <button type="button" onClick={this.retry}>Clear data &amp; retry</button>
        </div>
      );
    }
    return this.props.children(generation);
  }
}

export function LabNotebook(props: LabNotebookProps) {
  // The user signed in and the store shown when the Lab mounted: it remounts
  // for the next user and at every switch, and nothing it writes meanwhile can
  // land among another user's notebooks or another store's.
  const work = useStoreWork();
  const [storage] = useState(() => notebookStorage(getStaffId() ?? '', work.store));
  return (
    <NotebookCrashGuard storage={storage}>
      {(generation) => <LabNotebookInner key={generation} storage={storage} work={work} {...props} />}
    </NotebookCrashGuard>
  );
}

/** The Lab as an app of the registry. */
export function LabApp({ instances, onValueSelect, isActive }: AppProps) {
  return <LabNotebook instances={instances} onValueSelect={onValueSelect} isActive={isActive} />;
}
