// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { arrives, startHeldPeer, type HeldPeer } from '../testing/heldPeer';
import { closedPort, sendJson, startLoopbackServer, type LoopbackServer } from '../testing/loopbackServer';

type Layer = typeof import('./requestLayer');

let layer: Layer;
let server: LoopbackServer | null = null;
let peer: HeldPeer | null = null;

async function freshLayer(): Promise<Layer> {
  vi.resetModules();
  return import('./requestLayer');
}

beforeEach(async () => {
  localStorage.clear();
  sessionStorage.clear();
  layer = await freshLayer();
});

afterEach(async () => {
  vi.useRealTimers();
  await server?.close();
  server = null;
  peer?.release();
  await peer?.close();
  peer = null;
});

async function echoServer(): Promise<LoopbackServer> {
  server = await startLoopbackServer((req, res) => {
    if (req.path.startsWith('/api/status/')) {
      const code = Number(req.path.split('/')[3].split('?')[0]);
      res.statusCode = code;
      res.end(JSON.stringify({ detail: 'no' }));
      return;
    }
    if (req.path === '/api/text') {
      res.statusCode = 200;
      res.setHeader('Content-Type', 'text/plain');
      res.end('plain words');
      return;
    }
    sendJson(res, 200, { method: req.method, path: req.path, headers: req.headers, body: req.body });
  });
  layer.setApiBaseUrl(`${server.origin}/api`);
  return server;
}

interface Echo {
  headers: Record<string, string | undefined>;
}

describe('apiRequest headers', () => {
  const cases: {
    name: string;
    token?: string;
    staff?: string;
    store?: string;
    given?: Record<string, string>;
    expect: Record<string, string | undefined>;
  }[] = [
    {
      name: 'a held token replaces the caller Authorization',
      token: 'tok-1',
      staff: 'S-7',
      given: { Authorization: 'Bearer caller' },
      expect: { authorization: 'Bearer tok-1', 'x-staff-id': 'S-7' },
    },
    {
      name: 'without a token the caller Authorization stays',
      given: { Authorization: 'Bearer caller' },
      expect: { authorization: 'Bearer caller', 'x-staff-id': undefined },
    },
    {
      name: 'a caller staff id is kept',
      token: 't',
      staff: 'S-7',
      given: { 'X-Staff-Id': 'S-9' },
      expect: { 'x-staff-id': 'S-9' },
    },
    { name: 'no store header for "default"', store: 'default', expect: { 'x-zentha-store': undefined } },
    { name: 'no store header without a store', expect: { 'x-zentha-store': undefined } },
    { name: 'the selected store is sent', store: 'alpha', expect: { 'x-zentha-store': 'alpha' } },
    {
      name: "the caller's own store header is kept",
      store: 'alpha',
      given: { 'x-zentha-store': 'api' },
      expect: { 'x-zentha-store': 'api' },
    },
    {
      name: "the caller's time zone is kept",
      given: { 'X-Timezone': 'Asia/Tokyo' },
      expect: { 'x-timezone': 'Asia/Tokyo' },
    },
  ];

  for (const c of cases) {
    it(c.name, async () => {
      await echoServer();
      if (c.token) layer.setAuthSession(c.token, c.staff ?? '');
      if (c.store) sessionStorage.setItem('zenthaStore', c.store);
      const echo = await layer.apiRequest<Echo>('/echo', { headers: c.given });
      for (const [k, v] of Object.entries(c.expect)) expect(echo.headers[k], k).toBe(v);
    });
  }

  it('always sends the resolved time zone', async () => {
    await echoServer();
    const echo = await layer.apiRequest<Echo>('/echo');
    expect(echo.headers['x-timezone']).toBe(Intl.DateTimeFormat().resolvedOptions().timeZone);
  });

  it('a write that waits at a full gate names the store it was made in, though the store changed before it went out', async () => {
    const p = (peer = await startHeldPeer((req) => [200, req.path === '/slow' ? {} : { headers: req.headers }]));
    p.hold((req) => req.path === '/slow', Infinity);
    layer.setApiBaseUrl(`${p.origin}/api`);
    const slow = Array.from({ length: layer.MAX_IN_FLIGHT }, () => layer.gatedFetch(`${p.origin}/slow`));
    await p.heldBack(layer.MAX_IN_FLIGHT);
    layer.setSelectedStore('alpha');
    const write = layer.apiRequest<Echo>('/echo', { method: 'POST', body: '{}' });
    expect(layer.gateState(), 'the write should wait at the gate').toEqual({ inFlight: layer.MAX_IN_FLIGHT, waiting: 1 });
    layer.setSelectedStore('beta');
    p.release();
    expect((await arrives(write, 'the answer to the write that waited at the gate')).headers['x-zentha-store']).toBe('alpha');
    await arrives(Promise.all(slow), 'the held answers of the requests that filled the gate');
  });

  it('reads the store from local storage when the session has none', async () => {
    await echoServer();
    localStorage.setItem('zenthaStore', '  beta ');
    const echo = await layer.apiRequest<Echo>('/echo');
    expect(echo.headers['x-zentha-store']).toBe('beta');
  });
});

describe('apiRequest failures', () => {
  it('a 401 with a held token raises exactly one auth-expired and fails with status and body', async () => {
    await echoServer();
    layer.setAuthSession('tok', 'S-1');
    const seen: unknown[] = [];
    const onExpired = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener('corvane:auth-expired', onExpired);
    try {
      await expect(layer.apiRequest('/status/401')).rejects.toThrow('401 {"detail":"no"}');
    } finally {
      window.removeEventListener('corvane:auth-expired', onExpired);
    }
    expect(seen).toEqual([{ status: 401, path: '/status/401' }]);
  });

  it('a 401 without a token raises nothing', async () => {
    await echoServer();
    let count = 0;
    const onExpired = () => (count += 1);
    window.addEventListener('corvane:auth-expired', onExpired);
    await expect(layer.apiRequest('/status/401')).rejects.toThrow(/^401 /);
    window.removeEventListener('corvane:auth-expired', onExpired);
    expect(count).toBe(0);
  });

  it('a 2xx answer that is not JSON fails', async () => {
    await echoServer();
    await expect(layer.apiRequest('/text')).rejects.toThrow(SyntaxError);
  });

  it('a network failure passes the platform error', async () => {
    layer.setApiBaseUrl(`http://127.0.0.1:${await closedPort()}/api`);
    await expect(layer.apiRequest('/echo')).rejects.toThrow(TypeError);
  });

  it('a failed call reports api.failed to the usage telemetry without its query', async () => {
    await echoServer();
    const usage = await import('../telemetry/usage');
    await expect(layer.apiRequest('/status/500?x=1', { method: 'post' })).rejects.toThrow(/^500 /);
    const failed = usage.pendingUsageEvents().filter((e) => e.event === 'api.failed');
    expect(failed).toHaveLength(1);
    expect(failed[0].props).toMatchObject({ method: 'POST', route: '/status/500', status: 500 });
  });
});

describe('gatedFetch', () => {
  it('lets 20 through and wakes the waiters one per completion in queue order', async () => {
    const p = (peer = await startHeldPeer((req) => [200, { path: req.path }]));
    p.hold(() => true, Infinity);
    const arrivedIds = () => p.arrived.map((r) => Number(new URL(r.path, 'http://x').searchParams.get('n')));
    const all = Array.from({ length: 25 }, (_, n) => layer.gatedFetch(`${p.origin}/slow?n=${n}`));
    await p.heldBack(20);
    // Nothing more arrives while all 20 are held: the other five wait at the gate, unsent.
    expect(layer.gateState()).toEqual({ inFlight: 20, waiting: 5 });
    expect(p.arrived).toHaveLength(20);
    for (let k = 0; k < 5; k++) {
      p.held[0].release();
      await p.heldBack(20);
      expect(arrivedIds()[20 + k]).toBe(20 + k);
    }
    p.stopHolding();
    p.release();
    const answers = await arrives(Promise.all(all), 'the answers of all 25 once let go');
    expect(answers.every((r) => r.ok)).toBe(true);
    expect(layer.gateState()).toEqual({ inFlight: 0, waiting: 0 });
    // each was sent once
    expect(arrivedIds()).toEqual(Array.from({ length: 25 }, (_, n) => n));
  });

  it('frees the slot when the request fails', async () => {
    const url = `http://127.0.0.1:${await closedPort()}/x`;
    await Promise.allSettled(Array.from({ length: 30 }, () => layer.gatedFetch(url)));
    expect(layer.gateState()).toEqual({ inFlight: 0, waiting: 0 });
  });
});

describe('getForm', () => {
  it('sends the cached ETag and a 304 answers the cached object itself', async () => {
    server = await startLoopbackServer((req, res) => {
      if (req.headers['if-none-match'] === '"v1"') {
        res.statusCode = 304;
        res.end();
        return;
      }
      sendJson(res, 200, { fields: [{ name: 'a' }] }, { ETag: '"v1"' });
    });
    layer.setApiBaseUrl(`${server.origin}/api`);
    const first = await layer.getForm('Person Record');
    const second = await layer.getForm('Person Record');
    expect(second).toBe(first);
    expect(server.arrived.map((r) => r.path)).toEqual(['/api/form?type=Person%20Record', '/api/form?type=Person%20Record']);
    expect(server.arrived[0].headers['if-none-match']).toBeUndefined();
    expect(server.arrived[1].headers['if-none-match']).toBe('"v1"');
    // Direct request: none of the session headers.
    expect(server.arrived[1].headers['x-timezone']).toBeUndefined();
  });

  it('takes the etag from the answer when there is no header, and fails other answers', async () => {
    let status = 200;
    server = await startLoopbackServer((req, res) => {
      if (status !== 200) {
        res.statusCode = status;
        res.end('gone');
        return;
      }
      if (req.headers['if-none-match'] === 'e7') {
        res.statusCode = 304;
        res.end();
        return;
      }
      sendJson(res, 200, { etag: 'e7', fields: [] });
    });
    layer.setApiBaseUrl(`${server.origin}/api`);
    const first = await layer.getForm('T');
    expect(await layer.getForm('T')).toBe(first);
    status = 410;
    await expect(layer.getForm('T')).rejects.toThrow('410 gone');
    layer.clearFormCache();
    status = 200;
    await layer.getForm('T');
    expect(server.arrived.at(-1)!.headers['if-none-match']).toBeUndefined();
  });
});

describe('login', () => {
  it('gives up after 8 s with the time-out text', async () => {
    server = await startLoopbackServer(() => {
      // never answers
    });
    layer.setApiBaseUrl(`${server.origin}/api`);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const pending = layer.login('S-1', 'pw');
    const settled = expect(pending).rejects.toThrow(layer.LOGIN_TIMEOUT_MESSAGE);
    await vi.waitFor(() => expect(server!.arrived).toHaveLength(1), { timeout: 10_000 });
    await vi.advanceTimersByTimeAsync(7999);
    expect(server.arrived).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await arrives(settled, 'the time-out failure of the login at 8 s');
  });

  it('other failures pass through unchanged', async () => {
    server = await startLoopbackServer((_req, res) => sendJson(res, 401, { detail: 'Invalid credentials' }));
    layer.setApiBaseUrl(`${server.origin}/api`);
    await expect(layer.login('S-1', 'bad')).rejects.toThrow('401 {"detail":"Invalid credentials"}');
    expect(JSON.parse(server.arrived[0].body)).toEqual({ staffId: 'S-1', password: 'bad' });
  });
});

describe('recentApiCalls', () => {
  it('keeps the last ten, newest first, with secrets redacted', async () => {
    server = await startLoopbackServer((req, res) => {
      if (req.path === '/api/auth/login') return sendJson(res, 200, { access_token: 'eyJ.secret.sig', staff_id: 'S-1' });
      if (req.path === '/api/fail') return sendJson(res, 422, { detail: [{ msg: 'bad' }], input: { password: 'hunter2' } });
      sendJson(res, 200, { ok: true, record: { leafValues: { card: ['4111111111111111'] } } });
    });
    layer.setApiBaseUrl(`${server.origin}/api`);
    await layer.login('S-1', 'hunter2');
    await layer.apiRequest('/instances', {
      method: 'POST',
      body: JSON.stringify({ instance_type: 'Payment', values: { card: '4111111111111111' } }),
    });
    await expect(layer.apiRequest('/fail')).rejects.toThrow(/^422 /);
    const calls = layer.recentApiCalls();
    const text = JSON.stringify(calls);
    for (const secret of ['hunter2', 'eyJ.secret.sig', '4111111111111111']) expect(text).not.toContain(secret);
    expect(calls.map((c) => [c.method, c.path, c.ok, c.status])).toEqual([
      ['GET', '/fail', false, 422],
      ['POST', '/instances', true, 200],
      ['POST', '/auth/login', true, 200],
    ]);
    expect(calls[2].request_body_preview).toEqual({ staffId: 'S-1', password: '[redacted]' });
    expect(calls[2].response_preview).toEqual({ access_token: '[redacted]', staff_id: 'S-1' });
    expect(calls[1].request_body_preview).toEqual({ instance_type: 'Payment', values: '[redacted]' });
    expect(calls[0].error).toContain('422 ');
    expect(calls[0].error).toContain('"msg":"bad"');
    expect(typeof calls[0].duration_ms).toBe('number');

    // what the backend answers a create, and the leaf-value lists keyed by leaf type
    const answers: Record<string, unknown> = {
      '/api/created': { id: 'FM1', petiole: { card: { ofBranch: 'CardNumber', value: '3782 822463 10005' }, cvv: { ofBranch: 'CVV', value: '7319' } } },
      '/api/leaves': { text: ['Card on file'], CardNumber: ['3782 822463 10005'], CVV: ['7319'], card_number: ['5555'], cvvCode: ['9911'] },
    };
    await server.close();
    server = await startLoopbackServer((req, res) => sendJson(res, 200, answers[req.path] ?? {}));
    layer.setApiBaseUrl(`${server.origin}/api`);
    await layer.apiRequest('/created');
    await layer.apiRequest('/leaves');
    const [leaves, created] = layer.recentApiCalls();
    expect(created.response_preview).toEqual({ id: 'FM1', petiole: '[redacted]' });
    expect(leaves.response_preview).toEqual({ text: ['Card on file'], CardNumber: '[redacted]', CVV: '[redacted]', card_number: '[redacted]', cvvCode: '[redacted]' });

    for (let i = 0; i < 12; i++) await layer.apiRequest(`/n${i}`);
    const after = layer.recentApiCalls();
    expect(after).toHaveLength(10);
    expect(after[0].path).toBe('/n11');
  });

  it('previews long texts and large answers in short form', async () => {
    server = await startLoopbackServer((_req, res) => sendJson(res, 200, { big: 'x'.repeat(5000) }));
    layer.setApiBaseUrl(`${server.origin}/api`);
    await layer.apiRequest('/big', { method: 'POST', body: 'y'.repeat(2500) });
    const [call] = layer.recentApiCalls();
    expect(call.request_body_preview).toBe(`${'y'.repeat(2000)}…`);
    const preview = call.response_preview as { __truncated: boolean; preview: string };
    expect(preview.__truncated).toBe(true);
    expect(preview.preview).toHaveLength(4001);
  });
});

describe('API base, session and store', () => {
  it('announces only real changes of the base', async () => {
    const seen: unknown[] = [];
    const on = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener('corvane:api-base-changed', on);
    layer.setApiBaseUrl('http://10.0.0.5:9370/api/');
    layer.setApiBaseUrl('http://10.0.0.5:9370/api');
    window.removeEventListener('corvane:api-base-changed', on);
    expect(seen).toEqual([{ previous: 'http://127.0.0.1:9370/api', current: 'http://10.0.0.5:9370/api' }]);
    expect(layer.getDaemonRoot()).toBe('http://10.0.0.5:9370');
  });

  it('keeps the session in memory and local storage', () => {
    layer.setAuthSession('tok', 'S-1');
    expect(localStorage.getItem('authToken')).toBe('tok');
    layer.clearAuthSession();
    expect(localStorage.getItem('authStaffId')).toBeNull();
    expect(layer.getAuthToken()).toBeNull();
    localStorage.setItem('authToken', 'stored');
    expect(layer.loadAuthSession()).toEqual({ token: 'stored', staffId: '' });
    expect(layer.getAuthToken()).toBe('stored');
  });

  it('stores the selected store per window', () => {
    localStorage.setItem('zenthaStore', 'old');
    layer.setSelectedStore(' alpha ');
    expect(sessionStorage.getItem('zenthaStore')).toBe('alpha');
    expect(localStorage.getItem('zenthaStore')).toBeNull();
    expect(layer.activeStoreId()).toBe('alpha');
    layer.setSelectedStore('default');
    expect(sessionStorage.getItem('zenthaStore')).toBeNull();
    expect(layer.activeStoreId()).toBe('default');
  });

  it('builds the download and preview addresses', () => {
    layer.setApiBaseUrl('http://h:1/api');
    sessionStorage.setItem('zenthaStore', 'my store');
    expect(layer.artifactUrl('a b.pdf', 'my store')).toBe('http://h:1/api/artifact/a%20b.pdf?store=my%20store');
    expect(layer.vaultArtifactUrl('x/y z/f#1.txt', 'my store')).toBe(
      'http://h:1/api/apps/vault/artifact/x/y%20z/f%231.txt?store=my%20store&download=1',
    );
    expect(layer.vaultArtifactPreviewUrl('x/y z', 'my store')).toBe('http://h:1/api/artifact/x/y%20z?store=my%20store');
  });
});

describe('storage that throws on every access', () => {
  it('reads as absent and never breaks a request', async () => {
    const throwing = { get: () => { throw new Error('denied'); }, configurable: true };
    const local = Object.getOwnPropertyDescriptor(window, 'localStorage');
    const session = Object.getOwnPropertyDescriptor(window, 'sessionStorage');
    Object.defineProperty(window, 'localStorage', throwing);
    Object.defineProperty(window, 'sessionStorage', throwing);
    try {
      layer = await freshLayer();
      await echoServer();
      layer.setAuthSession('tok', 'S-1');
      layer.setSelectedStore('alpha');
      expect(layer.getSelectedStore()).toBeNull();
      expect(layer.loadAuthSession()).toBeNull();
      const echo = await layer.apiRequest<Echo>('/echo');
      expect(echo.headers.authorization).toBe('Bearer tok');
      expect(echo.headers['x-zentha-store']).toBeUndefined();
    } finally {
      if (local) Object.defineProperty(window, 'localStorage', local);
      else delete (window as unknown as Record<string, unknown>).localStorage;
      if (session) Object.defineProperty(window, 'sessionStorage', session);
      else delete (window as unknown as Record<string, unknown>).sessionStorage;
    }
  });
});
