// @vitest-environment jsdom
// The newest choice wins, against a loopback peer: a superseded choice's
// requests are aborted and its answers, even ones that get through the abort,
// are never handed back; a read shared with a superseded choice is asked again
// for a choice that still stands.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { api } from '../api/endpoints';
import { cachedPromise, getJson } from '../api/apiHelpers';
import { clearAuthSession, setApiBaseUrl, setAuthSession, setSelectedStore } from '../api/requestLayer';
import { startLoopbackServer, type ArrivedRequest, type LoopbackServer } from '../testing/loopbackServer';
import { choiceLine } from './choice';
import { endSession, endStoreData, isScopeEnded } from './sessionScope';

let peer: LoopbackServer;
let held: (() => void)[] = [];
let holdAnswers: (req: ArrivedRequest) => boolean = () => false;
let ignoreAborts = false;
const realFetch = globalThis.fetch;

beforeAll(async () => {
  peer = await startLoopbackServer((req, res) => {
    const answer = () => {
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify({ path: req.path }));
    };
    if (holdAnswers(req)) held.push(answer);
    else answer();
  });
  setApiBaseUrl(`${peer.origin}/api`);
  globalThis.fetch = (input, init = {}) => realFetch(input, ignoreAborts ? { ...init, signal: undefined } : init);
});

afterAll(async () => {
  globalThis.fetch = realFetch;
  for (const release of held) release();
  await peer.close();
});

beforeEach(() => {
  holdAnswers = () => false;
  ignoreAborts = false;
  held = [];
  setAuthSession('token', 'S-1001');
});

afterEach(() => {
  for (const release of held.splice(0)) release();
  clearAuthSession();
});

const tick = (ms = 20) => new Promise((r) => setTimeout(r, ms));
async function heldBack(count: number): Promise<void> {
  for (let waited = 0; held.length < count; waited += 10) {
    if (waited > 10_000) throw new Error(`${held.length} of ${count} requests arrived`);
    await tick(10);
  }
}
const settled = (p: Promise<unknown>): Promise<unknown> =>
  p.then((v) => ({ value: v }), (e: unknown) => ({ error: (e as Error).name, ended: isScopeEnded(e) }));

describe('a choice line', () => {
  it.each([
    ['the abort stops the first request', false],
    ['the check stops an answer that gets through the abort', true],
  ])('drops the first answer when a second choice begins: %s', async (_, ignore) => {
    ignoreAborts = ignore;
    holdAnswers = (req) => req.path.includes('first');
    const line = choiceLine();
    const first = line.begin();
    const a = settled(first.run(() => getJson('/first')));
    await heldBack(1);
    const second = line.begin();
    const b = await settled(second.run(() => getJson('/second')));
    for (const release of held.splice(0)) release();
    expect(await a).toEqual({ error: 'AbortError', ended: true });
    expect(b).toEqual({ value: { path: '/api/second' } });
    expect(first.current()).toBe(false);
    expect(second.current()).toBe(true);
  });

  it('aborts the request itself, so the peer sees its socket close', async () => {
    holdAnswers = () => true;
    const line = choiceLine();
    const first = settled(line.begin().run(() => getJson('/first')));
    await heldBack(1);
    line.begin();
    // no answer released: only the abort can settle it
    expect(await first).toEqual({ error: 'AbortError', ended: true });
  });

  it.each([
    ['a store switch', () => { setSelectedStore('fieldwork'); endStoreData(); }],
    ['the end of the session', () => endSession()],
    ['the line ended', null],
  ])('ends with %s', async (_, end) => {
    holdAnswers = () => true;
    const line = choiceLine();
    const choice = line.begin();
    const read = settled(choice.run(() => api.getInstanceIds()));
    await heldBack(1);
    if (end) end();
    else line.end();
    expect(await read).toEqual({ error: 'AbortError', ended: true });
    expect(choice.current()).toBe(false);
    setSelectedStore('default');
  });

  it('latest() keeps the choice that stands and begins one when it was superseded', () => {
    const line = choiceLine();
    const a = line.latest();
    expect(line.latest()).toBe(a);
    line.end();
    const b = line.latest();
    expect(b).not.toBe(a);
    expect(b.current()).toBe(true);
  });

  it('two lines do not supersede each other', async () => {
    holdAnswers = (req) => req.path.includes('one');
    const one = choiceLine();
    const two = choiceLine();
    const a = settled(one.begin().run(() => getJson('/one')));
    await heldBack(1);
    const b = await settled(two.begin().run(() => getJson('/two')));
    for (const release of held.splice(0)) release();
    expect(await a).toEqual({ value: { path: '/api/one' } });
    expect(b).toEqual({ value: { path: '/api/two' } });
  });
});

describe('a cached read shared between choices', () => {
  it('is asked again for a choice that stands when the choice that made it is superseded', async () => {
    holdAnswers = () => held.length === 0;
    const cache = new Map<string, Promise<unknown>>();
    const other = choiceLine();
    const line = choiceLine();
    const made = settled(other.begin().run(() => cachedPromise(cache, 'k', () => getJson('/shared'))));
    await heldBack(1);
    // the same key asked for a choice of another view shares the request...
    const shared = settled(line.begin().run(() => cachedPromise(cache, 'k', () => getJson('/shared'))));
    // ...until the choice it was made for is superseded: it is then asked again
    other.begin();
    expect(await made).toEqual({ error: 'AbortError', ended: true });
    expect(await shared).toEqual({ value: { path: '/api/shared' } });
    expect(peer.arrived.filter((r) => r.path === '/api/shared').length).toBeGreaterThanOrEqual(2);
  });

  it('is not handed to a new choice once the choice that made it is superseded', async () => {
    holdAnswers = () => held.length === 0;
    const cache = new Map<string, Promise<unknown>>();
    const line = choiceLine();
    const first = settled(line.begin().run(() => cachedPromise(cache, 'k', () => getJson('/same'))));
    await heldBack(1);
    const second = await settled(line.begin().run(() => cachedPromise(cache, 'k', () => getJson('/same'))));
    expect(second).toEqual({ value: { path: '/api/same' } });
    expect(await first).toEqual({ error: 'AbortError', ended: true });
  });
});
