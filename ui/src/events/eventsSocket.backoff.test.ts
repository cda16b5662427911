// @vitest-environment happy-dom
// Each client runs for the life of its page, so this case has a file (a page) of its own.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { closedPort } from '../testing/loopbackServer';
import { startWsServer, type WsTestServer } from '../testing/wsServer';

type Api = typeof import('../api/requestLayer');
type Sock = typeof import('./eventsSocket');

let api: Api;
let sock: Sock;
const servers: WsTestServer[] = [];
let info: { mock: { calls: unknown[][] } };

beforeEach(async () => {
  vi.resetModules();
  api = await import('../api/requestLayer');
  sock = await import('./eventsSocket');
  info = vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
});

afterEach(async () => {
  // The client has no stop: point it at nothing and let its page go.
  vi.useRealTimers();
  for (const s of servers.splice(0)) await s.close();
  vi.restoreAllMocks();
});

/** Waits in real time (vi.waitFor would move the fake clock). */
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

async function wsServer(port = 0): Promise<WsTestServer> {
  const s = await startWsServer(port);
  servers.push(s);
  return s;
}

describe('EventsSocketClient back-off', () => {
  it('backs off 1, 2, 4 … 30 s and starts over after a successful open', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const port = await closedPort();
    api.setApiBaseUrl(`http://127.0.0.1:${port}/api`);
    const waits = () =>
      info.mock.calls
        .map((c) => /reconnecting in (\d+)ms/.exec(String(c[0]))?.[1])
        .filter((x): x is string => !!x)
        .map(Number);
    sock.EventsSocketClient.start();
    const expected = [1000, 2000, 4000, 8000, 16000, 30000, 30000];
    for (let i = 0; i < expected.length; i++) {
      await until(() => expect(waits()).toHaveLength(i + 1));
      expect(waits()[i]).toBe(expected[i]);
      expect(sock.EventsSocketClient.state().reconnectPending).toBe(true);
      await vi.advanceTimersByTimeAsync(expected[i] - 1);
      expect(waits()).toHaveLength(i + 1);
      if (i < expected.length - 1) await vi.advanceTimersByTimeAsync(1);
    }
    // The daemon comes back on the same port: the next attempt opens and the back-off resets.
    const server = await wsServer(port);
    await vi.advanceTimersByTimeAsync(1);
    await until(() => expect(server.openPeers()).toHaveLength(1));
    await until(() => expect(sock.EventsSocketClient.state().backoffMs).toBe(1000));
    server.openPeers()[0].close(1001);
    await until(() => expect(waits()).toHaveLength(expected.length + 1));
    expect(waits().at(-1)).toBe(1000);
    expect(info.mock.calls.some((c) => String(c[0]).includes('disconnected (code=1001)'))).toBe(true);
  });

});
