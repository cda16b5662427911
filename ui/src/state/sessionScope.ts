// What the page loads for a signed-in user ends with that user's session.
// The daemon's graph routes check no credentials and the page is the one that
// filters by clearance, so a cache that outlives its user would show that
// user's data to the next one. Every page-wide cache of such data therefore
// registers its reset here, where it is made; `endSession` runs them all at a
// sign-out or when another user signs in, and `endStoreData` runs those whose
// keys do not name the store at a store switch.
//
// Requests go through `sessionFetch`: ending the session aborts the ones in
// flight, and an answer that arrives after the end is never handed back, so
// nothing a request of the old session brings back lands in a cleared cache.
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
  try {
    ended.abort(new SessionEndedError());
  } catch {
    // a listener of the old signal threw; the session has ended all the same
  }
  runResets(() => true);
  lastStaffId = null;
  endedSessions.set(epoch);
}

/** A store switch: what is keyed without the store is dropped. */
export function endStoreData(): void {
  runResets((r) => r.scope === 'store');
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

function joinSignals(session: AbortSignal, own: AbortSignal | null | undefined): AbortSignal {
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

export type SessionBoundFetch = (input: string | URL | Request, init?: RequestInit) => Promise<Response>;

/**
 * `fetch` bound to the session current now, for a request that may wait
 * before it is sent (behind a gate): if the session ends meanwhile, it is
 * never sent.
 */
export function bindFetchToSession(): SessionBoundFetch {
  const started = epoch;
  const signal = controller.signal;
  return async (input, init = {}) => {
    if (epoch !== started) throw new SessionEndedError();
    let response: Response;
    try {
      response = await fetch(input, { ...init, signal: joinSignals(signal, init.signal) });
    } catch (err) {
      if (epoch !== started) throw new SessionEndedError();
      throw err;
    }
    if (epoch !== started) throw new SessionEndedError();
    return response;
  };
}

/**
 * `fetch` bound to the current session: the request is aborted when the
 * session ends, and an answer that arrives afterwards rejects with
 * `SessionEndedError` instead of being returned. A body still streaming ends
 * with the abort as well.
 */
export function sessionFetch(input: string | URL | Request, init: RequestInit = {}): Promise<Response> {
  return bindFetchToSession()(input, init);
}
