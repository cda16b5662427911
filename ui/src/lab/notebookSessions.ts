// Lab notebooks kept as sessions in local storage: the session list, the
// active id and each session's cells, every access guarded (a failure reads
// as absent and a failed write is dropped).
//
// Notebooks belong to the user who wrote them: a cell's output can hold any
// record the kernel read at that user's clearance, and the device may be
// shared. They belong to the store they were run in as well: an output is
// that store's records, and two stores hold the same types and ids, so Main's
// notebooks are shown (and projected) only in Main. Each user's notebooks of
// one store sit under a prefix of their own,
// "notebook:user:<staff id>:store:<store>:" ("…:sessions", "…:active_session",
// "…:cells:<session id>"), so another user never reads them and nothing is
// removed at a sign-out or a switch. Notebooks kept before they were kept per
// user (the same keys without the user's part) go to the first user who
// signs in; a user's notebooks kept before they were kept per store (without
// the store's part) go to the user's default store (see
// adoptStorelessNotebooks).
import { getStaffId, subscribeAuthSession } from '../api/requestLayer';
import { storeName } from '../api/storeEvents';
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

const STORE_PART = 'store:';

/** Where one user's notebooks of one store are kept. */
export const storeKeyPrefix = (staffId: string, store: string) =>
  `${userKeyPrefix(staffId)}${STORE_PART}${encodeURIComponent(storeName(store))}:`;

/** The store notebooks kept before they named one belong to. */
const STORELESS_NOTEBOOKS_STORE = 'default';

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

/** A change to one cell, by its id. */
export type CellPatch = (cellId: string, patch: Partial<NotebookCell>) => void;

/** One user's notebooks of one store. */
export interface NotebookStorage {
  /** The store the notebooks belong to: their outputs are its records. */
  readonly store: string;
  loadSessions(): NotebookSession[];
  saveSessions(sessions: NotebookSession[]): void;
  loadActiveId(): string | null;
  saveActiveId(id: string | null): void;
  loadCells(sessionId: string): NotebookCell[];
  saveCells(sessionId: string, cells: NotebookCell[]): void;
  removeCells(sessionId: string): void;
  /**
   * Where a run's changes to a cell of `sessionId` go: to `here()` while it
   * gives one (the Lab that began the run, while it shows the notebook), else
   * into a Lab that shows that notebook now, else into its stored cells, so
   * that an answer that comes after the user left the notebook (or the store)
   * is there when it is opened again.
   */
  landing(sessionId: string, here: () => CellPatch | null): CellPatch;
  /** Has a Lab showing `sessionId` take the answers that land there meanwhile; returns the end of it. */
  show(sessionId: string, patch: CellPatch): () => void;
  /** Removes every notebook of the user's in this store, for the crash guard's fresh start; other users' and stores' stay. */
  clear(): void;
}

/** The Labs showing a notebook now, by its cells key. */
const shown = new Map<string, Set<CellPatch>>();

/** The cells whose run is on its way, by their notebook's cells key: a Lab that opens the notebook meanwhile shows them running. */
const running = new Map<string, Set<string>>();

function noteRunning(key: string, cellId: string, patch: Partial<NotebookCell>): void {
  if (patch.status === undefined) return;
  const cells = running.get(key) ?? new Set<string>();
  if (patch.status === 'running') cells.add(cellId);
  else cells.delete(cellId);
  if (cells.size) running.set(key, cells);
  else running.delete(key);
}

export function notebookStorage(staffId: string, store: string): NotebookStorage {
  adoptLegacyNotebooks(staffId);
  adoptStorelessNotebooks(staffId);
  const prefix = storeKeyPrefix(staffId, store);
  const cellsKey = (sessionId: string) => `${prefix}${CELLS}${sessionId}`;
  const patchStored = (sessionId: string, cellId: string, patch: Partial<NotebookCell>) => {
    const stored = read(cellsKey(sessionId));
    if (!Array.isArray(stored)) return;
    const cells = normalizeCells(stored);
    const i = cells.findIndex((c) => c.id === cellId);
    if (i < 0) return;
    cells[i] = { ...cells[i], ...patch };
    write(cellsKey(sessionId), cells);
  };
  return {
    store: storeName(store),
    loadSessions: () => sessionsIn(prefix + SESSIONS),
    saveSessions: (sessions) => void write(prefix + SESSIONS, sessions),
    loadActiveId: () => {
      const id = read(prefix + ACTIVE);
      return typeof id === 'string' ? id : null;
    },
    saveActiveId: (id) => void write(prefix + ACTIVE, id),
    loadCells: (sessionId) => {
      const cells = normalizeCells(read(cellsKey(sessionId)));
      const busy = running.get(cellsKey(sessionId));
      return busy ? cells.map((c) => (busy.has(c.id) ? { ...c, status: 'running', output: null } : c)) : cells;
    },
    saveCells: (sessionId, cells) => void write(cellsKey(sessionId), cells),
    removeCells: (sessionId) => remove(cellsKey(sessionId)),
    landing: (sessionId, here) => (cellId, patch) => {
      const key = cellsKey(sessionId);
      noteRunning(key, cellId, patch);
      const own = here();
      if (own) return own(cellId, patch);
      const live = shown.get(key);
      // a Lab showing the notebook stores what it shows
      if (live?.size) for (const take of [...live]) take(cellId, patch);
      else patchStored(sessionId, cellId, patch);
    },
    show: (sessionId, patch) => {
      const key = cellsKey(sessionId);
      const live = shown.get(key) ?? new Set<CellPatch>();
      shown.set(key, live);
      live.add(patch);
      return () => {
        live.delete(patch);
        if (!live.size && shown.get(key) === live) shown.delete(key);
      };
    },
    clear: () => storedKeys().filter((k) => k.startsWith(prefix)).forEach(remove),
  };
}

/**
 * Moves the notebooks kept under `from` to `to`: each session's cells, then
 * the list (those kept under `to` first, being the newer) and the active id
 * when `to` has none. A key is removed from `from` only once `to` holds its
 * value, so neither a failed write nor a copy under `to` that differs from it
 * (the same notebook written on since) loses anything.
 */
function moveNotebooks(from: string, to: string): void {
  const keys = storedKeys();
  const oldSessions = from + SESSIONS;
  const oldActive = from + ACTIVE;
  const oldCells = from + CELLS;
  if (!keys.some((k) => k === oldSessions || k === oldActive || k.startsWith(oldCells))) return;
  for (const key of keys.filter((k) => k.startsWith(oldCells))) {
    const raw = readRaw(key);
    const target = to + key.slice(from.length);
    const own = readRaw(target);
    const copied = raw === null || own === raw || (own === null && writeRaw(target, raw));
    if (copied) remove(key);
  }
  if (keys.includes(oldSessions)) {
    const own = sessionsIn(to + SESSIONS);
    const known = new Set(own.map((s) => s.id));
    const added = sessionsIn(oldSessions).filter((s) => !known.has(s.id));
    // a session listed already is that same notebook
    if (added.length === 0 || write(to + SESSIONS, [...own, ...added])) remove(oldSessions);
  }
  if (keys.includes(oldActive)) {
    const active = read(oldActive);
    const mine = read(to + ACTIVE);
    // the notebook last open where it goes stays the one that opens
    const copied = typeof active !== 'string' || mine === active || (typeof mine !== 'string' && write(to + ACTIVE, active));
    if (copied) remove(oldActive);
  }
}

/** Hands the notebooks kept without a user to `staffId`, under the user's keys. */
export function adoptLegacyNotebooks(staffId: string): void {
  if (staffId) moveNotebooks(KEY_PREFIX, userKeyPrefix(staffId));
}

/**
 * Hands a user's notebooks kept without a store to the default store. Their
 * runs read whichever store was shown at the time, which the page never
 * noted; the default store is where every user starts and most work is, and
 * the move loses nothing: the user finds every such notebook in one place.
 */
export function adoptStorelessNotebooks(staffId: string): void {
  if (staffId) moveNotebooks(userKeyPrefix(staffId), storeKeyPrefix(staffId, STORELESS_NOTEBOOKS_STORE));
}

// The first user who signs in after notebooks were kept per user takes the older ones.
subscribeAuthSession(() => {
  const who = getStaffId();
  if (!who) return;
  adoptLegacyNotebooks(who);
  adoptStorelessNotebooks(who);
});

let sessionCounter = 0;

export function newSession(title = UNTITLED, now = new Date()): NotebookSession {
  sessionCounter += 1;
  const at = now.toISOString();
  return { id: `session-${now.getTime()}-${sessionCounter}`, title, createdAt: at, updatedAt: at };
}

export const freshCells = () => [newCell('code')];
