// Lab notebooks kept as sessions in local storage: the session list, the
// active id and each session's cells, every access guarded (a failure reads
// as absent and a failed write is dropped).
//
// Notebooks belong to the user who wrote them: a cell's output can hold any
// record the kernel read at that user's clearance, and the device may be
// shared. Each user's three kinds of key sit under a prefix of their own,
// "notebook:user:<staff id>:" ("…:sessions", "…:active_session",
// "…:cells:<session id>"), so another user never reads them and nothing is
// removed at a sign-out. Notebooks kept before they were kept per user (the
// same keys without the user's part) go to the first user who signs in.
import { getStaffId, subscribeAuthSession } from '../api/requestLayer';
import { newCell, type CellType, type NotebookCell } from './notebookCells';

export interface NotebookSession {
  id: string;
  title: string;
  createdAt: string;
  updatedAt: string;
}

export const KEY_PREFIX = 'notebook:';
const USER_PREFIX = `${KEY_PREFIX}user:`;
const SESSIONS = 'sessions';
const ACTIVE = 'active_session';
const CELLS = 'cells:';
export const UNTITLED = 'Untitled';
const TITLE_MAX = 60;

/** Where one user's notebooks are kept: every key of theirs begins with this. */
export const userKeyPrefix = (staffId: string) => `${USER_PREFIX}${encodeURIComponent(staffId)}:`;

function read(key: string): unknown {
  try {
    const raw = window.localStorage.getItem(key);
    return raw === null ? null : (JSON.parse(raw) as unknown);
  } catch {
    return null;
  }
}

function readRaw(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeRaw(key: string, raw: string): boolean {
  try {
    window.localStorage.setItem(key, raw);
    return true;
  } catch (err) {
    console.debug('[lab] storage write failed', err);
    return false;
  }
}

const write = (key: string, value: unknown): boolean => writeRaw(key, JSON.stringify(value));

function remove(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch (err) {
    console.debug('[lab] storage remove failed', err);
  }
}

function storedKeys(): string[] {
  const keys: string[] = [];
  try {
    for (let i = 0; i < window.localStorage.length; i += 1) {
      const k = window.localStorage.key(i);
      if (k !== null) keys.push(k);
    }
  } catch (err) {
    console.debug('[lab] storage listing failed', err);
  }
  return keys;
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

function sessionsIn(key: string): NotebookSession[] {
  const list = read(key);
  if (!Array.isArray(list)) return [];
  return list.filter((s): s is NotebookSession => isRecord(s) && typeof s.id === 'string').map((s) => ({
    id: s.id,
    title: typeof s.title === 'string' ? s.title : UNTITLED,
    createdAt: typeof s.createdAt === 'string' ? s.createdAt : '',
    updatedAt: typeof s.updatedAt === 'string' ? s.updatedAt : '',
  }));
}

/** One user's notebooks. */
export interface NotebookStorage {
  loadSessions(): NotebookSession[];
  saveSessions(sessions: NotebookSession[]): void;
  loadActiveId(): string | null;
  saveActiveId(id: string | null): void;
  loadCells(sessionId: string): NotebookCell[];
  saveCells(sessionId: string, cells: NotebookCell[]): void;
  removeCells(sessionId: string): void;
  /** Removes every notebook of the user's, for the crash guard's fresh start; other users' stay. */
  clear(): void;
}

export function notebookStorage(staffId: string): NotebookStorage {
  adoptLegacyNotebooks(staffId);
  const prefix = userKeyPrefix(staffId);
  const cellsKey = (sessionId: string) => `${prefix}${CELLS}${sessionId}`;
  return {
    loadSessions: () => sessionsIn(prefix + SESSIONS),
    saveSessions: (sessions) => void write(prefix + SESSIONS, sessions),
    loadActiveId: () => {
      const id = read(prefix + ACTIVE);
      return typeof id === 'string' ? id : null;
    },
    saveActiveId: (id) => void write(prefix + ACTIVE, id),
    loadCells: (sessionId) => normalizeCells(read(cellsKey(sessionId))),
    saveCells: (sessionId, cells) => void write(cellsKey(sessionId), cells),
    removeCells: (sessionId) => remove(cellsKey(sessionId)),
    clear: () => storedKeys().filter((k) => k.startsWith(prefix)).forEach(remove),
  };
}

const LEGACY_SESSIONS = KEY_PREFIX + SESSIONS;
const LEGACY_ACTIVE = KEY_PREFIX + ACTIVE;
const LEGACY_CELLS = KEY_PREFIX + CELLS;

/**
 * Hands the notebooks kept without a user to `staffId`: each session's cells,
 * then the list (the user's own sessions first, being the newer) and the
 * active id when the user has none. An old key is removed only once the
 * user's own holds its value, so neither a failed write nor a user's copy that
 * differs from it (the same notebook written on since) loses anything.
 */
export function adoptLegacyNotebooks(staffId: string): void {
  if (!staffId) return;
  const keys = storedKeys();
  if (!keys.some((k) => k === LEGACY_SESSIONS || k === LEGACY_ACTIVE || k.startsWith(LEGACY_CELLS))) return;
  const prefix = userKeyPrefix(staffId);
  for (const key of keys.filter((k) => k.startsWith(LEGACY_CELLS))) {
    const raw = readRaw(key);
    const target = prefix + key.slice(KEY_PREFIX.length);
    const own = readRaw(target);
    const copied = raw === null || own === raw || (own === null && writeRaw(target, raw));
    if (copied) remove(key);
  }
  if (keys.includes(LEGACY_SESSIONS)) {
    const own = sessionsIn(prefix + SESSIONS);
    const known = new Set(own.map((s) => s.id));
    const added = sessionsIn(LEGACY_SESSIONS).filter((s) => !known.has(s.id));
    // a session the user lists already is that same notebook
    if (added.length === 0 || write(prefix + SESSIONS, [...own, ...added])) remove(LEGACY_SESSIONS);
  }
  if (keys.includes(LEGACY_ACTIVE)) {
    const active = read(LEGACY_ACTIVE);
    const mine = read(prefix + ACTIVE);
    // the notebook the user last had open stays the one that opens
    const copied = typeof active !== 'string' || mine === active || (typeof mine !== 'string' && write(prefix + ACTIVE, active));
    if (copied) remove(LEGACY_ACTIVE);
  }
}

// The first user who signs in after notebooks were kept per user takes the older ones.
subscribeAuthSession(() => {
  const who = getStaffId();
  if (who) adoptLegacyNotebooks(who);
});

let sessionCounter = 0;

export function newSession(title = UNTITLED, now = new Date()): NotebookSession {
  sessionCounter += 1;
  const at = now.toISOString();
  return { id: `session-${now.getTime()}-${sessionCounter}`, title, createdAt: at, updatedAt: at };
}

export const freshCells = () => [newCell('code')];
