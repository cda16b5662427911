// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startWsServer, type WsTestServer } from '../testing/wsServer';

type Api = typeof import('../api/requestLayer');
type Sock = typeof import('./eventsSocket');
type Bus = typeof import('../bridge/appEvents');

let api: Api;
let sock: Sock;
let bus: Bus;
const servers: WsTestServer[] = [];
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
  vi.resetModules();
  api = await import('../api/requestLayer');
  sock = await import('./eventsSocket');
  bus = await import('../bridge/appEvents');
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
});

afterEach(async () => {
  // The client has no stop: point it at nothing and let its page go.
  vi.useRealTimers();
  vi.unstubAllGlobals();
  for (const s of servers.splice(0)) await s.close();
  vi.restoreAllMocks();
});

async function wsServer(port = 0): Promise<WsTestServer> {
  const s = await startWsServer(port);
  servers.push(s);
  return s;
}

describe('eventsSocketUrl', () => {
  const cases: [string, string | null][] = [
    ['http://10.0.0.5:9370/api', 'ws://10.0.0.5:9370/ws/events'],
    ['https://daemon.test:8443/api', 'wss://daemon.test:8443/ws/events'],
    ['http://127.0.0.1/api/', 'ws://127.0.0.1/ws/events'],
    ['https://h/some/deeper/api', 'wss://h/ws/events'],
    ['not a url', null],
    ['', null],
  ];
  for (const [base, want] of cases) it(`${base || '(empty)'} → ${want}`, () => expect(sock.eventsSocketUrl(base)).toBe(want));
});

describe('EventsSocketClient', () => {
  it('re-raises frames under their topic and drops bad ones', async () => {
    const server = await wsServer();
    api.setApiBaseUrl(`${server.url}/api`);
    const got: unknown[] = [];
    await bus.listenAppEvent('graph:wal-updated', (e) => got.push(e.payload));
    const other: unknown[] = [];
    await bus.listenAppEvent('', (e) => other.push(e));
    sock.EventsSocketClient.start();
    sock.EventsSocketClient.start();
    await vi.waitFor(() => expect(server.openPeers()).toHaveLength(1), { timeout: 10_000 });
    const [peer] = server.openPeers();
    expect(peer.path).toBe('/ws/events');
    peer.sendText('not json {');
    peer.sendText('[1,2,3]');
    peer.sendText('{"topic":"","data":1}');
    peer.sendText('{"data":1}');
    peer.sendText('{"topic":7,"data":1}');
    peer.sendText(JSON.stringify({ topic: 'graph:wal-updated', data: { storeId: 'default' } }));
    await vi.waitFor(() => expect(got).toEqual([{ storeId: 'default' }]), { timeout: 10_000 });
    expect(other).toEqual([]);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0]).toEqual(['[corvanedEvents] dropped malformed frame:', 'not json {']);
    expect(sock.EventsSocketClient.state()).toMatchObject({ running: true, connected: true, backoffMs: 1000 });
  });

  it('two quick base changes leave exactly one socket, to the last base', async () => {
    const [a, b, c] = [await wsServer(), await wsServer(), await wsServer()];
    // the page's own sockets, real ones, recorded as it makes them
    const made: WebSocket[] = [];
    const Real = globalThis.WebSocket;
    vi.stubGlobal('WebSocket', class extends Real {
      constructor(url: string | URL, protocols?: string | string[]) {
        super(url, protocols);
        made.push(this);
      }
    });
    api.setApiBaseUrl(`${a.url}/api`);
    sock.EventsSocketClient.start();
    await vi.waitFor(() => expect(a.openPeers()).toHaveLength(1), { timeout: 10_000 });
    // A socket still connecting on the page's side can only be dropped, not
    // closed with a code: change the base once the page sees it open.
    await vi.waitFor(() => expect(sock.EventsSocketClient.state().connected).toBe(true), { timeout: 10_000 });
    api.setApiBaseUrl(`${b.url}/api`);
    api.setApiBaseUrl(`${c.url}/api`);
    await vi.waitFor(() => expect(c.openPeers()).toHaveLength(1), { timeout: 10_000 });
    await vi.waitFor(() => expect(a.peers[0].closedWith).toEqual({ code: 1000, reason: 'api-base-changed' }), { timeout: 10_000 });
    // one socket per base, and the page lets go of all but the last (the clients of earlier tests still retry their own)
    const urls = [a, b, c].map((s) => `ws://127.0.0.1:${s.port}/ws/events`);
    const ours = made.filter((s) => urls.includes(s.url));
    expect(ours.map((s) => s.url)).toEqual(urls);
    await vi.waitFor(() => expect(ours.map((s) => s.readyState)).toEqual([Real.CLOSED, Real.CLOSED, Real.OPEN]));
    // what the peers saw of the sockets the page closed has ended too
    await vi.waitFor(() => expect([a.openPeers(), b.openPeers()]).toEqual([[], []]));
    expect(a.openPeers()).toHaveLength(0);
    expect(b.openPeers()).toHaveLength(0);
    expect(c.openPeers()).toHaveLength(1);
    expect(sock.EventsSocketClient.state().lastUrl).toBe(`ws://127.0.0.1:${c.port}/ws/events`);
  });

});
