// A loopback peer that can hold answers back, as a slow backend does, for
// tests of what a view shows when an older answer arrives after a newer one.
// It records the requests whose socket closed before their answer was sent,
// so a test can tell an aborted request from one still waiting.

import type { ServerResponse } from 'node:http';
import { sendJson, startLoopbackServer, type ArrivedRequest, type LoopbackServer } from './loopbackServer';

/** The answer to a request: status and JSON body. */
export type Answer = [number, unknown];

export interface HeldPeer {
  origin: string;
  arrived: ArrivedRequest[];
  /** Requests whose socket closed while their answer was held. */
  aborted: ArrivedRequest[];
  /** Holds the answers of the next `count` requests that match. */
  hold(match: (req: ArrivedRequest) => boolean, count?: number): void;
  /** Resolves once `count` answers are held and neither released nor aborted (fails after 10 s). */
  heldBack(count?: number): Promise<void>;
  /** Sends every held answer whose socket is still open. */
  release(): void;
  /** Resolves once `count` held requests were aborted (fails after 10 s). */
  abortedCount(count?: number): Promise<void>;
  close(): Promise<void>;
}

const tick = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function until(what: () => boolean, describe: () => string): Promise<void> {
  for (let waited = 0; !what(); waited += 10) {
    if (waited > 10_000) throw new Error(describe());
    await tick(10);
  }
}

export async function startHeldPeer(answer: (req: ArrivedRequest) => Answer): Promise<HeldPeer> {
  let held: { req: ArrivedRequest; res: ServerResponse }[] = [];
  const holds: { match: (req: ArrivedRequest) => boolean; left: number }[] = [];
  const aborted: ArrivedRequest[] = [];

  const send = (req: ArrivedRequest, res: ServerResponse) => {
    if (res.destroyed || res.writableEnded) return;
    const [status, body] = answer(req);
    sendJson(res, status, body);
  };

  const server: LoopbackServer = await startLoopbackServer((req, res) => {
    const h = holds.find((x) => x.left > 0 && x.match(req));
    if (!h) {
      send(req, res);
      return;
    }
    h.left -= 1;
    const entry = { req, res };
    held.push(entry);
    res.on('close', () => {
      if (res.writableEnded) return;
      aborted.push(req);
      held = held.filter((e) => e !== entry);
    });
  });

  return {
    origin: server.origin,
    arrived: server.arrived,
    aborted,
    hold(match, count = 1) {
      holds.push({ match, left: count });
    },
    heldBack: (count = 1) => until(() => held.length >= count, () => `${held.length} of ${count} answers held`),
    release() {
      const now = held;
      held = [];
      for (const { req, res } of now) send(req, res);
    },
    abortedCount: (count = 1) => until(() => aborted.length >= count, () => `${aborted.length} of ${count} held requests aborted`),
    close: () => {
      holds.length = 0;
      return server.close();
    },
  };
}

const realFetch = globalThis.fetch;

export interface ClientFetches {
  /**
   * While on, requests go out without their abort signal: a peer's answer
   * then gets through an abort, as one already on its way does, and only the
   * view's own check can drop it.
   */
  letAnswersThroughAborts: boolean;
  /**
   * Resolves once the page has settled every request made so far whose
   * address matches (its answer read, or the request failed), and the work
   * waiting on them has run.
   */
  settled(match: (url: string) => boolean): Promise<void>;
  restore(): void;
}

/** The page's `fetch`, with every request followed until its answer has been read. */
export function trackFetches(): ClientFetches {
  const calls: { url: string; done: Promise<void> }[] = [];
  const client: ClientFetches = {
    letAnswersThroughAborts: false,
    async settled(match) {
      await until(() => calls.some((c) => match(c.url)), () => 'no such request was made');
      await Promise.all(calls.filter((c) => match(c.url)).map((c) => c.done));
      // the answer's readers run in microtasks; a state they set renders in the next turns
      for (let i = 0; i < 3; i++) await tick(0);
    },
    restore() {
      globalThis.fetch = realFetch;
    },
  };
  globalThis.fetch = (input, init = {}) => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    const sent = realFetch(input, client.letAnswersThroughAborts ? { ...init, signal: undefined } : init);
    let finish!: () => void;
    const done = new Promise<void>((resolve) => { finish = resolve; });
    calls.push({ url, done });
    sent.then((response) => {
      let reading: Promise<unknown> | null = null;
      for (const read of ['json', 'text', 'arrayBuffer', 'blob'] as const) {
        const own = response[read].bind(response) as () => Promise<unknown>;
        Object.defineProperty(response, read, {
          configurable: true,
          value: () => (reading = own()),
        });
      }
      // whoever takes the answer starts reading it before the next turn, or drops it unread
      void tick(0).then(() => (reading ?? Promise.resolve()).catch(() => undefined)).then(finish);
    }, finish);
    return sent;
  };
  return client;
}
