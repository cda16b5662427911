// @vitest-environment jsdom
// The data apps show their newest load: the first load is held back at the
// peer, a reload (an edit elsewhere, the app shown again) answers first, and
// when the first answer comes the reload's is still on screen. Each listing's
// answer names its place in the order the listings were asked.
import { act, cleanup, configure, render, waitFor, type RenderResult } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { api } from '../api/endpoints';
import { clearAuthSession, setApiBaseUrl, setAuthSession } from '../api/requestLayer';
import { MAP_TILE_URL_KEY } from '../fields/mapTiles';
import type { ArrivedRequest } from '../testing/loopbackServer';
import { startHeldPeer, trackFetches, type HeldPeer } from '../testing/heldPeer';
import { CalendarApp } from './calendar/CalendarApp';
import { MapsApp } from './maps/MapsApp';
import { MonetaryApp } from './monetary/MonetaryApp';
import { TimelineApp } from './timeline/TimelineApp';

configure({ asyncUtilTimeout: 10_000 });

const INSTANCES = '/api/instances-all-with-timestamps';
const DATE_LEAVES = '/api/apps/calendar/date-leaves';
const MONEY = '/api/apps/monetary/data';
const RATES = '/api/apps/monetary/fx/rates';
const pathOf = (req: { path: string }) => new URL(req.path, 'http://x').pathname;
const leaf = (value: string, ofBranch = 'Text') => ({ ofBranch, values: [value] });
const today = (() => {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
})();

let peer: HeldPeer;
let before = 0;
const client = trackFetches();
/** The place of `req` among the requests of its path asked in this test, from 1. */
const nth = (req: ArrivedRequest) => peer.arrived.slice(before).filter((r) => r.path === req.path).indexOf(req) + 1;

beforeAll(async () => {
  peer = await startHeldPeer((req) => {
    const n = nth(req);
    switch (pathOf(req)) {
      // an Event for the calendar, and n located sites for the map
      case INSTANCES: return [200, { instances: [
        { instanceType: 'Event', instanceId: 'e1', leafValues: { title: leaf(`Listing ${n}`), onDate: leaf(today, 'Date') } },
        ...Array.from({ length: n }, (_, i) => ({ instanceType: 'Site', instanceId: `s${i}`,
          leafValues: { where: leaf(JSON.stringify({ formatted_address: `Site ${i}`, lat: 50 + i, lng: 1 }), 'Location') } })),
      ] }];
      case DATE_LEAVES: return [200, { ok: true, events: req.path.includes('date_leaf_type=Date')
        ? [{ id: 'd1', title: `Listing ${n}`, start: '2024-03-01', instanceType: 'Contract', instanceId: 'c1' }] : [] }];
      case '/api/apps/calendar/events': return [200, { ok: true, events: [] }];
      case MONEY: return [200, { ok: true, records: [
        { type: 'Deal', id: 'd1', title: 'Sale', category: 'In', amount: 100 * n, currency: 'USD', date: '2025-03-10', timestamp: '2025-03-02T00:00:00Z' }] }];
      case RATES: return [200, { ok: true, rates: { EUR: 0.9 }, provider: `provider ${n}`, stale: false }];
      case '/api/instance-ids': return [200, {}];
      default: return [404, { detail: 'Not Found' }];
    }
  });
  setApiBaseUrl(`${peer.origin}/api`);
  setAuthSession('token', 'S-1001');
  localStorage.setItem(MAP_TILE_URL_KEY, `${peer.origin}/tiles/{z}/{x}/{y}.png`);
});

beforeEach(() => {
  before = peer.arrived.length;
});

afterEach(async () => {
  cleanup();
  peer.release();
  client.letAnswersThroughAborts = false;
  await api.getInstanceIds().catch(() => undefined);
});

afterAll(async () => {
  client.restore();
  clearAuthSession();
  await peer.close();
});

const edited = (leafValues: Record<string, unknown> = {}) =>
  act(() => { window.dispatchEvent(new CustomEvent('instance-edited', { detail: { instanceType: 'Deal', instanceId: 'd1', leafValues } })); });

interface Case {
  app: (active: boolean) => ReactElement;
  /** The path whose first request is held back. */
  held: string;
  reload(view: RenderResult, app: Case['app']): Promise<void> | void;
  /** What the app shows of the listing it answered. */
  shown(c: HTMLElement): string | null;
  second: string;
}

const CASES: [string, Case][] = [
  ['Calendar, its instances', {
    app: (active) => <CalendarApp isActive={active} />,
    held: INSTANCES,
    reload: () => edited(),
    shown: (c) => c.querySelector('.cal-chip[data-item-id="Event:e1"]')?.textContent ?? null,
    second: 'Listing 2',
  }],
  ['Timeline, its date leaves', {
    app: (active) => <TimelineApp isActive={active} />,
    held: DATE_LEAVES,
    reload: () => edited(),
    shown: (c) => c.querySelector('.tl-item')?.getAttribute('title') ?? null,
    second: 'Listing 2',
  }],
  ['Monetary, its money leaves', {
    app: (active) => <MonetaryApp isActive={active} />,
    held: MONEY,
    reload: () => edited({ price: { ofBranch: 'InMoney', values: ['1'] } }),
    shown: (c) => c.querySelector('.mon-inflow')?.textContent ?? null,
    second: '+$200.00',
  }],
  ['Monetary, its exchange rates', {
    app: (active) => <MonetaryApp isActive={active} />,
    held: RATES,
    reload(view, app) {
      view.rerender(app(false));
      view.rerender(app(true));
    },
    shown: (c) => c.querySelector('[title^="Rates via"]')?.getAttribute('title') ?? null,
    second: 'Rates via provider 2',
  }],
  ['Maps, its listing', {
    app: (active) => <MapsApp isActive={active} />,
    held: INSTANCES,
    reload: () => edited(),
    shown: (c) => c.querySelector('.maps-status')?.textContent ?? null,
    second: '2 of 2 locations on the map',
  }],
];

describe.each([
  ['its request aborted', false],
  ['its answer let through the abort', true],
])('the first load held back: %s', (_, through) => {
  it.each(CASES)('%s: the reload\'s answer stays shown', async (_, c) => {
    client.letAnswersThroughAborts = through;
    const aborted = peer.aborted.length;
    peer.hold((req) => pathOf(req) === c.held);
    const view = render(c.app(true));
    await peer.heldBack();
    await c.reload(view, c.app);
    await waitFor(() => expect(c.shown(view.container)).toContain(c.second));
    if (through) peer.release();
    else await peer.abortedCount(aborted + 1);
    await client.settled((url) => url.includes(c.held));
    await act(async () => undefined);
    expect(c.shown(view.container)).toContain(c.second);
  });
});
