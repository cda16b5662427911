// @vitest-environment jsdom
// The newest choice wins, against a loopback peer: a superseded choice's
// requests are aborted and its answers, even ones that get through the abort,
// are never handed back; a read shared with a superseded choice is asked again
// for a choice that still stands.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { api } from '../api/endpoints';
import { cachedPromise, getJson } from '../api/apiHelpers';
import { clearAuthSession, setApiBaseUrl, setAuthSession, setSelectedStore } from '../api/requestLayer';
import { arrives, startHeldPeer, trackFetches, type HeldPeer } from '../testing/heldPeer';
import { choiceLine } from './choice';
import { endSession, endStoreData, isScopeEnded } from './sessionScope';

let peer: HeldPeer;
const client = trackFetches();

beforeAll(async () => {
  peer = await startHeldPeer((req) => [200, { path: req.path }]);
  setApiBaseUrl(`${peer.origin}/api`);
});

afterAll(async () => {
  client.restore();
  await peer.close();
});

beforeEach(() => setAuthSession('token', 'S-1001'));

afterEach(() => {
  peer.release();
  client.letAnswersThroughAborts = false;
  clearAuthSession();
});

const settled = (p: Promise<unknown>): Promise<unknown> =>
  p.then((v) => ({ value: v }), (e: unknown) => ({ error: (e as Error).name, ended: isScopeEnded(e) }));

describe('a choice line', () => {
  it.each([
    ['the abort stops the first request', false],
    ['the check stops an answer that gets through the abort', true],
  ])('drops the first answer when a second choice begins: %s', async (_, ignore) => {
    client.letAnswersThroughAborts = ignore;
    peer.hold((req) => req.path.includes('first'));
    const line = choiceLine({ store: true });
    const first = line.begin();
    const a = settled(first.run(() => getJson('/first')));
    await peer.heldBack();
    const second = line.begin();
    const b = await arrives(settled(second.run(() => getJson('/second'))), 'the second choice\'s answer');
    peer.release();
    expect(await arrives(a, 'the end of the first choice\'s read')).toEqual({ error: 'AbortError', ended: true });
    expect(b).toEqual({ value: { path: '/api/second' } });
    expect(first.current()).toBe(false);
    expect(second.current()).toBe(true);
  });

  it('aborts the request itself, so the peer sees its socket close', async () => {
    peer.hold(() => true);
    const aborted = peer.aborted.length;
    const line = choiceLine({ store: true });
    const first = settled(line.begin().run(() => getJson('/first')));
    await peer.heldBack();
    line.begin();
    // no answer released: only the abort can settle it
    expect(await arrives(first, 'the abort of the superseded choice\'s read')).toEqual({ error: 'AbortError', ended: true });
    await peer.abortedCount(aborted + 1);
  });

  it.each([
    ['a store switch', () => { setSelectedStore('fieldwork'); endStoreData(); }],
    ['the end of the session', () => endSession()],
    ['the line ended', null],
  ])('ends with %s', async (_, end) => {
    peer.hold(() => true);
    const line = choiceLine({ store: true });
    const choice = line.begin();
    const read = settled(choice.run(() => api.getInstanceIds()));
    await peer.heldBack();
    if (end) end();
    else line.end();
    expect(await arrives(read, 'the abort of the ended choice\'s read')).toEqual({ error: 'AbortError', ended: true });
    expect(choice.current()).toBe(false);
    setSelectedStore('default');
  });

  it('standingOrBegin() keeps the choice that stands and begins one when it was superseded', () => {
    const line = choiceLine({ store: true });
    const a = line.standingOrBegin();
    expect(line.standingOrBegin()).toBe(a);
    line.end();
    const b = line.standingOrBegin();
    expect(b).not.toBe(a);
    expect(b.current()).toBe(true);
  });

  it('standing() names the choice that stands and begins none', () => {
    const line = choiceLine({ store: true });
    expect(line.standing()).toBeNull();
    expect(line.standing()).toBeNull();
    const a = line.begin();
    expect(line.standing()).toBe(a);
    line.end();
    expect(line.standing()).toBeNull();
    expect(a.current()).toBe(false);
  });

  it('standing() names no choice whose store ended, though its line was not ended', () => {
    const line = choiceLine({ store: true });
    const a = line.begin();
    setSelectedStore('fieldwork');
    endStoreData();
    expect(line.standing()).toBeNull();
    const b = line.standingOrBegin();
    expect(b).not.toBe(a);
    expect(b.current()).toBe(true);
    setSelectedStore('default');
  });

  it('two lines do not supersede each other', async () => {
    peer.hold((req) => req.path.includes('one'));
    const one = choiceLine({ store: true });
    const two = choiceLine({ store: true });
    const a = settled(one.begin().run(() => getJson('/one')));
    await peer.heldBack();
    const b = await arrives(settled(two.begin().run(() => getJson('/two'))), 'the other line\'s answer');
    peer.release();
    expect(await arrives(a, 'the held answer of the first line')).toEqual({ value: { path: '/api/one' } });
    expect(b).toEqual({ value: { path: '/api/two' } });
  });
});

describe('a cached read shared between choices', () => {
  it('is asked again for a choice that stands when the choice that made it is superseded', async () => {
    peer.hold(() => true);
    const cache = new Map<string, Promise<unknown>>();
    const other = choiceLine({ store: true });
    const line = choiceLine({ store: true });
    const made = settled(other.begin().run(() => cachedPromise(cache, 'k', () => getJson('/shared'))));
    await peer.heldBack();
    // the same key asked for a choice of another view shares the request...
    const shared = settled(line.begin().run(() => cachedPromise(cache, 'k', () => getJson('/shared'))));
    // ...until the choice it was made for is superseded: it is then asked again
    other.begin();
    expect(await arrives(made, 'the abort of the superseded choice\'s read')).toEqual({ error: 'AbortError', ended: true });
    expect(await arrives(shared, 'the read asked again for the choice that stands')).toEqual({ value: { path: '/api/shared' } });
    expect(peer.arrived.filter((r) => r.path === '/api/shared').length).toBeGreaterThanOrEqual(2);
  });

  it('is not handed to a new choice once the choice that made it is superseded', async () => {
    peer.hold(() => true);
    const cache = new Map<string, Promise<unknown>>();
    const line = choiceLine({ store: true });
    const first = settled(line.begin().run(() => cachedPromise(cache, 'k', () => getJson('/same'))));
    await peer.heldBack();
    const second = await arrives(settled(line.begin().run(() => cachedPromise(cache, 'k', () => getJson('/same')))),
      'the new choice\'s own answer');
    expect(second).toEqual({ value: { path: '/api/same' } });
    expect(await arrives(first, 'the abort of the superseded choice\'s read')).toEqual({ error: 'AbortError', ended: true });
  });
});

// Work in a choice that is not one request made at once: a later step, or an
// answer computed from something other than a request. The request layer
// cannot drop what such a step hands back; the choice's own checks do.
describe('a choice run whose work outlives its requests', () => {
  const gate = () => {
    let open!: (v: string) => void;
    let fail!: (e: Error) => void;
    const p = new Promise<string>((res, rej) => { open = res; fail = rej; });
    return { p, open, fail };
  };

  it.each([
    ['an answer', (g: ReturnType<typeof gate>) => g.open('late')],
    ['a failure', (g: ReturnType<typeof gate>) => g.fail(new Error('a plain failure'))],
  ])('hands %s back as superseded once a newer choice began', async (_, settle) => {
    const line = choiceLine({ store: true });
    const g = gate();
    const first = settled(line.begin().run(() => g.p));
    line.begin();
    settle(g);
    expect(await arrives(first, 'the end of the superseded choice\'s work')).toEqual({ error: 'AbortError', ended: true });
  });

  it('hands the answer back while the choice stands', async () => {
    const line = choiceLine({ store: true });
    const g = gate();
    const run = line.begin().run(() => g.p);
    g.open('kept');
    expect(await arrives(run, 'the answer of the standing choice\'s work')).toBe('kept');
  });

  it('runs synchronous work at once, bound to the choice, and refuses to start in an ended one', async () => {
    peer.hold(() => true);
    const line = choiceLine({ store: true });
    const choice = line.begin();
    let read: Promise<unknown> | null = null;
    // the work starts the read and returns nothing: the read is still the choice's
    void choice.run(() => { read = settled(getJson('/bound')); });
    expect(read).not.toBeNull();
    await peer.heldBack();
    line.begin();
    expect(await arrives(read!, 'the abort of the superseded choice\'s read')).toEqual({ error: 'AbortError', ended: true });
    let ran = false;
    expect(await arrives(settled(choice.run(() => { ran = true; })), 'the refusal of work in the ended choice')).toEqual({ error: 'AbortError', ended: true });
    expect(ran).toBe(false);
  });
});
