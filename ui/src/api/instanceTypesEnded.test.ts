// A read of the instance types that the end of the session cut off is an
// ended read, not a failure: no view may show it as "Failed to fetch instance
// types", and no other road may ask it again for the next user.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { api } from './endpoints';
import { clearAuthSession, setApiBaseUrl, setAuthSession } from './requestLayer';
import { endSession, isScopeEnded } from '../state/sessionScope';
import { arrives, startHeldPeer, type HeldPeer } from '../testing/heldPeer';

let peer: HeldPeer;
beforeAll(async () => {
  peer = await startHeldPeer((req) => (req.path === '/api/instance-types' ? [200, { ok: true, instance_types: ['Person'] }] : [404, {}]));
  setApiBaseUrl(`${peer.origin}/api`);
  setAuthSession('token', 'S-1001');
});
afterAll(async () => {
  peer.release();
  clearAuthSession();
  await peer.close();
});

describe('getInstanceTypes', () => {
  it('keeps the identity of a read the end of the session cut off, and names a real failure', async () => {
    peer.hold((req) => req.path === '/api/instance-types');
    const read = api.getInstanceTypes().then(() => null, (e: unknown) => e as Error);
    await peer.heldBack();
    endSession();
    const ended = await arrives(read, 'the end of the held read of the instance types');
    expect(isScopeEnded(ended)).toBe(true);
    expect(ended?.message).not.toContain('Failed to fetch instance types');
    // the positive side: a failure that is no end is reported as the types' failure
    await peer.close();
    const failed = await api.getInstanceTypes().then(() => null, (e: unknown) => e as Error);
    expect(isScopeEnded(failed)).toBe(false);
    expect(failed?.message).toBe('Failed to fetch instance types');
  });
});
