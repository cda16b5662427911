// The Pulse app in Chromium against the real daemon with its pulse scheduler
// on (polling every second) and the stand-in's Pulse routes: a cron run fired
// by the scheduler reaches the open app through the event stream passing the
// daemon's pass-through and turns completed; a trigger with 120 runs pages
// them; manual tests of a cron and a webhook trigger and a replay send their
// bodies and show the answered run; nothing is listed while the app is hidden.
import type { Page } from 'playwright-core';
import { describe, expect, it, type TestContext } from 'vitest';
import { artifactPath } from './support/browser';
import { signIn, useBrowserSuite } from './support/browserSuite';
import { SECOND } from './support/sessionJourney';
import { openDataApp } from './support/dataApps';
import { waitFor, type StandinCall } from './support/daemonStack';
import { HEARTBEAT, pulseStackOptions } from './support/pulseStack';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('the Pulse app in Chromium', browserRequirement());
const WAIT = { timeout: 30_000 };

describe.skipIf(skip)('the Pulse app in Chromium', () => {
  const suite = useBrowserSuite({ stack: pulseStackOptions() });

  const openPulse = (ctx: TestContext): Promise<Page> => openDataApp(suite, ctx, 'pulse');

  const row = (page: Page, id: string) => page.locator(`[data-testid="pulse-trigger-row"][data-key$=":${id}"]`);
  const pulseCalls = async (): Promise<StandinCall[]> => (await suite.stack.calls()).filter((c) => c.path.startsWith('/api/pulse/'));

  async function select(page: Page, id: string): Promise<void> {
    await row(page, id).waitFor(WAIT);
    await row(page, id).locator('.pulse-trigger-name').click();
    await page.locator('[data-testid="pulse-trigger-header"]', { hasText: id }).waitFor(WAIT);
  }

  it('a cron run fired by the scheduler appears live through the daemon and turns completed', async (ctx) => {
    const page = await openPulse(ctx);
    await select(page, HEARTBEAT);
    await waitFor('the pulse event stream', () => page.evaluate(() => window.corvane.pulse.pulseEventStream.state().open), 20_000);
    expect(await page.evaluate(() => window.corvane.pulse.pulseEventStream.state().url)).toBe(`${suite.stack.apiBase}/pulse/events`);
    const listed = await page.evaluate((id) =>
      (window.corvane.pulse.getPulseRunSnapshot().runsByTrigger[`CronTrigger:${id}`] ?? []).map((r) => r.run_name as string), HEARTBEAT);
    // A cron run the page had not listed shows running, then completed.
    const fresh = await waitFor('a new running cron run', async () => {
      const cards = await page.locator('[data-testid="pulse-run-card"][data-status="running"]').evaluateAll((els) =>
        els.map((e) => [e.getAttribute('data-run'), e.querySelector('[data-testid="pulse-run-source"]')?.textContent?.trim()]));
      return cards.find(([name, source]) => name && !listed.includes(name) && source === 'cron')?.[0] ?? null;
    }, 30_000, 100);
    await page.locator(`[data-testid="pulse-run-card"][data-run="${fresh}"][data-status="succeeded"]`).waitFor(WAIT);
    expect((await suite.stack.calls('/api/pulse/events')).length).toBeGreaterThanOrEqual(1);
    const file = artifactPath('pulseApp-live.png');
    await page.screenshot({ path: file });
    console.info(`[e2e] screenshot: ${file}`);
  });

  it('a trigger with 120 runs shows 50 and then pages the older ones', async (ctx) => {
    const page = await openPulse(ctx);
    await select(page, 'ct-digest');
    const more = page.getByText('Show 50 more · 70 older runs');
    await more.waitFor(WAIT);
    expect(await page.locator('[data-testid="pulse-run-card"]').count()).toBe(50);
    expect(await page.locator('[data-testid="pulse-run-card"]').first().getAttribute('data-run')).toBe('run_120');
    // the button, or the sentinel coming near the visible area, adds 50 at a time
    // (cards drawn as they scroll in move the button under the pointer: press it directly)
    await more.evaluate((b) => (b as HTMLButtonElement).click());
    await waitFor('all 120 cards', async () => {
      const button = page.getByText(/Show \d+ more · \d+ older runs/);
      if (await button.count()) await button.evaluate((b) => (b as HTMLButtonElement).click()).catch(() => undefined);
      return (await page.locator('[data-testid="pulse-run-card"]').count()) === 120;
    }, 20_000, 250);
    expect(await page.getByText(/older runs/).count()).toBe(0);
    // the newest run dispatched a round table: its rounds come from the "round_table" directory
    const label = page.locator('[data-testid="pulse-agent-label"]', { hasText: 'round-table (3 agents, moderator m1)' });
    await label.click();
    await page.locator('[data-testid="pulse-agent-entry"][data-agent="round_table"] [data-testid="pulse-round"]').first().waitFor(WAIT);
    expect((await pulseCalls()).some((c) => c.path === '/api/pulse/triggers/CronTrigger/ct-digest/runs/run_120/agents/round_table/rounds')).toBe(true);
    const file = artifactPath('pulseApp-runs.png');
    await page.screenshot({ path: file });
    console.info(`[e2e] screenshot: ${file}`);
  });

  it('manual tests of a cron and a webhook trigger and a replay send their bodies and show the run', async (ctx) => {
    const page = await openPulse(ctx);
    await row(page, 'ct-paused').waitFor(WAIT);
    await row(page, 'ct-paused').getByTestId('pulse-test-button').click();
    await select(page, 'ct-paused');
    await page.locator('[data-testid="pulse-run-card"][data-run="run_1"]').waitFor(WAIT);

    await select(page, 'wh-orders');
    await page.locator('[data-testid="pulse-run-card"][data-run="run_3"]').waitFor(WAIT);
    await row(page, 'wh-orders').getByTestId('pulse-test-button').click();
    await page.locator('[data-testid="pulse-run-card"][data-run="run_4"]').waitFor(WAIT);

    // replay the oldest webhook run: its input with mode and replay_of
    const third = page.locator('[data-testid="pulse-run-card"][data-run="run_3"]');
    await third.hover();
    await third.getByText('Replay').click();
    await page.locator('[data-testid="pulse-run-card"][data-run="run_5"]').waitFor(WAIT);

    // (the scheduler's heartbeat fires go through the same route)
    const tests = (await pulseCalls()).filter((c) => c.method === 'POST' && c.path.endsWith('/test') && !c.path.includes(HEARTBEAT));
    expect(tests.map((c) => [c.path, c.body])).toEqual([
      ['/api/pulse/triggers/CronTrigger/ct-paused/test',
        { source: 'test', input: { mode: 'manual_test', triggerName: 'Paused report' }, branch: 'main' }],
      ['/api/pulse/triggers/WebhookTrigger/wh-orders/test',
        { source: 'test', input: { mode: 'manual_test', triggerName: 'Order hook' }, branch: 'main' }],
      ['/api/pulse/triggers/WebhookTrigger/wh-orders/test',
        { source: 'test', branch: 'main', input: { expressions: ['print(payload)'], triggerName: 'Order hook',
          webhook_payload: { order: 3, total: 37.5 }, webhook_headers: { 'content-type': 'application/json', 'x-signature': 'sha256=0003' },
          mode: 'replay', replay_of: 'run_3' } }],
    ]);
    await page.locator('[data-testid="pulse-run-card"][data-run="run_5"][data-status="succeeded"]').waitFor(WAIT);
    const file = artifactPath('pulseApp-tests.png');
    await page.screenshot({ path: file });
    console.info(`[e2e] screenshot: ${file}`);
  });

  it('opens analytics of a trigger that is not selected, and claims Ctrl+arrows for the side panel', async (ctx) => {
    const page = await openPulse(ctx);
    await select(page, 'wh-orders');
    await row(page, 'ct-digest').locator('button[title="Open session analytics"]').click();
    await page.locator('[data-testid="pulse-trigger-header"]', { hasText: 'ct-digest' }).waitFor(WAIT);
    const history = page.getByTestId('pulse-run-history');
    await history.waitFor(WAIT);
    expect(await history.locator('.pulse-section-title').textContent()).toBe('Run History Analytics 120 runs · over 9.9h');
    expect(await page.getByTestId('pulse-chart').evaluateAll((els) => els.map((e) => e.getAttribute('data-title')))).toEqual([
      'Duration per run', 'Duration distribution', 'Throughput', 'Output size per run', 'Hour-of-day distribution',
      'Tokens per round', 'Cost trajectory', 'Tool wall-clock per round', 'Tool breakdown']);
    expect(await page.getByTestId('pulse-throughput-figures').textContent()).toContain('healthy');
    expect(await row(page, 'ct-digest').getAttribute('data-selected')).toBe('true');
    const file = artifactPath('pulseApp-analytics.png');
    await page.screenshot({ path: file });
    console.info(`[e2e] screenshot: ${file}`);

    const press = (key: string) => page.evaluate((k) =>
      window.__corvaneHotkeyClaim!(new KeyboardEvent('keydown', { key: k, ctrlKey: true })), key);
    expect([await press('ArrowRight'), await press('ArrowRight'), await press('ArrowLeft'), await press('ArrowUp')])
      .toEqual([true, false, true, false]);
  });

  it('lists no runs while the app is not the active one', async (ctx) => {
    const { page } = await suite.open(ctx);
    // The second account, so that a listing an earlier test's page left in flight through the
    // daemon, logged after the reset, cannot pass for one of this page's.
    await signIn(page, suite.stack.apiBase, SECOND);
    const bearer = `Bearer ${await page.evaluate(() => window.corvane.api.getAuthToken())}`;
    // Every run completion the page's stream hears, counted a task after the
    // stream's own handlers: a completion is the one event that lists again.
    await page.evaluate(() => {
      const w = window as unknown as { completions: number };
      w.completions = 0;
      window.EventSource = class extends window.EventSource {
        constructor(...args: ConstructorParameters<typeof EventSource>) {
          super(...args);
          this.addEventListener('run_completed', () => setTimeout(() => { w.completions += 1; }, 0));
        }
      };
    });
    await page.evaluate(() => window.corvaneDataApps.mountApp('pulse', false));
    // The hidden app has opened its stream and heard a scheduler run complete;
    // a request the page sends after that reaches the stand-in after any listing it caused.
    await waitFor('a run completed while hidden', () => page.evaluate(() =>
      (window as unknown as { completions: number }).completions > 0), 30_000);
    await page.evaluate(() => window.corvane.api.apiRequest('/echo?after=hidden'));
    await waitFor('the request after it', async () => (await suite.stack.calls('/api/echo')).some((c) => c.query === 'after=hidden'), 30_000);
    const listings = async () => (await pulseCalls())
      .filter((c) => c.method === 'GET' && c.path.endsWith('/runs') && c.headers.authorization === bearer);
    expect(await listings()).toEqual([]);
    await page.evaluate(() => window.corvaneDataApps.setActive(true));
    await waitFor('the listings once shown', async () => (await listings()).length >= 5, 20_000);
  });
});
