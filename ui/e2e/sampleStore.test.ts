// The bundled sample store as a newcomer meets it: the whole interface in
// Chromium, signed in against the real daemon and the stand-in over the very
// store `make run` writes (samples/describe.mjs, its ontology and artifacts).
// Every data app finds something to show: the projects' start dates on the
// Timeline and in the Calendar, money coming in and going out in Monetary, a
// cron trigger Pulse can create and fire, and the Files app's PDF.
import type { Page } from 'playwright-core';
import { describe, expect, it, type TestContext } from 'vitest';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('the sample store in Chromium', browserRequirement());
const T = { timeout: 30_000 };

describe.skipIf(skip)('the sample store in Chromium', () => {
  const suite = useBrowserSuite();

  async function openApp(ctx: TestContext, id: string): Promise<Page> {
    const page = await suite.openSignedIn(ctx, { timezoneId: 'Europe/London' });
    await page.locator(`[data-app-tile="${id}"]`).click();
    await page.locator(`[data-app-id="${id}"][data-app-active="true"]`).waitFor(T);
    return page;
  }

  async function shot(page: Page, name: string) {
    const file = artifactPath(name);
    await page.screenshot({ path: file });
    console.info(`[e2e] screenshot: ${file}`);
  }

  it('the Timeline shows the three projects on their start dates', async (ctx) => {
    const page = await openApp(ctx, 'timeline');
    const app = page.locator('[data-app-id="timeline"]');
    const items = app.locator('.tl-item');
    await expect.poll(() => items.count(), T).toBe(3);
    const titles = await items.evaluateAll((els) => els.map((e) => e.getAttribute('title')));
    const expected = await page.evaluate(() => [['Route Optimiser', 2024, 0, 15], ['Demand Forecast', 2024, 2, 1],
      ['Grid Balancing Study', 2024, 8, 30]].map(([name, y, m, d]) =>
      `${String(name)} • ${new Date(Number(y), Number(m), Number(d)).toLocaleDateString()}`));
    expect(titles).toEqual(expected);
    expect(await app.locator('.tl-error').count()).toBe(0);
    await shot(page, 'sampleStore-timeline.png');
  });

  it('the Calendar\'s January 2024 holds Route Optimiser on the 15th', async (ctx) => {
    const page = await openApp(ctx, 'calendar');
    const app = page.locator('[data-app-id="calendar"]');
    const nav = app.getByLabel('Calendar date navigator');
    await nav.fill('January 2024');
    await nav.press('Enter');
    await expect.poll(() => nav.inputValue(), T).toContain('2024');
    const chip = app.locator('.cal-chip', { hasText: 'Route Optimiser' });
    await chip.first().waitFor(T);
    expect(await chip.first().getAttribute('title')).toContain('Route Optimiser');
    await shot(page, 'sampleStore-calendar.png');
  });

  it('Monetary sums money in and out: net, inflow and outflow are not zero', async (ctx) => {
    const page = await openApp(ctx, 'monetary');
    const app = page.locator('[data-app-id="monetary"]');
    const amount = async (css: string) => Number(((await app.locator(css).textContent()) ?? '').replace(/[^0-9.]/g, ''));
    await expect.poll(() => amount('.mon-inflow'), T).toBeGreaterThan(0);
    expect(await amount('.mon-outflow')).toBeGreaterThan(0);
    expect(Number(await app.locator('.mon-net').getAttribute('data-net'))).toBeGreaterThan(0);
    expect(await app.locator('.mon-row').count()).toBeGreaterThan(0);
    await shot(page, 'sampleStore-monetary.png');
  });

  it('Pulse lists the sample\'s triggers, creates a cron trigger and fires it', async (ctx) => {
    const page = await openApp(ctx, 'pulse');
    const app = page.locator('[data-app-id="pulse"]');
    const rows = app.locator('[data-testid="pulse-trigger-row"]');
    await expect.poll(() => rows.locator('.pulse-trigger-name').allTextContents(), T).toEqual(['Nightly digest', 'Order hook']);
    await app.getByTitle('Create a new cron trigger instance').click();
    const name = page.locator('[data-field="hasName"] input').first();
    await name.waitFor(T);
    expect(await page.getByText(/Unknown instance type/).count()).toBe(0);
    await name.fill('Morning report');
    await shot(page, 'sampleStore-pulse-create.png');
    await page.locator('[data-field="hasCronExpression"] input').first().fill('7');
    // the submit button asks once more before it writes
    await page.locator('.instance-form').getByRole('button', { name: 'Create Instance' }).click();
    await page.locator('.instance-form').getByRole('button', { name: 'Confirm Zenthation?' }).click();
    const creates = async () => (await suite.stack.calls('/api/instances')).filter((c) => c.method === 'POST');
    await expect.poll(async () => (await creates()).length, T).toBe(1);
    expect((await creates())[0].body).toMatchObject({ instance_type: 'CronTrigger', values: { hasName: 'Morning report' } });
    // Pulse lists the store's triggers again when asked
    await app.getByTitle('Refresh runs').click();
    const created = rows.filter({ hasText: 'Morning report' });
    await created.waitFor(T);
    const key = await created.getAttribute('data-key');
    expect(key).toMatch(/^CronTrigger:/);
    const id = key!.slice('CronTrigger:'.length);
    await created.getByTitle('Run test').click();
    await expect.poll(async () => (await suite.stack.calls(`/api/pulse/triggers/CronTrigger/${id}/test`)).length, T).toBe(1);
    await expect.poll(() => created.textContent(), T).toContain('1 run');
    await shot(page, 'sampleStore-pulse.png');
  });

  it('the Files app opens archive-2019.pdf', async (ctx) => {
    const page = await openApp(ctx, 'vault');
    const row = page.locator('[data-stored-name="vault/cold/archive-2019.pdf"]').first();
    await row.waitFor(T);
    await row.dblclick();
    await expect.poll(() => page.locator('.fp-pdf-pages').first().textContent(), T).toBe('2 pg');
    await page.locator('.fp-pdf-page canvas').first().waitFor(T);
    expect(await page.getByText('Couldn\'t load this PDF.').count()).toBe(0);
    await shot(page, 'sampleStore-files-pdf.png');
  });
});
