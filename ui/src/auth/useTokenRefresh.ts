import { useEffect, useRef } from 'react';
import { getApiBaseUrl, getAuthToken, getStaffId, gatedFetch } from '../api';
import { useAuth } from './AuthProvider';
import { tokenExpiryMs } from './tokenExpiry';

export const REFRESH_AFTER_MS = 600_000;
export const REFRESH_BEFORE_EXPIRY_MS = 300_000;

/** Whether user activity now should renew the session. */
export function refreshDue(token: string, lastRefreshAt: number | null, now: number): boolean {
  if (lastRefreshAt === null || now - lastRefreshAt >= REFRESH_AFTER_MS) return true;
  const exp = tokenExpiryMs(token);
  return exp !== null && exp - now <= REFRESH_BEFORE_EXPIRY_MS;
}

/** Renews the token through the API base while the user is active. */
export function useTokenRefresh(): void {
  const { token, login } = useAuth();
  const lastRefresh = useRef<number | null>(null);
  const running = useRef(false);
  const loginRef = useRef(login);
  loginRef.current = login;

  useEffect(() => {
    if (!token) return;
    const onActivity = () => {
      const stored = getAuthToken();
      if (!stored || running.current) return;
      if (!refreshDue(stored, lastRefresh.current, Date.now())) return;
      running.current = true;
      void (async () => {
        try {
          const res = await gatedFetch(`${getApiBaseUrl()}/auth/refresh`, {
            method: 'POST',
            headers: { Authorization: `Bearer ${stored}` },
          });
          if (!res.ok) return;
          const body = (await res.json()) as { access_token?: unknown };
          if (typeof body.access_token === 'string' && body.access_token) {
            lastRefresh.current = Date.now();
            loginRef.current(body.access_token, getStaffId() ?? '');
          }
        } catch {
          // the next activity tries again
        } finally {
          running.current = false;
        }
      })();
    };
    const events = ['mousemove', 'keydown', 'touchstart', 'click'] as const;
    for (const e of events) window.addEventListener(e, onActivity, { passive: true });
    return () => {
      for (const e of events) window.removeEventListener(e, onActivity);
    };
  }, [token]);
}
