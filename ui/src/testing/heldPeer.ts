// A loopback peer that can hold answers back, as a slow backend does, for
// tests of what a view shows when an older answer arrives after a newer one.
// It records the requests whose socket closed before their answer was sent,
// so a test can tell an aborted request from one still waiting.
//
// The page's side, `trackFetches`, follows every request until the page has
// read its answer. Together they tell when the page is done with what it
// asked: every answer it was sent is read, every request it made has arrived,
// and the renders and requests that follow from them have run. A test that
// expects nothing to change waits for that, not for a span of time.

import type { ServerResponse } from 'node:http';
import { sendJson, startLoopbackServer, type ArrivedRequest, type LoopbackServer } from './loopbackServer';

/** An answer the test writes itself: `head` as soon as the request arrives, held or not; `rest` when it is sent. */
export interface WrittenAnswer {
  head?(res: ServerResponse): void;
  rest(res: ServerResponse): void;
}

/** The answer to a request: status and JSON body, or one the test writes. */
export type Answer = [number, unknown] | WrittenAnswer;

/** One answer the peer holds back. */
export interface HeldAnswer {
  req: ArrivedRequest;
  /** Whether its socket closed before the answer was sent. */
  readonly aborted: boolean;
  /** Sends this answer, if its socket is still open. */
  release(): void;
  /** Resolves once the answer was written or its socket closed. */
  readonly sent: Promise<void>;
  /** The same, failing with the request's name when it has not come within the wait limit. */
  answered(): Promise<void>;
}

/** A rule that holds answers back, until its count runs out or it is stopped. */
export interface Hold {
  /** Every answer this rule held, released and aborted ones among them. */
  readonly taken: readonly HeldAnswer[];
  stop(): void;
}

export interface HeldPeer {
  origin: string;
  arrived: ArrivedRequest[];
  /** Requests whose socket closed while their answer was held. */
  aborted: ArrivedRequest[];
  /** The answers held now: neither released nor aborted. */
  readonly held: readonly HeldAnswer[];
  /** Holds the answers of the next `count` requests that match (`Infinity`: until stopped). */
  hold(match: (req: ArrivedRequest) => boolean, count?: number): Hold;
  /** Stops every hold; answers already held stay held. */
  stopHolding(): void;
  /** Resolves once `count` answers are held and neither released nor aborted (fails after the wait limit). */
  heldBack(count?: number): Promise<void>;
  /** Sends every held answer whose socket is still open. */
  release(): void;
  /** Resolves once every answer it held was sent or its socket closed; fails naming those that were not (after the wait limit). */
  answered(): Promise<void>;
  /** Resolves once `count` held requests were aborted (fails after the wait limit). */
  abortedCount(count?: number): Promise<void>;
  close(): Promise<void>;
}

// taken before any test fakes the clock: the waits here end on requests and answers, never on time
const realSetTimeout = globalThis.setTimeout;
const realClearTimeout = globalThis.clearTimeout;
const realNow = performance.now.bind(performance);
const tick = (ms: number) => new Promise((r) => realSetTimeout(r, ms));

/**
 * How long a wait here may go without what it waits for, by the wall clock.
 * It only turns a fault that would hang a test into a failure that names
 * what did not come, well inside the runner's own timeout. A busy two-CPU
 * machine takes seconds over a render that takes milliseconds alone, so the
 * limit leaves room for a whole page's work there.
 */
export const WAIT_LIMIT_MS = 30_000;

/** What a peer held and has not answered yet, across the live peers: a wait that ran out names these as well. */
interface Unanswered {
  req: ArrivedRequest;
  released: boolean;
}
const unanswered = new Set<Unanswered>();

const requestLine = (req: ArrivedRequest) => `${req.method} ${req.path}`;
const stateOf = (u: Unanswered) => (u.released ? 'released but never answered' : 'never released');
const heldState = (u: Unanswered) => `held request ${requestLine(u.req)} was ${stateOf(u)}`;

/** A few of `lines`, each once with how often it came, so that a message stays readable. */
function listed(lines: string[], most = 6): string {
  const counts = new Map<string, number>();
  for (const line of lines) counts.set(line, (counts.get(line) ?? 0) + 1);
  const named = [...counts].map(([line, n]) => (n > 1 ? `${line} (×${n})` : line));
  return named.length > most ? `${named.slice(0, most).join('; ')}; and ${named.length - most} more` : named.join('; ');
}

/** The held answers that have not gone out, named, for the message of a wait that ran out. */
export function unansweredHolds(): string {
  return listed([...unanswered].map(heldState));
}

const withHolds = (message: string) => {
  const holds = unansweredHolds();
  return holds ? `${message} (${holds})` : message;
};

const WITHIN = `within ${WAIT_LIMIT_MS / 1000} s`;

/** Waits until `what` holds; past the wait limit, fails with `describe()`, which says what did not come `WITHIN` the limit. */
async function until(what: () => boolean, describe: () => string): Promise<void> {
  const start = realNow();
  while (!what()) {
    if (realNow() - start > WAIT_LIMIT_MS) throw new Error(withHolds(describe()));
    await tick(10);
  }
}

/**
 * Waits until `check` passes, polling on the wall clock, so that it works as
 * well while a test moves a fake clock (`vi.waitFor` would move it too, and
 * testing-library's `waitFor` polls on the faked timers). Past the wait limit,
 * fails naming `what`, with the check's last failure.
 */
export async function eventually(check: () => void, what: string): Promise<void> {
  const start = realNow();
  for (;;) {
    try {
      check();
      return;
    } catch (e) {
      if (realNow() - start > WAIT_LIMIT_MS) throw new Error(withHolds(`${what} did not come ${WITHIN}: ${(e as Error).message}`));
    }
    await tick(10);
  }
}

/**
 * Resolves or rejects as `promise` does; fails naming `what` when it has not
 * settled within the wait limit. For a promise that only an abort or an
 * answer can settle, so that a fault which leaves it pending fails the test
 * on its own message instead of the runner's timeout. The message also names
 * every held answer that has not gone out, the likeliest reason.
 */
export function arrives<T>(promise: Promise<T>, what: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = realSetTimeout(() => reject(new Error(withHolds(`${what} did not come ${WITHIN}`))), WAIT_LIMIT_MS);
    promise.then(resolve, reject).finally(() => realClearTimeout(timer));
  });
}

/** The header by which a tracked request is known at the peer. */
const CALL_HEADER = 'x-held-peer-call';

export async function startHeldPeer(answer: (req: ArrivedRequest) => Answer): Promise<HeldPeer> {
  let held: HeldAnswer[] = [];
  let holds: { match: (req: ArrivedRequest) => boolean; left: number; taken: HeldAnswer[] }[] = [];
  const aborted: ArrivedRequest[] = [];
  /** This peer's part of `unanswered`. */
  const open = new Set<Unanswered>();

  const server: LoopbackServer = await startLoopbackServer((req, res) => {
    const h = holds.find((x) => x.left > 0 && x.match(req));
    let write: () => void = () => undefined;
    const send = () => {
      if (!res.destroyed && !res.writableEnded) write();
    };
    if (h) {
      h.left -= 1;
      let wasAborted = false;
      const state: Unanswered = { req, released: false };
      unanswered.add(state);
      open.add(state);
      const sent = new Promise<void>((resolve) => res.on('close', () => resolve()));
      const entry: HeldAnswer = {
        req,
        get aborted() { return wasAborted; },
        release() {
          state.released = true;
          held = held.filter((e) => e !== entry);
          send();
        },
        sent,
        answered: () =>
          new Promise<void>((resolve, reject) => {
            const timer = realSetTimeout(() => reject(new Error(`${heldState(state)} ${WITHIN}`)), WAIT_LIMIT_MS);
            void sent.then(() => {
              realClearTimeout(timer);
              resolve();
            });
          }),
      };
      held.push(entry);
      h.taken.push(entry);
      res.on('close', () => {
        unanswered.delete(state);
        open.delete(state);
        if (res.writableEnded || state.released) return;
        wasAborted = true;
        aborted.push(req);
        held = held.filter((e) => e !== entry);
      });
    }
    // as a backend does, the answer is what holds when the question arrives, however late it is sent
    const given = answer(req);
    if (Array.isArray(given)) {
      write = () => sendJson(res, given[0], given[1]);
    } else {
      given.head?.(res);
      write = () => given.rest(res);
    }
    if (!h) send();
  });

  return {
    origin: server.origin,
    arrived: server.arrived,
    aborted,
    get held() { return held; },
    hold(match, count = 1) {
      const rule = { match, left: count, taken: [] as HeldAnswer[] };
      holds.push(rule);
      return { taken: rule.taken, stop: () => { holds = holds.filter((x) => x !== rule); } };
    },
    stopHolding() {
      holds = [];
    },
    heldBack: (count = 1) =>
      until(() => held.length >= count, () => `only ${held.length} of ${count} answers were held ${WITHIN} (arrived: ${listed(server.arrived.map(requestLine)) || 'none'})`),
    release() {
      for (const entry of held) entry.release();
    },
    async answered() {
      const start = realNow();
      while (open.size > 0) {
        if (realNow() - start > WAIT_LIMIT_MS) throw new Error(`${listed([...open].map(heldState))} ${WITHIN}`);
        await tick(10);
      }
    },
    abortedCount: (count = 1) =>
      until(() => aborted.length >= count, () => `only ${aborted.length} of ${count} held requests were aborted ${WITHIN} (held: ${listed(held.map((e) => requestLine(e.req))) || 'none'})`),
    close: () => {
      holds = [];
      return server.close();
    },
  };
}

const realFetch = globalThis.fetch;

/** Runs the work that ends a wait; testing-library's `act` there also draws what it set off. */
export type Flush = (work: () => Promise<void>) => Promise<unknown>;

export interface ClientFetches {
  /**
   * While on, requests go out without their abort signal: a peer's answer
   * then gets through an abort, as one already on its way does, and only the
   * view's own check can drop it.
   */
  letAnswersThroughAborts: boolean;
  /**
   * Resolves once the page is done with `peer`: every request it made there
   * has arrived and has its answer read, bar those the peer holds, and what
   * followed ran inside `flush` (pass `act` for the renders and effects it set
   * off) without making a new request. Work the page puts off on a timer is
   * not seen: a test waits for what that work asks or draws.
   */
  idle(peer: HeldPeer, flush?: Flush): Promise<void>;
  /**
   * The same, for the requests whose address matches: once one was made,
   * resolves when every one made has its answer read (or failed, or was
   * dropped unread) and what followed ran without asking a new one.
   */
  settled(match: (url: string) => boolean, flush?: Flush): Promise<void>;
  restore(): void;
}

interface Call {
  url: string;
  tag: string;
  finished: boolean;
}

/** The page's `fetch`, with every request followed until its answer has been read. */
export function trackFetches(): ClientFetches {
  const calls: Call[] = [];
  // Done with what `open` lists: none is unfinished, the readers of the last
  // answer ran (in microtasks, and the states they set in the next turns),
  // and no request was made meanwhile that `made` counts.
  const drained = async (open: () => Call[], made: () => number, flush: Flush) => {
    const start = realNow();
    for (;;) {
      const before = made();
      await flush(async () => {
        await until(() => open().length === 0, () => `the page did not read its answers ${WITHIN} from ${listed(open().map((c) => c.url))}`);
        for (let i = 0; i < 3; i++) await tick(0);
      });
      if (made() === before && open().length === 0) return;
      if (realNow() - start > WAIT_LIMIT_MS) {
        throw new Error(`the page did not stop asking ${WITHIN} (last ${calls.slice(-3).map((c) => c.url).join(', ')})`);
      }
    }
  };
  const client: ClientFetches = {
    letAnswersThroughAborts: false,
    idle(peer, flush = (work) => work()) {
      const busy = () => {
        const holding = new Set(peer.held.map((h) => h.req.headers[CALL_HEADER]));
        return calls.filter((c) => c.url.startsWith(peer.origin) && !c.finished && !holding.has(c.tag));
      };
      return drained(busy, () => calls.length, flush);
    },
    async settled(match, flush = (work) => work()) {
      const matching = () => calls.filter((c) => match(c.url));
      await until(() => matching().length > 0, () => `no matching request was made ${WITHIN}`);
      await drained(() => matching().filter((c) => !c.finished), () => matching().length, flush);
    },
    restore() {
      globalThis.fetch = realFetch;
    },
  };
  globalThis.fetch = (input, init = {}) => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    const tag = String(calls.length + 1);
    const headers = new Headers(init.headers ?? (input instanceof Request ? input.headers : undefined));
    headers.set(CALL_HEADER, tag);
    const sent = realFetch(input, { ...init, headers, ...(client.letAnswersThroughAborts ? { signal: undefined } : {}) });
    const call: Call = { url, tag, finished: false };
    const finish = () => {
      call.finished = true;
    };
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
    calls.push(call);
    return sent;
  };
  return client;
}
