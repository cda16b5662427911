import { login as loginRequest, LOGIN_TIMEOUT_MESSAGE, type LoginAnswer } from '../api';
import { errorText } from '../api';

export const NETWORK_FAILURE_TEXT = 'Could not reach the server — please try again.';

export function isNetworkFailure(e: unknown): boolean {
  const m = e instanceof Error ? e.message : '';
  return m === 'Load failed' || m === 'Failed to fetch';
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/**
 * Sign-in with up to three tries; only network failures are retried. Each
 * network failure is followed by a pause of 400 ms times the attempt number,
 * the last one included, so that three failures take 2.4 s before the user
 * is told the server cannot be reached.
 */
export async function signInWithRetries(
  username: string,
  password: string,
  send: (u: string, p: string) => Promise<LoginAnswer> = loginRequest,
): Promise<LoginAnswer> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await send(username, password);
    } catch (e) {
      if (!isNetworkFailure(e)) throw e;
      await sleep(400 * attempt);
      if (attempt >= 3) throw e;
    }
  }
}

/** What the sign-in card shows for a failed attempt. */
export function signInErrorText(e: unknown): string {
  if (isNetworkFailure(e)) return NETWORK_FAILURE_TEXT;
  if (e instanceof Error && e.message === LOGIN_TIMEOUT_MESSAGE) return LOGIN_TIMEOUT_MESSAGE;
  return errorText(e, 'Login failed');
}
