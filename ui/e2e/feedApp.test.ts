// The Feed app in Chromium against the real daemon and the stand-in's feed:
// days A, B, A give three groups, the entry's own id leaves its text but one
// inside a longer word stays, SYSTEM gets no actor link, and a wal update of
// another store asks nothing while one of the active store reloads once.
import type { Page } from 'playwright-core';
import { describe, expect, it, type TestContext } from 'vitest';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { openDataApp } from './support/dataApps';
import { RELOAD_DELAY_MS } from '../src/apps/feed/FeedView';
import { waitFor } from './support/daemonStack';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('the Feed app in Chromium', browserRequirement());
const WAIT = { timeout: 30_000 };

describe.skipIf(skip)('the Feed app in Chromium', () => {
  const suite = useBrowserSuite();

  async function openFeed(ctx: TestContext): Promise<Page> {
    const page = await openDataApp(suite, ctx, 'feed');
    await page.locator('.feed-day').nth(2).waitFor(WAIT);
    return page;
  }

  const feedCalls = async () => suite.stack.calls('/api/apps/feed/entries');

  it('groups days in answer order and links each entry', async (ctx) => {
    const page = await openFeed(ctx);
    const labels = await page.locator('.feed-day-label').allTextContents();
    expect(labels).toHaveLength(3);
    expect(labels[0]).toBe(labels[2]);
    expect(labels[1]).not.toBe(labels[0]);
    expect((await feedCalls()).map((c) => c.query)).toEqual(['limit=300']);
    expect(await page.locator('.feed-text').allTextContents()).toEqual([
      'Edited contact details', 'Nightly import refreshed', 'Reviewed the pr1x draft of',
    ]);
    expect(await page.locator('.feed-text', { hasText: 'Entry without a readable time' }).count()).toBe(0);
    expect(await page.locator('.feed-actor').allTextContents()).toEqual(['S-1001', 'S-1001']);
    expect(await page.locator('.feed-entry').nth(1).locator('.feed-actor').count()).toBe(0);

    await page.locator('.feed-instance').first().click();
    await waitFor('the graph root', () => page.evaluate(() =>
      window.corvane.endpoints.getTraversalCookie()?.rootKey === 'Person:p1'), 10_000);
    const file = artifactPath('feedApp.png');
    await page.screenshot({ path: file });
    console.info(`[e2e] screenshot: ${file}`);
  });

  it('reloads once for a wal update of the active store and never for another store', async (ctx) => {
    const page = await openFeed(ctx);
    await page.evaluate(async (delay) => {
      const { events, bridge } = window.corvane;
      const w = window as unknown as { heard: unknown[]; past: number };
      w.heard = [];
      w.past = 0;
      await bridge.listenAppEvent('graph:wal-updated', (e) => {
        w.heard.push(e.payload);
        // twice the reload delay on the page's own clock: any reload the app
        // scheduled for this event has been started by then
        setTimeout(() => { w.past += 1; }, 2 * delay);
      });
      await events.resolveApiBase();
      events.EventsSocketClient.start();
    }, RELOAD_DELAY_MS);
    await waitFor('the events socket', () => page.evaluate(() =>
      window.corvane.events.EventsSocketClient.state().connected), 20_000);
    await waitFor('one subscriber', async () => (await suite.stack.readyz()).subscribers === 1, 10_000);
    const heard = () => page.evaluate(() => (window as unknown as { heard: unknown[] }).heard.length);

    // Once the page is past the reload delay of the n-th event, a request the
    // page sends after it reaches the stand-in after any reload it started.
    const pastReloads = async (n: number) => {
      await waitFor(`the reload delay of event ${n}`, () => page.evaluate((k) => (window as unknown as { past: number }).past >= k, n), 30_000);
      await page.evaluate((k) => window.corvane.api.apiRequest(`/echo?after=${k}`), n);
      await waitFor(`the request after event ${n}`, async () => (await suite.stack.calls('/api/echo')).some((c) => c.query === `after=${n}`), 30_000);
    };

    await suite.stack.postEvent('graph:wal-updated', { storeId: 'elsewhere' });
    await waitFor('the other store\'s event', async () => (await heard()) === 1, 10_000);
    await pastReloads(1);
    expect(await feedCalls()).toHaveLength(1);

    await suite.stack.postEvent('graph:wal-updated', { storeId: 'default' });
    await waitFor('the reload', async () => (await feedCalls()).length === 2, 15_000);
    await pastReloads(2);
    expect(await feedCalls()).toHaveLength(2);
  });
});
