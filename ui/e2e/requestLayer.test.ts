// The request layer in Chromium against the real daemon and the stand-in:
// the headers that reach the backend, failures, the form cache's
// revalidation, and sign-in.
import { describe, expect, it } from 'vitest';
import { useBrowserSuite } from './support/browserSuite';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('request layer in Chromium', browserRequirement());

type Echo = { method: string; target: string; headers: [string, string][] };

function header(echo: Echo, name: string): string[] {
  return echo.headers.filter(([k]) => k.toLowerCase() === name.toLowerCase()).map(([, v]) => v);
}

describe.skipIf(skip)('request layer in Chromium', () => {
  const suite = useBrowserSuite();

  it('sends the session, store and time-zone headers through the daemon to the backend', async (ctx) => {
    const { page } = await suite.open(ctx, { timezoneId: 'Europe/Berlin' });
    // Each row: session and store set in the page, the caller's headers, what the backend must see.
    const rows: { name: string; token: string | null; staff: string | null; store: string | null;
      headers: Record<string, string>; want: Record<string, string[]> }[] = [
      { name: 'held token replaces the caller\'s Authorization', token: 'tok-1', staff: 'S-1', store: null,
        headers: { Authorization: 'Bearer caller' },
        want: { authorization: ['Bearer tok-1'], 'x-staff-id': ['S-1'], 'x-zentha-store': [], 'x-timezone': ['Europe/Berlin'] } },
      { name: 'no session: the caller\'s Authorization and staff id pass', token: null, staff: null, store: null,
        headers: { Authorization: 'Bearer caller', 'X-Staff-Id': 'S-own' },
        want: { authorization: ['Bearer caller'], 'x-staff-id': ['S-own'], 'x-zentha-store': [] } },
      { name: 'the caller\'s staff id is kept', token: 'tok-2', staff: 'S-2', store: null,
        headers: { 'X-Staff-Id': 'S-own' },
        want: { authorization: ['Bearer tok-2'], 'x-staff-id': ['S-own'] } },
      { name: '"default" store sends no store header', token: null, staff: null, store: 'default', headers: {},
        want: { 'x-zentha-store': [] } },
      { name: 'another store is named', token: null, staff: null, store: 'acme', headers: {},
        want: { 'x-zentha-store': ['acme'] } },
      { name: 'the caller\'s store is kept', token: null, staff: null, store: 'acme',
        headers: { 'X-Zentha-Store': 'auth' }, want: { 'x-zentha-store': ['auth'] } },
      { name: 'the caller\'s zone is kept', token: null, staff: null, store: null,
        headers: { 'X-Timezone': 'Asia/Tokyo' }, want: { 'x-timezone': ['Asia/Tokyo'] } },
    ];
    for (const row of rows) {
      const echo = await page.evaluate(async ({ row, base }) => {
        const { api } = window.corvane;
        api.setApiBaseUrl(base);
        if (row.token) api.setAuthSession(row.token, row.staff ?? '');
        else api.clearAuthSession();
        if (row.store) api.setSelectedStore(row.store);
        else api.setSelectedStore('');
        return api.apiRequest('/echo/headers?x=1', { headers: row.headers });
      }, { row, base: suite.stack.apiBase }) as Echo;
      expect(echo.target, row.name).toBe('/api/echo/headers?x=1');
      for (const [name, values] of Object.entries(row.want)) expect(header(echo, name), `${row.name}: ${name}`).toEqual(values);
    }
  });

  it('revalidates a cached form with If-None-Match and keeps the cached object on 304', async (ctx) => {
    const { page } = await suite.open(ctx);
    const spec = { type: 'person', etag: '"form-v1"', fields: [{ name: 'name' }] };
    await suite.stack.script(
      { path: '/api/form', status: 200, body: spec, headers: { ETag: '"form-v1"' }, count: 1 },
      { path: '/api/form', status: 304, count: 1 },
    );
    const result = await page.evaluate(async (base) => {
      const { api } = window.corvane;
      api.setApiBaseUrl(base);
      const first = await api.getForm('person');
      const second = await api.getForm('person');
      return { same: first === second, first };
    }, suite.stack.apiBase);
    expect(result).toEqual({ same: true, first: spec });
    const calls = await suite.stack.calls('/api/form');
    expect(calls.map((c) => [c.query, c.headers['if-none-match'] ?? null])).toEqual([
      ['type=person', null],
      ['type=person', '"form-v1"'],
    ]);
  });

  it('fails as the interface reads failures', async (ctx) => {
    const { page } = await suite.open(ctx, { expectedErrors: [/Failed to load resource/] });
    const closed = `http://127.0.0.1:1/api`;
    const outcome = await page.evaluate(async ({ base, closed }) => {
      const { api } = window.corvane;
      const expired: unknown[] = [];
      window.addEventListener('corvane:auth-expired', (e) => expired.push((e as CustomEvent).detail));
      const attempt = async (path: string) => {
        try {
          return { value: await api.apiRequest(path) };
        } catch (err) {
          return { name: (err as Error).name, message: (err as Error).message };
        }
      };
      api.setApiBaseUrl(base);
      api.setAuthSession('tok-expired', 'S-1');
      const withToken = await attempt('/status/401');
      const eventsWithToken = expired.length;
      api.clearAuthSession();
      const withoutToken = await attempt('/status/401');
      const notJson = await attempt('/status/200');
      const missing = await attempt('/no/such/route');
      api.setApiBaseUrl(closed);
      const network = await attempt('/echo');
      return { withToken, eventsWithToken, expired, withoutToken, notJson, missing, network };
    }, { base: suite.stack.apiBase, closed });
    expect(outcome.withToken).toEqual({ name: 'ApiError', message: '401 status 401' });
    expect(outcome.eventsWithToken).toBe(1);
    expect(outcome.expired).toEqual([{ status: 401, path: '/status/401' }]);
    expect(outcome.withoutToken).toEqual({ name: 'ApiError', message: '401 status 401' });
    expect(outcome.notJson.name).toBe('SyntaxError');
    expect(outcome.missing).toEqual({ name: 'ApiError', message: '404 {"detail":"Not Found"}' });
    // the platform's own error, passed on unchanged
    expect(outcome.network).toEqual({ name: 'TypeError', message: 'Failed to fetch' });
  });

  it('signs in against the stand-in and keeps no secret in the recent-call log', async (ctx) => {
    const { page } = await suite.open(ctx, { expectedErrors: [/Failed to load resource/] });
    const result = await page.evaluate(async (base) => {
      const { api } = window.corvane;
      api.setApiBaseUrl(base);
      let wrong = '';
      try {
        await api.login('S-1001', 'not-the-password');
      } catch (err) {
        wrong = (err as Error).message;
      }
      const answer = await api.login('S-1001', 'corvane-demo');
      api.setAuthSession(answer.access_token, 'S-1001');
      const me = await api.apiRequest('/auth/me');
      return { wrong, token: answer.access_token, me, log: JSON.stringify(api.recentApiCalls()) };
    }, suite.stack.apiBase);
    expect(result.wrong).toBe('401 {"detail":"Invalid credentials"}');
    expect(result.me).toEqual({ staff_id: 'S-1001' });
    expect(result.token.split('.')).toHaveLength(3);
    expect(result.log).not.toContain('corvane-demo');
    expect(result.log).not.toContain('not-the-password');
    expect(result.log).not.toContain(result.token);
    expect(result.log).toContain('/auth/login');
  });
});
