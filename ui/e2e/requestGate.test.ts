// The request gate through the real daemon: of 25 requests started at once,
// 20 reach the backend and each completion lets exactly one more go, oldest
// first. Run from Node's fetch: Chromium holds at most six connections to one
// host, which would hide the gate's own limit of twenty.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { apiRequest, gateState, MAX_IN_FLIGHT, setApiBaseUrl } from '../src/api/requestLayer';
import { startDaemonStack, waitFor, within, type DaemonStack } from './support/daemonStack';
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
    // Each request has an address of its own, and the stand-in holds its answer under a name of its own
    // until the test lets it go: the answers come in the order the test chooses, however slow the machine.
    const path = (i: number) => `/gate/${i}`;
    const hold = (i: number) => `gate-${i}`;
    for (let i = 0; i < TOTAL; i++) {
      await stack.script({ path: `/api${path(i)}`, method: 'GET', status: 200, body: { i }, hold: hold(i) });
    }
    const requests = Array.from({ length: TOTAL }, (_, i) => apiRequest<{ i: number }>(path(i)));
    // when the test fails half-way, the requests still held fail as the stack stops: no news beside its own failure
    for (const r of requests) r.catch(() => undefined);
    expect(gateState()).toEqual({ inFlight: MAX_IN_FLIGHT, waiting: TOTAL - MAX_IN_FLIGHT });

    // which requests reached the stand-in, in the order they came
    const arrived = async () => (await stack.calls()).map((c) => /^\/api\/gate\/(\d+)$/.exec(c.path)).filter((m) => m !== null)
      .map((m) => Number(m[1]));
    await waitFor('20 requests at the stand-in', async () => (await arrived()).length >= MAX_IN_FLIGHT, 30_000);
    expect((await arrived()).sort((a, b) => a - b)).toEqual(Array.from({ length: MAX_IN_FLIGHT }, (_, i) => i));
    // Read after the arrivals: the gate still holds the last five, so no other request can be on its way.
    expect(gateState()).toEqual({ inFlight: MAX_IN_FLIGHT, waiting: TOTAL - MAX_IN_FLIGHT });

    // Five of the first twenty are answered one at a time, in an order unlike the one they were made in. Each
    // answer must let exactly one waiter go, the oldest, and that one reaches the stand-in before the next answer.
    const ANSWERED = [7, 0, 19, 3, 12];
    for (const [k, i] of ANSWERED.entries()) {
      const next = MAX_IN_FLIGHT + k;
      expect(await arrived(), `no waiting request goes before the answer to request ${i}`).toHaveLength(next);
      await stack.release(hold(i));
      expect(await within(`the answer to request ${i}`, requests[i])).toEqual({ i });
      await waitFor(`a waiting request at the stand-in after the answer to request ${i}`,
        async () => (await arrived()).length > next, 30_000);
      expect((await arrived()).slice(next), `what reached the stand-in after the answer to request ${i}`).toEqual([next]);
      expect(gateState(), `the gate after the answer to request ${i}`)
        .toEqual({ inFlight: MAX_IN_FLIGHT, waiting: TOTAL - MAX_IN_FLIGHT - k - 1 });
    }
    expect((await arrived()).slice(MAX_IN_FLIGHT)).toEqual([20, 21, 22, 23, 24]);

    for (let i = 0; i < TOTAL; i++) if (!ANSWERED.includes(i)) await stack.release(hold(i));
    expect(await within('the answers to all 25 requests', Promise.all(requests)))
      .toEqual(Array.from({ length: TOTAL }, (_, i) => ({ i })));
    expect(gateState()).toEqual({ inFlight: 0, waiting: 0 });
  });
});
