// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError, clearAuthSession, gatedFetch, gateState, getAuthToken, LOGIN_TIMEOUT_MESSAGE, setApiBaseUrl, setAuthSession } from '../api';
import { sessionEpoch } from '../state/sessionScope';
import { AuthProvider, readInitialAuth, useAuth } from './AuthProvider';
import { NETWORK_FAILURE_TEXT, signInErrorText, signInWithRetries } from './signInRetry';
import { tokenExpiryMs } from './tokenExpiry';
import { refreshDue, useTokenRefresh } from './useTokenRefresh';

function jwt(payload: unknown): string {
  const b64 = btoa(JSON.stringify(payload)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  return `eyJhbGciOiJIUzI1NiJ9.${b64}.sig`;
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  clearAuthSession();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('tokenExpiryMs', () => {
  it.each<[string, string | null, number | null]>([
    ['numeric exp', jwt({ exp: 1700000000 }), 1700000000000],
    ['fractional exp floors', jwt({ exp: 1700000000.9999 }), 1700000000999],
    ['numeric text', jwt({ exp: '1700000001' }), 1700000001000],
    ['zero', jwt({ exp: 0 }), null],
    ['negative', jwt({ exp: -5 }), null],
    ['missing exp', jwt({ sub: 'a' }), null],
    ['not a number', jwt({ exp: 'soon' }), null],
    ['one part', 'opaque-token', null],
    ['payload not base64 JSON', 'a.%%%.c', null],
    ['null', null, null],
  ])('%s', (_n, token, expected) => {
    expect(tokenExpiryMs(token)).toBe(expected);
  });
  it('reads url-safe base64 that needs padding', () => {
    const t = jwt({ exp: 1700000000, name: '?>?>~~' });
    expect(t).toMatch(/[-_]/);
    expect(tokenExpiryMs(t)).toBe(1700000000000);
  });
});

describe('AuthProvider', () => {
  it('drops a stored token that expires within a second, keeps a longer or unreadable one', () => {
    const now = 1_800_000_000_000;
    localStorage.setItem('authToken', jwt({ exp: (now + 900) / 1000 }));
    localStorage.setItem('authStaffId', 'ann');
    expect(readInitialAuth(now)).toEqual({ token: null, staffId: null, checked: true });
    expect(localStorage.getItem('authToken')).toBeNull();
    const later = jwt({ exp: (now + 5000) / 1000 });
    localStorage.setItem('authToken', later);
    expect(readInitialAuth(now).token).toBe(later);
    localStorage.setItem('authToken', 'not-a-jwt');
    expect(readInitialAuth(now).token).toBe('not-a-jwt');
  });

  it('signs out at expiry, on "corvane:auth-expired", and logout clears the boot flags', async () => {
    vi.useFakeTimers({ now: 1_800_000_000_000 });
    const wrapper = ({ children }: { children: ReactNode }) => <AuthProvider>{children}</AuthProvider>;
    const { result } = renderHook(() => useAuth(), { wrapper });
    expect(result.current.checked).toBe(true);
    act(() => result.current.login(jwt({ exp: (Date.now() + 120_000) / 1000 }), 'ann'));
    expect(localStorage.getItem('authStaffId')).toBe('ann');
    await act(async () => vi.advanceTimersByTimeAsync(60_000));
    expect(result.current.token).not.toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(60_000));
    expect(result.current.token).toBeNull();

    sessionStorage.setItem('corvane:app_ready', '1');
    sessionStorage.setItem('corvane:user_ok', '1');
    act(() => result.current.login('opaque', 'bob'));
    act(() => void window.dispatchEvent(new CustomEvent('corvane:auth-expired', { detail: { status: 401 } })));
    expect(result.current).toMatchObject({ token: null, staffId: null, checked: false });
    expect(sessionStorage.getItem('corvane:app_ready')).toBeNull();
    expect(sessionStorage.getItem('corvane:user_ok')).toBeNull();
  });
});

describe('another tab changes the stored session', () => {
  type Write = [key: string, value: string | null];
  type Held = { token: string | null; staffId: string | null };
  const NONE: Held = { token: null, staffId: null };
  const wrapper = ({ children }: { children: ReactNode }) => <AuthProvider>{children}</AuthProvider>;

  /**
   * This tab, holding `held`, hears each group of `heard` writes with one
   * storage event (the group being what storage holds by then); what it holds
   * after each, whether its session ended, and what became of a request it had in flight.
   */
  async function hear(held: [string, string] | null, heard: Write[][]) {
    const { result } = renderHook(() => useAuth(), { wrapper });
    if (held) act(() => result.current.login(held[0], held[1]));
    // a request of this tab that is still waiting for its answer
    vi.stubGlobal('fetch', (_url: string, init: RequestInit) => new Promise((_resolve, reject) => {
      init.signal?.addEventListener('abort', () => reject(init.signal?.reason));
    }));
    let request = 'in flight';
    gatedFetch('http://127.0.0.1:9/api/slow').then(() => { request = 'answered'; }, (e: Error) => { request = e.name; });
    const epoch = sessionEpoch();
    const steps: Held[] = [];
    for (const writes of heard) {
      act(() => {
        for (const [key, value] of writes) {
          if (value === null) localStorage.removeItem(key);
          else localStorage.setItem(key, value);
        }
        window.dispatchEvent(new StorageEvent('storage', { key: writes[writes.length - 1][0], storageArea: localStorage }));
      });
      // what this tab shows and what its next request carries agree
      expect(getAuthToken()).toBe(result.current.token);
      steps.push({ token: result.current.token, staffId: result.current.staffId });
    }
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    return { steps, ended: sessionEpoch() !== epoch, request };
  }

  // Each group of writes is what this tab has seen by the time one storage event reaches it.
  it.each<[string, held: [string, string] | null, heard: Write[][], steps: Held[], ended: boolean]>([
    ['removed (a sign-out there)', ['tok-ann', 'ann'], [[['authToken', null]], [['authStaffId', null]]],
      [NONE, NONE], true],
    // between the two writes the old token stands beside the new staff id: this tab holds neither
    ['replaced by another user, heard write by write', ['tok-ann', 'ann'], [[['authStaffId', 'bob']], [['authToken', 'tok-bob']]],
      [NONE, { token: 'tok-bob', staffId: 'bob' }], true],
    ['replaced by another user, heard at once', ['tok-ann', 'ann'], [[['authStaffId', 'bob'], ['authToken', 'tok-bob']]],
      [{ token: 'tok-bob', staffId: 'bob' }], true],
    ['renewed for the same user', ['tok-ann', 'ann'], [[['authToken', 'tok-ann-2']]],
      [{ token: 'tok-ann-2', staffId: 'ann' }], false],
    ['stored while this tab shows the sign-in screen', null, [[['authStaffId', 'bob']], [['authToken', 'tok-bob']]],
      [NONE, { token: 'tok-bob', staffId: 'bob' }], false],
    ['another key', ['tok-ann', 'ann'], [[['zenthaStore', 'fieldwork']]],
      [{ token: 'tok-ann', staffId: 'ann' }], false],
  ])('%s', async (_n, held, heard, steps, ended) => {
    const heardSteps = await hear(held, heard);
    expect(heardSteps).toEqual({ steps, ended, request: ended ? 'AbortError' : 'in flight' });
  });

  it('a sign-in stores the staff id before the token, so a tab hearing each write never holds one user\'s token as the other', async () => {
    // the writes a sign-in makes, in their order, as another tab hears them
    const setItem = vi.spyOn(localStorage, 'setItem');
    setAuthSession('tok-bob', 'bob');
    const writes = setItem.mock.calls.map(([key, value]): Write => [key, value]);
    setItem.mockRestore();
    clearAuthSession();
    expect(writes.map(([key]) => key).sort()).toEqual(['authStaffId', 'authToken']);

    const heard = await hear(['tok-ann', 'ann'], writes.map((w) => [w]));
    expect(heard.steps.at(-1)).toEqual({ token: 'tok-bob', staffId: 'bob' });
    expect(heard.steps.filter((s) => s.token !== null && s.token !== `tok-${s.staffId}`), 'a token held under another staff id').toEqual([]);
    expect(heard.ended).toBe(true);
  });
});

describe('token refresh', () => {
  const now = 1_800_000_000_000;
  it.each<[string, string, number | null, boolean]>([
    ['never refreshed', 'opaque', null, true],
    ['refreshed 599 s ago, far from expiry', jwt({ exp: (now + 3_600_000) / 1000 }), now - 599_000, false],
    ['refreshed 600 s ago', jwt({ exp: (now + 3_600_000) / 1000 }), now - 600_000, true],
    ['expiring within 5 min', jwt({ exp: (now + 299_000) / 1000 }), now - 1000, true],
    ['unreadable expiry, refreshed recently', 'opaque', now - 1000, false],
  ])('%s', (_n, token, last, due) => {
    expect(refreshDue(token, last, now)).toBe(due);
  });

  it('posts to the API base with the bearer token on activity and renews the session', async () => {
    setApiBaseUrl('http://127.0.0.1:9/api');
    const seen: { url: string; auth: string | null }[] = [];
    const renewed = jwt({ exp: Date.now() / 1000 + 7200 });
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      seen.push({ url, auth: new Headers(init.headers).get('Authorization') });
      return new Response(JSON.stringify({ access_token: renewed }), { status: 200 });
    });
    const wrapper = ({ children }: { children: ReactNode }) => <AuthProvider>{children}</AuthProvider>;
    const { result } = renderHook(() => { useTokenRefresh(); return useAuth(); }, { wrapper });
    act(() => result.current.login('opaque-1', 'ann'));
    act(() => {
      window.dispatchEvent(new Event('keydown'));
    });
    await waitFor(() => expect(result.current.token).toBe(renewed));
    expect(seen).toEqual([{ url: 'http://127.0.0.1:9/api/auth/refresh', auth: 'Bearer opaque-1' }]);
    expect(getAuthToken()).toBe(renewed);
    // the activity decides at once whether to renew, and a renewal takes a place at the request gate as it starts
    const gate = gateState();
    act(() => {
      window.dispatchEvent(new Event('click'));
    });
    expect(gateState()).toEqual(gate);
    expect(seen).toHaveLength(1);
  });
});

describe('sign-in', () => {
  it('three network failures wait 400, 800 and 1200 ms (2.4 s) before the network text', async () => {
    vi.useFakeTimers();
    const send = vi.fn(async () => { throw new TypeError('Failed to fetch'); });
    let settled: unknown = null;
    void signInWithRetries('ann', 'pw', send).catch((e: unknown) => { settled = e; });
    await vi.advanceTimersByTimeAsync(399);
    expect(send).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(send).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(800);
    expect(send).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(1199);
    expect(settled).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(send).toHaveBeenCalledTimes(3);
    expect(signInErrorText(settled)).toBe(NETWORK_FAILURE_TEXT);
  });
  it.each<[string, unknown, string]>([
    ['time-out', new Error(LOGIN_TIMEOUT_MESSAGE), LOGIN_TIMEOUT_MESSAGE],
    ['wrong password', new ApiError(401, '{"detail":"Invalid credentials"}'), 'Invalid credentials'],
    ['Safari network text', new TypeError('Load failed'), NETWORK_FAILURE_TEXT],
    ['no message', new Error(''), 'Login failed'],
  ])('%s', (_n, err, text) => {
    expect(signInErrorText(err)).toBe(text);
  });
  it('a wrong password is not retried', async () => {
    const send = vi.fn(async () => { throw new ApiError(401, '{"detail":"Invalid credentials"}'); });
    await expect(signInWithRetries('a', 'b', send)).rejects.toBeInstanceOf(ApiError);
    expect(send).toHaveBeenCalledTimes(1);
  });
});

describe('sign-in screen', () => {
  it('shows the backend message in the error box and toggles the theme', async () => {
    setApiBaseUrl('http://127.0.0.1:9/api');
    vi.stubGlobal('fetch', async (url: string) => {
      if (String(url).endsWith('/auth/login')) return new Response('{"detail":"Invalid credentials"}', { status: 401 });
      return new Response('{}', { status: 200 });
    });
    const { SignInScreen } = await import('./SignInScreen');
    const onSignedIn = vi.fn();
    render(<SignInScreen onSignedIn={onSignedIn} />);
    fireEvent.change(screen.getByPlaceholderText('e.g. my.username'), { target: { value: 'ann' } });
    fireEvent.change(screen.getByPlaceholderText('••••••••'), { target: { value: 'x' } });
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Invalid credentials');
    expect(onSignedIn).not.toHaveBeenCalled();
    const toggles: unknown[] = [];
    window.addEventListener('corvane:theme-toggle', (e) => toggles.push((e as CustomEvent).detail));
    const themeButton = screen.getByTitle(/Switch to (dark|light) mode/);
    const before = themeButton.title;
    fireEvent.click(themeButton);
    expect(toggles).toEqual([{ mode: before === 'Switch to dark mode' ? 'dark' : 'light' }]);
  });
});
