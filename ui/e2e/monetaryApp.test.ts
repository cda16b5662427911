// The Monetary app in Chromium against the real daemon and the stand-in's
// money and rates routes, over the sample store plus deals whose money leaves
// have two versions: only the latest version counts, 5 days anchored on the
// latest record (10 March) cover 6 to 10 March, balances −50 and 150 put the
// axis ticks from −100 to 200 in steps of 50, and with the rates {EUR: 0.9}
// 100 USD converts to €90.00 while a GBP amount stays as it is.
import type { Page } from 'playwright-core';
import { describe, expect, it, type TestContext } from 'vitest';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { objectType, openDataApp, sampleStackWith, type LeafRow } from './support/dataApps';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('the Monetary app in Chromium', browserRequirement());
const WAIT = { timeout: 30_000 };
const RATES = '/api/apps/monetary/fx/rates';

const ROWS: LeafRow[] = [
  ['deal', 'd1', 'title', 'text', 'Retainer'],
  ['deal', 'd1', 'income', 'InMoney', '999 USD'],
  ['deal', 'd1', 'on', 'Date', '2025-03-10'],
  ['deal', 'd2', 'title', 'text', 'Rent'],
  ['deal', 'd2', 'cost', 'OutMoney', '{"amount": 50, "currency": "USD"}'],
  ['deal', 'd2', 'on', 'Date', '2025-03-06'],
  ['deal', 'd3', 'title', 'text', 'London fee'],
  ['deal', 'd3', 'cost', 'OutMoney', '30 GBP'],
  ['deal', 'd3', 'on', 'Date', '2025-03-05'],
];
// the retainer's second version: the 999 of the first no longer counts
const VERSION_2 = [['title', 'text', 'Retainer'], ['income', 'InMoney', '200 USD'], ['on', 'Date', '2025-03-10']];

function stackOptions() {
  const opts = sampleStackWith(ROWS, (ontology) => {
    ontology.objects.deal = objectType('Deal', [['title', 'text'], ['income', 'InMoney'], ['cost', 'OutMoney'], ['on', 'Date']]);
  });
  opts.store!.files.find((f) => f.path === 'fragments/default/part-0002.parquet')!.rows.push(...VERSION_2.map(([slot, branch, value]) => ({
    object_key: 'deal', instance_id: 'd1', version: 2, timestamp: '1714650000000000',
    petiole_slot: slot, of_branch: branch, value_type: 3, value_str: value,
  })));
  return opts;
}

describe.skipIf(skip)('the Monetary app in Chromium', () => {
  const suite = useBrowserSuite({ stack: skip ? {} : stackOptions() });

  async function openMonetary(ctx: TestContext): Promise<Page> {
    const page = await openDataApp(suite, ctx, 'monetary');
    await page.locator('.mon-row').first().waitFor(WAIT);
    return page;
  }

  const navigator = (page: Page) => page.getByLabel('Monetary date navigator');

  it('counts the latest version only, windows 6 to 10 March and ticks the axis from −100 to 200', async (ctx) => {
    const page = await openMonetary(ctx);
    await expect.poll(() => navigator(page).inputValue(), WAIT).toBe('Feb 9 – Mar 10, 2025');
    await page.getByRole('button', { name: '5D' }).click();
    await expect.poll(() => navigator(page).inputValue(), WAIT).toBe('Mar 6 – Mar 10, 2025');
    await expect.poll(() => page.locator('.mon-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-row'))), WAIT)
      .toEqual(['Deal:d1', 'Deal:d2']);
    expect(await page.locator('.mon-inflow').textContent()).toBe('+$200.00');
    expect(await page.locator('.mon-net').textContent()).toBe('+$150.00');
    expect(await page.locator('.mon-balance svg').getAttribute('data-ticks')).toBe('-100,-50,0,50,100,150,200');
    expect(await page.locator('.mon-ytick text').allTextContents()).toEqual(['-$100', '-$50', '$0', '$50', '$100', '$150', '$200']);
    const file = artifactPath('monetaryApp.png');
    await page.screenshot({ path: file });
    console.info(`[e2e] screenshot: ${file}`);
  });

  it('with the rates {EUR: 0.9} 100 USD is €90.00 and the GBP amount stays unconverted', async (ctx) => {
    await suite.stack.script({ path: RATES, status: 200, body: { ok: true, rates: { EUR: 0.9 }, provider: 'scripted', fetchedAt: 1_741_600_000, stale: false } });
    const page = await openMonetary(ctx);
    await expect.poll(() => page.locator('.mon-converted').textContent(), WAIT).toBe('€90.00');
    await page.getByLabel('Display currency').selectOption('EUR');
    await expect.poll(() => page.locator('[data-row="Deal:d1"]').textContent(), WAIT).toContain('+€180.00');
    expect(await page.locator('[data-row="Deal:d3"]').textContent()).toContain('-€30.00');
    expect(await page.getByRole('button', { name: 'Update Rates' }).getAttribute('title')).toBe('Rates via scripted');
  });

  it.for([
    [{ ok: true, rates: { EUR: 0.9 }, stale: true, warning: 'Cached rates from yesterday' }, '⚠ Cached rates from yesterday'],
    [{ ok: false, error: 'Rates provider unreachable' }, '⚠ Rates provider unreachable'],
  ] as const)('rates %j show their warning', async ([body, warning], ctx) => {
    await suite.stack.script({ path: RATES, status: 200, body });
    const page = await openMonetary(ctx);
    await expect.poll(() => page.locator('.mon-warning').textContent(), WAIT).toBe(warning);
  });
});
