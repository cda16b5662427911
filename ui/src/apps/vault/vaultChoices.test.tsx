// @vitest-environment jsdom
// The Files view shows its newest listing: a reload supersedes the listing
// held back at the peer, whose answer changes nothing when it comes.
import { act, cleanup, configure, render, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { clearAuthSession, setApiBaseUrl, setAuthSession } from '../../api/requestLayer';
import { startHeldPeer, trackFetches, type HeldPeer } from '../../testing/heldPeer';
import { VaultView } from './VaultView';

configure({ asyncUtilTimeout: 10_000 });

const DOCUMENTS = '/api/apps/vault/documents';
const doc = (filename: string) => ({ stored_name: `c1/v1/${filename}`, filename, size: 10, mime: 'application/pdf', modified_at: '2024-05-01T10:00:00Z',
  on_disk: true, storage_tier: 'versioned', instance: { instance_id: 'c1', object_key: 'contract', model_name: 'Contract', version: 1 } });
let peer: HeldPeer;
let listingsBefore = 0;
const client = trackFetches();
const listings = () => peer.arrived.filter((r) => r.path.split('?')[0] === DOCUMENTS);

beforeAll(async () => {
  peer = await startHeldPeer((req) => {
    const path = req.path.split('?')[0];
    // each listing names its document after its place in the order the listings were asked
    if (path === DOCUMENTS) return [200, { items: [doc(`listing-${listings().indexOf(req) + 1 - listingsBefore}.pdf`)] }];
    if (path === '/api/apps/vault/orphans') return [200, { ok: true, items: [] }];
    return [404, { detail: 'Not Found' }];
  });
  setApiBaseUrl(`${peer.origin}/api`);
  setAuthSession('token', 'S-1001');
});

beforeEach(() => {
  listingsBefore = listings().length;
});

afterEach(() => {
  cleanup();
  peer.release();
  client.letAnswersThroughAborts = false;
});

afterAll(async () => {
  client.restore();
  clearAuthSession();
  await peer.close();
});

const shownFiles = (c: HTMLElement) => [...c.querySelectorAll('.vault-group')].map((g) => g.getAttribute('data-group-key'));

describe.each([
  ['its request aborted', false],
  ['its answer let through the abort', true],
])('the first listing held back: %s', (_, through) => {
  it('the listing asked by the reload stays shown', async () => {
    client.letAnswersThroughAborts = through;
    const aborted = peer.aborted.length;
    peer.hold((req) => req.path.split('?')[0] === DOCUMENTS);
    const { container } = render(<VaultView isActive />);
    await peer.heldBack();
    // an edit elsewhere reloads the view
    act(() => { window.dispatchEvent(new Event('instance-edited')); });
    await waitFor(() => expect(shownFiles(container)).toEqual(['inst:contract:c1:listing-2.pdf']));
    if (through) peer.release();
    else await peer.abortedCount(aborted + 1);
    await client.settled((url) => url.includes('/apps/vault/documents?'));
    await act(async () => undefined);
    expect(shownFiles(container)).toEqual(['inst:contract:c1:listing-2.pdf']);
  });
});
