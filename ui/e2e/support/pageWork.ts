// What the page still has to do, followed from inside it, in either engine: the
// tests that look at a page (the look tours, the journeys' views) take it once
// the page has nothing left on its way, instead of once it looked the same for a while.
//
// Followed from the first call on (each page load follows anew): every fetch until
// its answer has come in whole (an event or line stream once it has begun: it is
// a feed, not an answer), every short one-shot timer until it fired or was
// cleared, every worker asked more often than it answered, every finite animation
// or transition still running, and every change to the document's structure or
// text (attributes too, but not inline styles or a drawing's own attributes,
// which animations move all the time).

/** Longest timer delay that counts as work on its way; longer ones are polls, reminders and toasts' lives. */
export const SHORT_TIMER_MS = 1_000;

const FOLLOW = `
  if (!window.__pageWork) {
    const work = (window.__pageWork = { changes: 0, fired: 0, made: 0, open: new Map(), timers: new Set(), workers: new Map() });
    const send = window.fetch;
    window.fetch = function (...args) {
      // the count of requests made is also each request's id
      const id = ++work.made;
      const target = args[0];
      work.open.set(id, String(target && target.url ? target.url : target));
      const sent = send.apply(this, args);
      sent.then((res) => {
        const kind = res.headers.get('content-type') || '';
        if (/event-stream|ndjson/.test(kind)) return undefined;
        return res.clone().arrayBuffer();
      }).catch(() => undefined).finally(() => { work.open.delete(id); });
      return sent;
    };
    const later = window.setTimeout, stop = window.clearTimeout;
    window.setTimeout = function (fn, ms, ...rest) {
      if (typeof fn !== 'function' || Number(ms || 0) > ${SHORT_TIMER_MS}) return later.call(window, fn, ms, ...rest);
      const id = later.call(window, function (...a) {
        work.timers.delete(id);
        work.fired += 1;
        return fn.apply(this, a);
      }, ms, ...rest);
      work.timers.add(id);
      return id;
    };
    window.clearTimeout = function (id) {
      work.timers.delete(id);
      return stop.call(window, id);
    };
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (...args) {
      let owed = work.workers.get(this);
      if (owed === undefined) this.addEventListener('message', () => work.workers.set(this, Math.max(0, work.workers.get(this) - 1)));
      work.workers.set(this, (owed || 0) + 1);
      return post.apply(this, args);
    };
    // a stopped worker owes nothing: the page ends one (a store switch, a sign-out) with its asks unanswered
    const end = Worker.prototype.terminate;
    Worker.prototype.terminate = function () {
      work.workers.delete(this);
      return end.apply(this);
    };
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === 'attributes' && (r.attributeName === 'style' || r.target instanceof SVGElement)) continue;
        work.changes += 1;
      }
    }).observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
  }
  const work = window.__pageWork;
`;

/** A step: follows the page from now on, when it did not yet. */
export const FOLLOW_PAGE = `${FOLLOW} return true;`;

/** A step: the addresses of the requests the followed page made and has no whole answer to yet. */
export const OPEN_REQUESTS = `${FOLLOW} return [...work.open.values()];`;

/**
 * A step: follows the page (from this call on, when it did not yet) and answers null when it
 * has nothing on its way and stays so over a round of its own (every task queued before
 * runs, two frames are drawn, then queued tasks again), else what it still does. Its one
 * argument: parts of the addresses of requests held back on purpose, which are not waited for.
 */
export const PAGE_PENDING = `${FOLLOW}
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const task = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = () => r(); c.port2.postMessage(0); });
  // requests the caller holds back on purpose (args[0]: parts of their addresses) are not waited for
  const held = (args && args[0]) || [];
  const pending = () => {
    const open = [...work.open.values()].filter((url) => !held.some((part) => url.includes(part)));
    if (open.length) return 'requests on their way: ' + open.join(', ');
    if (work.timers.size) return work.timers.size + ' short timer(s) waiting';
    const owed = [...work.workers.values()].filter((n) => n > 0).length;
    if (owed) return owed + ' worker(s) not answered yet';
    const moving = (document.getAnimations ? document.getAnimations() : []).filter((a) =>
      a.playState === 'running' && Number.isFinite((a.effect && a.effect.getComputedTiming().endTime) || 0));
    if (moving.length) return moving.length + ' animation(s) running';
    return null;
  };
  const mark = () => work.changes + ':' + work.fired + ':' + work.made;
  let left = pending();
  if (left) {
    await frame();
    return left;
  }
  const before = mark();
  await task();
  await frame();
  await frame();
  await task();
  left = pending();
  if (left) return left;
  return mark() === before ? null : 'the page changed';`;

/** Runs a page step and answers its value. */
export type PageRun = <T>(body: string, args?: unknown[]) => Promise<T>;

/**
 * Waits until the page has nothing on its way (see PAGE_PENDING) but the requests whose
 * addresses hold one of `held`; a failure names what it still did.
 */
export async function pageSettled(run: PageRun, what: string, held: string[] = [], ms = 30_000): Promise<void> {
  const deadline = Date.now() + ms;
  for (;;) {
    const left = await run<string | null>(PAGE_PENDING, [held]);
    if (left === null) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} to settle: ${left}`);
  }
}
