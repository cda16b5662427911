import { api } from '../api/endpoints';

export const USER_CHECK_ATTEMPTS = 30;
export const USER_CHECK_TIMEOUT_MS = 5000;
export const USER_CHECK_PAUSE_MS = 2000;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function timeout<T>(p: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const t = setTimeout(() => reject(new Error('timed out')), ms);
    p.then((v) => { clearTimeout(t); resolve(v); }, (e) => { clearTimeout(t); reject(e); });
  });
}

/**
 * Whether the backend confirms an existing user: true on has_user true; false
 * when it answers without it, or never answers in 30 tries.
 */
export async function confirmExistingUser(
  ask: () => Promise<unknown> = () => api.checkOnboardingStatus() as Promise<unknown>,
  isCancelled: () => boolean = () => false,
): Promise<boolean | null> {
  for (let attempt = 1; attempt <= USER_CHECK_ATTEMPTS; attempt++) {
    if (isCancelled()) return null;
    try {
      const answer = await timeout(ask(), USER_CHECK_TIMEOUT_MS);
      if (answer && typeof answer === 'object' && (answer as { has_user?: unknown }).has_user === true) return true;
      break;
    } catch {
      if (attempt < USER_CHECK_ATTEMPTS) await sleep(USER_CHECK_PAUSE_MS);
    }
  }
  if (isCancelled()) return null;
  console.warn('[boot] Backend did not confirm an existing user — routing through onboarding.');
  return false;
}
