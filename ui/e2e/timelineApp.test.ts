// The Timeline app in Chromium against the real daemon and the stand-in's
// calendar listings, over the sample store plus three milestones of one day,
// an event whose end comes before its start and a bare year: the three show
// one "(3)" label, the event sits at its start, "2024" opens the axis on
// 1 January 2024, and C fits the view again after a wheel zoom.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { describe, expect, it, type TestContext } from 'vitest';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { SAMPLE_DESCRIBER, SAMPLE_ONTOLOGY, waitFor, type StackOptions, type StoreDescription } from './support/daemonStack';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('the Timeline app in Chromium', browserRequirement());
const WAIT = { timeout: 30_000 };

const ROWS: [string, string, string, string, string][] = [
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

function stackOptions(): Omit<StackOptions, 'origins'> {
  const described = spawnSync(process.execPath, [SAMPLE_DESCRIBER], { encoding: 'utf8', timeout: 60_000 });
  if (described.status !== 0) throw new Error(`samples/describe.mjs failed: ${described.stderr}`);
  const store = JSON.parse(described.stdout) as StoreDescription;
  store.files.find((f) => f.path === 'fragments/default/part-0002.parquet')!.rows.push(...ROWS.map(
    ([objectKey, id, slot, branch, value]) => ({
      object_key: objectKey, instance_id: id, version: 1, timestamp: '1714560000000000',
      petiole_slot: slot, of_branch: branch, value_type: 3, value_str: value,
    })));
  const ontology = JSON.parse(readFileSync(SAMPLE_ONTOLOGY, 'utf8')) as { objects: Record<string, unknown> };
  const petiole = (slots: [string, string][]) =>
    Object.fromEntries(slots.map(([slot, ofBranch]) => [slot, { ofBranch, cardinality: 1 }]));
  ontology.objects.milestone = { ID: 'Milestone', description: 'A milestone', petiole: petiole([['due', 'Date']]) };
  ontology.objects.event = { ID: 'Event', description: 'An event', petiole: petiole([
    ['title', 'text'], ['hasStartDate', 'text'], ['hasEndDate', 'text']]) };
  ontology.objects.era = { ID: 'Era', description: 'A year', petiole: petiole([['name', 'text'], ['began', 'Year']]) };
  ontology.objects.task = { ID: 'Task', description: 'A task', petiole: petiole([['hasToDoList', 'text'], ['hasDueDate', 'text']]) };
  return { store, ontology };
}

describe.skipIf(skip)('the Timeline app in Chromium', () => {
  const suite = useBrowserSuite({ stack: skip ? {} : stackOptions() });

  async function openTimeline(ctx: TestContext): Promise<Page> {
    const { page } = await suite.open(ctx, { timezoneId: 'Europe/Berlin' });
    await page.evaluate(async (base) => {
      const { api } = window.corvane;
      api.setApiBaseUrl(base);
      const session = await api.login('S-1001', 'corvane-demo');
      api.setAuthSession(session.access_token, 'S-1001');
      window.corvaneDataApps.mountApp('timeline');
    }, suite.stack.apiBase);
    await page.locator('.tl-item').nth(5).waitFor(WAIT);
    return page;
  }

  const viewWindow = async (page: Page) => {
    const area = page.locator('.tl-axis-area');
    return [Number(await area.getAttribute('data-view-start')), Number(await area.getAttribute('data-view-end'))];
  };

  it('clusters one day\'s items, draws an end before its start at the start, and reads a bare year', async (ctx) => {
    const page = await openTimeline(ctx);
    // the event's and task's dates are plain text leaves, so only their own listings hold them
    expect(await page.locator('.tl-item').count()).toBe(6);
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
