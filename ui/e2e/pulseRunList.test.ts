// A Pulse trigger with 500 runs in Chromium: each run card sits in a slot the
// browser skips while it is far off screen, holding a 44 px placeholder; the
// list, scrolled a view at a time to its end while the sentinel adds the
// older runs, draws every card that comes into view with its name, status
// dot and duration, and a card near the end opens to its body.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { openDataApp } from './support/dataApps';
import { LONG_RUNS, LONG_TRIGGER, cardFaults, expectWholeWalk, longRunsStack, stepScript, walkRunList, type Box, type Shot,
  type StepReport } from './support/pulseRunWalk';
import { browserRequirement, skipUnless, uiRoot } from './support/tools';

const skip = skipUnless('a long Pulse run list in Chromium', browserRequirement());
const WAIT = { timeout: 30_000 };

describe.skipIf(skip)('a long Pulse run list in Chromium', () => {
  const suite = useBrowserSuite({ stack: longRunsStack() });

  it('draws every card that scrolls into view, down to the oldest of 500 runs, and opens one there', async (ctx) => {
    const page = await openDataApp(suite, ctx, 'pulse');
    // the harness page carries no style sheet of the interface: the design tokens the dots are drawn in, as the app page has them
    await page.addStyleTag({ content: readFileSync(join(uiRoot, 'src', 'theme', 'tokens.css'), 'utf8') });
    await page.locator(`[data-testid="pulse-trigger-row"][data-key="CronTrigger:${LONG_TRIGGER}"] .pulse-trigger-name`).click();
    await page.getByText(`Show 50 more · ${LONG_RUNS - 50} older runs`).waitFor(WAIT);

    const step = (px: number, rules = false) => page.evaluate(stepScript(px, rules)) as Promise<StepReport>;
    // the left of the list, where each card shows its dot, name and duration, is all the pictures need
    const shot = async (view: Box): Promise<Shot> => {
      const part = { x: view.x, y: view.y, w: Math.min(view.w, 480) };
      return { png: await page.screenshot({ clip: { x: part.x, y: part.y, width: part.w, height: view.h } }), part };
    };
    expectWholeWalk(await walkRunList(step, shot));

    // a collapsed card near the end opens to its two expressions and its artifact
    const card = page.locator('[data-testid="pulse-run-card"][data-run="run_4"]');
    expect(await card.locator('.pulse-card-body').count()).toBe(0);
    await card.locator('.pulse-card-head').click();
    await card.getByText('Expr 2').waitFor(WAIT);
    await card.getByText('report_4.md').waitFor(WAIT);
    const opened = await step(0);
    expect(opened.inView.find((c) => c.run === 'run_4')?.drawn).toBe(true);
    const file = artifactPath('pulse-runs-end.png');
    await page.screenshot({ path: file });
    console.info(`[e2e] screenshot: ${file}`);
    expect(cardFaults(opened, { png: await page.screenshot() })).toEqual([]);
  }, 300_000);
});
