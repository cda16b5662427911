import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import {
  AUTH_EXPIRED_EVENT, clearAuthSession, getAuthSessionSnapshot, getAuthToken, holdAuthSession, isAuthStorageKey, loadAuthSession,
  releaseAuthSession, setAuthSession, storedAuthSession, type AuthSession,
} from '../api';
import { removeSession } from '../storage/safeStorage';
import { tokenExpiryMs } from './tokenExpiry';

export const APP_READY_KEY = 'corvane:app_ready';
export const USER_OK_KEY = 'corvane:user_ok';

/** Expiry checks run at most this far apart. */
const MAX_CHECK_MS = 60_000;

export interface AuthState {
  token: string | null;
  staffId: string | null;
  checked: boolean;
}

export interface AuthApi extends AuthState {
  login: (token: string, staffId: string) => void;
  logout: () => void;
}

const AuthContext = createContext<AuthApi>({
  token: null,
  staffId: null,
  checked: false,
  login: () => undefined,
  logout: () => undefined,
});

export function useAuth(): AuthApi {
  return useContext(AuthContext);
}

/** The stored session at start, dropped when it expires within a second. */
export function readInitialAuth(now: number = Date.now()): AuthState {
  try {
    const stored = loadAuthSession();
    if (!stored || !stored.token) return { token: null, staffId: null, checked: true };
    const exp = tokenExpiryMs(stored.token);
    if (exp !== null && exp <= now + 1000) {
      clearAuthSession();
      return { token: null, staffId: null, checked: true };
    }
    return { token: stored.token, staffId: stored.staffId || null, checked: true };
  } catch {
    return { token: null, staffId: null, checked: true };
  }
}

/** What another tab did to the stored session, against the one this tab holds. */
type StoredChange = 'none' | 'signed-out' | 'signed-in' | 'renewed' | 'user-changed';

function storedChange(held: AuthSession, stored: AuthSession): StoredChange {
  if (!stored.token) return held.token ? 'signed-out' : 'none';
  if (!held.token) return 'signed-in';
  // The staff id is stored before its token, so an unchanged one is the same user's.
  if ((stored.staffId ?? '') !== (held.staffId ?? '')) return 'user-changed';
  return stored.token === held.token ? 'none' : 'renewed';
}

export function AuthProvider({ children }: { children?: ReactNode }) {
  const [state, setState] = useState<AuthState>({ token: null, staffId: null, checked: false });

  useEffect(() => {
    setState(readInitialAuth());
  }, []);

  const login = useCallback((token: string, staffId: string) => {
    setAuthSession(token, staffId);
    setState({ token, staffId, checked: true });
  }, []);

  const signedOut = useCallback(() => {
    removeSession(APP_READY_KEY);
    removeSession(USER_OK_KEY);
    setState({ token: null, staffId: null, checked: false });
  }, []);

  const logout = useCallback(() => {
    clearAuthSession();
    signedOut();
  }, [signedOut]);

  // Every tab of the browser shares the stored session and follows what another
  // tab does to it: a sign-out there signs out here, another user's sign-in
  // ends the last user's session and goes on as the new user (as a reload
  // would), and a renewed token is taken up without a reset. Only the tab that
  // changed the stored session writes it.
  const followStored = useCallback(() => {
    const held = getAuthSessionSnapshot();
    const stored = storedAuthSession();
    const change = storedChange(held, stored);
    if (change === 'none') return;
    if (change === 'signed-out' || change === 'user-changed') {
      releaseAuthSession();
      signedOut();
    }
    // The old token under a new staff id: the new user's token is still to come.
    if (!stored.token || stored.token === held.token) return;
    holdAuthSession(stored.token, stored.staffId ?? '');
    setState({ token: stored.token, staffId: stored.staffId || null, checked: true });
  }, [signedOut]);

  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (!isAuthStorageKey(e.key)) return;
      try {
        if (e.storageArea && e.storageArea !== window.localStorage) return;
      } catch {
        return;
      }
      followStored();
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, [followStored]);

  // The token `expired` has run out or been refused. Another tab may have
  // renewed the stored session (or signed in) before this tab heard of it:
  // then this tab follows the stored one, and only a stored session that is
  // still the expired one is removed.
  const expire = useCallback((expired: string | null) => {
    const stored = storedAuthSession().token;
    if (stored && stored !== expired) followStored();
    else logout();
  }, [followStored, logout]);

  useEffect(() => {
    // the request layer raises it only for the token held when the answer came
    const onExpired = () => expire(getAuthToken());
    window.addEventListener(AUTH_EXPIRED_EVENT, onExpired);
    return () => window.removeEventListener(AUTH_EXPIRED_EVENT, onExpired);
  }, [expire]);

  useEffect(() => {
    const token = state.token;
    const exp = tokenExpiryMs(token);
    if (exp === null) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const check = () => {
      const left = exp - Date.now();
      if (left <= 1000) {
        expire(token);
        return;
      }
      timer = setTimeout(check, Math.min(left, MAX_CHECK_MS));
    };
    check();
    return () => clearTimeout(timer);
  }, [state.token, expire]);

  const value = useMemo<AuthApi>(() => ({ ...state, login, logout }), [state, login, logout]);
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}
