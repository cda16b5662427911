// Usage telemetry: counts sessions, app switches and failed API calls and
// sends them in batches, only when the backend says collection is on. It has
// its own base and bypasses the request layer (no credentials, no gate), and
// no step of it ever throws into the caller.

import { API_BASE_OVERRIDE_KEY, PROD_BACKEND_BASE } from '../api/constants';
import { readLocalTrimmed } from '../storage/safeStorage';
import { isoNow } from '../state/clock';
import { sanitizeProps } from './sanitize';
import { registerSessionCache } from '../state/sessionScope';

export interface UsageEventRecord {
  event: string;
  client_ts: string;
  client_seq: number;
  props?: Record<string, unknown>;
}

export const BUFFER_MAX = 500;
export const FLUSH_AT = 50;
export const FLUSH_EVERY_MS = 10_000;
export const IDLE_MS = 300_000;
export const VISIBILITY_DEBOUNCE_MS = 2_000;
/** Browsers refuse keep-alive requests whose bodies pass 64 KiB together. */
export const KEEPALIVE_MAX_BYTES = 60 * 1024;
const RECENT_MAX = 20;

let base: string = readLocalTrimmed(API_BASE_OVERRIDE_KEY) ?? PROD_BACKEND_BASE;
let enabled: boolean | null = null;
let enabledCheck: Promise<boolean> | null = null;
let buffer: UsageEventRecord[] = [];
let recent: UsageEventRecord[] = [];
// The feedback form sends these as the user's recent activity: they are that user's only.
registerSessionCache('telemetry.recentActivity', 'session', () => {
  recent = [];
}, () => recent.length);
let seq = 0;
let flushing = false;
let started = false;

interface Session {
  id: string;
  start: number;
  lastActivity: number;
  count: number;
  apps: Set<string>;
  idleTimer: ReturnType<typeof setTimeout> | null;
}

let session: Session | null = null;
let appView: { appId: string; start: number } | null = null;
let lastVisibilityAt: number | null = null;

/** The request layer hands every new API base on. */
export function setUsageTelemetryBase(next: string): void {
  const v = typeof next === 'string' ? next.trim() : '';
  if (v) base = v.replace(/\/+$/, '');
}

export function getUsageTelemetryBase(): string {
  return base;
}

/** Records one event; the buffer keeps the newest 500 and a flush starts at 50. */
export function trackEvent(name: string, props?: unknown): void {
  try {
    const event = typeof name === 'string' ? name.trim() : '';
    if (!event) return;
    seq += 1;
    const record: UsageEventRecord = { event, client_ts: isoNow(), client_seq: seq };
    const clean = props === undefined ? null : sanitizeProps(props);
    if (clean) record.props = clean;
    buffer.push(record);
    if (buffer.length > BUFFER_MAX) buffer.splice(0, buffer.length - BUFFER_MAX);
    recent = [...recent, record].slice(-RECENT_MAX);
    if (buffer.length >= FLUSH_AT) void flushUsageEvents();
  } catch {
    // never fails
  }
}

/** The most recent events recorded on this page, oldest first. */
export function recentUsageEvents(): UsageEventRecord[] {
  return recent.map((r) => ({ ...r, ...(r.props ? { props: { ...r.props } } : {}) }));
}

/** Events waiting to be sent (a copy). */
export function pendingUsageEvents(): UsageEventRecord[] {
  return buffer.slice();
}

function checkEnabled(): Promise<boolean> {
  if (enabled !== null) return Promise.resolve(enabled);
  if (!enabledCheck) {
    enabledCheck = (async () => {
      try {
        const res = await fetch(`${base}/usage/status`, {
          headers: { Accept: 'application/json' },
          credentials: 'omit',
        });
        if (!res.ok) return false;
        const body = (await res.json()) as { enabled?: unknown } | null;
        return body !== null && typeof body === 'object' && body.enabled === true;
      } catch {
        return false;
      }
    })().then((v) => {
      enabled = v;
      return v;
    });
  }
  return enabledCheck;
}

/** Request options of one batch: keep-alive (it may outlive the page) when small enough for it. */
export function batchRequestInit(body: string): RequestInit {
  return {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body,
    credentials: 'omit',
    keepalive: new TextEncoder().encode(body).length <= KEEPALIVE_MAX_BYTES,
  };
}

export async function flushUsageEvents(): Promise<void> {
  if (flushing || buffer.length === 0) return;
  flushing = true;
  try {
    if (!(await checkEnabled())) {
      buffer = [];
      return;
    }
    const batch = buffer.slice(0, BUFFER_MAX);
    if (batch.length === 0) return;
    let ok = false;
    try {
      const res = await fetch(`${base}/usage/batch`, batchRequestInit(JSON.stringify({ events: batch })));
      ok = res.ok;
    } catch {
      ok = false;
    }
    if (ok) {
      // By identity: records dropped for room while the post was out must not
      // make us remove newer, unsent ones.
      const sent = new Set(batch);
      buffer = buffer.filter((r) => !sent.has(r));
    }
  } catch {
    // kept for the next flush
  } finally {
    flushing = false;
  }
}

function newSessionId(): string {
  try {
    if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  } catch {
    // fall through
  }
  let tail = '';
  while (tail.length < 8) tail += Math.random().toString(36).slice(2);
  return `sess-${Date.now()}-${tail.slice(0, 8)}`;
}

function startSession(): void {
  if (session) return;
  const now = Date.now();
  session = { id: newSessionId(), start: now, lastActivity: now, count: 0, apps: new Set(), idleTimer: null };
  trackEvent('session.started', { session_id: session.id });
}

function endSession(reason: 'idle' | 'unload'): void {
  const s = session;
  if (!s) return;
  trackEvent('session.ended', {
    session_id: s.id,
    duration_seconds: Math.max(0, Math.round((s.lastActivity - s.start) / 1000)),
    events_fired: s.count,
    apps_used_count: s.apps.size,
    reason,
  });
  if (s.idleTimer) clearTimeout(s.idleTimer);
  session = null;
  void flushUsageEvents();
}

function activityPing(appId?: string): void {
  try {
    if (!session) startSession();
    const s = session;
    if (!s) return;
    s.lastActivity = Date.now();
    s.count += 1;
    if (appId) s.apps.add(appId);
    if (s.idleTimer) clearTimeout(s.idleTimer);
    s.idleTimer = setTimeout(() => endSession('idle'), IDLE_MS);
  } catch {
    // never fails
  }
}

/** The user switched to another app. */
export function recordAppView(appId: string): void {
  try {
    const now = Date.now();
    if (appView) {
      trackEvent('app.view_duration', {
        app_id: appView.appId,
        duration_seconds: Math.round((now - appView.start) / 1000),
        next_app_id: appId,
      });
    }
    appView = { appId, start: now };
    activityPing(appId);
  } catch {
    // never fails
  }
}

export interface ApiFailureReport {
  method: string;
  path: string;
  status: number;
  duration_ms: number;
}

export function reportApiFailure(report: ApiFailureReport): void {
  try {
    const path = String(report.path ?? '');
    if (path.includes('/artifact/') || path.includes('/usage/batch')) return;
    const q = path.indexOf('?');
    trackEvent('api.failed', {
      method: String(report.method ?? 'GET').toUpperCase(),
      route: q >= 0 ? path.slice(0, q) : path,
      status: report.status,
      duration_ms: Math.round(report.duration_ms),
    });
  } catch {
    // never fails
  }
}

function onVisibilityChange(): void {
  try {
    const now = Date.now();
    if (lastVisibilityAt !== null && now - lastVisibilityAt < VISIBILITY_DEBOUNCE_MS) return;
    lastVisibilityAt = now;
    if (document.visibilityState === 'hidden') void flushUsageEvents();
    else activityPing();
  } catch {
    // never fails
  }
}

/** Once per page: a session, the 10 s flush, visibility and unload handling. */
export function startUsageTelemetry(): void {
  if (started || typeof window === 'undefined') return;
  started = true;
  try {
    startSession();
    setInterval(() => void flushUsageEvents(), FLUSH_EVERY_MS);
    document.addEventListener('visibilitychange', onVisibilityChange);
    const unload = () => endSession('unload');
    window.addEventListener('pagehide', unload);
    window.addEventListener('beforeunload', unload);
  } catch {
    // never fails
  }
}
