// The boot screens in Chromium against the daemon and the stand-in: loading,
// the user check, onboarding or sign-in, and the signed-in placeholder.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('browser mode in Chromium', browserRequirement());

const screenOf = (page: Page) =>
  page.evaluate(() => document.querySelector('[data-boot-screen]')?.getAttribute('data-boot-screen') ?? null);

async function waitScreen(page: Page, name: string) {
  await page.locator(`[data-boot-screen="${name}"]`).first().waitFor({ timeout: 30_000 });
}

describe.skipIf(skip)('boot in browser mode', () => {
  const suite = useBrowserSuite();

  /** Asks the user check once from here, so the stand-in has read store "auth" before the page asks
   *  (a first read under load can outlast the page's 5 s per attempt); the page's calls come after. */
  async function warmUserCheck(): Promise<() => Promise<number>> {
    await fetch(`${suite.stack.apiBase}/auth/onboarding-status`, { signal: AbortSignal.timeout(60_000) });
    const before = (await suite.stack.calls('/api/auth/onboarding-status')).length;
    return async () => (await suite.stack.calls('/api/auth/onboarding-status')).length - before;
  }

  it('loading → sign-in → shell; a reload skips the loading screen and the user check', async (ctx) => {
    const userChecks = await warmUserCheck();
    const { page } = await suite.open(ctx, { path: '/', expectedErrors: [/status of 401/] });
    const seen: string[] = [];
    await page.exposeFunction('recordScreen', (s: string) => void seen.push(s));
    await page.evaluate(() => {
      const note = () => {
        const s = document.querySelector('[data-boot-screen]')?.getAttribute('data-boot-screen');
        if (s) (window as unknown as { recordScreen: (s: string) => void }).recordScreen(s);
      };
      note();
      new MutationObserver(note).observe(document.body, { childList: true, subtree: true });
    });
    await waitScreen(page, 'sign-in');
    await page.screenshot({ path: artifactPath('boot-sign-in.png') });
    expect(seen[0] === 'loading' || seen[0] === 'splash' || seen[0] === 'sign-in').toBe(true);
    // One check, or more when a slow answer ran past the check's own 5 s limit.
    expect(await userChecks()).toBeGreaterThanOrEqual(1);

    await page.getByPlaceholder('e.g. my.username').fill('S-1001');
    await page.getByPlaceholder('••••••••').fill('wrong');
    await page.getByRole('button', { name: 'Sign in' }).click();
    await expect.poll(() => page.getByRole('alert').first().textContent()).toBe('Invalid credentials');

    await page.getByPlaceholder('••••••••').fill('corvane-demo');
    await page.getByRole('button', { name: 'Sign in' }).click();
    await waitScreen(page, 'shell');
    expect(await page.locator('[data-app-active="true"]').getAttribute('data-app-id')).toBe('workflows');
    await page.screenshot({ path: artifactPath('boot-shell.png') });

    // activity right after sign-in renews the token through the API base
    await page.mouse.move(20, 20);
    await page.mouse.move(40, 40);
    await expect.poll(async () => (await suite.stack.calls('/api/auth/refresh')).length, { timeout: 10_000 }).toBe(1);
    const [refresh] = await suite.stack.calls('/api/auth/refresh');
    expect(refresh.method).toBe('POST');
    expect(refresh.headers.authorization ?? refresh.headers.Authorization).toMatch(/^Bearer ey/);

    await suite.stack.reset();
    await page.reload();
    await page.locator('[data-boot-screen]').first().waitFor();
    expect(await screenOf(page)).not.toBe('loading');
    await waitScreen(page, 'shell');
    expect(await suite.stack.calls('/api/auth/onboarding-status')).toEqual([]);
  });

  it('a backend without a user routes to onboarding at once', async (ctx) => {
    await suite.stack.script({ path: '/api/auth/onboarding-status', status: 200, body: { has_user: false }, count: 5 });
    const { page } = await suite.open(ctx, { path: '/' });
    await waitScreen(page, 'onboarding');
    await page.getByText('WELCOME – BEGIN SETUP').waitFor();
    expect((await suite.stack.calls('/api/auth/onboarding-status')).length).toBeGreaterThanOrEqual(1);
    await page.getByTitle('Continue').click();
    await page.getByRole('dialog', { name: 'Alpha disclaimer' }).waitFor();
    await page.screenshot({ path: artifactPath('boot-onboarding-disclaimer.png') });
  });

  // The user check: a failed attempt (an error status, an answer that is not
  // JSON, one slower than 5 s) waits 2 s and asks again; an answer without
  // has_user routes to onboarding at once.
  it.for([
    { name: 'a 500', script: { status: 500 }, calls: 2, screen: 'sign-in' },
    { name: 'an answer that is not JSON', script: { status: 200, body: 'has_user: true', headers: { 'content-type': 'text/plain' } }, calls: 2, screen: 'sign-in' },
    // held at the stand-in until the next test's reset: no answer comes within the page's 5 s
    { name: 'an answer slower than 5 s', script: { hold: 'user-check-never-answered' }, calls: 2, screen: 'sign-in' },
    { name: 'an answer without has_user', script: { status: 200, body: { ok: true } }, calls: 1, screen: 'onboarding' },
  ])('user check after $name → $screen', async ({ script, calls, screen }, ctx) => {
    const userChecks = await warmUserCheck();
    await suite.stack.script({ path: '/api/auth/onboarding-status', count: 1, ...script });
    const { page } = await suite.open(ctx, { path: '/', expectedErrors: [/status of 500/] });
    await waitScreen(page, screen);
    // the slow answer may still be on its way when the second one lands
    await expect.poll(userChecks, { timeout: 15_000 }).toBe(calls);
    expect(await screenOf(page)).toBe(screen);
  });

  it('sign-in: a slow backend times out, an unreachable one is tried three times', async (ctx) => {
    const { page } = await suite.open(ctx, {
      path: '/',
      expectedErrors: [/ERR_CONNECTION_REFUSED/, /Failed to load resource/, /Failed to fetch/],
    });
    await waitScreen(page, 'sign-in');
    await page.getByPlaceholder('e.g. my.username').fill('S-1001');
    await page.getByPlaceholder('••••••••').fill('corvane-demo');

    // the sign-in is held at the stand-in: it gets no answer before the page gives up on it
    await suite.stack.script({ path: '/api/auth/login', hold: 'sign-in-never-answered', count: 1 });
    await page.getByRole('button', { name: 'Sign in' }).click();
    await expect.poll(() => page.getByRole('alert').first().textContent().catch(() => null), { timeout: 20_000 })
      .toBe('Login timed out — the backend may be busy. Try again in a moment.');
    expect(await suite.stack.calls('/api/auth/login')).toHaveLength(1);

    const attempts: string[] = [];
    page.on('requestfailed', (r) => {
      if (r.url().endsWith('/api/auth/login')) attempts.push(r.failure()?.errorText ?? '');
    });
    await suite.stack.kill();
    try {
      await page.getByRole('button', { name: 'Sign in' }).click();
      await expect.poll(() => page.getByRole('alert').first().textContent().catch(() => null), { timeout: 20_000 })
        .toBe('Could not reach the server — please try again.');
      expect(attempts).toHaveLength(3);
      await page.screenshot({ path: artifactPath('boot-sign-in-unreachable.png') });
    } finally {
      await suite.stack.restart();
    }
  });
});
