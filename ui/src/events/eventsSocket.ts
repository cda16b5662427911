// One WebSocket per page to the daemon's /ws/events. Every {topic, data} frame
// is re-raised on the app event bus under its topic, so backend announcements
// reach the same listeners as the desktop program's own events. It reconnects
// with back-off and follows changes of the API base.

import { API_BASE_CHANGED_EVENT, getApiBaseUrl } from '../api/requestLayer';
import { emitAppEvent } from '../bridge/appEvents';

export const INITIAL_BACKOFF_MS = 1000;
export const MAX_BACKOFF_MS = 30_000;
const FACTOR = 2;

/** ws: or wss: (for an https base) to the base's host and port at /ws/events; null when the base does not parse. */
export function eventsSocketUrl(apiBase: string): string | null {
  let url: URL;
  try {
    url = new URL(apiBase);
  } catch {
    return null;
  }
  if (!url.host) return null;
  const scheme = url.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${url.host}/ws/events`;
}

let socket: WebSocket | null = null;
let backoffMs = INITIAL_BACKOFF_MS;
let running = false;
let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
let lastUrl: string | null = null;
let baseListenerRegistered = false;

function handleFrame(text: string): void {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    console.warn('[corvanedEvents] dropped malformed frame:', text.slice(0, 200));
    return;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value) || !('topic' in value)) return;
  const { topic, data } = value as { topic: unknown; data?: unknown };
  if (typeof topic !== 'string' || topic.length === 0) return;
  try {
    emitAppEvent(topic, data).catch((e: unknown) => console.debug(`[corvanedEvents] emit failed for ${topic}`, e));
  } catch (e) {
    console.debug(`[corvanedEvents] emit failed for ${topic}`, e);
  }
}

function schedule(): void {
  if (!running || reconnectTimer) return;
  reconnectTimer = setTimeout(() => {
    reconnectTimer = null;
    backoffMs = Math.min(backoffMs * FACTOR, MAX_BACKOFF_MS);
    connect();
  }, Math.min(backoffMs, MAX_BACKOFF_MS));
}

function connect(): void {
  if (!running || socket) return;
  const base = getApiBaseUrl();
  const url = eventsSocketUrl(base);
  if (!url) {
    console.warn(`[corvanedEvents] cannot derive WS url from "${base}"; retrying later`);
    schedule();
    return;
  }
  lastUrl = url;
  let ws: WebSocket;
  try {
    ws = new WebSocket(url);
  } catch (e) {
    console.warn(`[corvanedEvents] WebSocket ctor threw for ${url}:`, e);
    schedule();
    return;
  }
  socket = ws;
  ws.onopen = () => {
    if (socket !== ws) return;
    console.info(`[corvanedEvents] connected to ${url}`);
    backoffMs = INITIAL_BACKOFF_MS;
  };
  ws.onmessage = (ev: MessageEvent) => {
    if (socket !== ws) return;
    if (typeof ev.data === 'string') handleFrame(ev.data);
  };
  ws.onerror = () => {
    console.debug(`[corvanedEvents] socket error on ${url}`);
  };
  ws.onclose = (ev: CloseEvent) => {
    if (socket !== ws) return;
    socket = null;
    if (!running) return;
    const reason = ev.reason ? ` reason="${ev.reason}"` : '';
    console.info(
      `[corvanedEvents] disconnected (code=${ev.code}${reason}); reconnecting in ${Math.min(backoffMs, MAX_BACKOFF_MS)}ms`,
    );
    schedule();
  };
}

function onBaseChanged(): void {
  if (!running) return;
  if (reconnectTimer) {
    clearTimeout(reconnectTimer);
    reconnectTimer = null;
  }
  const old = socket;
  socket = null;
  if (old) {
    try {
      old.close(1000, 'api-base-changed');
    } catch {
      // already closing
    }
  }
  backoffMs = INITIAL_BACKOFF_MS;
  connect();
}

export interface EventsSocketState {
  running: boolean;
  connected: boolean;
  backoffMs: number;
  reconnectPending: boolean;
  lastUrl: string | null;
}

/** The page's live events client. It runs for the life of the page once started. */
export const EventsSocketClient = {
  start(): void {
    if (running) return;
    running = true;
    backoffMs = INITIAL_BACKOFF_MS;
    if (!baseListenerRegistered && typeof window !== 'undefined') {
      window.addEventListener(API_BASE_CHANGED_EVENT, onBaseChanged);
      baseListenerRegistered = true;
    }
    connect();
  },
  state(): EventsSocketState {
    return {
      running,
      connected: socket !== null && socket.readyState === 1,
      backoffMs,
      reconnectPending: reconnectTimer !== null,
      lastUrl,
    };
  },
};
