// @vitest-environment jsdom
// The Maps app answers only its newest choice on each line: the text typed
// (its suggestions), the place picked from them, and the graph root. The
// first choice's answer is held back at the peer; when it comes, the second
// choice's answer is still what the app shows.
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { api } from '../../api/endpoints';
import { clearAuthSession, setApiBaseUrl, setAuthSession } from '../../api/requestLayer';
import { MAP_TILE_URL_KEY } from '../../fields/mapTiles';
import { setTraversalCookie } from '../../graph/traversal';
import { startHeldPeer, trackFetches, type HeldPeer } from '../../testing/heldPeer';
import { MapsApp } from './MapsApp';

configure({ asyncUtilTimeout: 10_000 });

const AUTOCOMPLETE = '/api/apps/maps/places/autocomplete';
const NORMALIZE = '/api/apps/maps/normalize';
const PLACES: Record<string, { lat: number; lng: number; formatted_address: string }> = {
  pa: { lat: 51.45, lng: -2.58, formatted_address: 'Alpha Quay' },
  pb: { lat: 53.48, lng: -2.24, formatted_address: 'Beta Mill' },
};
const PREDICTIONS: Record<string, { place_id: string; description: string }[]> = {
  Mill: [{ place_id: 'p-old', description: 'Mill Street, Oldtown' }],
  'Mill Lane': [{ place_id: 'p-new', description: 'Mill Lane, Newtown' }],
  Quay: [{ place_id: 'pa', description: 'Alpha Quay' }, { place_id: 'pb', description: 'Beta Mill' }],
};
let peer: HeldPeer;
const client = trackFetches();

beforeAll(async () => {
  peer = await startHeldPeer((req) => {
    const body = req.body ? JSON.parse(req.body) as { input?: string; value?: { place_id?: string } } : {};
    switch (req.path) {
      case '/api/instances-all-with-timestamps': return [200, { instances: [] }];
      case '/api/instance-ids': return [200, {}];
      case AUTOCOMPLETE: return [200, { ok: true, predictions: PREDICTIONS[body.input ?? ''] ?? [] }];
      case NORMALIZE: {
        const id = body.value?.place_id ?? '';
        return [200, { ok: true, location: { ...PLACES[id], place_id: id, query: PLACES[id]?.formatted_address } }];
      }
      default: return [404, { detail: 'Not Found' }];
    }
  });
  setApiBaseUrl(`${peer.origin}/api`);
  setAuthSession('token', 'S-1001');
  localStorage.setItem(MAP_TILE_URL_KEY, `${peer.origin}/tiles/{z}/{x}/{y}.png`);
});

afterEach(async () => {
  cleanup();
  peer.release();
  client.letAnswersThroughAborts = false;
  setTraversalCookie(null);
  await api.getInstanceIds().catch(() => undefined);
});

afterAll(async () => {
  client.restore();
  clearAuthSession();
  await peer.close();
});

const search = () => screen.getByPlaceholderText('Search places, coords, instances…');
const suggestion = (text: string) => screen.queryAllByRole('option').find((o) => o.textContent?.startsWith(text)) ?? null;
const cardTitle = () => document.querySelector('.maps-card-title')?.textContent ?? null;
const placeRoot = (id: string) => `leaf::Location::${JSON.stringify({ place_id: id, formatted_address: PLACES[id].formatted_address })}`;

interface Case {
  held: (req: { path: string; body: string }) => boolean;
  url: string;
  first(): Promise<void> | void;
  second(): Promise<void> | void;
  shown(): void;
}

const CASES: [string, Case][] = [
  ['the text typed', {
    held: (req) => req.path === AUTOCOMPLETE && req.body.includes('"Mill"'),
    url: AUTOCOMPLETE,
    first: () => { fireEvent.focus(search()); fireEvent.change(search(), { target: { value: 'Mill' } }); },
    async second() {
      fireEvent.change(search(), { target: { value: 'Mill Lane' } });
      await waitFor(() => expect(suggestion('Mill Lane, Newtown')).not.toBeNull());
    },
    shown() {
      expect(suggestion('Mill Lane, Newtown')).not.toBeNull();
      expect(suggestion('Mill Street')).toBeNull();
    },
  }],
  ['the place picked', {
    held: (req) => req.path === NORMALIZE && req.body.includes('"pa"'),
    url: NORMALIZE,
    async first() {
      fireEvent.focus(search());
      fireEvent.change(search(), { target: { value: 'Quay' } });
      await waitFor(() => expect(suggestion('Alpha Quay')).not.toBeNull());
      fireEvent.click(suggestion('Alpha Quay')!);
    },
    async second() {
      fireEvent.focus(search());
      await waitFor(() => expect(suggestion('Beta Mill')).not.toBeNull());
      fireEvent.click(suggestion('Beta Mill')!);
      await waitFor(() => expect(cardTitle()).toBe('Beta Mill'));
    },
    shown: () => expect(cardTitle()).toBe('Beta Mill'),
  }],
  ['the graph root', {
    held: (req) => req.path === NORMALIZE && req.body.includes('"pa"'),
    url: NORMALIZE,
    first: () => { act(() => setTraversalCookie({ rootKey: placeRoot('pa'), traversal: null })); },
    async second() {
      act(() => setTraversalCookie({ rootKey: placeRoot('pb'), traversal: null }));
      await waitFor(() => expect(cardTitle()).toBe('Beta Mill'));
    },
    shown: () => expect(cardTitle()).toBe('Beta Mill'),
  }],
];

describe.each([
  ['its request aborted', false],
  ['its answer let through the abort', true],
])('the first choice held back: %s', (_, through) => {
  it.each(CASES)('%s: the second choice\'s answer stays shown', async (_, c) => {
    client.letAnswersThroughAborts = through;
    render(<MapsApp isActive />);
    await waitFor(() => expect(document.querySelector('.maps-status')!.textContent).toBe('0 of 0 locations on the map'));
    const aborted = peer.aborted.length;
    peer.hold(c.held);
    await c.first();
    await peer.heldBack();
    await c.second();
    if (through) peer.release();
    else await peer.abortedCount(aborted + 1);
    await client.settled((url) => url.endsWith(c.url));
    await act(async () => undefined);
    c.shown();
  });
});
