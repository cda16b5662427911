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

  it('loading → sign-in → shell; a reload skips the loading screen and the user check', async (ctx) => {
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
    expect((await suite.stack.calls('/api/auth/onboarding-status')).length).toBeGreaterThanOrEqual(1);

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
});
