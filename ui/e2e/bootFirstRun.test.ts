// The first run in Chromium against the daemon and the stand-in over a store
// without any user: onboarding creates the person, the login and the API key
// in their stores, downloads the credentials, and the new user then signs in.
import { readFileSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('browser mode in Chromium', browserRequirement());

// A small world model with the three types onboarding creates.
const ONTOLOGY = {
  version: 1,
  objects: {
    person_instance: { ID: 'Person', id_prefix: 'PE', petiole: { name: { ofBranch: 'text', required: true } } },
    user: {
      ID: 'User',
      petiole: {
        hasUsername: { ofBranch: 'text', required: true },
        hasPasswordHash: { ofBranch: 'text', required: true },
        isPerson: { ofBranch: 'text' },
      },
    },
    api: { ID: 'API', petiole: { provider: { ofBranch: 'text', required: true } } },
  },
};

const USERNAME = 'fay.first';
const PASSWORD = 'first-run-pass-42';

async function waitScreen(page: Page, name: string) {
  await page.locator(`[data-boot-screen="${name}"]`).first().waitFor({ timeout: 30_000 });
}

describe.skipIf(skip)('first run in browser mode', () => {
  const suite = useBrowserSuite({ stack: { store: { files: [] }, ontology: ONTOLOGY } });

  it('onboarding creates the first user, who then signs in', async (ctx) => {
    // the world models arrive only on the third request: the step asks again every 2 s
    await suite.stack.script({ path: '/api/world-model', method: 'GET', status: 200, body: { options: [], selected: '' }, count: 2 });
    // the stand-in reads its stores once before the page asks (a first read under load can outlast
    // the page's 5 s per attempt)
    await fetch(`${suite.stack.apiBase}/auth/onboarding-status`, { signal: AbortSignal.timeout(60_000) });
    const { page } = await suite.open(ctx, { path: '/', expectedErrors: [/status of 401/] });
    await waitScreen(page, 'onboarding');
    expect(await suite.stack.calls('/api/auth/onboarding-status')).toHaveLength(2);

    await page.getByTitle('Continue').click();
    const disclaimer = page.getByRole('dialog', { name: 'Alpha disclaimer' });
    const agree = disclaimer.getByRole('button', { name: 'Agree & Continue' });
    expect(await agree.isDisabled()).toBe(true);
    await disclaimer.getByRole('checkbox').check();
    await agree.click();

    const list = page.getByRole('listbox', { name: 'Select World Model' });
    await list.getByRole('option').first().waitFor({ timeout: 30_000 });
    const worldModelGets = (await suite.stack.calls('/api/world-model')).filter((c) => c.method === 'GET');
    expect(worldModelGets.length).toBeGreaterThanOrEqual(3);
    await page.screenshot({ path: artifactPath('first-run-world-model.png') });
    await list.focus();
    await page.keyboard.press('Enter');
    await expect.poll(async () => (await suite.stack.calls('/api/world-model')).filter((c) => c.method === 'POST').map((c) => c.body))
      .toEqual([{ ontology_file: 'ontology.json' }]);

    await page.getByRole('heading', { name: 'How Corvane Works' }).waitFor({ timeout: 30_000 });
    await page.locator('input[name="name"]').waitFor({ timeout: 30_000 });
    await page.locator('input[name="name"]').fill('Fay First');
    await page.getByRole('button', { name: 'Save Profile & Continue' }).click();
    await page.locator('.submit-bar-submit').click();

    await page.getByRole('heading', { name: 'Authenticate Your Entity' }).waitFor({ timeout: 30_000 });
    await page.locator('input[name="hasUsername"]').waitFor({ timeout: 30_000 });
    await page.locator('input[name="hasUsername"]').fill(USERNAME);
    await page.locator('input[name="hasPasswordHash"]').fill(PASSWORD);
    await page.getByPlaceholder('Re-type password').fill(PASSWORD);
    await page.getByRole('button', { name: 'Create Login & Continue' }).click();
    await page.locator('.submit-bar-submit').click();

    await page.getByRole('heading', { name: 'Save Credentials' }).waitFor({ timeout: 30_000 });
    const expected = JSON.stringify({ username: USERNAME, password: PASSWORD }, null, 2);
    expect(await page.getByTestId('credentials-json').textContent()).toBe(expected);
    // the automatic sign-in with the new login
    await expect.poll(() => page.evaluate(() => localStorage.getItem('authStaffId')), { timeout: 15_000 }).toBe(USERNAME);
    const [download] = await Promise.all([
      page.waitForEvent('download', { timeout: 30_000 }),
      page.getByRole('button', { name: 'Download credentials' }).click(),
    ]);
    expect(download.suggestedFilename()).toBe('corvane_credentials.json');
    const saved = await download.path();
    expect(readFileSync(saved!, 'utf8')).toBe(expected);
    await page.screenshot({ path: artifactPath('first-run-credentials.png') });

    await page.getByRole('button', { name: 'Continue', exact: true }).click();
    await page.getByRole('button', { name: /Enable AI/ }).click();
    await page.locator('input[name="provider"]').waitFor({ timeout: 30_000 });
    await page.locator('input[name="provider"]').fill('example-provider');
    await page.getByRole('button', { name: 'Complete Setup' }).click();
    await page.locator('.submit-bar-submit').click();

    // each record went to its own store
    const creates = async () => (await suite.stack.calls('/api/instances'))
      .map((c) => [(c.body as { instance_type: string }).instance_type, c.headers['x-zentha-store']]);
    await expect.poll(creates, { timeout: 30_000 }).toEqual([['Person', 'default'], ['User', 'auth'], ['API', 'api']]);

    // finalisation reloads: the signed-in new user lands in the shell
    await waitScreen(page, 'shell');
    expect(await page.evaluate(() => localStorage.getItem('authStaffId'))).toBe(USERNAME);

    // a new window session passes the user check and signs in with the new login
    const second = await suite.open(ctx, { path: '/', expectedErrors: [/status of 401/] });
    await waitScreen(second.page, 'sign-in');
    await second.page.getByPlaceholder('e.g. my.username').fill(USERNAME);
    await second.page.getByPlaceholder('••••••••').fill('not-the-password');
    await second.page.getByRole('button', { name: 'Sign in' }).click();
    await expect.poll(() => second.page.getByRole('alert').first().textContent()).toBe('Invalid credentials');
    await second.page.getByPlaceholder('••••••••').fill(PASSWORD);
    await second.page.getByRole('button', { name: 'Sign in' }).click();
    await waitScreen(second.page, 'shell');
    expect(await second.page.evaluate(() => localStorage.getItem('authStaffId'))).toBe(USERNAME);
    await second.page.screenshot({ path: artifactPath('first-run-signed-in.png') });
  });
});
