// What the tours and journeys take for "the page has nothing on its way", on a
// small page in Chromium: work the page still owes keeps it pending, and work
// the page itself gave up on (a worker it stopped, a timer it cleared) does not
// hold it forever.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, openTestPage } from './support/browser';
import { within } from './support/daemonStack';
import { FOLLOW_PAGE, PAGE_PENDING } from './support/pageWork';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('what the page still has to do, in Chromium', browserRequirement({ daemon: false }));

// a worker that hears every ask and answers none
const SILENT_WORKER = `URL.createObjectURL(new Blob(['onmessage = () => {};'], { type: 'text/javascript' }))`;

describe.skipIf(skip)('what the page still has to do', () => {
  let browser: Browser;
  beforeAll(async () => {
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
  });

  const run = <T>(page: Page, body: string) => page.evaluate(`(async (args) => { ${body} })([])`) as Promise<T>;
  /** What the page still does once `step` ran, and once `after` ran too. */
  async function pendingAround(page: Page, step: string, after: string): Promise<[string | null, string | null]> {
    await page.setContent('<body><p>quiet</p></body>');
    await run(page, FOLLOW_PAGE);
    await run(page, step);
    const before = await run<string | null>(page, PAGE_PENDING);
    await run(page, after);
    // a first quiet round may still see the change `after` made
    await run(page, PAGE_PENDING);
    return [before, await run<string | null>(page, PAGE_PENDING)];
  }

  it.for([
    ['a worker asked and stopped before it answered', `window.w = new Worker(${SILENT_WORKER}); window.w.postMessage('go');`,
      'window.w.terminate();', /1 worker\(s\) not answered yet/],
    // the timer sets itself again each time it fires, so that one is waiting whenever the page is asked, however
    // long the asking takes; the one cleared has not fired
    ['a short timer cleared before it fired', 'window.t = setTimeout(function again() { window.t = setTimeout(again, 900); }, 900);',
      'clearTimeout(window.t);', /1 short timer\(s\) waiting/],
  ] as [string, string, string, RegExp][])('%s: pending until then, nothing on its way after', async ([, step, after, pending], ctx) => {
    const { page } = await openTestPage(browser, ctx);
    const [before, then] = await pendingAround(page, step, after);
    expect(before).toMatch(pending);
    expect(then).toBeNull();
  });

  it('a worker that answered owes nothing; one asked again owes again', async (ctx) => {
    const { page } = await openTestPage(browser, ctx);
    await page.setContent('<body><p>quiet</p></body>');
    await run(page, FOLLOW_PAGE);
    const echo = `URL.createObjectURL(new Blob(['onmessage = (e) => { if (e.data === "answer") postMessage(1); };'], { type: 'text/javascript' }))`;
    await within('the worker\'s answer', run(page, `window.w = new Worker(${echo}); window.w.postMessage('answer'); await new Promise((r) => window.w.addEventListener('message', r, { once: true })); return true;`));
    await run(page, PAGE_PENDING);
    expect(await run(page, PAGE_PENDING)).toBeNull();
    await run(page, `window.w.postMessage('stay quiet'); return true;`);
    expect(await run(page, PAGE_PENDING)).toMatch(/1 worker\(s\) not answered yet/);
  });
});
