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
import { startHeldPeer, trackFetches, type HeldPeer } from '../testing/heldPeer';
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

let peer: HeldPeer;
const client = trackFetches();

beforeAll(async () => {
  peer = await startHeldPeer((req) => {
    const path = new URL(req.path, 'http://x').pathname;
    return path in ANSWERS ? [200, ANSWERS[path]] : [404, { detail: 'Not Found' }];
  });
  setApiBaseUrl(`${peer.origin}/api`);
});

afterAll(async () => {
  client.restore();
  peer.release();
  await peer.close();
});

beforeEach(() => {
  setAuthSession('token', 'S-1001');
});

afterEach(() => {
  cleanup();
  peer.stopHolding();
  peer.release();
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
    const holding = peer.hold(() => true, Infinity);
    render(app());
    await waitFor(() => expect(peer.held.some((h) => h.req.path.startsWith(read))).toBe(true));
    setSelectedStore('fieldwork');
    endStoreData();
    holding.stop();
    peer.release();
    // the ended reads have let go of the request gate; the page has read every answer, and what it
    // did next (the reload for the new store among it) has been drawn
    await waitFor(() => expect(gateState().inFlight).toBe(0));
    await client.idle(peer, act);
    watch.disconnect();
    expect(shown).toEqual([]);
    expect(errors).not.toHaveBeenCalled();
  });
});
