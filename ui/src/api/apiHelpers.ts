// Small request helpers shared by the endpoint table and the traversal
// operations: JSON requests through the request layer, query strings, and the
// desktop-first road (daemon graph route first, backend route on any failure).
import { apiRequest, currentStoreWork, runInStoreWork, type RequestOptions } from './requestLayer';
import { isDesktop } from '../bridge';
import { ChoiceSupersededError, currentScope, inRunScope, isScopeEnded, runInScope, type Scope } from '../state/sessionScope';

export type QueryValue = string | number | boolean | readonly unknown[] | null | undefined;

/**
 * "?a=1&b=x,y" from the given parameters, in order. Only given values count:
 * non-empty texts, non-empty lists (joined with ","), defined flags and finite
 * numbers. No "?" when nothing remains.
 */
export function queryString(params: [string, QueryValue][] | Record<string, QueryValue>): string {
  const entries = Array.isArray(params) ? params : Object.entries(params);
  const parts: string[] = [];
  for (const [name, value] of entries) {
    let text: string | undefined;
    if (typeof value === 'string') text = value === '' ? undefined : value;
    else if (typeof value === 'boolean') text = value ? 'true' : 'false';
    else if (typeof value === 'number') text = Number.isFinite(value) ? String(value) : undefined;
    else if (Array.isArray(value)) text = value.length ? value.map(String).join(',') : undefined;
    if (text !== undefined) parts.push(`${encodeURIComponent(name)}=${encodeURIComponent(text)}`);
  }
  return parts.length ? `?${parts.join('&')}` : '';
}

/** One path segment, encoded. */
export const seg = (value: unknown): string => encodeURIComponent(String(value));

export function getJson<T = unknown>(path: string, headers?: Record<string, string>, options?: RequestOptions): Promise<T> {
  return apiRequest(path, { method: 'GET', ...(headers ? { headers } : {}) }, options) as Promise<T>;
}

/** A GET whose answer is not the selected store's data: a store switch lets it finish; the session's end does not. */
export const getJsonAcrossStores = <T = unknown>(path: string) => getJson<T>(path, undefined, { storeRead: false });

export function sendJson<T = unknown>(
  method: string,
  path: string,
  body?: unknown,
  extra: { headers?: Record<string, string>; signal?: AbortSignal } & RequestOptions = {},
): Promise<T> {
  const init: RequestInit = { method, headers: { ...(extra.headers ?? {}) } };
  if (body !== undefined) {
    (init.headers as Record<string, string>)['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  if (extra.signal) init.signal = extra.signal;
  return apiRequest(path, init, { storeRead: extra.storeRead, work: extra.work }) as Promise<T>;
}

export const postJson = <T = unknown>(path: string, body?: unknown, headers?: Record<string, string>) =>
  sendJson<T>('POST', path, body, headers ? { headers } : {});

/** A query of the selected store sent as a POST: it ends with the store, as a GET does. */
export const postRead = <T = unknown>(path: string, body?: unknown) => sendJson<T>('POST', path, body, { storeRead: true });

/** The scope each cached promise was made in: one whose scope ended is never handed out again. */
const madeIn = new WeakMap<Promise<unknown>, Scope>();

/**
 * A promise per key; the entry is dropped when its promise fails, so the next
 * call asks again. A promise made for a choice the user has since replaced is
 * aborted with it, so a caller whose own choice still stands that shares it
 * asks again rather than taking the other choice's end for its own.
 */
export function cachedPromise<T>(cache: Map<string, Promise<T>>, key: string, make: () => Promise<T>): Promise<T> {
  const scope = currentScope({ store: true });
  const hit = cache.get(key);
  if (hit) {
    const madeFor = madeIn.get(hit);
    if (!madeFor) return hit;
    if (!madeFor.ended()) {
      return hit.catch((err: unknown) => {
        if (!(err instanceof ChoiceSupersededError) || scope.ended()) throw err;
        return runInScope(scope, () => cachedPromise(cache, key, make));
      });
    }
  }
  const p = make();
  // only a promise made for a choice can end before its session and store; the others are shared as they are
  if (inRunScope()) madeIn.set(p, scope);
  cache.set(key, p);
  p.catch(() => {
    if (cache.get(key) === p) cache.delete(key);
  });
  return p;
}

export interface ReadInTurnOptions<T> {
  /** Whether an answer will do; a refused answer, like a failure, lets the next road be asked. */
  accept?: (answer: T) => boolean;
  /** Hears why the next road is asked: the failure, or the refused answer. */
  onFallback?: (reason: unknown, road: number) => void;
}

/**
 * A read with more than one road, asked in turn: the next road is asked only
 * when the one before failed or gave an answer `accept` refuses. The last
 * road's failure, or its answer whatever `accept` says, is the read's.
 *
 * A read ends with the session, the store and the choice it was asked in. One
 * that ended is never asked again on another road, where the next user, store
 * or choice would answer the question of the one before; and an answer that a
 * road of several steps finishes after the end is dropped. Either way the
 * read fails with the end's own error, which no view shows as a failure.
 */
export async function readInTurn<T>(roads: readonly (() => Promise<T>)[], options: ReadInTurnOptions<T> = {}): Promise<T> {
  const scope = currentScope({ store: true });
  // a later road is asked after an await: it is told the store of the read's work again
  const work = currentStoreWork();
  const accept = options.accept ?? (() => true);
  for (let road = 0; ; road += 1) {
    const last = road === roads.length - 1;
    let answer: T | undefined;
    let failure: { err: unknown } | null = null;
    try {
      answer = await (work ? runInStoreWork(work, roads[road]) : roads[road]());
    } catch (err) {
      failure = { err };
    }
    // a road whose session, store or choice ended ends the read, though the read was asked outside that choice
    if (failure && isScopeEnded(failure.err)) throw failure.err;
    scope.check();
    if (failure) {
      if (last) throw failure.err;
    } else if (last || accept(answer as T)) {
      return answer as T;
    }
    options.onFallback?.(failure ? failure.err : answer, road);
  }
}

const warned = new Set<string>();

/**
 * A read of the selected store: the daemon's graph route first in the window,
 * the backend route when that fails.
 */
export function desktopFirst<T>(
  operation: string,
  daemonPath: () => Promise<T>,
  backendPath: () => Promise<T>,
): Promise<T> {
  if (!isDesktop()) return backendPath();
  return readInTurn([daemonPath, backendPath], {
    onFallback: (err) => {
      if (warned.has(operation)) return;
      warned.add(operation);
      console.warn(`[api] ${operation}: daemon graph route failed, using the backend route:`, err);
    },
  });
}
