// The cell list of a Lab notebook and its operations: runs go to the user's
// kernel through the endpoint table, one answer per cell as it arrives.
//
// A run is the user's action in the store the notebook belongs to: it names
// that store, taken at the click, and its answer lands in that notebook even
// when the user has switched meanwhile (the view that asked is gone by then,
// so the caller says where answers land). "Run All" is a loop over the view,
// and ends with the view's store work: after a switch it sends no further
// cell, while the cell already running completes in its store.
import { useCallback, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import { api } from '../api/endpoints';
import { errorText } from '../api/errorText';
import { runInStoreWork, workOfStore, type StoreWork } from '../api/requestLayer';
import { useStoreWork } from '../api/storeWorkContext';
import { isScopeEnded } from '../state/sessionScope';
import { isBlank, newCell, EXECUTED_EVENT, type CellOutput, type CellType, type NotebookCell } from './notebookCells';

export const EMPTY_CELL_ERROR = 'Cell is empty';
export const EXECUTION_FAILED = 'Execution failed';

/** Where a run's changes to a cell go: by default the cells this hook shows. */
export type Landing = (id: string, patch: Partial<NotebookCell>) => void;

export interface NotebookCellsOptions {
  /**
   * The work of the view the notebook is shown in (by default the app's):
   * every run names its store, and "Run All" ends with it.
   */
  work?: StoreWork;
}

export interface NotebookCells {
  cells: NotebookCell[];
  setCells: Dispatch<SetStateAction<NotebookCell[]>>;
  updateCell: (id: string, patch: Partial<NotebookCell>) => void;
  executeCell: (id: string, source?: string, landing?: Landing) => Promise<void>;
  runAll: (landing?: Landing) => Promise<void>;
  stopRunAll: () => void;
  addCell: (type?: CellType, afterId?: string) => string;
  deleteCell: (id: string) => void;
  moveCell: (id: string, direction: 'up' | 'down') => void;
  resetKernel: () => Promise<void>;
  kernelBusy: boolean;
}

interface KernelAnswer {
  stdout?: unknown;
  stderr?: unknown;
  result?: unknown;
  error?: unknown;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

function differs(cell: NotebookCell, patch: Partial<NotebookCell>): boolean {
  return (Object.keys(patch) as (keyof NotebookCell)[]).some((k) => !Object.is(cell[k], patch[k]));
}

export function useNotebookCells(initial?: () => NotebookCell[], options: NotebookCellsOptions = {}): NotebookCells {
  const shownIn = useStoreWork();
  const work = options.work ?? shownIn;
  const [cells, setCells] = useState<NotebookCell[]>(() => initial?.() ?? [newCell()]);
  const [kernelBusy, setKernelBusy] = useState(false);
  const cellsRef = useRef(cells);
  cellsRef.current = cells;
  const stopMark = useRef(false);

  const updateCell = useCallback((id: string, patch: Partial<NotebookCell>) => {
    setCells((list) => {
      const i = list.findIndex((c) => c.id === id);
      if (i < 0 || !differs(list[i], patch)) return list;
      const next = list.slice();
      next[i] = { ...list[i], ...patch };
      return next;
    });
  }, []);

  /** Runs `code` as the cell `id` in `action`'s store; what the run changes goes to `land`. */
  const execute = useCallback(async (id: string, code: string, source: string | undefined, action: StoreWork, land: Landing) => {
    if (isBlank(code)) {
      land(id, { status: 'error', output: { stdout: '', stderr: '', result: null, error: EMPTY_CELL_ERROR, latencyMs: 0 } });
      return;
    }
    land(id, source === undefined ? { status: 'running', output: null } : { status: 'running', output: null, source });
    setKernelBusy(true);
    const started = performance.now();
    const latency = () => Math.round(performance.now() - started);
    try {
      const answer = ((await runInStoreWork(action, () => api.notebookExecute(code, id))) ?? {}) as KernelAnswer;
      const error = typeof answer.error === 'string' && answer.error ? answer.error : null;
      const output: CellOutput = {
        stdout: text(answer.stdout), stderr: text(answer.stderr), result: answer.result ?? null, error, latencyMs: latency(),
      };
      land(id, { output, status: error ? 'error' : 'done' });
      if (!error) {
        try {
          window.dispatchEvent(new CustomEvent(EXECUTED_EVENT));
        } catch (err) {
          console.debug('[lab] executed event failed', err);
        }
      }
    } catch (err) {
      // the session ended under the run: no failure of the cell's, and nothing more to show
      if (isScopeEnded(err)) land(id, { status: 'idle' });
      else {
        land(id, {
          status: 'error',
          output: { stdout: '', stderr: '', result: null, error: errorText(err, EXECUTION_FAILED), latencyMs: latency() },
        });
      }
    } finally {
      setKernelBusy(false);
    }
  }, []);

  const executeCell = useCallback((id: string, source?: string, landing?: Landing) => {
    const code = source ?? cellsRef.current.find((c) => c.id === id)?.source ?? '';
    // the user's run, in the notebook's store from the click on, whatever is shown when it answers
    return execute(id, code, source, workOfStore(work.store), landing ?? updateCell);
  }, [execute, updateCell, work]);

  const runAll = useCallback(async (landing?: Landing) => {
    // the loop lasts as long as the view's store work; each cell it sends is a run in that store
    const loop = work;
    const action = workOfStore(loop.store);
    const land = landing ?? updateCell;
    stopMark.current = false;
    const order = cellsRef.current.map((c) => c.id);
    for (const id of order) {
      if (stopMark.current || loop.scope.ended()) break;
      const cell = cellsRef.current.find((c) => c.id === id);
      if (!cell || isBlank(cell.source)) continue;
      await execute(id, cell.source, cell.source, action, land);
    }
  }, [execute, updateCell, work]);

  const stopRunAll = useCallback(() => {
    stopMark.current = true;
  }, []);

  const addCell = useCallback((type: CellType = 'code', afterId?: string) => {
    const cell = newCell(type);
    setCells((list) => {
      const i = afterId === undefined ? -1 : list.findIndex((c) => c.id === afterId);
      if (i < 0) return [...list, cell];
      return [...list.slice(0, i + 1), cell, ...list.slice(i + 1)];
    });
    return cell.id;
  }, []);

  const deleteCell = useCallback((id: string) => {
    setCells((list) => (list.length <= 1 || !list.some((c) => c.id === id) ? list : list.filter((c) => c.id !== id)));
  }, []);

  const moveCell = useCallback((id: string, direction: 'up' | 'down') => {
    setCells((list) => {
      const i = list.findIndex((c) => c.id === id);
      const j = direction === 'up' ? i - 1 : i + 1;
      if (i < 0 || j < 0 || j >= list.length) return list;
      const next = list.slice();
      [next[i], next[j]] = [next[j], next[i]];
      return next;
    });
  }, []);

  const resetKernel = useCallback(async () => {
    setKernelBusy(true);
    try {
      await runInStoreWork(workOfStore(work.store), () => api.notebookReset());
      setCells((list) => list.map((c) => (c.output === null && c.status === 'idle' ? c : { ...c, output: null, status: 'idle' })));
    } finally {
      setKernelBusy(false);
    }
  }, [work]);

  return { cells, setCells, updateCell, executeCell, runAll, stopRunAll, addCell, deleteCell, moveCell, resetKernel, kernelBusy };
}
