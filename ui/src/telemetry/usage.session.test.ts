// @vitest-environment jsdom
// Sessions, visibility and unload: telemetry starts once per page, so this
// file (a page of its own) walks one page's life.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { sendJson, startLoopbackServer, type LoopbackServer } from '../testing/loopbackServer';
import * as usage from './usage';

let server: LoopbackServer | null = null;

afterEach(async () => {
  vi.useRealTimers();
  await server?.close();
});

function setVisibility(state: 'hidden' | 'visible'): void {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  document.dispatchEvent(new Event('visibilitychange'));
}

/** Waits in real time without moving the fake clock. */
async function until(check: () => void, ms = 5000): Promise<void> {
  const end = performance.now() + ms;
  for (;;) {
    try {
      check();
      return;
    } catch (e) {
      if (performance.now() > end) throw e;
      await new Promise((r) => setImmediate(r));
    }
  }
}

describe('one page of usage', () => {
  it('sessions, the 10 s flush, visibility, idle and unload', async () => {
    server = await startLoopbackServer((req, res) => {
      if (req.path === '/api/usage/status') return sendJson(res, 200, { enabled: true });
      sendJson(res, 200, { ok: true });
    });
    usage.setUsageTelemetryBase(`${server.origin}/api`);
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    const sent = () =>
      server!.arrived
        .filter((r) => r.path === '/api/usage/batch')
        .flatMap((r) => (JSON.parse(r.body) as { events: { event: string; props?: Record<string, unknown> }[] }).events);

    usage.startUsageTelemetry();
    usage.startUsageTelemetry();
    expect(usage.pendingUsageEvents().map((e) => e.event)).toEqual(['session.started']);
    const sessionId = usage.pendingUsageEvents()[0].props?.session_id;
    expect(typeof sessionId).toBe('string');

    // The 10 s flush.
    await vi.advanceTimersByTimeAsync(10_000);
    await until(() => expect(sent().map((e) => e.event)).toEqual(['session.started']));
    await until(() => expect(usage.pendingUsageEvents()).toHaveLength(0));

    // Two visibility changes 1 s apart: only the first is handled.
    setVisibility('visible'); // a ping: activity 1
    vi.advanceTimersByTime(1000);
    setVisibility('visible'); // ignored
    vi.advanceTimersByTime(2000);
    usage.trackEvent('while.visible');
    setVisibility('hidden'); // handled: flushes
    await until(() => expect(sent().map((e) => e.event)).toContain('while.visible'));
    await until(() => expect(usage.pendingUsageEvents()).toHaveLength(0));

    // Unload ends the session with what it did, and the keep-alive batch goes out.
    window.dispatchEvent(new Event('pagehide'));
    await until(() => expect(sent().map((e) => e.event)).toContain('session.ended'));
    await until(() => expect(usage.pendingUsageEvents()).toHaveLength(0));
    const ended = sent().find((e) => e.event === 'session.ended')!;
    expect(ended.props).toMatchObject({ session_id: sessionId, events_fired: 1, apps_used_count: 0, reason: 'unload', duration_seconds: 10 });

    // A new activity starts a new session, which ends after 300 s without activity.
    usage.recordAppView('pulse');
    vi.advanceTimersByTime(299_999);
    expect(usage.pendingUsageEvents().some((e) => e.event === 'session.ended')).toBe(false);
    vi.advanceTimersByTime(1);
    await until(() => expect(sent().filter((e) => e.event === 'session.ended')).toHaveLength(2));
    const idle = sent().filter((e) => e.event === 'session.ended')[1];
    expect(idle.props).toMatchObject({ reason: 'idle', events_fired: 1, apps_used_count: 1 });
    expect(idle.props?.session_id).not.toBe(sessionId);
  });
});
