import { Fragment, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { getConnectionConfig, getInstallState, type InstallState } from '../bridge';
import { EventsSocketClient, resolveApiBase } from '../events';
import { recordAppView, startUsageTelemetry, ToastProvider, trackEvent } from '../telemetry';
import { FeedbackHost } from '../controls';
import { readSession, removeLocal, writeSession } from '../storage/safeStorage';
import { dispatchWindowEvent } from '../state/windowEvents';
import { sessionEpoch, subscribeSessionEpoch } from '../state/sessionScope';
import { APP_READY_KEY, USER_OK_KEY, useAuth } from '../auth/AuthProvider';
import { useTokenRefresh } from '../auth/useTokenRefresh';
import { SignInScreen } from '../auth/SignInScreen';
import { ConnectionSetupScreen } from '../connection/ConnectionSetupScreen';
import { OnboardingOverlay } from '../onboarding/OnboardingOverlay';
import { UpdateBanner, WhatsNewCard, useSharedUpdater, useWhatsNew } from '../updates';
import { APP_REGISTRY, DEFAULT_ACTIVE_APP, type AppProps } from './appRegistry';
import { BootGate } from './BootGate';
import { LoadingScreen } from './LoadingScreen';
import { selectScreen, type ConnectionStage } from './screen';
import { confirmExistingUser } from './userCheck';
import { lockPageScroll } from './wheel';
import { CommandPalette, CommandPaletteProvider, type CommandActions } from '../shell/CommandPalette';
import { TutorialLayer } from '../tutorial/TutorialLayer';
import { useGlobalKeyboard } from '../shell/keyboard';
import { shellCommands } from '../shell/shellCommands';
import { SwarmProgressPanel } from '../shell/SwarmProgressPanel';
import { WorkspaceShell } from '../shell/WorkspaceShell';

export const FALLBACK_INSTALL_STATE: InstallState = {
  schema_version: 1,
  onboarding_complete: true,
  install_id: 'unknown',
  completed_at: null,
};

function platformText(): string {
  try {
    return navigator.platform || '';
  } catch {
    return '';
  }
}

function guarded(what: string, step: () => void): void {
  try {
    step();
  } catch (e) {
    console.warn(`[boot] ${what} failed:`, e);
  }
}

const requestIdle: (cb: () => void) => () => void = (cb) => {
  const w = window as Window & { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number; cancelIdleCallback?: (id: number) => void };
  if (typeof w.requestIdleCallback === 'function') {
    const id = w.requestIdleCallback(cb, { timeout: 1200 });
    return () => w.cancelIdleCallback?.(id);
  }
  const t = setTimeout(cb, 0);
  return () => clearTimeout(t);
};

export function AppRoot() {
  const auth = useAuth();
  const updater = useSharedUpdater();
  const whatsNew = useWhatsNew();
  useTokenRefresh();

  const [installState, setInstallState] = useState<InstallState | null>(null);
  const [stage, setStage] = useState<ConnectionStage>('loading');
  const [appReady, setAppReady] = useState(() => readSession(APP_READY_KEY) === '1');
  const [userOk, setUserOk] = useState<boolean | null>(() => (readSession(USER_OK_KEY) === '1' ? true : null));
  const [progress, setProgress] = useState(0);
  const [activeId, setActiveId] = useState(DEFAULT_ACTIVE_APP);
  const [mounted, setMounted] = useState<Set<string>>(() => new Set([DEFAULT_ACTIVE_APP]));
  // The active app shown full screen: the tutorial then looks for its controls in the full-screen layer.
  const [fullscreen, setFullscreen] = useState(false);
  const lastSeen = useRef(new Map<string, Omit<AppProps, 'isActive'>>());
  const resetDone = useRef(false);
  const warmStarted = useRef(false);

  // A session's end: the next user starts where a fresh page starts, and the
  // tree below remounts (keyed by the session) so that no app keeps its state.
  const session = useSyncExternalStore(subscribeSessionEpoch, sessionEpoch, sessionEpoch);
  const [shownSession, setShownSession] = useState(session);
  if (shownSession !== session) {
    setShownSession(session);
    lastSeen.current = new Map();
    warmStarted.current = false;
    setActiveId(DEFAULT_ACTIVE_APP);
    setMounted(new Set([DEFAULT_ACTIVE_APP]));
    setFullscreen(false);
  }

  // 1-2: install state and connection stage
  useEffect(() => {
    getInstallState().then(setInstallState, () => setInstallState({ ...FALLBACK_INSTALL_STATE }));
    getConnectionConfig().then(
      (config) => setStage(config === null ? 'missing' : 'ready'),
      () => setStage('ready'),
    );
  }, []);

  // 3: once the connection is known
  useEffect(() => {
    if (stage !== 'ready') return;
    let cancelled = false;
    void (async () => {
      try {
        await resolveApiBase();
      } catch (e) {
        console.warn('[boot] API base resolution failed:', e);
      }
      if (cancelled) return;
      guarded('events socket', () => EventsSocketClient.start());
      guarded('usage telemetry', () => {
        startUsageTelemetry();
        trackEvent('app.started', { platform: platformText() });
      });
      guarded('progress', () => setProgress(100));
      guarded('session flag', () => writeSession(APP_READY_KEY, '1'));
      setTimeout(() => !cancelled && setAppReady(true), 150);
    })();
    return () => {
      cancelled = true;
    };
  }, [stage]);

  // 4: onboarding reset, once per page
  const { logout } = auth;
  useEffect(() => {
    if (!installState || resetDone.current) return;
    if (!installState.onboarding_complete || userOk === false) {
      resetDone.current = true;
      removeLocal('__crv_dev_onboarding');
      logout();
    }
  }, [installState, userOk, logout]);

  // 5: does the backend know a user?
  useEffect(() => {
    if (!installState?.onboarding_complete || stage !== 'ready' || !appReady || userOk !== null) return;
    let cancelled = false;
    void confirmExistingUser(undefined, () => cancelled).then((ok) => {
      if (cancelled || ok === null) return;
      if (ok) writeSession(USER_OK_KEY, '1');
      setUserOk(ok);
    });
    return () => {
      cancelled = true;
    };
  }, [installState, stage, appReady, userOk]);

  // 6: the sign-in screen asks for updates once the auth state is known
  const checkNow = updater?.checkNow;
  useEffect(() => {
    if (auth.checked && !auth.token) void checkNow?.();
  }, [auth.checked, auth.token, checkNow]);

  const activeRef = useRef(activeId);
  activeRef.current = activeId;
  const openApp = useCallback((id: string) => {
    if (!id || id === activeRef.current) return;
    activeRef.current = id;
    setMounted((m) => (m.has(id) ? m : new Set(m).add(id)));
    setActiveId(id);
    guarded('app view', () => recordAppView(id));
  }, []);

  useEffect(() => {
    dispatchWindowEvent('corvane:settings-active-changed', { active: activeId === 'settings' });
  }, [activeId]);

  // warm mounting of the remaining apps once signed in
  useEffect(() => {
    if (!auth.token || warmStarted.current) return;
    warmStarted.current = true;
    const queue = APP_REGISTRY.map((a) => a.id).filter((id) => id !== activeId);
    let cancel: (() => void) | null = null;
    const next = () => {
      const id = queue.shift();
      if (!id) return;
      cancel = requestIdle(() => {
        setMounted((m) => (m.has(id) ? m : new Set(m).add(id)));
        next();
      });
    };
    next();
    return () => cancel?.();
  }, [auth.token, activeId]);

  useEffect(() => {
    const handlers: [string, (e: Event) => void][] = [['corvane:open-settings', () => openApp('settings')]];
    for (const [name, fn] of handlers) window.addEventListener(name, fn);
    return () => {
      for (const [name, fn] of handlers) window.removeEventListener(name, fn);
    };
  }, [openApp]);

  useEffect(() => lockPageScroll(), []);

  const { logout: signOut } = auth;
  useGlobalKeyboard({
    signOut,
    reload: () => {
      try {
        window.location.reload();
      } catch (e) {
        console.warn('[boot] reload failed:', e);
      }
    },
  });

  const shellActions = useSyncExternalStore(shellCommands.subscribe, shellCommands.get, shellCommands.get);
  const commandActions = useMemo<CommandActions>(() => ({
    openApp,
    createInstance: (type: string) => shellActions?.createInstance(type),
    instanceTypes: shellActions?.instanceTypes ?? [],
  }), [openApp, shellActions]);

  const screen = selectScreen({ installState, stage, appReady, userOk, token: auth.token, authChecked: auth.checked });

  if (screen === 'loading') return <LoadingScreen progress={progress} onComplete={() => setAppReady(true)} />;
  if (screen === 'connection-setup') return <ConnectionSetupScreen />;

  let inner: ReactNode = null;
  if (screen === 'onboarding') inner = <OnboardingOverlay />;
  else if (screen === 'sign-in' || screen === 'shell') {
    inner = (
      <>
        {screen === 'sign-in' ? (
          <SignInScreen onSignedIn={(token, staffId) => auth.login(token, staffId)} />
        ) : (
          <WorkspaceShell
            appReady={appReady}
            token={auth.token}
            staffId={auth.staffId}
            onSignOut={signOut}
            mounted={mounted}
            activeId={activeId}
            openApp={openApp}
            lastSeen={lastSeen.current}
            onFullscreenChange={setFullscreen}
          />
        )}
        <FeedbackHost />
        {whatsNew.info && <WhatsNewCard info={whatsNew.info} onDismiss={whatsNew.markSeen} />}
        {updater && <UpdateBanner updater={updater} />}
        <SwarmProgressPanel />
        <CommandPalette />
        <TutorialLayer activeAppId={activeId} fullscreen={screen === 'shell' && fullscreen} />
      </>
    );
    inner = <CommandPaletteProvider actions={commandActions}>{inner}</CommandPaletteProvider>;
  }
  if (inner !== null) {
    inner = <Fragment key={session}>{inner}</Fragment>;
  }
  return (
    <ToastProvider>
      <BootGate>{inner}</BootGate>
    </ToastProvider>
  );
}
