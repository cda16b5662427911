// The request gate through the real daemon: of 25 requests started at once,
// 20 reach the backend and each completion lets exactly one more go, oldest
// first. Run from Node's fetch: Chromium holds at most six connections to one
// host, which would hide the gate's own limit of twenty.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { apiRequest, gateState, MAX_IN_FLIGHT, setApiBaseUrl } from '../src/api/requestLayer';
import { startDaemonStack, waitFor, type DaemonStack } from './support/daemonStack';
import { corvanedBin, skipUnless } from './support/tools';

const skip = skipUnless('request gate', { missing: corvanedBin ? '' : 'CORVANED_BIN' });

describe.skipIf(skip)('request gate through the daemon', () => {
  let stack: DaemonStack;
  beforeAll(async () => {
    stack = await startDaemonStack();
    setApiBaseUrl(stack.apiBase);
  });
  afterAll(async () => {
    await stack?.stop();
  });

  it('lets 20 through and the rest one per completion in queue order', async () => {
    await stack.reset();
    const TOTAL = 25;
    // Five of the first twenty answer 1.5 s apart from 5 s on, every other request after 16 s: all
    // twenty arrive before the first answer even on a loaded machine, the first five answers are
    // well apart, each must free exactly one waiter, and the last of them leaves five seconds
    // before the others answer, room for a busy machine's late timers.
    const sleepOf = (i: number) => (i < 5 ? 5000 + 1500 * i : 16_000);
    const requests = Array.from({ length: TOTAL }, (_, i) => apiRequest(`/slow?ms=${sleepOf(i)}&i=${i}`));
    expect(gateState()).toEqual({ inFlight: MAX_IN_FLIGHT, waiting: TOTAL - MAX_IN_FLIGHT });

    const arrived = async () => (await stack.calls('/api/slow')).map((c) => Number(new URLSearchParams(c.query).get('i')));
    await waitFor('20 requests at the stand-in', async () => (await arrived()).length >= MAX_IN_FLIGHT, 30_000);
    expect((await arrived()).sort((a, b) => a - b)).toEqual(Array.from({ length: MAX_IN_FLIGHT }, (_, i) => i));
    // Read after the arrivals: the gate still holds the last five, so no other request can be on its way.
    expect(gateState()).toEqual({ inFlight: MAX_IN_FLIGHT, waiting: TOTAL - MAX_IN_FLIGHT });

    await Promise.all(requests);
    expect(gateState()).toEqual({ inFlight: 0, waiting: 0 });
    // Times on the stand-in's clock: when each request arrived, and when its answer went out.
    const calls = await stack.calls('/api/slow');
    const index = (c: { query: string }) => Number(new URLSearchParams(c.query).get('i'));
    const arrival = new Map(calls.map((c) => [index(c), c.time * 1000]));
    const answered = [...arrival].map(([i, t]) => t + sleepOf(i)).sort((a, b) => a - b);
    const late = calls.filter((c) => index(c) >= MAX_IN_FLIGHT);
    expect(late.map(index)).toEqual([20, 21, 22, 23, 24]);
    // Waiter k went after the k-th answer, and before the next one. The stand-in
    // stamps a call a little after it starts waiting, so allow a slack far below
    // the 1.5 s between answers.
    const SLACK_MS = 100;
    late.forEach((c, k) => {
      expect(c.time * 1000, `request ${20 + k}`).toBeGreaterThanOrEqual(answered[k] - SLACK_MS);
      expect(c.time * 1000, `request ${20 + k}`).toBeLessThan(answered[k + 1]);
    });
  });
});
