import { useEffect, useState, type CSSProperties } from 'react';
import { answeredStaffId, checkBackendHealth, getStartupProgress } from '../api';
import { ConnectionSettings } from '../connection/ConnectionSettings';
import { Logo } from '../boot/Logo';
import { readThemePreference, resolveTheme, THEME_TOGGLE_EVENT, type ResolvedTheme } from '../theme';
import { dispatchWindowEvent } from '../state/windowEvents';
import { signInErrorText, signInWithRetries } from './signInRetry';

interface ScreenColours {
  page: string; card: string; border: string; text: string; muted: string;
  danger: string; dangerBg: string; healthy: string; offline: string;
}

// The screen's own sets. The secondary text, the error and the health dot take
// a shade per theme that reads on both the page and the card.
const COLOURS: Record<ResolvedTheme, ScreenColours> = {
  light: {
    page: '#f5f5f5', card: '#ffffff', border: '#e5e5e5', text: '#171717', muted: '#696969',
    danger: '#b91c1c', dangerBg: 'rgba(220, 38, 38, .08)', healthy: '#15803d', offline: '#c2410c',
  },
  dark: {
    page: '#050505', card: '#0a0a0a', border: '#1a1a1a', text: '#e5e5e5', muted: '#7d7d7d',
    danger: '#f87171', dangerBg: '#7f1d1d33', healthy: '#22c55e', offline: '#f97316',
  },
};

function clockText(d: Date): string {
  return d.toLocaleString(undefined, {
    weekday: 'short', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit', hour12: true,
  });
}

function initialTheme(): ResolvedTheme {
  return resolveTheme(readThemePreference() ?? 'system');
}

export interface SignInScreenProps {
  onSignedIn: (token: string, staffId: string) => void;
}

export function SignInScreen({ onSignedIn }: SignInScreenProps) {
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [healthy, setHealthy] = useState<boolean | null>(null);
  const [now, setNow] = useState(() => new Date());
  const [theme, setTheme] = useState<ResolvedTheme>(initialTheme);
  const [showSettings, setShowSettings] = useState(false);
  const c = COLOURS[theme];

  useEffect(() => {
    let alive = true;
    const probe = () => void checkBackendHealth().then((ok) => alive && setHealthy(ok));
    probe();
    void getStartupProgress();
    const health = setInterval(probe, 10_000);
    const clock = setInterval(() => setNow(new Date()), 1000);
    return () => {
      alive = false;
      clearInterval(health);
      clearInterval(clock);
    };
  }, []);

  useEffect(() => {
    const onToggle = (e: Event) => {
      const mode = (e as CustomEvent<{ mode?: unknown } | undefined>).detail?.mode;
      if (mode === 'light' || mode === 'dark' || mode === 'system') setTheme(resolveTheme(mode));
    };
    window.addEventListener(THEME_TOGGLE_EVENT, onToggle);
    return () => window.removeEventListener(THEME_TOGGLE_EVENT, onToggle);
  }, []);

  const submit = async () => {
    setError(null);
    setBusy(true);
    try {
      const answer = await signInWithRetries(username, password);
      onSignedIn(answer.access_token, answeredStaffId(answer, username));
    } catch (e) {
      setError(signInErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  const switchTheme = () => {
    const mode: ResolvedTheme = theme === 'dark' ? 'light' : 'dark';
    setTheme(mode);
    dispatchWindowEvent(THEME_TOGGLE_EVENT, { mode });
  };

  const input: CSSProperties = {
    background: c.page, color: c.text, border: `1px solid ${c.border}`, borderRadius: 6, padding: '8px 10px',
  };
  const badge: CSSProperties = { fontSize: 10, border: `1px solid ${c.border}`, padding: '0 4px', borderRadius: 3 };

  const topBar = (
    <header style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', padding: '10px 16px', borderBottom: `1px solid ${c.border}` }}>
      <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
        {showSettings && (
          <button type="button" title="Back to sign-in" onClick={() => setShowSettings(false)} style={{ ...input, padding: '2px 8px' }}>
            ←
          </button>
        )}
        <strong style={{ letterSpacing: 2 }}>CORVANE</strong>
        <span style={badge}>ALPHA 0.3</span>
      </div>
      <div style={{ display: 'flex', gap: 10, alignItems: 'center', fontSize: 12, color: c.muted }}>
        <span
          data-testid="health-dot"
          data-healthy={healthy === true ? 'true' : 'false'}
          title={healthy ? 'System Connected' : 'System Offline'}
          style={{ width: 8, height: 8, borderRadius: 4, background: healthy ? c.healthy : c.offline, display: 'inline-block' }}
        />
        <span>{clockText(now)}</span>
      </div>
    </header>
  );

  return (
    <div data-boot-screen="sign-in" style={{ position: 'fixed', inset: 0, background: c.page, color: c.text, display: 'flex', flexDirection: 'column' }}>
      {topBar}
      {showSettings ? (
        <div style={{ flex: 1, overflow: 'auto' }}>
          <ConnectionSettings isActive hideControls />
        </div>
      ) : (
        <div style={{ flex: 1, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
          <form
            aria-label="Sign in"
            onSubmit={(e) => {
              e.preventDefault();
              void submit();
            }}
            style={{ width: 360, background: c.card, border: `1px solid ${c.border}`, borderRadius: 10, padding: 24, display: 'flex', flexDirection: 'column', gap: 12 }}
          >
            <Logo />
            <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
              <strong style={{ letterSpacing: 2 }}>CORVANE OS</strong>
              <span style={badge}>ALPHA 0.3</span>
            </div>
            <div style={{ color: c.muted, fontSize: 13 }}>Secure sign-in</div>
            {error && (
              <div role="alert" style={{ background: c.dangerBg, border: `1px solid ${c.danger}`, color: c.danger, borderRadius: 6, padding: 8, fontSize: 13 }}>
                {error}
              </div>
            )}
            <label style={{ display: 'flex', flexDirection: 'column', gap: 4, fontSize: 12 }}>
              Username
              <input style={input} name="username" required placeholder="e.g. my.username" autoComplete="username"
                value={username} onChange={(e) => setUsername(e.target.value)} />
            </label>
            <label style={{ display: 'flex', flexDirection: 'column', gap: 4, fontSize: 12 }}>
              Password
              <input style={input} name="password" type="password" required placeholder="••••••••" autoComplete="current-password"
                value={password} onChange={(e) => setPassword(e.target.value)} />
            </label>
            <button type="submit" disabled={busy} style={{ ...input, background: c.text, color: c.card, cursor: 'pointer' }}>
              {busy ? 'Signing in…' : 'Sign in'}
            </button>
            <div style={{ display: 'flex', justifyContent: 'space-between', fontSize: 10, color: c.muted, letterSpacing: 1 }}>
              <span>AUTH / LOCAL SESSION</span>
              <span>{busy ? 'Verifying…' : 'Ready'}</span>
            </div>
          </form>
        </div>
      )}
      <div style={{ position: 'fixed', right: 16, bottom: 16, display: 'flex', gap: 8 }}>
        <button type="button" onClick={() => setShowSettings(true)} style={input}>Settings</button>
        <button type="button" title={theme === 'dark' ? 'Switch to light mode' : 'Switch to dark mode'} onClick={switchTheme} style={input}>
          {theme === 'dark' ? '☀' : '☾'}
        </button>
      </div>
    </div>
  );
}
