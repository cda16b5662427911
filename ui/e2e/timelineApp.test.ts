// The Timeline app in Chromium against the real daemon and the stand-in's
// calendar listings, over the sample store plus three milestones of one day,
// an event whose end comes before its start and a bare year: the three show
// one "(3)" label, the event sits at its start, "2024" opens the axis on
// 1 January 2024, and C fits the view again after a wheel zoom.
import type { Page } from 'playwright-core';
import { describe, expect, it, type TestContext } from 'vitest';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { objectType, openDataApp, sampleStackWith, type LeafRow } from './support/dataApps';
import { waitFor } from './support/daemonStack';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('the Timeline app in Chromium', browserRequirement());
const WAIT = { timeout: 30_000 };

const ROWS: LeafRow[] = [
  ['milestone', 'm1', 'due', 'Date', '2024-08-01'],
  ['milestone', 'm2', 'due', 'Date', '2024-08-01'],
  ['milestone', 'm3', 'due', 'Date', '2024-08-01'],
  ['event', 'e1', 'title', 'text', 'Backwards'],
  ['event', 'e1', 'hasStartDate', 'text', '2024-06-10'],
  ['event', 'e1', 'hasEndDate', 'text', '2024-06-01'],
  ['era', 'y1', 'name', 'text', 'Founding year'],
  ['era', 'y1', 'began', 'Year', '2024'],
  ['task', 't1', 'hasToDoList', 'text', 'Close the books'],
  ['task', 't1', 'hasDueDate', 'text', '2024-12-31'],
];

function stackOptions() {
  return sampleStackWith(ROWS, (ontology) => {
    ontology.objects.milestone = objectType('Milestone', [['due', 'Date']]);
    ontology.objects.event = objectType('Event', [['title', 'text'], ['hasStartDate', 'text'], ['hasEndDate', 'text']]);
    ontology.objects.era = objectType('Era', [['name', 'text'], ['began', 'Year']]);
    ontology.objects.task = objectType('Task', [['hasToDoList', 'text'], ['hasDueDate', 'text']]);
  });
}

describe.skipIf(skip)('the Timeline app in Chromium', () => {
  const suite = useBrowserSuite({ stack: skip ? {} : stackOptions() });

  async function openTimeline(ctx: TestContext): Promise<Page> {
    const page = await openDataApp(suite, ctx, 'timeline', { timezoneId: 'Europe/Berlin' });
    await page.locator('.tl-item').nth(8).waitFor(WAIT);
    return page;
  }

  const viewWindow = async (page: Page) => {
    const area = page.locator('.tl-axis-area');
    return [Number(await area.getAttribute('data-view-start')), Number(await area.getAttribute('data-view-end'))];
  };

  it('clusters one day\'s items, draws an end before its start at the start, and reads a bare year', async (ctx) => {
    const page = await openTimeline(ctx);
    // the event's and task's dates are plain text leaves, so only their own listings hold them;
    // the sample's three project starts are date leaves
    expect(await page.locator('.tl-item').count()).toBe(9);
    expect(await page.locator('.tl-label', { hasText: '(3)' }).allTextContents()).toEqual(['Aug 1, 2024 (3)']);
    const [start] = await viewWindow(page);
    expect(start).toBe(await page.evaluate(() => new Date(2024, 0, 1).getTime()));
    expect(await page.locator('.tl-item[data-item-id="Era:y1:began:0"]').getAttribute('title')).toContain('Founding year');
    const backwards = page.locator('.tl-item[data-item-id="Event:e1"]');
    const x = await backwards.evaluate((el) => parseFloat((el as HTMLElement).style.left));
    const [s, e] = await viewWindow(page);
    const width = await page.locator('.tl-axis-area').evaluate((el) => el.getBoundingClientRect().width);
    const june10 = await page.evaluate(() => new Date(2024, 5, 10).getTime());
    expect(x).toBeCloseTo(160 + ((june10 - s) / (e - s)) * (width - 320), 0);
    const file = artifactPath('timelineApp.png');
    await page.screenshot({ path: file });
    console.info(`[e2e] screenshot: ${file}`);
  });

  it('a wheel zoom narrows the view around the pointer and C fits it again', async (ctx) => {
    const page = await openTimeline(ctx);
    const full = await viewWindow(page);
    const box = (await page.locator('.tl-axis-area').boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -800);
    await waitFor('the zoom', async () => (await viewWindow(page))[1] - (await viewWindow(page))[0] < full[1] - full[0]);
    await page.locator('body').press('c');
    await waitFor('the fit', async () => JSON.stringify(await viewWindow(page)) === JSON.stringify(full));
  });
});
