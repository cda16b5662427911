// A Pulse trigger with 500 runs in the real corvane-os window (desktop mode):
// each run card sits in a slot the engine skips while it is far off screen,
// holding a 44 px placeholder; the list, scrolled a view at a time to its end
// while the sentinel adds the older runs, draws every card that comes into
// view with its name, status dot and duration, every step answered within
// the driver's bound (a window that stops answering fails the step with its
// processes' CPU shares and stacks), and a card near the end opens to its body.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { waitFor } from './support/daemonStack';
import { useHarnessWindow } from './support/harnessWindow';
import { LONG_RUNS, LONG_TRIGGER, STEP_BODY, cardFaults, expectWholeWalk, longRunsStack, walkRunList, type StepReport } from './support/pulseRunWalk';
import { skipUnless, uiRoot } from './support/tools';
import { automationRequirement, runInPage, signInInPage } from './support/windowPage';

const skip = skipUnless('a long Pulse run list in the real window', automationRequirement());

describe.skipIf(skip)('a long Pulse run list in the real window', () => {
  const win = useHarnessWindow('window-pulse-runs-last.png', { stack: longRunsStack });

  it('draws every card that scrolls into view, down to the oldest of 500 runs, and opens one there', async () => {
    const { session, stack } = win;
    await signInInPage(session, stack.apiBase);
    await runInPage(session, "window.corvaneDataApps.mountApp('pulse');");
    // the harness page carries no style sheet of the interface: the design tokens the dots are drawn in, as the app page has them
    await runInPage(session, `const sheet = document.createElement('style');
      sheet.textContent = args[0];
      document.head.append(sheet);
      return true;`, [readFileSync(join(uiRoot, 'src', 'theme', 'tokens.css'), 'utf8')]);
    await waitFor('the long trigger selected', () => runInPage<boolean>(session, `
      const row = document.querySelector('[data-testid="pulse-trigger-row"][data-key="CronTrigger:${LONG_TRIGGER}"] .pulse-trigger-name');
      if (row) row.click();
      return [...document.querySelectorAll('.pulse-more button')].some((b) => b.textContent === args[0]);`,
    [`Show 50 more · ${LONG_RUNS - 50} older runs`]), 30_000, 250);

    const step = (px: number, rules = false) => runInPage<StepReport>(session, STEP_BODY, [px, rules]);
    const stepShot = artifactPath('window-pulse-runs-step.png');
    const shot = async () => {
      await session.screenshot(stepShot);
      return { png: readFileSync(stepShot) };
    };
    expectWholeWalk(await walkRunList(step, shot));

    // a collapsed card near the end opens to its two expressions and its artifact, clicked through the driver
    const card = '[data-testid="pulse-run-card"][data-run="run_4"]';
    expect(await session.execute<number>(`return document.querySelectorAll('${card} .pulse-card-body').length;`)).toBe(0);
    await session.click(await session.findElement(`${card} .pulse-card-head`));
    await waitFor('the opened card body', () => session.execute<boolean>(`
      const body = document.querySelector('${card} .pulse-card-body');
      return !!body && body.textContent.includes('Expr 2') && body.textContent.includes('report_4.md');`), 30_000, 200);
    const opened = await step(0);
    expect(opened.inView.find((c) => c.run === 'run_4')?.drawn).toBe(true);
    const file = artifactPath('window-pulse-runs-end.png');
    await session.screenshot(file);
    console.info(`[e2e] screenshot: ${file}`);
    expect(cardFaults(opened, { png: readFileSync(file) })).toEqual([]);
  }, 300_000);
});
