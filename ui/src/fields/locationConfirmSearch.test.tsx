// @vitest-environment jsdom
// The location confirmation dialog's search shows the places of the text
// typed last. A loopback places service answers each search with a place
// named after its text; the answer to an older text is held, and let through
// (past the abort a newer text makes) only once the newer one is listed.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { setApiBaseUrl } from '../api/requestLayer';
import { startHeldPeer, trackFetches, type HeldPeer } from '../testing/heldPeer';
import type { ArrivedRequest } from '../testing/loopbackServer';
import { LocationConfirmDialog } from './LocationConfirmDialog';
import { MAP_TILE_URL_KEY } from './mapTiles';

const AUTOCOMPLETE = '/api/apps/maps/places/autocomplete';
const searched = (text: string) => (req: ArrivedRequest) => req.path === AUTOCOMPLETE && JSON.parse(req.body).input === text;

let peer: HeldPeer;
const client = trackFetches();

beforeAll(async () => {
  peer = await startHeldPeer((req) => {
    if (req.path === AUTOCOMPLETE) {
      const { input } = JSON.parse(req.body) as { input: string };
      return [200, { ok: true, predictions: [{ place_id: `p-${input}`, description: `${input} Street, Springfield`, types: ['route'] }] }];
    }
    if (req.path === '/api/apps/maps/normalize') {
      return [200, { ok: true, location: { formatted_address: '1 Resolved Way', lat: 10, lng: 20, verified: true, provider: 'places' } }];
    }
    if (req.path.startsWith('/tiles/')) return { rest(res) { res.statusCode = 204; res.end(); } };
    return [404, { detail: 'Not Found' }];
  });
  setApiBaseUrl(`${peer.origin}/api`);
  localStorage.setItem(MAP_TILE_URL_KEY, `${peer.origin}/tiles/{z}/{x}/{y}.png`);
});

afterAll(async () => {
  client.restore();
  localStorage.removeItem(MAP_TILE_URL_KEY);
  await peer.close();
});

afterEach(() => {
  cleanup();
  peer.stopHolding();
  peer.release();
  client.letAnswersThroughAborts = false;
});

const offered = () => {
  const list = screen.queryByRole('listbox', { name: 'Address suggestions' });
  return list ? within(list).queryAllByRole('option').map((o) => o.textContent ?? '') : [];
};

describe('the location confirmation dialog\'s search', () => {
  it('an older text\'s places, answered after the newer text\'s, never replace them', async () => {
    render(<LocationConfirmDialog open value="1 Main St" onClose={() => undefined} onConfirm={() => undefined} />);
    await screen.findByText('1 Resolved Way', { selector: 'span' });
    const search = screen.getByLabelText('Search address');
    // the older answer reaches the page whatever the abort: only the dialog's own check can drop it
    client.letAnswersThroughAborts = true;
    const older = peer.hold(searched('abcde'));
    fireEvent.change(search, { target: { value: 'abcde' } });
    await peer.heldBack();

    fireEvent.change(search, { target: { value: 'fghij' } });
    await waitFor(() => expect(offered(), 'the newer text\'s places').toEqual(['fghij Street, Springfield']));
    older.taken[0].release();
    await older.taken[0].answered();
    await client.idle(peer, act);

    expect(offered(), 'the places listed after the older answer came').toEqual(['fghij Street, Springfield']);
  });
});
