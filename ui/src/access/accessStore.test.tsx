// @vitest-environment jsdom
// The Access console's subject is a record of the store it shows: the
// classification it reads, the reclassify it sends and the agent form it
// opens all belong to the store the console was mounted in. Each row opens
// the console in the copied workspace "fieldwork", whose Person p1 is not
// Main's, and the user switches to Main before an answer comes or before
// their next step. Every request of the console's subject names "fieldwork",
// or, begun after the console's store ended, is not sent at all.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearAuthSession, setApiBaseUrl, setAuthSession, setSelectedStore, takeStoreFallbacks } from '../api/requestLayer';
import { resultsChoice } from '../forms/resultsChoice';
import { setTraversalCookie } from '../graph/traversal';
import { endStoreData } from '../state/sessionScope';
import { startHeldPeer, trackFetches, type HeldPeer } from '../testing/heldPeer';
import type { ArrivedRequest } from '../testing/loopbackServer';
import { AccessApp } from './AccessApp';
import type { InstanceFormRequest } from './instanceFormSeam';

const PASSWORD = 'right-password';
const C = '/api/apps/clearance_admin';
const CONSOLE_STORE = 'fieldwork';
const SWITCHED_TO = 'default';

/** The store a request names, as the backend reads it: "default" when it names none. */
const storeOf = (req: ArrivedRequest) => {
  const named = req.headers['x-zentha-store'];
  return typeof named === 'string' && named.trim() ? named.trim() : 'default';
};

// Person p1 in each store, classified differently; p2 is the copied workspace's own
const LEVELS: Record<string, Record<string, number>> = { default: { p1: 1 }, fieldwork: { p1: 3, p2: 4 } };

let peer: HeldPeer;
let before = 0;
const client = trackFetches();

beforeAll(async () => {
  peer = await startHeldPeer((req) => {
    const path = req.path.split('?')[0];
    const classified = /\/classification\/Person\/([^/]+)$/.exec(path);
    if (classified) {
      const level = LEVELS[storeOf(req)]?.[classified[1]];
      return level === undefined ? [404, { detail: 'Instance not found' }] : [200, { classification: level }];
    }
    if (path === `${C}/reclassify`) {
      const id = (JSON.parse(req.body) as { instance_id: string }).instance_id;
      return LEVELS[storeOf(req)]?.[id] === undefined ? [404, { detail: 'Instance not found' }] : [200, { ok: true }];
    }
    if (path === `${C}/my-clearance`) return [200, { clearance_level: 5 }];
    if (path === `${C}/verify-password`) return [200, { ok: true }];
    if (path === `${C}/users`) return [200, { users: [{ id: 'u0', username: 'root', clearance_level: 5, status: 'active' }] }];
    if (path === `${C}/grants`) return [200, { grants: [] }];
    if (path === `${C}/agents`) return [200, { agents: [] }];
    if (path === `${C}/logs`) return [200, { events: [] }];
    if (path === '/api/apps/assistant/mcp/servers') return [200, { servers: [] }];
    if (path === '/api/instances-all-with-timestamps') return [200, { instances: [] }];
    if (path === '/api/apps/templates/list') return [200, { templates: [] }];
    return [404, { detail: 'Not Found' }];
  });
  setApiBaseUrl(`${peer.origin}/api`);
  setAuthSession('token-abc', 'S-1001');
});

beforeEach(() => {
  before = peer.arrived.length;
  setTraversalCookie(null);
  // only the requests the row sets off may come: the console's timed refresh stays still
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  resultsChoice.end();
  peer.stopHolding();
  peer.release();
  setSelectedStore('default');
});

afterAll(async () => {
  client.restore();
  clearAuthSession();
  await peer.close();
});

const pageDone = () => client.idle(peer, act);

/** The user switches workspace as the shell does. */
function switchStore(id: string) {
  setSelectedStore(id);
  endStoreData();
}

const choose = (rootKey: string) => act(() => setTraversalCookie({ rootKey, traversal: null }));
const subjectButton = () => screen.queryByTitle('Reclassify selected instance')?.textContent ?? null;
const since = (from: number, match: (path: string) => boolean) =>
  peer.arrived.slice(from).filter((r) => match(r.path.split('?')[0]));
const classificationReads = (from = before) => since(from, (p) => p.startsWith(`${C}/classification/`));
const reclassifies = (from = before) => since(from, (p) => p === `${C}/reclassify`);

/** Opens the console in the copied workspace with Person p1 selected, and waits until the page has read p1's classification. */
async function openConsole(props: { openInstanceForm?: (request: InstanceFormRequest) => void } = {}) {
  switchStore(CONSOLE_STORE);
  choose('Person:p1');
  render(<AccessApp isActive {...props} />);
  await pageDone();
  fireEvent.change(screen.getByPlaceholderText('Enter your password'), { target: { value: PASSWORD } });
  fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
  await pageDone();
}

function reclassifyTo(level: string) {
  fireEvent.click(screen.getByTitle('Reclassify selected instance'));
  const dialog = screen.getByRole('dialog', { name: 'Reclassify instance' });
  fireEvent.change(within(dialog).getByLabelText('Level'), { target: { value: level } });
  fireEvent.click(within(dialog).getByText('Confirm'));
}

interface Row {
  /** What the user does in the console, from the moment it shows p1's classification; resolves once the page is done. */
  work: () => Promise<void>;
  /** Whether the row must have sent a request of the subject (some rows may send none). */
  sends: 'classification' | 'reclassify' | null;
}

const ROWS: [string, Row][] = [
  ['the classification read, its answer held across the switch', {
    work: async () => {
      peer.hold((req) => req.path.includes('/classification/Person/p2'));
      choose('Person:p2');
      await peer.heldBack();
      switchStore(SWITCHED_TO);
      peer.release();
      await pageDone();
    },
    sends: 'classification',
  }],
  ['the classification read of the instance the user picks after the switch', {
    work: async () => {
      switchStore(SWITCHED_TO);
      choose('Person:p2');
      await pageDone();
    },
    sends: null,
  }],
  ['the reclassify, its answer held across the switch (and the read after it)', {
    work: async () => {
      peer.hold((req) => req.path === `${C}/reclassify`);
      reclassifyTo('2');
      await peer.heldBack();
      switchStore(SWITCHED_TO);
      peer.release();
      await pageDone();
    },
    sends: 'reclassify',
  }],
  ['the reclassify the user confirms after the switch', {
    work: async () => {
      switchStore(SWITCHED_TO);
      reclassifyTo('2');
      await pageDone();
      // a request its store's end kept from being sent is no failure to show: the work stops, and its popover goes
      expect(document.querySelector('.access-error'), 'an error shown for the reclassify the switch stopped').toBeNull();
      expect(screen.queryByRole('dialog', { name: 'Reclassify instance' }), 'the popover of the stopped reclassify').toBeNull();
    },
    sends: null,
  }],
];

describe.each(ROWS)('%s', (_name, row) => {
  it(`begun in the console of ${CONSOLE_STORE}, names ${CONSOLE_STORE} or is not sent`, async () => {
    await openConsole();
    expect(subjectButton(), 'the copied workspace\'s Person p1').toBe('Person:p1 · Secret');
    const from = peer.arrived.length;
    takeStoreFallbacks();
    await row.work();
    const named = [...classificationReads(from), ...reclassifies(from)].map((r) => `${r.method} ${r.path} -> ${storeOf(r)}`);
    expect(named, 'the stores the console\'s subject requests named')
      .toEqual(named.map((line) => line.replace(/-> .*$/, `-> ${CONSOLE_STORE}`)));
    if (row.sends === 'classification') expect(classificationReads(from).length, 'the classification read was sent').toBeGreaterThan(0);
    if (row.sends === 'reclassify') expect(reclassifies(from).length, 'the reclassify was sent').toBe(1);
    expect(takeStoreFallbacks(), 'requests that fell back to the store shown').toEqual([]);
  });
});

it(`"New Agent" after the switch opens the agent form in ${CONSOLE_STORE}`, async () => {
  const opened: InstanceFormRequest[] = [];
  await openConsole({ openInstanceForm: (request) => opened.push(request) });
  fireEvent.click(screen.getByRole('button', { name: /^Agents/ }));
  switchStore(SWITCHED_TO);
  fireEvent.click(screen.getByRole('button', { name: 'New Agent' }));
  expect(opened.map((r) => [r.objectType, r.storeId])).toEqual([['Agent', CONSOLE_STORE]]);
});
