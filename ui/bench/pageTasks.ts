// Page-side helpers the bench pages share.

/**
 * Resolves in a task after the current one (a message, not a timer, so no
 * clamping): by then React has committed what the current task scheduled.
 * One channel serves every wait, in order.
 */
export const nextTask = (() => {
  const ch = new MessageChannel();
  const queue: (() => void)[] = [];
  ch.port1.onmessage = () => queue.shift()?.();
  return () => new Promise<void>((resolve) => {
    queue.push(resolve);
    ch.port2.postMessage(0);
  });
})();

/** A JSON answer for a page's stubbed fetch. */
export const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
