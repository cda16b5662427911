// The readiness gate in Chromium against the real daemon and its supervisor:
// a backend that keeps crashing shows "Backend failed to start" with the
// daemon's diagnostics and stderr tail; a backend killed after the shell
// showed replaces it with the failure screen until the supervisor's restart
// answers readiness again; Retry brings back the splash.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('readiness in Chromium', browserRequirement());

// What the console may carry while the backend is down.
// What the page logs while its backend is down: failed loads, and the shell's own reports of them.
const DOWN = [/status of 50\d/, /ERR_CONNECTION_REFUSED/, /WebSocket connection/, /Failed to load resource/,
  /^Error loading [a-z ]+: /];

async function waitScreen(page: Page, name: string, timeout = 60_000) {
  await page.locator(`[data-boot-screen="${name}"]`).first().waitFor({ timeout });
}

interface FailureView {
  title: string;
  rows: Record<string, string>;
  stderr: string[];
  showAll: boolean;
}

/** The failure screen read in one go (the screen may give way between two reads). */
const failureView = (page: Page) =>
  page.waitForFunction(() => {
    const root = document.querySelector('[data-boot-screen="failure"]');
    if (!root) return null;
    const rows: Record<string, string> = {};
    for (const tr of root.querySelectorAll('table.boot-diagnostics tr')) {
      rows[tr.querySelector('th')?.textContent ?? ''] = tr.querySelector('td')?.textContent ?? '';
    }
    return {
      title: root.querySelector('h1')?.textContent ?? '',
      rows,
      stderr: (root.querySelector('pre.boot-stderr')?.textContent ?? '').split('\n').filter(Boolean),
      showAll: [...root.querySelectorAll('button')].some((b) => b.textContent === 'Show all'),
    };
  }, undefined, { timeout: 60_000 }).then((h) => h.jsonValue() as Promise<FailureView>);

describe.skipIf(skip)('a backend that keeps crashing', () => {
  // The stand-in exits shortly after start with 13 numbered stderr lines, never having answered
  // readiness (a loaded machine could otherwise probe it ready within its 300 ms); the supervisor
  // restarts it after 5 s each time and never gives up during the test.
  const suite = useBrowserSuite({
    stack: {
      waitReady: false,
      env: {
        CRV_STANDIN_EXIT_AFTER_MS: '300', CRV_STANDIN_EXIT_CODE: '3', CRV_STANDIN_STDERR_LINES: '13', CRV_STANDIN_READYZ: '503',
        CORVANED_RESTART_INITIAL_BACKOFF_SECS: '5', CORVANED_RESTART_MAX_BACKOFF_SECS: '5',
        CORVANED_RESTART_MAX_CONSECUTIVE: '100000',
      },
    },
  });

  it('shows "Backend failed to start" with the diagnostics table and the last 12 stderr lines', async (ctx) => {
    const { page, context } = await suite.open(ctx, { path: '', expectedErrors: DOWN });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: suite.server.origin });
    await page.goto(`${suite.server.origin}/`);
    const view = await failureView(page);
    expect(view.title).toBe('Backend failed to start');
    expect(view.rows.State).toBe('Crashed');
    expect(Number(view.rows['Total crashes'])).toBeGreaterThanOrEqual(1);
    expect(view.rows['Last exit']).not.toBe('—');
    expect(view.rows['Last ready']).toBe('never');
    expect(view.stderr).toHaveLength(12);
    expect(view.stderr).toContain('stderr line 13');
    expect(view.showAll).toBe(true);
    await page.screenshot({ path: artifactPath('readiness-crashed.png') });

    // "Copy diagnostics" while the failure screen shows
    await page.waitForFunction(() => {
      const root = document.querySelector('[data-boot-screen="failure"]');
      const copy = root && [...root.querySelectorAll('button')].find((b) => b.textContent === 'Copy diagnostics');
      copy?.click();
      return !!copy;
    }, undefined, { timeout: 60_000 });
    const copied = await page.waitForFunction(async () => {
      const t = await navigator.clipboard.readText();
      return t.startsWith('Corvane backend diagnostics — ') ? t : null;
    }, undefined, { timeout: 15_000 }).then((h) => h.jsonValue() as Promise<string>);
    expect(copied).toContain('state=crashed');
    expect(copied).toContain('gave_up=false');
    expect(copied).toContain('── stderr tail ──');
    expect(copied).toContain('stderr line 1\n');
  });
});

describe.skipIf(skip)('a backend killed after the shell showed', () => {
  // A long pause before the supervisor's restart keeps the crashed state in view of the gate's 3 s ticks.
  const suite = useBrowserSuite({ stack: { env: { CORVANED_RESTART_INITIAL_BACKOFF_SECS: '8', CORVANED_RESTART_MAX_BACKOFF_SECS: '8' } } });

  // Kills the backend once the supervisor reports it ready (a restarted one may still be starting).
  async function killBackend(): Promise<number> {
    let diag: { pid: number | null; state: string } | null = null;
    for (const until = Date.now() + 60_000; Date.now() < until;) {
      diag = (await (await fetch(`${suite.stack.base}/_diag/child`)).json()) as { pid: number | null; state: string };
      if (diag.state === 'ready' && diag.pid) {
        process.kill(diag.pid, 'SIGKILL');
        return diag.pid;
      }
      await new Promise((r) => setTimeout(r, 200));
    }
    throw new Error(`backend not ready: ${JSON.stringify(diag)}`);
  }

  const backendReady = async () => {
    for (const until = Date.now() + 60_000; Date.now() < until;) {
      const res = await fetch(`${suite.stack.base}/readyz`).catch(() => null);
      if (res?.status === 200) return;
      await new Promise((r) => setTimeout(r, 200));
    }
    throw new Error('the backend did not come back');
  };

  it('the failure screen replaces the shell and gives way when readiness returns; Retry shows the splash', async (ctx) => {
    const { page } = await suite.open(ctx, { path: '/', expectedErrors: [/status of 401/, ...DOWN] });
    await waitScreen(page, 'sign-in');
    await page.getByPlaceholder('e.g. my.username').fill('S-1001');
    await page.getByPlaceholder('••••••••').fill('corvane-demo');
    await page.getByRole('button', { name: 'Sign in' }).click();
    await waitScreen(page, 'shell');

    await killBackend();
    const view = await failureView(page);
    expect(view.title).toBe('Backend failed to start');
    expect(view.rows.State).toBe('Crashed');
    await page.screenshot({ path: artifactPath('readiness-crash-after-ready.png') });
    // the supervisor's restart answers readiness: the shell comes back by itself
    await backendReady();
    await waitScreen(page, 'shell');

    await killBackend();
    await failureView(page);
    await page.getByRole('button', { name: 'Retry' }).click();
    await waitScreen(page, 'splash', 15_000);
    await backendReady();
    await waitScreen(page, 'shell');
  });
});
