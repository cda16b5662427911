// @vitest-environment happy-dom
// Each client runs for the life of its page, so this case has a file (a page) of its own.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startWsServer, type WsTestServer } from '../testing/wsServer';

type Api = typeof import('../api/requestLayer');
type Sock = typeof import('./eventsSocket');

let api: Api;
let sock: Sock;
const servers: WsTestServer[] = [];
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
  vi.resetModules();
  api = await import('../api/requestLayer');
  sock = await import('./eventsSocket');
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
});

afterEach(async () => {
  // The client has no stop: point it at nothing and let its page go.
  vi.useRealTimers();
  for (const s of servers.splice(0)) await s.close();
  vi.restoreAllMocks();
});

async function wsServer(port = 0): Promise<WsTestServer> {
  const s = await startWsServer(port);
  servers.push(s);
  return s;
}

describe('EventsSocketClient with a bad base', () => {
  it('retries a base that is not a URL and connects once a good one is set', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const server = await wsServer();
    api.setApiBaseUrl('not-a-url');
    sock.EventsSocketClient.start();
    expect(warn).toHaveBeenCalledWith('[corvanedEvents] cannot derive WS url from "not-a-url"; retrying later');
    expect(sock.EventsSocketClient.state().reconnectPending).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(warn).toHaveBeenCalledTimes(2);
    api.setApiBaseUrl(`${server.url}/api`);
    expect(sock.EventsSocketClient.state().reconnectPending).toBe(false);
    await vi.waitFor(() => expect(server.openPeers()).toHaveLength(1), { timeout: 10_000 });
  });
});
