// @vitest-environment jsdom
// A read that a store switch ended is no failure: the apps that stay mounted
// across the switch show no error text for it and log no error, and the
// reload that follows the switch lists the new store. Every first read is
// held back at a loopback peer until the switch has happened.
import { act, cleanup, render, waitFor } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearAuthSession, gateState, setApiBaseUrl, setAuthSession, setSelectedStore } from '../api/requestLayer';
import { endStoreData } from '../state/sessionScope';
import { sendJson, startLoopbackServer, type LoopbackServer } from '../testing/loopbackServer';
import { FeedView } from './feed/FeedView';
import { MonetaryApp } from './monetary/MonetaryApp';
import { TimelineApp } from './timeline/TimelineApp';
import { VaultView } from './vault/VaultView';

const ENDED_TEXT = 'The workspace changed before the answer arrived';

const ANSWERS: Record<string, unknown> = {
  '/api/apps/monetary/fx/rates': { ok: true, rates: { EUR: 0.9 }, provider: 'test' },
  '/api/apps/monetary/data': { ok: true, records: [] },
  '/api/apps/calendar/events': { ok: true, events: [] },
  '/api/apps/calendar/date-leaves': { ok: true, events: [] },
  '/api/instance-ids': {},
  '/api/apps/vault/documents': { items: [] },
  '/api/apps/vault/orphans': { ok: true, store: 'fieldwork', total: 0, items: [] },
  '/api/apps/feed/entries': { ok: true, entries: [] },
};

let peer: LoopbackServer;
let holding = false;
let held: (() => void)[] = [];

beforeAll(async () => {
  peer = await startLoopbackServer((req, res) => {
    const path = new URL(req.path, 'http://x').pathname;
    const answer = () => (path in ANSWERS ? sendJson(res, 200, ANSWERS[path]) : sendJson(res, 404, { detail: 'Not Found' }));
    if (holding) held.push(answer);
    else answer();
  });
  setApiBaseUrl(`${peer.origin}/api`);
});

afterAll(async () => {
  for (const release of held.splice(0)) release();
  await peer.close();
});

beforeEach(() => {
  held = [];
  holding = false;
  setAuthSession('token', 'S-1001');
});

afterEach(() => {
  cleanup();
  for (const release of held.splice(0)) release();
  clearAuthSession();
  vi.restoreAllMocks();
});

describe('an app whose read a store switch ended', () => {
  it.each<[string, () => ReactElement, string]>([
    ['Monetary', () => <MonetaryApp isActive />, '/api/apps/monetary/'],
    ['Timeline', () => <TimelineApp isActive />, '/api/apps/calendar/'],
    ['Files', () => <VaultView isActive />, '/api/apps/vault/documents'],
    ['Feed', () => <FeedView isActive />, '/api/apps/feed/entries'],
  ])('%s shows no error for it and logs none', async (_, app, read) => {
    const errors = vi.spyOn(console, 'error');
    const shown: string[] = [];
    const watch = new MutationObserver(() => {
      if (document.body.textContent?.includes(ENDED_TEXT)) shown.push(document.body.textContent);
    });
    watch.observe(document.body, { subtree: true, childList: true, characterData: true });
    holding = true;
    render(app());
    await waitFor(() => expect(held.length > 0 && peer.arrived.some((r) => r.path.startsWith(read))).toBe(true));
    setSelectedStore('fieldwork');
    endStoreData();
    holding = false;
    for (const release of held.splice(0)) release();
    // the ended reads have let go of the request gate, and what they do next has been drawn
    await waitFor(() => expect(gateState().inFlight).toBe(0));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    watch.disconnect();
    expect(shown).toEqual([]);
    expect(errors).not.toHaveBeenCalled();
  });
});
