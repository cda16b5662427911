// @vitest-environment jsdom
// The Access console shows the answer to its newest load of each section's
// list and the classification of the instance selected now: an older answer
// held back at the peer changes nothing when it comes.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { getJson } from '../api/apiHelpers';
import { clearAuthSession, setApiBaseUrl, setAuthSession } from '../api/requestLayer';
import { resultsChoice } from '../forms/resultsChoice';
import { getTraversalCookie, setTraversalCookie } from '../graph/traversal';
import { isScopeEnded } from '../state/sessionScope';
import { arrives, startHeldPeer, trackFetches, type HeldPeer } from '../testing/heldPeer';
import type { ArrivedRequest } from '../testing/loopbackServer';
import { AccessApp } from './AccessApp';

const PASSWORD = 'right-password';
const C = '/api/apps/clearance_admin';
const LEVELS: Record<string, number> = { p1: 2, p2: 4 };
let peer: HeldPeer;
let before = 0;
const client = trackFetches();
/** The place of `req` among the requests of its path asked in this test, from 1. */
const nth = (req: ArrivedRequest) => peer.arrived.slice(before).filter((r) => r.path === req.path).indexOf(req) + 1;
// the users list grows by one at every listing, so each listing's answer tells itself apart
const usersAnswer = (nth: number) => [
  { id: 'u0', username: 'root', clearance_level: 5, status: 'active' },
  { id: 'u1', username: 'ada', clearance_level: 2, status: 'active' },
  ...Array.from({ length: nth - 1 }, (_, i) => ({ id: `x${i}`, username: `extra${i}`, clearance_level: 1, status: 'active' })),
];

beforeAll(async () => {
  peer = await startHeldPeer((req) => {
    const path = req.path.split('?')[0];
    if (path === `${C}/my-clearance`) return [200, { clearance_level: 5 }];
    if (path === `${C}/verify-password`) return [200, { ok: true }];
    if (path === `${C}/users`) return [200, { users: usersAnswer(nth(req)) }];
    if (path === `${C}/grants`) return [200, { grants: [] }];
    if (path === `${C}/agents`) return [200, { agents: [] }];
    if (path === `${C}/logs`) return [200, { events: [] }];
    if (path.startsWith(`${C}/classification/Person/`)) return [200, { classification: LEVELS[path.split('/').pop()!] }];
    if (path === `${C}/grant` || path === `${C}/reclassify`) return [200, { ok: true }];
    if (path === '/api/apps/assistant/mcp/servers') return [200, { servers: [] }];
    if (path === '/api/instances-all-with-timestamps') return [200, { instances: [] }];
    if (path === '/api/apps/templates/list') return [200, { templates: [] }];
    if (path === '/api/apps/assistant/configured-providers') return [200, {}];
    if (path === '/api/apps/assistant/local/status') return [200, { installed: true, reachable: true, version: '1' }];
    if (path === '/api/apps/assistant/local/models') return [200, { models: [{ name: `model-${nth(req)}`, size_gb: 1 }] }];
    return [404, { detail: 'Not Found' }];
  });
  setApiBaseUrl(`${peer.origin}/api`);
  setAuthSession('token-abc', 'S-1001');
});

beforeEach(() => {
  before = peer.arrived.length;
  sessionStorage.clear();
  localStorage.clear();
  setTraversalCookie(null);
});

afterEach(() => {
  cleanup();
  resultsChoice.end();
  peer.release();
  client.letAnswersThroughAborts = false;
});

afterAll(async () => {
  client.restore();
  clearAuthSession();
  await peer.close();
});

/** Every request the page made arrived and its answer was read (bar held ones), and the renders that followed ran. */
const pageDone = () => client.idle(peer, act);

/** Unlocks the console once the page has answered what it asked: the first listing then shows. */
async function openConsole() {
  render(<AccessApp isActive />);
  await pageDone();
  fireEvent.change(screen.getByPlaceholderText('Enter your password'), { target: { value: PASSWORD } });
  fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
  await pageDone();
  expect(screen.getByText('Users (2)')).not.toBeNull();
}

function grantTo(username: string) {
  const row = screen.getAllByRole('listitem').find((r) => r.textContent?.includes(username))!;
  fireEvent.click(within(row).getByTitle('Grant clearance'));
  fireEvent.click(within(screen.getByRole('dialog', { name: 'Grant clearance' })).getByText('Confirm'));
}

const subjectButton = () => screen.queryByTitle('Reclassify selected instance')?.textContent ?? null;
const choose = (rootKey: string) => act(() => setTraversalCookie({ rootKey, traversal: null }));

describe.each([
  ['its request aborted', false],
  ['its answer let through the abort', true],
])('the first answer held back: %s', (_, through) => {
  // the console's timed refresh lists the users anew, and each listing shows one more:
  // only the listings the test sets off may come
  beforeEach(() => vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] }));
  afterEach(() => vi.useRealTimers());

  it('the users list keeps the listing asked after the second grant', async () => {
    client.letAnswersThroughAborts = through;
    await openConsole();
    const aborted = peer.aborted.length;
    peer.hold((req) => req.path === `${C}/users`);
    grantTo('ada');
    await peer.heldBack();
    await pageDone();
    expect(screen.queryByRole('dialog', { name: 'Grant clearance' })).toBeNull();
    grantTo('ada');
    await pageDone();
    expect(screen.queryByText('Users (4)')).not.toBeNull();
    if (through) peer.release();
    else await peer.abortedCount(aborted + 1);
    await client.settled((url) => url.endsWith(`${C}/users`));
    await act(async () => undefined);
    expect(screen.queryByText('Users (4)')).not.toBeNull();
  });

  it('the models section keeps the models its refresh listed', async () => {
    client.letAnswersThroughAborts = through;
    await openConsole();
    const aborted = peer.aborted.length;
    peer.hold((req) => req.path === '/api/apps/assistant/local/models');
    fireEvent.click(screen.getByRole('button', { name: /^Models/ }));
    await peer.heldBack();
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await pageDone();
    expect(screen.queryByText('model-2')).not.toBeNull();
    if (through) peer.release();
    else await peer.abortedCount(aborted + 1);
    await client.settled((url) => url.endsWith('/apps/assistant/local/models'));
    await act(async () => undefined);
    expect(screen.queryByText('model-2')).not.toBeNull();
    expect(screen.queryByText('model-1')).toBeNull();
  });

  it('the classification shown is the instance\'s selected since', async () => {
    client.letAnswersThroughAborts = through;
    choose('Person:p1');
    const aborted = peer.aborted.length;
    peer.hold((req) => req.path.endsWith('/classification/Person/p1'));
    await openConsole();
    await peer.heldBack();
    choose('Person:p2');
    await pageDone();
    expect(subjectButton()).toBe('Person:p2 · Top Secret');
    if (through) peer.release();
    else await peer.abortedCount(aborted + 1);
    await client.settled((url) => url.includes('/classification/Person/p1'));
    await act(async () => undefined);
    expect(subjectButton()).toBe('Person:p2 · Top Secret');
  });
});

describe('the timed refresh on a backend slower than its period', () => {
  afterEach(() => vi.useRealTimers());

  it('waits for the load on its way, which then shows its users', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    peer.hold((req) => req.path === `${C}/users`);
    render(<AccessApp isActive />);
    await pageDone();
    fireEvent.change(screen.getByPlaceholderText('Enter your password'), { target: { value: PASSWORD } });
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    await peer.heldBack();
    // two refreshes come due while the first listing is held
    act(() => vi.advanceTimersByTime(5000));
    act(() => vi.advanceTimersByTime(5000));
    peer.release();
    await pageDone();
    expect(screen.queryByText('Users (2)')).not.toBeNull();
    expect(peer.arrived.slice(before).filter((r) => r.path === `${C}/users`)).toHaveLength(1);
  });
});

describe('a reclassification answered after another instance was selected', () => {
  it('does not read the classification of the instance left behind into the one selected', async () => {
    choose('Person:p1');
    await openConsole();
    expect(subjectButton()).toBe('Person:p1 · Confidential');
    fireEvent.click(screen.getByTitle('Reclassify selected instance'));
    peer.hold((req) => req.path === `${C}/reclassify`);
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Reclassify instance' })).getByText('Confirm'));
    await peer.heldBack();
    choose('Person:p2');
    await pageDone();
    expect(subjectButton()).toBe('Person:p2 · Top Secret');
    peer.release();
    await client.settled((url) => url.endsWith(`${C}/reclassify`));
    await client.settled((url) => url.includes('/classification/Person/p1'));
    await act(async () => undefined);
    expect(subjectButton()).toBe('Person:p2 · Top Secret');
  });
});

describe('a user picked in the console', () => {
  it('is a choice of the results: it supersedes the choice still waiting and becomes the root', async () => {
    await openConsole();
    const aborted = peer.aborted.length;
    peer.hold((req) => req.path === '/api/values/waiting');
    // a value chosen elsewhere, its answer still on its way
    const older = resultsChoice.begin();
    const waiting = older.run(() => getJson('/values/waiting')).then(() => 'answered', (e: unknown) => (isScopeEnded(e) ? 'ended' : 'failed'));
    await peer.heldBack();
    fireEvent.click(screen.getAllByRole('listitem').find((r) => r.textContent?.includes('ada'))!);
    expect(await arrives(waiting, 'the end of the older choice\'s read')).toBe('ended');
    await peer.abortedCount(aborted + 1);
    expect(getTraversalCookie()).toEqual({ rootKey: 'User:u1', traversal: null });
    expect(resultsChoice.standing()).not.toBeNull();
  });
});
