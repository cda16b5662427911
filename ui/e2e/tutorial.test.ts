// The guided tutorial in Chromium on the real workspace (browser mode): the
// region picker from the top bar, the Ontology tour walked through the real
// view's actions, the chained panel tours, and Escape.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('the guided tutorial in Chromium', browserRequirement());
const T = { timeout: 30_000 };

const step = (page: Page) => page.locator('.tutorial-overlay').getAttribute('data-step-id', { timeout: 30_000 });

async function expectStep(page: Page, id: string) {
  await expect.poll(() => step(page), T).toBe(id);
}

describe.skipIf(skip)('the guided tutorial in Chromium', () => {
  const suite = useBrowserSuite({ stack: { env: { CRV_STANDIN_TEST_ROUTES: '1' } } });

  it('the Ontology tour advances through the view\'s own actions, ends in the picker, and Escape closes', async (ctx) => {
    const page = await suite.openSignedIn(ctx);
    await page.locator('[data-app-tile="d3graph"]').click();
    await page.locator('[data-app-id="d3graph"][data-app-active="true"] [data-tutorial="graph:canvas"]').waitFor(T);
    await expect.poll(() => page.locator('.value-graph-legend').count(), T).toBe(1);

    await page.getByRole('button', { name: 'Open tutorial' }).click();
    const canvasRegion = page.locator('.tutorial-region[data-region="app:d3graph"]');
    await canvasRegion.waitFor(T);
    expect(await canvasRegion.getAttribute('title')).toBe('Start tutorial: App Canvas');
    await page.screenshot({ path: artifactPath('tutorial-region-picker.png') });
    await canvasRegion.click();

    await expectStep(page, 'd3graph:intro-ontology');
    expect(await page.locator('.tutorial-card').textContent()).toContain('Make your world legible');
    expect(await page.locator('.tutorial-card button', { hasText: 'Next' }).isDisabled()).toBe(true);
    await page.screenshot({ path: artifactPath('tutorial-d3graph-intro.png') });
    await page.keyboard.press('Control+/');
    await expectStep(page, 'd3graph:utility-bar');
    await page.getByLabel('Search instances & leaves...').press('ArrowDown');
    await expectStep(page, 'd3graph:step-1-projection');
    await page.keyboard.press('Enter'); // applies the focused leaf
    await expectStep(page, 'd3graph:step-2-hide-noise');
    await page.locator('body').press('h');
    await expectStep(page, 'd3graph:step-3-fit');
    // the fit key counts for the tour once the applied leaf's traversal has made a highlight
    const highlighted = () => page.locator('[data-app-id="d3graph"] .value-graph-area').getAttribute('data-highlighted');
    await expect.poll(async () => Number(await highlighted()), T).toBeGreaterThan(0);
    await page.locator('body').press('c');
    await expectStep(page, 'd3graph:step-4-depth-up');
    // the depth and algorithm keys wait while a traversal loads, as the strip shows: press them once it is idle
    const idle = () => expect.poll(() => page.locator('.graph-controls-strip[data-loading="true"]').count(), T).toBe(0);
    await idle();
    await page.locator('body').press('1');
    await expectStep(page, 'd3graph:step-5-algo');
    await idle();
    await page.locator('body').press('a');
    await expectStep(page, 'd3graph:step-7-depth-shortcuts');
    // this one waits for the user: the action unlocks Next, without moving on
    await idle();
    await page.locator('body').press('2');
    const next = page.locator('.tutorial-card button', { hasText: 'Next' });
    await expect.poll(() => next.isEnabled(), T).toBe(true);
    expect(await step(page)).toBe('d3graph:step-7-depth-shortcuts');
    await next.click();
    await expectStep(page, 'd3graph:step-7-results-levels');
    await page.screenshot({ path: artifactPath('tutorial-d3graph-last.png') });
    await page.locator('.tutorial-card button', { hasText: 'Back to tutorial menu' }).click();
    await page.locator('.tutorial-region-picker').waitFor(T);
    await page.keyboard.press('Escape');
    await page.locator('.tutorial-region-picker').waitFor({ state: 'detached', timeout: 30_000 });
    expect(await page.locator('.tutorial-overlay').count()).toBe(0);
  });

  it('Results chains to the Utility Bar by its button, whose card sits above the bar; Escape closes', async (ctx) => {
    const page = await suite.openSignedIn(ctx);
    await page.getByRole('button', { name: 'Open tutorial' }).click();
    await page.locator('.tutorial-region[data-region="panel:results"]').click();
    await expectStep(page, 'results:what-it-is');
    await page.locator('.tutorial-card button', { hasText: 'Next: Utility Bar' }).click();
    await expectStep(page, 'utility:focus-search-shortcut');
    expect(await page.locator('.tutorial-card').getAttribute('data-side')).toBe('top');
    await page.screenshot({ path: artifactPath('tutorial-utility-bar.png') });
    await page.keyboard.press('Escape');
    await expect.poll(() => page.locator('.tutorial-overlay').count(), T).toBe(0);
  });
});
