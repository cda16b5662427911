// Small request helpers shared by the endpoint table and the traversal
// operations: JSON requests through the request layer, query strings, and the
// desktop-first road (daemon graph route first, backend route on any failure).
import { apiRequest, type RequestOptions } from './requestLayer';
import { isDesktop } from '../bridge';
import { currentScope, isScopeEnded } from '../state/sessionScope';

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

/** A GET whose answer is not the selected store's data: a store switch lets it finish. */
export const getSessionJson = <T = unknown>(path: string) => getJson<T>(path, undefined, { storeRead: false });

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
  return apiRequest(path, init, { storeRead: extra.storeRead }) as Promise<T>;
}

export const postJson = <T = unknown>(path: string, body?: unknown, headers?: Record<string, string>) =>
  sendJson<T>('POST', path, body, headers ? { headers } : {});

/** A query of the selected store sent as a POST: it ends with the store, as a GET does. */
export const postRead = <T = unknown>(path: string, body?: unknown) => sendJson<T>('POST', path, body, { storeRead: true });

/** A promise per key; the entry is dropped when its promise fails, so the next call asks again. */
export function cachedPromise<T>(cache: Map<string, Promise<T>>, key: string, make: () => Promise<T>): Promise<T> {
  const hit = cache.get(key);
  if (hit) return hit;
  const p = make();
  cache.set(key, p);
  p.catch(() => {
    if (cache.get(key) === p) cache.delete(key);
  });
  return p;
}

const warned = new Set<string>();

/**
 * A read of the selected store: the daemon's graph route first in the window,
 * the backend route when that fails. Neither road outlives the session or the
 * store it was asked for: an answer that comes after either ended is dropped,
 * and a failure because it ended is passed on, never retried on the other road.
 */
export async function desktopFirst<T>(
  operation: string,
  daemonPath: () => Promise<T>,
  backendPath: () => Promise<T>,
): Promise<T> {
  const scope = currentScope({ store: true });
  if (isDesktop()) {
    try {
      const answer = await daemonPath();
      scope.check();
      return answer;
    } catch (err) {
      scope.check();
      if (isScopeEnded(err)) throw err;
      if (!warned.has(operation)) {
        warned.add(operation);
        console.warn(`[api] ${operation}: daemon graph route failed, using the backend route:`, err);
      }
    }
  }
  const answer = await backendPath();
  scope.check();
  return answer;
}
