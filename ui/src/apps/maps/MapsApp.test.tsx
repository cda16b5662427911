// @vitest-environment jsdom
import { act, cleanup, configure, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../api/endpoints';
import { setApiBaseUrl, setSelectedStore } from '../../api/requestLayer';
import { endStoreData } from '../../state/sessionScope';
import { MAP_TILE_URL_KEY } from '../../fields/mapTiles';
import { startHeldPeer, type Hold, type HeldPeer } from '../../testing/heldPeer';
import { MapsApp, RELOAD_DELAY_MS } from './MapsApp';

configure({ asyncUtilTimeout: 10_000 });

let server: HeldPeer;
let instancesStatus = 200;
let listingStatus = 200;
/** The listing held back, whose answer is the old store's: no instances. */
let heldListing: Hold | null = null;
const LISTING = {
  ok: true, count: 2, count_with_coords: 1, locations: [
    { instanceType: 'Site', instanceId: 's1', petioleName: 'where', timestamp: null, ordinal: null,
      location: { query: 'Quay', formatted_address: 'Quay', lat: 51.45, lng: -2.58, place_id: null, provider: null, verified: true } },
    { instanceType: 'Site', instanceId: 's2', petioleName: 'where', timestamp: null, ordinal: null,
      location: { query: 'Nowhere', formatted_address: null, place_id: null, provider: null, verified: false } },
  ],
};

beforeEach(async () => {
  instancesStatus = 200;
  listingStatus = 200;
  heldListing = null;
  server = await startHeldPeer((req) => {
    const url = new URL(req.path, 'http://x');
    if (url.pathname === '/api/instances-all-with-timestamps') {
      if (heldListing?.taken.some((h) => h.req === req)) return [200, { instances: [] }];
      return instancesStatus === 200
        ? [200, { instances: [{ instanceType: 'Site', instanceId: 's9', leafValues: { where: { ofBranch: 'Location', values: ['{"lat": 1, "lng": 2}', '{"lat": 3, "lng": 4}', 'Somewhere'] } } }] }]
        : [instancesStatus, { detail: 'graph down' }];
    }
    if (url.pathname === '/api/apps/maps/locations') return listingStatus === 200 ? [200, LISTING] : [listingStatus, { detail: 'listing down' }];
    if (url.pathname === '/api/instance-ids') return [200, {}];
    return [404, { detail: 'Not Found' }];
  });
  setApiBaseUrl(`${server.origin}/api`);
  localStorage.setItem(MAP_TILE_URL_KEY, `${server.origin}/tiles/{z}/{x}/{y}.png`);
});

afterEach(async () => {
  server.release();
  vi.restoreAllMocks();
  cleanup();
  await api.getInstanceIds().catch(() => undefined);
  await server.close();
});

const status = (c: HTMLElement) => c.querySelector('.maps-status')!.textContent;
/** The paths of the requests the page has sent so far, counted as they are sent rather than as they land. */
function sentPaths() {
  const sent = vi.spyOn(globalThis, 'fetch');
  return (prefix: string) => sent.mock.calls.filter(([input]) => new URL(String(input)).pathname.startsWith(prefix)).length;
}

describe('MapsApp listing', () => {
  it('builds the listing from the instances; not before the first activation', async () => {
    const sent = sentPaths();
    const { container, rerender } = render(<MapsApp isActive={false} />);
    // the mount asks for the type map in the same effects a listing would start from; once it has landed,
    // a listing begun at mount would have been sent too
    await waitFor(() => expect(server.arrived.some((r) => r.path === '/api/instance-ids')).toBe(true));
    expect(sent('/api/instances-all-with-timestamps')).toBe(0);
    rerender(<MapsApp isActive />);
    await waitFor(() => expect(status(container)).toBe('2 of 3 locations on the map'));
    expect(server.arrived.some((r) => r.path.startsWith('/api/apps/maps/locations'))).toBe(false);
  });

  it('a reload asks for the type map again; a hidden app waits for its next activation', async () => {
    const typeMapCalls = () => server.arrived.filter((r) => r.path === '/api/instance-ids');
    const { container, rerender } = render(<MapsApp isActive />);
    await waitFor(() => expect(status(container)).toBe('2 of 3 locations on the map'));
    await waitFor(() => expect(typeMapCalls()).toHaveLength(1));
    for (const name of ['corvane:refresh', 'instance-created', 'instance-edited']) window.dispatchEvent(new Event(name));
    await waitFor(() => expect(typeMapCalls()).toHaveLength(2));
    await waitFor(() => expect(server.arrived.filter((r) => r.path.startsWith('/api/instances-all'))).toHaveLength(2));
    rerender(<MapsApp isActive={false} />);
    const sent = sentPaths();
    // the reload waits out its delay on the clock; hidden, none is due however long it waits
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      window.dispatchEvent(new Event('instance-edited'));
      await act(() => vi.advanceTimersByTimeAsync(RELOAD_DELAY_MS * 10));
    } finally {
      vi.useRealTimers();
    }
    rerender(<MapsApp isActive />);
    // the activation's own reload comes after anything the hidden app sent: once it arrived, the
    // requests since hiding are that reload's alone
    await waitFor(() => expect(typeMapCalls()).toHaveLength(3));
    await waitFor(() => expect(server.arrived.filter((r) => r.path.startsWith('/api/instances-all'))).toHaveLength(3));
    expect([sent('/api/instance-ids'), sent('/api/instances-all')]).toEqual([1, 1]);
  });

  it('falls back to the locations listing, and shows the error when both fail', async () => {
    instancesStatus = 500;
    const first = render(<MapsApp isActive />);
    await waitFor(() => expect(status(first.container)).toBe('1 of 2 locations on the map'));
    first.unmount();
    listingStatus = 503;
    const second = render(<MapsApp isActive />);
    await waitFor(() => expect(second.container.querySelector('.maps-status [role="alert"]')?.textContent).toMatch(/listing down/));
  });

  it('a listing a store switch ended asks no other road and logs no error; the reload lists the new store', async () => {
    const errors = vi.spyOn(console, 'error');
    heldListing = server.hold((req) => req.path.startsWith('/api/instances-all-with-timestamps'));
    const { container } = render(<MapsApp isActive />);
    await server.heldBack();
    setSelectedStore('fieldwork');
    endStoreData();
    window.dispatchEvent(new Event('corvane:refresh'));
    server.release();
    await waitFor(() => expect(status(container)).toBe('2 of 3 locations on the map'));
    expect(server.arrived.filter((r) => r.path.startsWith('/api/apps/maps/locations'))).toEqual([]);
    expect(server.arrived.filter((r) => r.path.startsWith('/api/instances-all')).map((r) => r.headers['x-zentha-store']))
      .toEqual([undefined, 'fieldwork']);
    expect(errors).not.toHaveBeenCalled();
    setSelectedStore('default');
  });
});
