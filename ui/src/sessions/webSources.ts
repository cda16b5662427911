// The web pages agents read during a session: found in finished turns' tool
// calls, kept per task for the page's lifetime, in the order first read.
import { useSyncExternalStore } from 'react';
import { registerSessionCache } from '../state/sessionScope';

export interface WebSource {
  url: string;
  title: string;
  host: string;
}

export interface FetchCall {
  name: string;
  args?: Record<string, unknown> | null;
  result?: unknown;
  is_error?: boolean;
}

const FETCH_TOOLS = ['web_fetch', 'web-fetch', 'webfetch', 'fetch_exa', 'read_url', 'read_page', 'firecrawl_scrape',
  'firecrawl_crawl', 'tavily_extract'];
// a whole segment: after the start, "_" or ":" and before "_" or the end (a server prefix is allowed)
const FETCH_NAME = new RegExp(`(?:^|[_:])(?:${FETCH_TOOLS.join('|')})(?:_|$)`, 'i');

function hostOf(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./, '');
  } catch {
    return '';
  }
}

function titleOf(result: string): string {
  const labelled = /^[Tt]itle:(.*)$/m.exec(result);
  if (labelled && labelled[1].trim()) return labelled[1].trim();
  const heading = /^#{1,3}\s+(.+)$/m.exec(result);
  if (heading) return heading[1].replace(/\*\*/g, '').trim();
  return '';
}

export function extractFetchedSources(calls: readonly FetchCall[] | null | undefined): WebSource[] {
  const out: WebSource[] = [];
  for (const call of calls ?? []) {
    if (!call || call.is_error || !FETCH_NAME.test(call.name ?? '')) continue;
    const args = call.args ?? {};
    const raw = typeof args.url === 'string' ? args.url : typeof args.URL === 'string' ? args.URL : '';
    const url = raw.trim();
    if (!url) continue;
    const host = hostOf(url);
    const result = typeof call.result === 'string' ? call.result : '';
    out.push({ url, host, title: titleOf(result) || host || url });
  }
  return out;
}

const byTask = new Map<string, Map<string, WebSource>>();
const lists = new Map<string, WebSource[]>();
const subscribers = new Set<() => void>();
const EMPTY: WebSource[] = [];
registerSessionCache('sessions.webSources', 'session', () => {
  byTask.clear();
  lists.clear();
  for (const fn of [...subscribers]) fn();
}, () => byTask.size + lists.size);

export function addTaskSources(taskId: string, sources: readonly WebSource[]): void {
  if (!sources.length) return;
  let known = byTask.get(taskId);
  if (!known) byTask.set(taskId, (known = new Map()));
  let added = false;
  for (const s of sources) {
    if (known.has(s.url)) continue;
    known.set(s.url, s);
    added = true;
  }
  if (!added) return;
  lists.set(taskId, [...known.values()]);
  for (const fn of [...subscribers]) fn();
}

export function getTaskSources(taskId: string | null | undefined): WebSource[] {
  return (taskId && lists.get(taskId)) || EMPTY;
}

export function subscribeWebSources(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

/** One task's sources in the order first read; re-renders only when that list grows. */
export function useTaskSources(taskId: string | null | undefined): WebSource[] {
  return useSyncExternalStore(subscribeWebSources, () => getTaskSources(taskId), () => getTaskSources(taskId));
}

/** Feeds a finished turn's tool calls into the task's sources. */
export function recordTurnSources(taskId: string | null | undefined, calls: readonly FetchCall[] | null | undefined): void {
  if (taskId) addTaskSources(taskId, extractFetchedSources(calls));
}
