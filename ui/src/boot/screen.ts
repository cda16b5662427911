import type { InstallState } from '../bridge';

export type ConnectionStage = 'loading' | 'missing' | 'ready';

export type BootScreen =
  | 'loading'
  | 'connection-setup'
  | 'onboarding'
  | 'user-check'
  | 'sign-in'
  | 'shell';

export interface BootInputs {
  installState: InstallState | null;
  stage: ConnectionStage;
  appReady: boolean;
  userOk: boolean | null;
  /** The stored token, read by the auth provider; null before it was read. */
  token: string | null;
  authChecked: boolean;
}

/** Which screen the window shows; the first matching rule wins. */
export function selectScreen(s: BootInputs): BootScreen {
  if (!s.installState || s.stage === 'loading') return 'loading';
  if (s.stage === 'missing') return 'connection-setup';
  if (!s.appReady) return 'loading';
  if (!s.installState.onboarding_complete) return 'onboarding';
  if (s.userOk === null) return 'user-check';
  if (s.userOk === false) return 'onboarding';
  if (!s.authChecked || !s.token) return 'sign-in';
  return 'shell';
}

/** Screens that live inside the one readiness gate. */
export function isGatedScreen(screen: BootScreen): boolean {
  return screen === 'onboarding' || screen === 'user-check' || screen === 'sign-in' || screen === 'shell';
}
