// What the page loads for a signed-in user ends with that user's session.
// The daemon's graph routes check no credentials and the page is the one that
// filters by clearance, so a cache that outlives its user would show that
// user's data to the next one. Every page-wide cache of such data therefore
// registers its reset here, where it is made; `endSession` runs them all at a
// sign-out or when another user signs in, and `endStoreData` runs those whose
// keys do not name the store at a store switch.
//
// Requests go through `scopedFetch`: ending the session aborts the ones in
// flight, and an answer that arrives after the end is never handed back, so
// nothing a request of the old session brings back lands in a cleared cache.
// A store switch does the same for the requests bound to the store (its
// reads): they end with the store they were made for, so a late answer of the
// old store is never taken for the new one's. A request made for a user's
// choice (see choice.ts) ends with that choice as well.
import { createExternalStore } from './externalStore';

export type CacheScope =
  /** Keyed without the store: emptied at a store switch as well. */
  | 'store'
  /** Emptied when the session ends only. */
  | 'session';

interface Registration {
  scope: CacheScope;
  clear: () => void;
  /** How many entries it holds, where that can be told; for tests and diagnostics. */
  size?: () => number;
}

const registrations = new Map<string, Registration>();
let epoch = 0;
let controller = new AbortController();
/** Moves on at every store switch, as `epoch` does at every ended session. */
let storeEpoch = 0;
let storeController = new AbortController();
let lastStaffId: string | null = null;
/** The count of ended sessions as subscribers see it: moved on once the resets have run. */
const endedSessions = createExternalStore(0);

/**
 * Registers the reset of a page-wide cache under a name of its own. A second
 * registration under the same name replaces the first (modules reloaded by the
 * dev server register again).
 */
export function registerSessionCache(name: string, scope: CacheScope, clear: () => void, size?: () => number): void {
  registrations.set(name, { scope, clear, size });
}

/** A Map whose entries end with the session (and, for scope 'store', with the store). */
export function sessionMap<K, V>(name: string, scope: CacheScope): Map<K, V> {
  const map = new Map<K, V>();
  registerSessionCache(name, scope, () => map.clear(), () => map.size);
  return map;
}

/** A Set whose entries end with the session (and, for scope 'store', with the store). */
export function sessionSet<T>(name: string, scope: CacheScope): Set<T> {
  const set = new Set<T>();
  registerSessionCache(name, scope, () => set.clear(), () => set.size);
  return set;
}

/** Every registered cache, in registration order, with its size where it can be told. */
export function registeredSessionCaches(): { name: string; scope: CacheScope; size: number | null }[] {
  return [...registrations].map(([name, r]) => ({ name, scope: r.scope, size: r.size ? r.size() : null }));
}

function runResets(which: (r: Registration) => boolean): void {
  for (const [name, r] of [...registrations]) {
    if (!which(r)) continue;
    try {
      r.clear();
    } catch (err) {
      console.error(`[session] reset of ${name} failed`, err);
    }
  }
}

/** Counts ended sessions, for views that start afresh with each session. */
export const sessionEpoch = endedSessions.getSnapshot;
export const subscribeSessionEpoch = endedSessions.subscribe;

/**
 * Ends the session's data: requests in flight are aborted and their answers
 * dropped, every registered cache is emptied, and subscribers (the app tree)
 * hear of it so that they start afresh.
 */
export function endSession(): void {
  epoch += 1;
  const ended = controller;
  controller = new AbortController();
  abortQuietly(ended, new SessionEndedError());
  runResets(() => true);
  lastStaffId = null;
  endedSessions.set(epoch);
}

/**
 * A store switch: the old store's reads in flight are aborted and their
 * answers dropped, and what is keyed without the store is emptied.
 */
export function endStoreData(): void {
  storeEpoch += 1;
  const ended = storeController;
  storeController = new AbortController();
  abortQuietly(ended, new StoreSwitchedError());
  runResets((r) => r.scope === 'store');
}

function abortQuietly(ended: AbortController, reason: Error): void {
  try {
    ended.abort(reason);
  } catch {
    // a listener of the old signal threw; the scope has ended all the same
  }
}

/**
 * Notes who signed in. When it is not the user the page last served, the
 * previous user's data ends first (a sign-in over a session that was never
 * signed out, such as a token from another tab).
 */
export function beginSession(staffId: string): void {
  const who = staffId || '';
  if (lastStaffId !== null && lastStaffId !== who) endSession();
  lastStaffId = who;
}

/** A request of an ended session: its answer is not handed back. */
export class SessionEndedError extends Error {
  constructor() {
    super('The session ended before the answer arrived');
    this.name = 'AbortError';
  }
}

/** A read of a store that was switched away from: its answer is not handed back. */
export class StoreSwitchedError extends Error {
  constructor() {
    super('The workspace changed before the answer arrived');
    this.name = 'AbortError';
  }
}

/** A read made for a choice the user has since replaced: its answer is not handed back. */
export class ChoiceSupersededError extends Error {
  constructor() {
    super('A newer choice replaced the one this answer was for');
    this.name = 'AbortError';
  }
}

/**
 * True for the end of a session, a store or a choice: no other route may
 * retry such a read, and no view shows it as a failure.
 */
export function isScopeEnded(err: unknown): boolean {
  return err instanceof SessionEndedError || err instanceof StoreSwitchedError || err instanceof ChoiceSupersededError;
}

/** What a request or a load belongs to: the session, and for a store's reads the store too. */
export interface Scope {
  readonly signal: AbortSignal;
  /** The error of an ended scope, or null while it lasts. */
  ended(): Error | null;
  /** Throws the error of an ended scope. */
  check(): void;
}

/**
 * The scope current now. Work that reads a store passes `{ store: true }`:
 * it ends with the store as well as with the session. Loads that write into a
 * page-wide cache after an await check it before writing, so no counter of
 * their own is needed.
 */
export function currentScope(options: { store?: boolean } = {}): Scope {
  const own = pageScope(options);
  return ambient ? joinScopes(own, ambient) : own;
}

/**
 * The scope of work started while `work` runs synchronously: every request it
 * makes before its first await (the request layer binds a request when it is
 * made) ends with `scope` as well as with its own session and store. This is
 * how a choice reaches the requests made for it without every read taking a
 * signal parameter. Views tie work to a choice through `Choice.run`, which
 * is built on this; this stays the primitive for a scope that is not a
 * choice (a cached read asked again in its caller's scope).
 */
export function runInScope<T>(scope: Scope, work: () => T): T {
  const outer = ambient;
  ambient = outer ? joinScopes(scope, outer) : scope;
  try {
    return work();
  } finally {
    ambient = outer;
  }
}

let ambient: Scope | null = null;

/** Whether work running now was given a scope of its own by `runInScope` (a choice's). */
export function inRunScope(): boolean {
  return ambient !== null;
}

function joinScopes(a: Scope, b: Scope): Scope {
  return scopeOf(() => joinSignals(a.signal, b.signal), () => a.ended() ?? b.ended());
}

/**
 * A scope from when it ended and how to make its signal, made on first use:
 * most work that checks its scope never aborts through it.
 */
export function scopeOf(makeSignal: () => AbortSignal, ended: () => Error | null): Scope {
  let signal: AbortSignal | null = null;
  return {
    get signal() {
      signal ??= makeSignal();
      return signal;
    },
    ended,
    check() {
      const err = ended();
      if (err) throw err;
    },
  };
}

function pageScope(options: { store?: boolean }): Scope {
  const started = epoch;
  const startedStore = storeEpoch;
  const store = options.store === true;
  const sessionSignal = controller.signal;
  const storeSignal = storeController.signal;
  return scopeOf(() => (store ? joinSignals(sessionSignal, storeSignal) : sessionSignal), () => {
    if (epoch !== started) return new SessionEndedError();
    if (store && storeEpoch !== startedStore) return new StoreSwitchedError();
    return null;
  });
}

export function joinSignals(session: AbortSignal, own: AbortSignal | null | undefined): AbortSignal {
  if (!own) return session;
  // AbortSignal.any holds its sources weakly, so long sessions gather no listeners.
  const any = (AbortSignal as unknown as { any?: (signals: AbortSignal[]) => AbortSignal }).any;
  if (typeof any === 'function') return any.call(AbortSignal, [session, own]);
  if (session.aborted) return session;
  if (own.aborted) return own;
  const joined = new AbortController();
  const onSession = () => joined.abort(session.reason);
  session.addEventListener('abort', onSession, { once: true });
  own.addEventListener('abort', () => {
    session.removeEventListener('abort', onSession);
    joined.abort(own.reason);
  }, { once: true });
  return joined.signal;
}

export type ScopeBoundFetch = (input: string | URL | Request, init?: RequestInit) => Promise<Response>;

const BODY_READS = ['json', 'text', 'arrayBuffer', 'blob'] as const;

/** The response with its body reads checked against the scope once the body is in, or broke off. */
function guardBody(response: Response, scope: Scope): Response {
  for (const read of BODY_READS) {
    const own = response[read].bind(response) as () => Promise<unknown>;
    Object.defineProperty(response, read, {
      configurable: true,
      value: async () => {
        try {
          return await own();
        } finally {
          scope.check();
        }
      },
    });
  }
  return response;
}

/**
 * `fetch` bound to the scope current now (the session, with `{ store: true }`
 * the store too, and the choice it is made for), for a request that may wait
 * before it is sent (behind a gate): if the scope ends meanwhile, it is never
 * sent.
 *
 * An abort does not always stop an answer on its way, so what comes after the
 * end is checked where it comes: the answer, its failure, and its body.
 */
export function bindFetchToScope(options: { store?: boolean } = {}): ScopeBoundFetch {
  const scope = currentScope(options);
  return async (input, init = {}) => {
    // queued behind the gate when its scope ended: never sent, whatever the fetch makes of an aborted signal
    scope.check();
    let response: Response;
    try {
      response = await fetch(input, { ...init, signal: joinSignals(scope.signal, init.signal) });
    } finally {
      // an answer or a failure that came after the end is the end
      scope.check();
    }
    return guardBody(response, scope);
  };
}

/**
 * `fetch` bound to the scope current now: the request is aborted when the
 * session ends, and an answer that arrives afterwards (its body included)
 * rejects with `SessionEndedError` instead of being returned. A body still
 * streaming ends with the abort as well. `{ store: true }` binds a store's
 * read to the store too, which ends it with `StoreSwitchedError`; a request
 * made for a choice ends with `ChoiceSupersededError` when a newer one begins.
 */
export function scopedFetch(input: string | URL | Request, init: RequestInit = {}, options: { store?: boolean } = {}): Promise<Response> {
  return bindFetchToScope(options)(input, init);
}
