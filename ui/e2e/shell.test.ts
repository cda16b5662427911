// The workspace shell in Chromium, signed in against the daemon and the
// stand-in: the workspaces bar, switching stores, the new-workspace dialog
// and the command menu.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { signInOnScreen, useBrowserSuite } from './support/browserSuite';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('browser mode in Chromium', browserRequirement());
const T = { timeout: 30_000 };

const tabs = (page: Page) => page.getByRole('tablist', { name: 'Workspaces' }).getByRole('tab');
const header = (h: Record<string, string>, name: string) => Object.entries(h).find(([k]) => k.toLowerCase() === name)?.[1];

describe.skipIf(skip)('workspace shell in browser mode', () => {
  const suite = useBrowserSuite({ stack: { env: { CRV_STANDIN_TEST_ROUTES: '1' } } });

  it('the workspaces bar lists the stores without the hidden ids; "default" reads "Main"', async (ctx) => {
    await suite.stack.script({
      path: '/api/zentha/stores', method: 'GET', count: 1, body: {
        stores: ['default', 'auth', 'api', 'config', 'clearance', 'agents', 'fieldwork']
          .map((id) => ({ id, label: id === 'fieldwork' ? 'Field office' : id, active: id === 'default' })),
      },
    });
    const { page } = await suite.open(ctx, { path: '/', expectedErrors: [/status of 401/, /status of 404/] });
    await signInOnScreen(page);
    await expect.poll(() => tabs(page).allTextContents(), T).toEqual(['Main', 'Field office']);
    expect(await tabs(page).first().getAttribute('aria-selected')).toBe('true');
    await page.screenshot({ path: artifactPath('shell-signed-in.png') });
  });

  it('switching the store remounts every app, clears the traversal cookie, and later requests carry X-Zentha-Store', async (ctx) => {
    const { page } = await suite.open(ctx, { path: '/', expectedErrors: [/status of 401/, /status of 404/] });
    await signInOnScreen(page);
    await expect.poll(() => tabs(page).count(), T).toBeGreaterThan(1);
    const field = tabs(page).filter({ hasText: 'Field office' });
    await field.waitFor(T);
    // a mark on the mounted app layers, and a traversal cookie, that a switch must drop
    await page.locator('.app-layer').first().waitFor({ state: 'attached', timeout: 30_000 });
    await page.evaluate(() => {
      for (const el of document.querySelectorAll('.app-layer')) (el as HTMLElement & { __old?: boolean }).__old = true;
      sessionStorage.setItem('corvane_d3_traversal', JSON.stringify({ rootKey: 'Gone:zz', traversal: null }));
    });
    await suite.stack.reset();
    await field.click();
    await expect.poll(() => field.getAttribute('aria-selected'), T).toBe('true');
    expect(await page.locator('[data-boot-screen="shell"]').getAttribute('data-store-generation')).toBe('1');
    const stale = await page.evaluate(() =>
      [...document.querySelectorAll('.app-layer')].filter((el) => (el as HTMLElement & { __old?: boolean }).__old).length);
    expect(stale).toBe(0);
    // the old root is gone (the new store's leaves panel may pick its own default root)
    expect(await page.evaluate(() => sessionStorage.getItem('corvane_d3_traversal') ?? '')).not.toContain('Gone:zz');
    expect(await page.evaluate(() => sessionStorage.getItem('zenthaStore'))).toBe('fieldwork');
    // a request the old store sent before the switch may still arrive after the reset on a busy machine:
    // from the new store's first request on, every one carries the new store's header
    const since = async (store: string | undefined) => {
      const calls = await suite.stack.calls('/api/leaves-values');
      const first = calls.findIndex((c) => header(c.headers, 'x-zentha-store') === store);
      return first < 0 ? [] : calls.slice(first);
    };
    await expect.poll(async () => (await since('fieldwork')).length, T).toBeGreaterThan(0);
    for (const call of await since('fieldwork')) expect(header(call.headers, 'x-zentha-store')).toBe('fieldwork');
    // back to Main: no store header
    await suite.stack.reset();
    await tabs(page).filter({ hasText: 'Main' }).click();
    await expect.poll(async () => (await since(undefined)).length, T).toBeGreaterThan(0);
    for (const call of await since(undefined)) expect(header(call.headers, 'x-zentha-store')).toBeUndefined();
  });

  it('new workspace: "Name is required.", the failure text, then a created workspace becomes the selected one', async (ctx) => {
    const { page } = await suite.open(ctx, { path: '/', expectedErrors: [/status of 401/, /status of 404/, /status of 500/, /Error creating zentha storage/] });
    await signInOnScreen(page);
    await expect.poll(() => tabs(page).count(), T).toBeGreaterThan(0);
    await page.getByRole('button', { name: 'New workspace' }).click();
    const dialog = page.getByRole('dialog', { name: 'New workspace' });
    await dialog.waitFor(T);
    const name = dialog.getByPlaceholder('e.g. Demo, Prod, Sandbox');
    expect(await name.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await dialog.getByRole('button', { name: 'Create workspace' }).isDisabled()).toBe(true);
    await name.fill('   ');
    await name.press('Enter');
    await expect.poll(() => dialog.getByRole('alert').textContent(), T).toBe('Name is required.');

    await suite.stack.script({ path: '/api/zentha/stores', method: 'POST', status: 500, body: { detail: 'disk full' }, count: 1 });
    await name.fill('Demo Room');
    await dialog.getByRole('button', { name: 'Create workspace' }).click();
    await expect.poll(() => dialog.getByRole('alert').textContent(), T).toBe('Failed to create zentha storage. Check logs for details.');
    await page.screenshot({ path: artifactPath('shell-new-workspace-error.png') });

    await dialog.getByRole('button', { name: 'Create workspace' }).click();
    await dialog.waitFor({ state: 'detached', timeout: 30_000 });
    const created = tabs(page).filter({ hasText: 'Demo Room' });
    await expect.poll(() => created.getAttribute('aria-selected'), T).toBe('true');
    const posts = (await suite.stack.calls('/api/zentha/stores')).filter((c) => c.method === 'POST');
    expect(posts.at(-1)?.body).toEqual({ name: 'Demo Room' });
    await expect.poll(async () => (await suite.stack.calls('/api/leaves-values'))
      .some((c) => header(c.headers, 'x-zentha-store') === 'demo-room'), T).toBe(true);
  });

  it('Ctrl+K opens the command menu; the filter narrows; a Create item shows Create with its first field focused', async (ctx) => {
    const { page } = await suite.open(ctx, { path: '/', expectedErrors: [/status of 401/, /status of 404/] });
    await signInOnScreen(page);
    // the creatable types arrive with the backend's health
    await expect.poll(() => page.locator('.instance-type-picker').count(), T).toBeGreaterThan(0);
    await page.keyboard.press('Control+k');
    const input = page.getByPlaceholder('What do you need?');
    await input.waitFor(T);
    await expect.poll(() => input.evaluate((el) => el === document.activeElement), T).toBe(true);
    const items = page.locator('[cmdk-item]');
    const all = await items.count();
    await input.fill('create');
    await expect.poll(() => items.count(), T).toBeLessThan(all);
    const createItems = items.filter({ hasText: /• Create / });
    const titles = await createItems.locator('.command-item-title').allTextContents();
    expect(titles.length).toBeGreaterThan(0);
    for (const hidden of ['Communication', 'Envelope', 'Doc', 'Artifact']) expect(titles).not.toContain(hidden);
    const first = titles[0];
    await page.screenshot({ path: artifactPath('shell-command-menu.png') });
    await createItems.first().click();
    await input.waitFor({ state: 'detached', timeout: 30_000 });
    expect(await page.getByTitle('Enter create mode').getAttribute('aria-pressed')).toBe('true');
    expect(await page.getByLabel('Instance type').getAttribute('value')).toBe(first);
    await expect.poll(() => page.evaluate(() => !!document.activeElement?.closest('.instance-form')), T).toBe(true);
    // Ctrl+K again opens, Escape closes
    await page.keyboard.press('Control+k');
    await input.waitFor(T);
    await page.keyboard.press('Escape');
    await input.waitFor({ state: 'detached', timeout: 30_000 });
  });
});
