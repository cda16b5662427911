// @vitest-environment jsdom
// A session that runs out, or that a request finds refused, while another tab
// of the browser may have renewed the stored session (or signed another user
// in) without this tab having heard of it yet; and a refusal that arrives for
// a token this tab or another has replaced since. Only a stored session that
// is still the expired one is removed; a request refused for a token the same
// user's session was renewed from is asked once more with the renewed one, and
// never with another user's.
import { act, cleanup, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError, apiRequest, clearAuthSession, getAuthToken, setApiBaseUrl } from '../api/requestLayer';
import { sessionEpoch } from '../state/sessionScope';
import { arrives, startHeldPeer, type HeldPeer } from '../testing/heldPeer';
import type { ArrivedRequest } from '../testing/loopbackServer';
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
const tokenOf = (req: ArrivedRequest) => (req.headers.authorization ?? '').replace(/^Bearer /, '');
/** The token each request that arrived at the peer carried. */
const carried = () => peer.arrived.map(tokenOf);

beforeEach(async () => {
  localStorage.clear();
  sessionStorage.clear();
  clearAuthSession();
  // as the backend does once Ann's first token is renewed or run out: it refuses that one and takes the others
  peer = await startHeldPeer((req) => (tokenOf(req) === ANN ? [401, { detail: 'Token expired' }] : [200, { ok: true }]));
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
  | 'late 401 to the token before a renewal'
  /** a request sent before another tab renewed the token is refused after this tab heard of it */
  | 'late 401 to the token before another tab\'s renewal'
  /** the same, refused after another tab then signed out, which this tab has not heard of yet */
  | 'late 401 to the token before another tab\'s renewal, signed out since';

interface After {
  /** what this tab holds, and what its next request carries */
  token: string | null;
  staffId: string | null;
  /** what every tab finds in storage */
  stored: string | null;
  /** whether this tab's session (and its data) ended */
  ended: boolean;
  /** what the request came to (none for an expiry), and the tokens it was sent with */
  request?: { outcome: string; carried: string[] };
}

const refused = (carried: string[]) => ({ outcome: 'refused: 401', carried });
const answered = (carried: string[]) => ({ outcome: 'answered', carried });

describe('a session that expires or is refused', () => {
  it.each<[string, Trigger, storedMeanwhile: [string, string] | null, After]>([
    ['runs out with nothing renewed: signed out everywhere', 'expiry', null,
      { token: null, staffId: null, stored: null, ended: true }],
    ['runs out after another tab renewed it: the renewed one is taken up and kept', 'expiry', [ANN_RENEWED, 'ann'],
      { token: ANN_RENEWED, staffId: 'ann', stored: ANN_RENEWED, ended: false }],
    ['runs out after another user signed in in another tab: this tab goes on as that user', 'expiry', [BOB, 'bob'],
      { token: BOB, staffId: 'bob', stored: BOB, ended: true }],
    ['refused with nothing renewed: signed out everywhere', '401', null,
      { token: null, staffId: null, stored: null, ended: true, request: refused([ANN]) }],
    ['refused after another tab renewed it: the renewed one is taken up, kept, and answers the request', '401', [ANN_RENEWED, 'ann'],
      { token: ANN_RENEWED, staffId: 'ann', stored: ANN_RENEWED, ended: false, request: answered([ANN, ANN_RENEWED]) }],
    ['refused after another user signed in in another tab: this tab goes on as that user, and never asks with their token', '401', [BOB, 'bob'],
      { token: BOB, staffId: 'bob', stored: BOB, ended: true, request: refused([ANN]) }],
    ['refused for the token this tab renewed since: nothing changes, and the renewed one answers the request', 'late 401 to the token before a renewal', null,
      { token: ANN_RENEWED, staffId: 'ann', stored: ANN_RENEWED, ended: false, request: answered([ANN, ANN_RENEWED]) }],
    ['refused for the token another tab renewed since, this tab having heard of it: the renewed one answers the request',
      'late 401 to the token before another tab\'s renewal', [ANN_RENEWED, 'ann'],
      { token: ANN_RENEWED, staffId: 'ann', stored: ANN_RENEWED, ended: false, request: answered([ANN, ANN_RENEWED]) }],
    ['refused for the token another tab renewed since, then signed out there unheard: never asked again with the renewed token',
      'late 401 to the token before another tab\'s renewal, signed out since', [ANN_RENEWED, 'ann'],
      { token: ANN_RENEWED, staffId: 'ann', stored: null, ended: false, request: refused([ANN]) }],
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

    const outcome = (request: Promise<unknown>) => request.then(() => 'answered', (e: Error) => (e instanceof ApiError ? `refused: ${e.status}` : e.message));
    let request: After['request'];
    if (trigger === 'expiry') {
      storeMeanwhile();
      await act(async () => vi.advanceTimersByTimeAsync(120_000));
    } else if (trigger === '401') {
      storeMeanwhile();
      await act(async () => {
        request = { outcome: await arrives(outcome(apiRequest('/anything')), 'the refusal of the request'), carried: carried() };
      });
    } else {
      peer.hold(() => true);
      const asked = outcome(apiRequest('/anything'));
      await peer.heldBack();
      peer.stopHolding();
      if (storedMeanwhile) {
        // another tab renewed it, and this tab heard of it
        storeMeanwhile();
        act(() => void window.dispatchEvent(new StorageEvent('storage', { key: 'authToken', storageArea: localStorage })));
        if (trigger === 'late 401 to the token before another tab\'s renewal, signed out since') {
          // the other tab signs out; this tab has not heard of it when the refusal comes
          localStorage.removeItem('authToken');
          localStorage.removeItem('authStaffId');
        }
      } else {
        act(() => result.current.login(ANN_RENEWED, 'ann'));
      }
      await act(async () => {
        peer.release();
        request = { outcome: await arrives(asked, 'the held answer of the request made under the old token'), carried: carried() };
      });
    }

    expect({
      token: result.current.token,
      staffId: result.current.staffId,
      stored: localStorage.getItem('authToken'),
      ended: sessionEpoch() !== epoch,
      ...(request ? { request } : {}),
    }).toEqual(after);
    expect(getAuthToken()).toBe(after.token);
  });
});
