// The one road to the daemon (and through its /api pass-through, the agent
// backend): the API base, the signed-in session, the selected store and time
// zone, a gate of 20 requests in flight, uniform failures and the short log of
// recent calls that the feedback form may look at.

import { readLocal, readSession, removeLocal, removeSession, writeLocal, writeSession } from '../storage/safeStorage';
import { createExternalStore } from '../state/externalStore';
import { beginSession, bindFetchToScope, currentScope, endSession, registerSessionCache, runInScope, sessionMap, type Scope } from '../state/sessionScope';
import { dispatchWindowEvent } from '../state/windowEvents';
import { redactSecrets } from '../telemetry/sanitize';
import { reportApiFailure, setUsageTelemetryBase } from '../telemetry/usage';

import { PROD_BACKEND_BASE } from './constants';
import { isoNow } from '../state/clock';

export { PROD_BACKEND_BASE };

export const AUTH_EXPIRED_EVENT = 'corvane:auth-expired';
export const API_BASE_CHANGED_EVENT = 'corvane:api-base-changed';
export const REFRESH_EVENT = 'corvane:refresh';

const TOKEN_KEY = 'authToken';
const STAFF_KEY = 'authStaffId';
const STORE_KEY = 'zenthaStore';

// ---- API base -----------------------------------------------------------------

const apiBaseStore = createExternalStore<string>(PROD_BACKEND_BASE);

export function getApiBaseUrl(): string {
  return apiBaseStore.getSnapshot();
}

export const subscribeApiBase = apiBaseStore.subscribe;

/** Sets the base for every later request; announces a change with {previous, current}. */
export function setApiBaseUrl(base: string): void {
  const next = typeof base === 'string' ? base.trim().replace(/\/+$/, '') : '';
  if (!next) {
    console.warn('[api] ignored an empty API base');
    return;
  }
  const previous = apiBaseStore.getSnapshot();
  apiBaseStore.set(next);
  try {
    setUsageTelemetryBase(next);
  } catch {
    // telemetry never stands in the way
  }
  if (previous !== next) dispatchWindowEvent(API_BASE_CHANGED_EVENT, { previous, current: next });
}

/** The daemon's own root: the API base without its trailing "/api". */
export function getDaemonRoot(base: string = getApiBaseUrl()): string {
  return base.replace(/\/api\/?$/, '');
}

// ---- signed-in session ----------------------------------------------------------

export interface AuthSession {
  token: string | null;
  staffId: string | null;
}

const sessionStore = createExternalStore<AuthSession>({ token: null, staffId: null });

export const subscribeAuthSession = sessionStore.subscribe;
export const getAuthSessionSnapshot = sessionStore.getSnapshot;

export function getAuthToken(): string | null {
  return sessionStore.getSnapshot().token;
}

export function getStaffId(): string | null {
  return sessionStore.getSnapshot().staffId;
}

/** Signs a user in; another user than the last one first ends that user's data. */
export function setAuthSession(token: string, staffId: string): void {
  holdAuthSession(token, staffId);
  // The staff id is stored before the token: a tab that reads a new token
  // beside the staff id it holds can then take it for that user's renewal.
  writeLocal(STAFF_KEY, staffId);
  writeLocal(TOKEN_KEY, token);
}

/** Signs out: the session's requests and everything loaded for it end before the token goes. */
export function clearAuthSession(): void {
  releaseAuthSession();
  removeLocal(TOKEN_KEY);
  removeLocal(STAFF_KEY);
}

/**
 * Takes a session into memory without storing it. A tab taking up what
 * another tab stored writes nothing back: that could put back a session the
 * other tab has ended meanwhile.
 */
export function holdAuthSession(token: string, staffId: string): void {
  beginSession(staffId);
  sessionStore.set({ token, staffId });
}

/** Ends the session held in memory as a sign-out does, leaving the stored one to the tab that changed it. */
export function releaseAuthSession(): void {
  endSession();
  sessionStore.set({ token: null, staffId: null });
}

/** The stored session; a stored token is also taken into memory. */
export function loadAuthSession(): { token: string; staffId: string } | null {
  const { token, staffId } = storedAuthSession();
  if (!token) return null;
  holdAuthSession(token, staffId ?? '');
  return { token, staffId: staffId ?? '' };
}

/** The session as storage holds it now, shared by every tab of the browser. */
export function storedAuthSession(): AuthSession {
  const token = readLocal(TOKEN_KEY) || null;
  return { token, staffId: token ? readLocal(STAFF_KEY) ?? '' : null };
}

/** Whether a change of local storage under `key` (null: all of it) may touch the stored session. */
export function isAuthStorageKey(key: string | null): boolean {
  return key === null || key === TOKEN_KEY || key === STAFF_KEY;
}

// ---- selected store ------------------------------------------------------------

export function getSelectedStore(): string | null {
  const s = readSession(STORE_KEY)?.trim();
  if (s) return s;
  const l = readLocal(STORE_KEY)?.trim();
  return l ? l : null;
}

/**
 * The store shown now. Only where work begins reads it (an app's mount, a
 * dialog's opening, the user's action that starts a write or a run): from
 * then on the work carries its store, since the user may switch while it goes
 * on. A source check among the unit tests lists the modules that may call it.
 */
export function activeStoreId(): string {
  return getSelectedStore() ?? 'default';
}

// ---- the store of a piece of work ---------------------------------------------------

/**
 * The store a piece of work reads and writes, taken once where it began, and
 * the scope it lasts for. A request of the work names its store, and one made
 * after its scope ended is not sent: it ends as a switch ends a read.
 */
export interface StoreWork {
  readonly store: string;
  readonly scope: Scope;
}

/**
 * Work of the store shown that ends with it: an app's mount, a dialog's
 * opening, a loop the user started over a view (a notebook's "Run All").
 */
export function beginStoreWork(): StoreWork {
  return { store: activeStoreId(), scope: currentScope({ store: true }) };
}

/**
 * A user's write or run, in the store shown when the user acts: it goes on
 * in that store after a switch, and ends only with the session.
 */
export function beginStoreAction(): StoreWork {
  return workOfStore(activeStoreId());
}

/** Work of a store the page knows from what it belongs to (a run, a record), ending with the session. */
export function workOfStore(store: string | null | undefined): StoreWork {
  const name = typeof store === 'string' && store.trim() ? store.trim() : 'default';
  return { store: name, scope: currentScope() };
}

let ambientWork: StoreWork | null = null;

/**
 * Runs `work` with `storeWork` as the work of every request it makes before
 * its first await, as `runInScope` does for a scope: a read that calls
 * several endpoints is told its store once.
 */
export function runInStoreWork<T>(storeWork: StoreWork, work: () => T): T {
  const outer = ambientWork;
  ambientWork = storeWork;
  try {
    return runInScope(storeWork.scope, work);
  } finally {
    ambientWork = outer;
  }
}

/** The work a request made now belongs to: the one named, else the one it is made in, if any. */
export function currentStoreWork(named?: StoreWork | null): StoreWork | null {
  return named ?? ambientWork;
}

const fallbacks: string[] = [];

/**
 * The store a request made now names: its work's, else (for a caller that
 * names none) the store shown, which each such request notes for the checks
 * that no work of theirs reaches it.
 */
export function requestStore(named?: StoreWork | null, what = ''): string {
  const work = currentStoreWork(named);
  if (work) return work.store;
  if (fallbacks.length < 50) fallbacks.push(what);
  return activeStoreId();
}

/** The requests that named no store since the last call (what each was), emptied by the call. */
export function takeStoreFallbacks(): string[] {
  return fallbacks.splice(0, fallbacks.length);
}

// The store a user chose is theirs: the next user starts where a fresh page does.
registerSessionCache('api.selectedStore', 'session', () => {
  removeSession(STORE_KEY);
  removeLocal(STORE_KEY);
}, () => (getSelectedStore() ? 1 : 0));

export function setSelectedStore(id: string): void {
  const v = typeof id === 'string' ? id.trim() : '';
  if (!v || v === 'default') removeSession(STORE_KEY);
  else writeSession(STORE_KEY, v);
  removeLocal(STORE_KEY);
}

// ---- time zone -------------------------------------------------------------------

let timeZone: string | null = null;

export function resolveTimeZone(): string {
  if (timeZone) return timeZone;
  try {
    const tz = new Intl.DateTimeFormat().resolvedOptions().timeZone;
    timeZone = typeof tz === 'string' && tz ? tz : 'UTC';
  } catch {
    timeZone = 'UTC';
  }
  return timeZone;
}

// ---- the gate ----------------------------------------------------------------------

export const MAX_IN_FLIGHT = 20;
let inFlight = 0;
const waiters: (() => void)[] = [];

function acquire(): Promise<void> {
  if (inFlight < MAX_IN_FLIGHT) {
    inFlight += 1;
    return Promise.resolve();
  }
  return new Promise((resolve) => {
    waiters.push(() => {
      inFlight += 1;
      resolve();
    });
  });
}

function release(): void {
  inFlight = Math.max(0, inFlight - 1);
  const next = waiters.shift();
  if (next) next();
}

/** For diagnostics and tests: requests in flight and waiting. */
export function gateState(): { inFlight: number; waiting: number } {
  return { inFlight, waiting: waiters.length };
}

async function gated(send: () => Promise<Response>): Promise<Response> {
  await acquire();
  try {
    return await send();
  } finally {
    release();
  }
}

/**
 * Sends the request unchanged once the gate lets it; the slot frees when it
 * settles. It belongs to the signed-in session: ending that aborts it, and a
 * late answer is not handed back. A read of the store (`{ store: true }`)
 * ends with the store as well.
 */
export function gatedFetch(url: string, init?: RequestInit, options: { store?: boolean } = {}): Promise<Response> {
  // bound before the wait: a request still queued when its scope ends is never sent
  const send = bindFetchToScope(options);
  return gated(() => send(url, init));
}

// ---- recent calls ------------------------------------------------------------------

export interface ApiCallRecord {
  ts: string;
  kind: 'api';
  method: string;
  path: string;
  ok: boolean;
  status: number;
  duration_ms: number;
  request_body_preview?: unknown;
  response_preview?: unknown;
  error?: string;
}

const RECENT_MAX = 10;
let recent: ApiCallRecord[] = [];
registerSessionCache('api.recentCalls', 'session', () => {
  recent = [];
}, () => recent.length);

/** A copy of the log, newest first, at most ten records. */
export function recentApiCalls(): ApiCallRecord[] {
  return recent.map((r) => ({ ...r }));
}

function nowMs(): number {
  try {
    if (typeof performance !== 'undefined' && typeof performance.now === 'function') return performance.now();
  } catch {
    // fall through
  }
  return Date.now();
}

const PREVIEW_MAX = 4000;

function previewRule(value: unknown): unknown {
  let json: string | undefined;
  try {
    json = JSON.stringify(value);
  } catch {
    return { __unserializable: true };
  }
  if (json === undefined || json.length <= PREVIEW_MAX) return value;
  return { __truncated: true, preview: `${json.slice(0, PREVIEW_MAX)}…` };
}

function bodyPreview(body: unknown): unknown {
  let preview: unknown;
  try {
    if (typeof body === 'string') {
      try {
        preview = JSON.parse(body);
      } catch {
        preview = body.length > 2000 ? `${body.slice(0, 2000)}…` : body;
      }
    } else {
      preview = { __non_string_body: true };
    }
  } catch {
    preview = { __unloggable_body: true };
  }
  return previewRule(redactSecrets(preview));
}

function errorPreview(status: number, text: string): string {
  let shown = text;
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed === 'object' && parsed !== null) shown = JSON.stringify(redactSecrets(parsed));
  } catch {
    // a plain text body is kept as it is
  }
  const full = `${status} ${shown}`;
  return full.length > 1200 ? `${full.slice(0, 1200)}…` : full;
}

function addRecord(fields: {
  method: string;
  path: string;
  status: number;
  ok: boolean;
  started: number;
  body: unknown;
  answer?: unknown;
  errorText?: string;
}): void {
  try {
    const record: ApiCallRecord = {
      ts: isoNow(),
      kind: 'api',
      method: fields.method,
      path: fields.path,
      ok: fields.ok,
      status: fields.status,
      duration_ms: Math.round(nowMs() - fields.started),
    };
    if (fields.body !== undefined && fields.body !== null) record.request_body_preview = bodyPreview(fields.body);
    if (fields.ok) record.response_preview = previewRule(redactSecrets(fields.answer));
    else record.error = errorPreview(fields.status, fields.errorText ?? '');
    recent = [record, ...recent].slice(0, RECENT_MAX);
  } catch {
    // the log never changes a request's outcome
  }
}

// ---- requests --------------------------------------------------------------------

/** A non-2xx answer: the message is the status, a blank and the body text. */
export class ApiError extends Error {
  readonly status: number;
  readonly body: string;
  constructor(status: number, body: string) {
    super(`${status} ${body}`);
    this.name = 'ApiError';
    this.status = status;
    this.body = body;
  }
}

/** The session, store and zone headers every request of the layer carries. */
function sessionHeaders(given: HeadersInit | undefined, session: AuthSession, store: string | null): Headers {
  const headers = new Headers(given ?? undefined);
  const { token, staffId } = session;
  if (token) headers.set('Authorization', `Bearer ${token}`);
  if (staffId && !headers.has('X-Staff-Id')) headers.set('X-Staff-Id', staffId);
  if (store && store !== 'default' && !headers.has('X-Zentha-Store')) headers.set('X-Zentha-Store', store);
  if (!headers.has('X-Timezone')) headers.set('X-Timezone', resolveTimeZone());
  return headers;
}

export interface RequestOptions {
  /**
   * Whether the answer is the selected store's data, so that a store switch
   * ends the request: by default a GET is, and a write is not (it must not be
   * cut off halfway). Reads sent as a POST say so.
   */
  storeRead?: boolean;
  /** The work the request belongs to: it names the work's store, and is not sent once the work ended. */
  work?: StoreWork;
}

/**
 * The token another tab (or this one) renewed the same user's session to
 * since `sent` went out: held now and stored, so a refusal of `sent` says
 * nothing of the session, and the request may be asked again with it.
 */
function renewedSince(sent: AuthSession): AuthSession | null {
  const now = sessionStore.getSnapshot();
  if (!now.token || now.token === sent.token || (now.staffId ?? '') !== (sent.staffId ?? '')) return null;
  return storedAuthSession().token === now.token ? now : null;
}

/** The parsed JSON answer of API base + path, sent with the session, store and zone headers. */
export async function apiRequest<T = unknown>(path: string, init: RequestInit = {}, options: RequestOptions = {}): Promise<T> {
  const started = nowMs();
  const method = (init.method ?? 'GET').toUpperCase();
  const store = options.storeRead ?? (method === 'GET' || method === 'HEAD');
  const work = currentStoreWork(options.work);
  // work that ended sends nothing more; its end is no failure
  work?.scope.check();
  // bound now, while the choice (and the work) the request is made for is current: asking again belongs to it too
  const send = work ? runInScope(work.scope, () => bindFetchToScope({ store })) : bindFetchToScope({ store });
  // The store of the request's work, taken when the request is made, not when the gate lets it go: a write
  // queued behind others is the user's action in the store it was made in, and a switch meanwhile does not move it.
  const selected = requestStore(work, `${method} ${path}`);
  const ask = (session: AuthSession) =>
    gated(() => send(getApiBaseUrl() + path, { ...init, headers: sessionHeaders(init.headers, session, selected) }));

  let session = sessionStore.getSnapshot();
  let response = await ask(session);
  for (let asked = 1; response.status === 401 && session.token; asked += 1) {
    // A 401 to the token held now: the session expired, unless another tab renewed the stored one, which the
    // tab then takes up. A 401 to a token the page has since replaced says nothing of the session held now.
    if (session.token === getAuthToken()) dispatchWindowEvent(AUTH_EXPIRED_EVENT, { status: 401, path });
    const renewed = asked === 1 ? renewedSince(session) : null;
    if (!renewed) break;
    // the backend refuses before it acts, so a write is asked again as safely as a read
    void response.body?.cancel().catch(() => undefined);
    session = renewed;
    response = await ask(session);
  }

  if (!response.ok) {
    const status = response.status;
    let text = '';
    try {
      text = await response.text();
    } catch {
      text = '';
    }
    addRecord({ method, path, status, ok: false, started, body: init.body, errorText: text });
    try {
      reportApiFailure({ method, path, status, duration_ms: nowMs() - started });
    } catch {
      // swallowed: telemetry never changes the outcome
    }
    throw new ApiError(status, text);
  }

  const answer = (await response.json()) as T;
  addRecord({ method, path, status: response.status, ok: true, started, body: init.body, answer });
  return answer;
}

function withTimeout(ms: number): { signal: AbortSignal; done: () => void } {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), ms);
  return { signal: controller.signal, done: () => clearTimeout(timer) };
}

async function directJson(url: string, timeoutMs: number): Promise<unknown> {
  const t = withTimeout(timeoutMs);
  try {
    // The daemon's own state, the same whoever is signed in.
    const res = await gated(() => fetch(url, { signal: t.signal }));
    if (!res.ok) return null;
    return await res.json();
  } catch {
    return null;
  } finally {
    t.done();
  }
}

/** True only when the daemon's /readyz answers 2xx within 3 s. */
export async function checkBackendHealth(): Promise<boolean> {
  const t = withTimeout(3000);
  try {
    const res = await gated(() => fetch(`${getDaemonRoot()}/readyz`, { signal: t.signal }));
    return res.ok;
  } catch {
    return false;
  } finally {
    t.done();
  }
}

export async function getStartupProgress<T = Record<string, unknown>>(): Promise<T | null> {
  return (await directJson(`${getApiBaseUrl()}/startup-progress`, 2000)) as T | null;
}

export interface ChildStatusSnapshot {
  state: 'not_spawned' | 'starting' | 'ready' | 'crashed' | 'exited' | 'stopping';
  pid: number | null;
  backend_port: number | null;
  public_url: string | null;
  python_command: string | null;
  backend_dir: string | null;
  frozen_backend: boolean | null;
  state_changed_at_ms: number | null;
  last_spawn_at_ms: number | null;
  last_ready_at_ms: number | null;
  last_exit_at_ms: number | null;
  last_exit_code: number | null;
  last_exit_signal: number | null;
  last_exit_summary: string | null;
  total_crashes: number;
  gave_up: boolean;
  stderr_tail: string[];
}

export async function getBackendDiagnostics(): Promise<ChildStatusSnapshot | null> {
  return (await directJson(`${getDaemonRoot()}/_diag/child`, 3000)) as ChildStatusSnapshot | null;
}

const formCache = sessionMap<string, { etag: string | null; form: unknown }>('api.formCache', 'session');

/** The form description of an instance type, revalidated with its ETag. */
export async function getForm<T = unknown>(instanceType: string): Promise<T> {
  const cached = formCache.get(instanceType);
  // A direct request: the form description is the same for every session.
  const headers = new Headers();
  if (cached?.etag) headers.set('If-None-Match', cached.etag);
  const res = await gatedFetch(`${getApiBaseUrl()}/form?type=${encodeURIComponent(instanceType)}`, { headers });
  if (res.status === 304 && cached) return cached.form as T;
  if (!res.ok) {
    let text = '';
    try {
      text = await res.text();
    } catch {
      text = '';
    }
    throw new ApiError(res.status, text);
  }
  const form = (await res.json()) as T;
  let etag = res.headers.get('ETag');
  if (!etag && typeof form === 'object' && form !== null) {
    const field = (form as Record<string, unknown>).etag;
    if (typeof field === 'string' && field) etag = field;
  }
  formCache.set(instanceType, { etag: etag || null, form });
  return form;
}

/** Forgets every cached form description (the world model changed). */
export function clearFormCache(): void {
  formCache.clear();
}

export const LOGIN_TIMEOUT_MESSAGE = 'Login timed out — the backend may be busy. Try again in a moment.';

export interface LoginAnswer {
  access_token: string;
  /** Who the backend signed in; the typed text may differ (blanks, letter case). */
  staff_id?: unknown;
  [field: string]: unknown;
}

/** The signed-in staff id: the one the backend answers, else the typed text without its blanks. */
export function answeredStaffId(answer: LoginAnswer, typed: string): string {
  const answered = typeof answer.staff_id === 'string' ? answer.staff_id.trim() : '';
  return answered || typed.trim();
}

export async function login(staffId: string, password: string): Promise<LoginAnswer> {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, 8000);
  try {
    return await apiRequest<LoginAnswer>('/auth/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ staffId, password }),
      signal: controller.signal,
    });
  } catch (e) {
    if (timedOut) throw new Error(LOGIN_TIMEOUT_MESSAGE);
    throw e;
  } finally {
    clearTimeout(timer);
  }
}

// ---- addresses ----------------------------------------------------------------------

function encodeSegments(path: string): string {
  return path
    .split('/')
    .map((s) => encodeURIComponent(s))
    .join('/');
}

/** A file of a store's: the store is the one of the run or the record the file belongs to. */
export function artifactUrl(name: string, store: string): string {
  return `${getApiBaseUrl()}/artifact/${encodeURIComponent(name)}?store=${encodeURIComponent(store)}`;
}

export function vaultArtifactUrl(path: string, store: string): string {
  return `${getApiBaseUrl()}/apps/vault/artifact/${encodeSegments(path)}?store=${encodeURIComponent(store)}&download=1`;
}

export function vaultArtifactPreviewUrl(path: string, store: string): string {
  return `${getApiBaseUrl()}/artifact/${encodeSegments(path)}?store=${encodeURIComponent(store)}`;
}
