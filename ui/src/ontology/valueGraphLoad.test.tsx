// @vitest-environment jsdom
// The value graph loads the graph on each activation and reload; a reload
// supersedes a load still waiting: its request is aborted, and its answer,
// held back at the peer, changes nothing when it comes.
import { act, cleanup, configure, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { clearAuthSession, setApiBaseUrl, setAuthSession } from '../api/requestLayer';
import { startHeldPeer, trackFetches, type Hold, type HeldPeer } from '../testing/heldPeer';
import { ValueGraphView } from './ValueGraphView';

configure({ asyncUtilTimeout: 10_000 });

const SLIM = '/api/apps/d3graph/nodes-links';
let peer: HeldPeer;
/** The first load, held back: it fails otherwise than the reload, so the two tell themselves apart. */
let firstLoad: Hold | null = null;
const client = trackFetches();

beforeAll(async () => {
  peer = await startHeldPeer((req) => {
    if (req.path === SLIM) {
      return firstLoad?.taken.some((h) => h.req === req) ? [500, { detail: 'the first load failed' }] : [503, { detail: 'the reload failed' }];
    }
    if (req.path === '/api/instance-ids') return [200, {}];
    return [404, { detail: 'Not Found' }];
  });
  setApiBaseUrl(`${peer.origin}/api`);
  setAuthSession('token', 'S-1001');
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  peer.release();
  client.letAnswersThroughAborts = false;
});

afterAll(async () => {
  client.restore();
  clearAuthSession();
  vi.restoreAllMocks();
  await peer.close();
});

// jsdom draws no graph, so the loads tell themselves apart by the failure each one answers
const shownError = () => screen.queryByRole('alert')?.textContent ?? '';

describe.each([
  ['its request aborted', false],
  ['its answer let through the abort', true],
])('a reload while the first graph load is held back: %s', (_, through) => {
  it('shows what the reload answered, not the late answer of the first load', async () => {
    client.letAnswersThroughAborts = through;
    firstLoad = peer.hold((req) => req.path === SLIM);
    const aborted = peer.aborted.length;
    const slims = () => peer.arrived.filter((r) => r.path === SLIM).length;
    const before = slims();
    render(<ValueGraphView instances={[]} isActive />);
    await peer.heldBack();
    // a store change reloads the graph (after its short debounce)
    await act(async () => { window.dispatchEvent(new CustomEvent('instance-created', { detail: {} })); });
    await waitFor(() => expect(slims()).toBe(before + 2));
    await waitFor(() => expect(shownError()).toContain('the reload failed'));
    if (through) peer.release();
    else await peer.abortedCount(aborted + 1);
    await client.settled((url) => url.endsWith(SLIM));
    await act(async () => undefined);
    expect(shownError()).toContain('the reload failed');
  });
});
