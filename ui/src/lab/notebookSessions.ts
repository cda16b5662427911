// Lab notebooks kept as sessions in local storage: the session list, the
// active id and each session's cells, every access guarded (a failure reads
// as absent and a failed write is dropped).
import { newCell, type CellType, type NotebookCell } from './notebookCells';

export interface NotebookSession {
  id: string;
  title: string;
  createdAt: string;
  updatedAt: string;
}

export const SESSIONS_KEY = 'notebook:sessions';
export const ACTIVE_KEY = 'notebook:active_session';
export const KEY_PREFIX = 'notebook:';
export const cellsKey = (sessionId: string) => `notebook:cells:${sessionId}`;
export const UNTITLED = 'Untitled';
const TITLE_MAX = 60;

function read(key: string): unknown {
  try {
    const raw = window.localStorage.getItem(key);
    return raw === null ? null : (JSON.parse(raw) as unknown);
  } catch {
    return null;
  }
}

function write(key: string, value: unknown): void {
  try {
    window.localStorage.setItem(key, JSON.stringify(value));
  } catch (err) {
    console.debug('[lab] storage write failed', err);
  }
}

function remove(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch (err) {
    console.debug('[lab] storage remove failed', err);
  }
}

const isRecord = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

/** Stored cells as the notebook shows them; entries without a text id are dropped. */
export function normalizeCells(stored: unknown): NotebookCell[] {
  if (!Array.isArray(stored)) return [];
  const out: NotebookCell[] = [];
  for (const c of stored) {
    if (!isRecord(c) || typeof c.id !== 'string') continue;
    const type: CellType = c.type === 'visual' ? 'visual' : 'code';
    const source = typeof c.source === 'string' ? c.source : typeof c.code === 'string' ? c.code : '';
    const status = c.status === 'done' || c.status === 'error' ? c.status : 'idle';
    out.push({ id: c.id, type, source, output: (c.output ?? null) as NotebookCell['output'], status });
  }
  return out;
}

export function sessionTitle(cells: NotebookCell[]): string {
  const first = cells[0]?.source ?? '';
  const line = first.split('\n')[0].trim().replace(/^#\s*/, '').slice(0, TITLE_MAX);
  return line || UNTITLED;
}

export function loadSessions(): NotebookSession[] {
  const list = read(SESSIONS_KEY);
  if (!Array.isArray(list)) return [];
  return list.filter((s): s is NotebookSession => isRecord(s) && typeof s.id === 'string').map((s) => ({
    id: s.id,
    title: typeof s.title === 'string' ? s.title : UNTITLED,
    createdAt: typeof s.createdAt === 'string' ? s.createdAt : '',
    updatedAt: typeof s.updatedAt === 'string' ? s.updatedAt : '',
  }));
}

export const saveSessions = (sessions: NotebookSession[]) => write(SESSIONS_KEY, sessions);

export function loadActiveId(): string | null {
  const id = read(ACTIVE_KEY);
  return typeof id === 'string' ? id : null;
}

export const saveActiveId = (id: string | null) => write(ACTIVE_KEY, id);
export const loadCells = (sessionId: string) => normalizeCells(read(cellsKey(sessionId)));
export const saveCells = (sessionId: string, cells: NotebookCell[]) => write(cellsKey(sessionId), cells);
export const removeCells = (sessionId: string) => remove(cellsKey(sessionId));

let sessionCounter = 0;

export function newSession(title = UNTITLED, now = new Date()): NotebookSession {
  sessionCounter += 1;
  const at = now.toISOString();
  return { id: `session-${now.getTime()}-${sessionCounter}`, title, createdAt: at, updatedAt: at };
}

export const freshCells = () => [newCell('code')];

/** Removes every key of the notebook's, for the crash guard's fresh start. */
export function clearNotebookStorage(): void {
  remove(SESSIONS_KEY);
  remove(ACTIVE_KEY);
  try {
    const keys: string[] = [];
    for (let i = 0; i < window.localStorage.length; i += 1) {
      const k = window.localStorage.key(i);
      if (k !== null && k.startsWith(KEY_PREFIX)) keys.push(k);
    }
    keys.forEach(remove);
  } catch (err) {
    console.debug('[lab] storage clear failed', err);
  }
}
