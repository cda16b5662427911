// Live events in Chromium: the backend posts through the daemon's real
// /_internal/events, the page's socket client re-raises the frame on the app
// event bus; a daemon restart on the same port is followed by a reconnect;
// quick base changes leave one socket (the daemon's own subscriber count).
import { describe, expect, it } from 'vitest';
import { waitFor } from './support/daemonStack';
import { useBrowserSuite } from './support/browserSuite';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('live events in Chromium', browserRequirement());

// A socket refused while the daemon is down, or closed while still connecting.
const SOCKET_NOISE = [/WebSocket connection to .* failed/, /Failed to load resource/];

describe.skipIf(skip)('live events in Chromium', () => {
  const suite = useBrowserSuite();

  async function startClient(page: import('playwright-core').Page) {
    return page.evaluate(async () => {
      const { events, bridge } = window.corvane;
      const w = window as unknown as { heard: unknown[] };
      w.heard = [];
      await bridge.listenAppEvent('graph:wal-updated', (e) => w.heard.push(e.payload));
      const base = await events.resolveApiBase();
      events.EventsSocketClient.start();
      return base;
    });
  }

  const connected = (page: import('playwright-core').Page) =>
    page.evaluate(() => window.corvane.events.EventsSocketClient.state().connected);
  const heard = (page: import('playwright-core').Page) =>
    page.evaluate(() => (window as unknown as { heard: unknown[] }).heard);

  it('hears a backend-posted event, and again after the daemon restarts on its port', async (ctx) => {
    const tp = await suite.open(ctx, { expectedErrors: SOCKET_NOISE });
    const { page } = tp;
    expect(await startClient(page)).toBe(suite.stack.apiBase);
    await waitFor('the socket', () => connected(page), 20_000);
    await waitFor('one subscriber', async () => (await suite.stack.readyz()).subscribers === 1, 10_000);

    const posted = await suite.stack.postEvent('graph:wal-updated', { storeId: 'default' });
    expect(posted.status).toBeGreaterThanOrEqual(200);
    expect(posted.status).toBeLessThan(300);
    await waitFor('the event in the page', async () => (await heard(page)).length === 1, 10_000);
    expect(await heard(page)).toEqual([{ storeId: 'default' }]);

    await suite.stack.restart();
    await waitFor('the reconnect', async () => (await connected(page)) && (await suite.stack.readyz()).subscribers === 1,
      60_000, 200);
    const state = await page.evaluate(() => window.corvane.events.EventsSocketClient.state());
    expect(state).toMatchObject({ running: true, connected: true, backoffMs: 1000, reconnectPending: false });
    expect(tp.console.filter((l) => l.includes('[corvanedEvents] connected to'))).toHaveLength(2);
    expect(tp.console.some((l) => /\[corvanedEvents\] disconnected \(code=\d+/.test(l))).toBe(true);

    await suite.stack.postEvent('graph:wal-updated', { storeId: 'after-restart' });
    await waitFor('the second event', async () => (await heard(page)).length === 2, 10_000);
    expect((await heard(page))[1]).toEqual({ storeId: 'after-restart' });
  });

  it('keeps exactly one socket after two quick base changes', async (ctx) => {
    const { page } = await suite.open(ctx, { expectedErrors: SOCKET_NOISE });
    // every socket the page makes, to see when none is still connecting
    await page.evaluate(() => {
      const made: WebSocket[] = [];
      (window as unknown as { sockets: WebSocket[] }).sockets = made;
      window.WebSocket = class extends window.WebSocket {
        constructor(...args: ConstructorParameters<typeof WebSocket>) {
          super(...args);
          made.push(this);
        }
      };
    });
    await startClient(page);
    await waitFor('the socket', () => connected(page), 20_000);
    const other = suite.stack.apiBase.replace('127.0.0.1', 'localhost');
    await page.evaluate(({ a, b }) => {
      window.corvane.api.setApiBaseUrl(b);
      window.corvane.api.setApiBaseUrl(a);
    }, { a: suite.stack.apiBase, b: other });
    await waitFor('the socket to the last base', () => connected(page), 20_000);
    // Nothing else is on its way once every socket is open or closed and no reconnect is pending:
    // then one socket is open, and it is the daemon's one subscriber.
    const sockets = await waitFor('every socket opened or closed', () => page.evaluate(() => {
      const made = (window as unknown as { sockets: WebSocket[] }).sockets;
      if (made.some((w) => w.readyState === WebSocket.CONNECTING || w.readyState === WebSocket.CLOSING)) return null;
      if (window.corvane.events.EventsSocketClient.state().reconnectPending) return null;
      return made.map((w) => ({ url: w.url, open: w.readyState === WebSocket.OPEN }));
    }), 30_000);
    expect(sockets!.filter((w) => w.open)).toEqual([{ url: `${suite.stack.base.replace('http:', 'ws:')}/ws/events`, open: true }]);
    await waitFor('one subscriber', async () => (await suite.stack.readyz()).subscribers === 1, 30_000);
    const state = await page.evaluate(() => window.corvane.events.EventsSocketClient.state());
    expect(state.lastUrl).toBe(`${suite.stack.base.replace('http:', 'ws:')}/ws/events`);
    expect(state.connected).toBe(true);
  });
});
