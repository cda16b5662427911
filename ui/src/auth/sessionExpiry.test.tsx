// @vitest-environment jsdom
// A session that runs out, or that a request finds refused, while another tab
// of the browser may have renewed the stored session (or signed another user
// in) without this tab having heard of it yet; and a refusal that arrives for
// a token this tab has itself replaced since. Only a stored session that is
// still the expired one is removed.
import { act, cleanup, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiRequest, clearAuthSession, getAuthToken, setApiBaseUrl } from '../api/requestLayer';
import { sessionEpoch } from '../state/sessionScope';
import { startHeldPeer, type HeldPeer } from '../testing/heldPeer';
import { AuthProvider, useAuth } from './AuthProvider';

const NOW = 1_800_000_000_000;

function jwt(payload: unknown): string {
  const b64 = btoa(JSON.stringify(payload)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  return `eyJhbGciOiJIUzI1NiJ9.${b64}.sig`;
}

/** Ann's token, running out two minutes from NOW, and the one another tab renewed it to. */
const ANN = jwt({ sub: 'ann', exp: (NOW + 120_000) / 1000 });
const ANN_RENEWED = jwt({ sub: 'ann', exp: (NOW + 3_600_000) / 1000 });
const BOB = jwt({ sub: 'bob', exp: (NOW + 3_600_000) / 1000 });

let peer: HeldPeer;

beforeEach(async () => {
  localStorage.clear();
  sessionStorage.clear();
  clearAuthSession();
  peer = await startHeldPeer(() => [401, { detail: 'Not authenticated' }]);
  setApiBaseUrl(`${peer.origin}/api`);
});

afterEach(async () => {
  cleanup();
  vi.useRealTimers();
  peer.release();
  await peer.close();
});

type Trigger =
  /** this tab's expiry check finds the token run out */
  | 'expiry'
  /** a request sent with the held token is refused */
  | '401'
  /** a request sent before this tab renewed its token is refused after the renewal */
  | 'late 401 to the token before a renewal';

interface After {
  /** what this tab holds, and what its next request carries */
  token: string | null;
  staffId: string | null;
  /** what every tab finds in storage */
  stored: string | null;
  /** whether this tab's session (and its data) ended */
  ended: boolean;
}

describe('a session that expires or is refused', () => {
  it.each<[string, Trigger, storedMeanwhile: [string, string] | null, After]>([
    ['runs out with nothing renewed: signed out everywhere', 'expiry', null,
      { token: null, staffId: null, stored: null, ended: true }],
    ['runs out after another tab renewed it: the renewed one is taken up and kept', 'expiry', [ANN_RENEWED, 'ann'],
      { token: ANN_RENEWED, staffId: 'ann', stored: ANN_RENEWED, ended: false }],
    ['runs out after another user signed in in another tab: this tab goes on as that user', 'expiry', [BOB, 'bob'],
      { token: BOB, staffId: 'bob', stored: BOB, ended: true }],
    ['refused with nothing renewed: signed out everywhere', '401', null,
      { token: null, staffId: null, stored: null, ended: true }],
    ['refused after another tab renewed it: the renewed one is taken up and kept', '401', [ANN_RENEWED, 'ann'],
      { token: ANN_RENEWED, staffId: 'ann', stored: ANN_RENEWED, ended: false }],
    ['refused for the token this tab renewed since: nothing changes', 'late 401 to the token before a renewal', null,
      { token: ANN_RENEWED, staffId: 'ann', stored: ANN_RENEWED, ended: false }],
  ])('%s', async (_name, trigger, storedMeanwhile, after) => {
    if (trigger === 'expiry') vi.useFakeTimers({ now: NOW, toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const wrapper = ({ children }: { children: ReactNode }) => <AuthProvider>{children}</AuthProvider>;
    const { result } = renderHook(() => useAuth(), { wrapper });
    act(() => result.current.login(ANN, 'ann'));
    const epoch = sessionEpoch();
    // another tab's write this tab has not heard of yet: no storage event
    const storeMeanwhile = () => {
      if (!storedMeanwhile) return;
      localStorage.setItem('authStaffId', storedMeanwhile[1]);
      localStorage.setItem('authToken', storedMeanwhile[0]);
    };

    if (trigger === 'expiry') {
      storeMeanwhile();
      await act(async () => vi.advanceTimersByTimeAsync(120_000));
    } else if (trigger === '401') {
      storeMeanwhile();
      await act(async () => expect(apiRequest('/anything')).rejects.toThrow(/^401 /));
    } else {
      peer.hold(() => true);
      const refused = apiRequest('/anything').catch((e: Error) => e.message);
      await peer.heldBack();
      act(() => result.current.login(ANN_RENEWED, 'ann'));
      await act(async () => {
        peer.release();
        expect(await refused).toMatch(/^401 /);
      });
    }

    expect({
      token: result.current.token,
      staffId: result.current.staffId,
      stored: localStorage.getItem('authToken'),
      ended: sessionEpoch() !== epoch,
    }).toEqual(after);
    expect(getAuthToken()).toBe(after.token);
  });
});
