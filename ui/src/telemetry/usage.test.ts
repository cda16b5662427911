// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { sendJson, startLoopbackServer, type ArrivedRequest, type LoopbackServer } from '../testing/loopbackServer';
import { batchRequestInit, KEEPALIVE_MAX_BYTES } from './usage';
import { sanitizeProps } from './sanitize';

type Usage = typeof import('./usage');
let usage: Usage;
let server: LoopbackServer | null = null;

interface Script {
  status: number | 'missing';
  enabled?: boolean;
  batch: number[];
}

async function backend(script: Script): Promise<LoopbackServer> {
  server = await startLoopbackServer((req, res) => {
    if (req.path === '/api/usage/status') {
      if (script.status === 'missing') return sendJson(res, 404, { detail: 'Not Found' });
      return sendJson(res, script.status, { enabled: script.enabled });
    }
    if (req.path === '/api/usage/batch') return sendJson(res, script.batch.shift() ?? 200, { ok: true });
    sendJson(res, 404, { detail: 'Not Found' });
  });
  usage.setUsageTelemetryBase(`${server.origin}/api`);
  return server;
}

const batches = (s: LoopbackServer): ArrivedRequest[] => s.arrived.filter((r) => r.path === '/api/usage/batch');
const events = (r: ArrivedRequest) => (JSON.parse(r.body) as { events: { event: string; client_seq: number; props?: Record<string, unknown> }[] }).events;

beforeEach(async () => {
  localStorage.clear();
  vi.resetModules();
  usage = await import('./usage');
});

afterEach(async () => {
  await server?.close();
  server = null;
});

describe('sanitizeProps', () => {
  const big = { list: 'x'.repeat(2100) };
  const circular: Record<string, unknown> = {};
  circular.self = circular;
  const cases: [string, unknown, unknown][] = [
    ['drops listed keys', { prompt: 'x', count: 2 }, { count: 2 }],
    ['drops every key of the list', Object.fromEntries(['body', 'password', 'token', 'authorization', 'values', 'email', 'record'].map((k) => [k, 1])), null],
    ['a text is not an object', 'props', null],
    ['a list is not an object', [1, 2], null],
    ['null', null, null],
    ['a number', 7, null],
    ['drops undefined values', { a: undefined, b: 0 }, { b: 0 }],
    ['cuts long texts', { t: 'y'.repeat(600) }, { t: `${'y'.repeat(500)}…` }],
    ['drops large objects', { o: big, k: true }, { k: true }],
    ['drops objects that cannot be serialised', { c: circular, k: 1 }, { k: 1 }],
    ['keeps small objects', { o: { a: [1] } }, { o: { a: [1] } }],
  ];
  for (const [name, input, want] of cases) it(name, () => expect(sanitizeProps(input)).toEqual(want));

  it('keeps at most 16 properties, in order', () => {
    const input = Object.fromEntries(Array.from({ length: 20 }, (_, i) => [`k${i}`, i]));
    expect(Object.keys(sanitizeProps(input)!)).toEqual(Array.from({ length: 16 }, (_, i) => `k${i}`));
  });
});

describe('flush', () => {
  it('enabled: 50 events post one batch with sanitised props and no credentials', async () => {
    const s = await backend({ status: 200, enabled: true, batch: [] });
    usage.trackEvent('  ', { a: 1 });
    for (let i = 0; i < 49; i++) usage.trackEvent('ui.click', { prompt: 'secret prompt', label: 'z'.repeat(700), n: i });
    expect(batches(s)).toHaveLength(0);
    usage.trackEvent('ui.click', 'not an object');
    await vi.waitFor(() => expect(usage.pendingUsageEvents()).toHaveLength(0), { timeout: 10_000 });
    const [batch] = batches(s);
    const sent = events(batch);
    expect(sent).toHaveLength(50);
    expect(sent[0].client_seq).toBe(1);
    expect(sent[0].props).toEqual({ label: `${'z'.repeat(500)}…`, n: 0 });
    expect(sent[49].props).toBeUndefined();
    expect(batch.headers['content-type']).toBe('application/json');
    expect(batch.headers.authorization).toBeUndefined();
    expect(batch.headers.cookie).toBeUndefined();
    const status = s.arrived.filter((r) => r.path === '/api/usage/status');
    expect(status).toHaveLength(1);
    expect(status[0].headers.accept).toBe('application/json');
  });

  for (const script of [
    { name: 'disabled', status: 200, enabled: false },
    { name: 'a backend without usage routes', status: 'missing' as const },
  ]) {
    it(`${script.name}: 60 events send nothing and empty the buffer`, async () => {
      const s = await backend({ ...script, batch: [] } as Script);
      for (let i = 0; i < 60; i++) usage.trackEvent('e', { i });
      await vi.waitFor(() => expect(usage.pendingUsageEvents()).toHaveLength(0), { timeout: 10_000 });
      await usage.flushUsageEvents();
      expect(batches(s)).toHaveLength(0);
      // The answer is kept: asked once per page.
      usage.trackEvent('later');
      await usage.flushUsageEvents();
      expect(s.arrived.filter((r) => r.path === '/api/usage/status')).toHaveLength(1);
    });
  }

  it('a failed batch is kept and sent again with newer events', async () => {
    const s = await backend({ status: 200, enabled: true, batch: [500, 200] });
    for (let i = 0; i < 3; i++) usage.trackEvent('first', { i });
    await usage.flushUsageEvents();
    expect(batches(s)).toHaveLength(1);
    expect(usage.pendingUsageEvents()).toHaveLength(3);
    usage.trackEvent('newer');
    await usage.flushUsageEvents();
    expect(events(batches(s)[1]).map((e) => e.client_seq)).toEqual([1, 2, 3, 4]);
    expect(usage.pendingUsageEvents()).toHaveLength(0);
  });

  it('keeps the newest 500 and posts at most 500', async () => {
    const s = await backend({ status: 200, enabled: true, batch: [500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500] });
    for (let i = 0; i < 600; i++) usage.trackEvent('e');
    await vi.waitFor(() => expect(batches(s).length).toBeGreaterThan(0), { timeout: 10_000 });
    await vi.waitFor(async () => {
      await usage.flushUsageEvents();
      expect(usage.pendingUsageEvents()).toHaveLength(500);
    }, { timeout: 10_000 });
    expect(usage.pendingUsageEvents()[0].client_seq).toBe(101);
    for (const b of batches(s)) expect(events(b).length).toBeLessThanOrEqual(500);
  });

  it('a batch answered after the buffer overflowed removes only what it carried', async () => {
    let release: (() => void) | null = null;
    server = await startLoopbackServer((req, res) => {
      if (req.path === '/api/usage/status') return sendJson(res, 200, { enabled: true });
      if (!release) {
        release = () => sendJson(res, 200, { ok: true });
        return;
      }
      sendJson(res, 500, {});
    });
    usage.setUsageTelemetryBase(`${server.origin}/api`);
    for (let i = 0; i < 50; i++) usage.trackEvent('early');
    await vi.waitFor(() => expect(release).not.toBeNull(), { timeout: 10_000 });
    // While those 50 are out, 500 newer ones push them out of the buffer.
    for (let i = 0; i < 500; i++) usage.trackEvent('late');
    expect(usage.pendingUsageEvents()[0].client_seq).toBe(51);
    release!();
    // A second post can only start once the first one's answer was handled.
    await vi.waitFor(
      async () => {
        await usage.flushUsageEvents();
        expect(server!.arrived.filter((r) => r.path === '/api/usage/batch')).toHaveLength(2);
      },
      { timeout: 10_000 },
    );
    const pending = usage.pendingUsageEvents();
    expect(pending).toHaveLength(500);
    expect(pending.every((e) => e.event === 'late')).toBe(true);
  });

  it('reports failed API calls, except artifact and usage posts', () => {
    usage.reportApiFailure({ method: 'get', path: '/instances?type=A', status: 500, duration_ms: 12.6 });
    usage.reportApiFailure({ method: 'GET', path: '/artifact/x.pdf', status: 404, duration_ms: 1 });
    usage.reportApiFailure({ method: 'POST', path: '/usage/batch', status: 500, duration_ms: 1 });
    expect(usage.pendingUsageEvents().map((e) => [e.event, e.props])).toEqual([
      ['api.failed', { method: 'GET', route: '/instances', status: 500, duration_ms: 13 }],
    ]);
  });

  it('records how long an app was shown', () => {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
    try {
      usage.recordAppView('pulse');
      vi.advanceTimersByTime(4600);
      usage.recordAppView('maps');
      const views = usage.pendingUsageEvents().filter((e) => e.event === 'app.view_duration');
      expect(views.map((e) => e.props)).toEqual([{ app_id: 'pulse', duration_seconds: 5, next_app_id: 'maps' }]);
      expect(usage.pendingUsageEvents()[0].event).toBe('session.started');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('batch request options', () => {
  it('asks for keep-alive only when the body fits its limit, never with credentials', () => {
    const small = batchRequestInit('{"events":[]}');
    expect(small).toMatchObject({ method: 'POST', keepalive: true, credentials: 'omit' });
    const large = batchRequestInit('x'.repeat(KEEPALIVE_MAX_BYTES + 1));
    expect(large.keepalive).toBe(false);
  });
});
