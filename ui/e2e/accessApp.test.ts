// The Access app in Chromium against the real daemon and the stand-in's
// clearance console: a level-4 user is turned away without a password
// request, a wrong password shows the backend's detail, the grant and
// reclassify choices follow the administrator's level, a two-server
// mcpServers block is refused, a key listed in versions 2 and 5 shows once as
// v5, a pull's "data:" line shows its percentage, a body-less pull answer is
// reported, and deleting a template asks the browser's confirmation and sends
// the admin password.
import { PDFDocument } from 'pdf-lib';
import type { Page } from 'playwright-core';
import { describe, expect, it, type TestContext } from 'vitest';
import { artifactPath } from './support/browser';
import { signIn, useBrowserSuite } from './support/browserSuite';
import { waitFor } from './support/daemonStack';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('the Access app in Chromium', browserRequirement());
const WAIT = { timeout: 30_000 };
const ADA = ['S-1001', 'corvane-demo'] as const;
const BEN = ['S-1002', 'second-demo'] as const;

describe.skipIf(skip)('the Access app in Chromium', () => {
  const suite = useBrowserSuite();

  async function openAccess(ctx: TestContext, account: readonly [string, string] = ADA, expectedErrors: RegExp[] = []): Promise<Page> {
    const { page } = await suite.open(ctx, { expectedErrors });
    await signIn(page, suite.stack.apiBase, account);
    await page.evaluate(() => window.corvaneDataApps.mountApp('clearance_admin'));
    return page;
  }

  async function unlock(page: Page, password = ADA[1]): Promise<void> {
    await page.getByPlaceholder('Enter your password').fill(password);
    await page.getByRole('button', { name: 'Unlock' }).click();
    await page.getByText('Clearance Admin').waitFor(WAIT);
    await page.locator('[data-user]').first().waitFor(WAIT);
  }

  async function grantAsAda(subjectId: string, level: number): Promise<void> {
    const login = await fetch(`${suite.stack.apiBase}/auth/login`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ staffId: ADA[0], password: ADA[1] }),
    });
    const { access_token: token } = (await login.json()) as { access_token: string };
    const answer = await fetch(`${suite.stack.apiBase}/apps/clearance_admin/grant`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}`, 'X-Admin-Password': ADA[1] },
      body: JSON.stringify({ subject_id: subjectId, subject_type: 'user', level }),
    });
    expect(answer.status).toBe(200);
  }

  it('turns a level-4 user away without asking for the password', async (ctx) => {
    await grantAsAda('u2', 4);
    try {
      const page = await openAccess(ctx, BEN);
      await page.getByText('Access Denied').waitFor(WAIT);
      expect(await page.getByText('Clearance level 5 (Top Secret / SCI) is required to access this panel.').count()).toBe(1);
      expect(await page.getByPlaceholder('Enter your password').count()).toBe(0);
      expect(await suite.stack.calls('/api/apps/clearance_admin/verify-password')).toHaveLength(0);
    } finally {
      await grantAsAda('u2', 2);
    }
  });

  it('shows the backend\'s detail for a wrong password, then offers grants 1-5 and reclassification 0-5', async (ctx) => {
    // the refused verification is the browser's console line
    const page = await openAccess(ctx, ADA, [/status of 401/]);
    await page.getByPlaceholder('Enter your password').fill('not-my-password');
    await page.getByRole('button', { name: 'Unlock' }).click();
    await page.getByRole('alert').filter({ hasText: 'Invalid admin password' }).waitFor(WAIT);
    expect(await page.getByText('Clearance Admin').count()).toBe(0);
    await page.getByPlaceholder('Enter your password').fill('');
    await unlock(page);

    const userRow = page.locator('[data-user="u1"]');
    await userRow.getByTitle('Grant clearance').click();
    const grant = page.getByRole('dialog', { name: 'Grant clearance' });
    expect(await grant.locator('option').allTextContents()).toEqual([
      '1 — Restricted', '2 — Confidential', '3 — Secret', '4 — Top Secret', '5 — Top Secret / SCI']);
    await grant.getByText('Cancel').click();

    await page.evaluate(() => window.corvane.endpoints.setTraversalCookie({ rootKey: 'Company:c2', traversal: null }));
    const reclassify = page.getByTitle('Reclassify selected instance');
    await reclassify.filter({ hasText: 'Restricted' }).waitFor(WAIT);
    await reclassify.click();
    const dialog = page.getByRole('dialog', { name: 'Reclassify instance' });
    expect(await dialog.locator('option').allTextContents()).toEqual([
      '0 — Unclassified', '1 — Restricted', '2 — Confidential', '3 — Secret', '4 — Top Secret', '5 — Top Secret / SCI']);
    expect(await dialog.locator('select').inputValue()).toBe('1');
    await page.screenshot({ path: artifactPath('accessApp-reclassify.png') });
    await dialog.locator('select').selectOption('3');
    await dialog.getByText('Confirm').click();
    await reclassify.filter({ hasText: 'Secret' }).waitFor(WAIT);
    const [sent] = await suite.stack.calls('/api/apps/clearance_admin/reclassify');
    expect(sent.headers['x-admin-password']).toBe(ADA[1]);
  });

  it('refuses a two-server mcpServers block and lists a key once, at its highest version', async (ctx) => {
    const page = await openAccess(ctx);
    await unlock(page);
    await page.locator('[data-section="mcp"]').click();
    await page.getByTitle('New MCP Server').click();
    const form = page.getByRole('dialog', { name: 'New MCP Server' });
    await form.getByText('JSON', { exact: true }).click();
    await form.locator('textarea').fill('{"mcpServers": {"a": {"command": "x"}, "b": {"command": "y"}}}');
    await form.getByText('Connect').click();
    await form.getByRole('alert').filter({ hasText: 'Paste one server at a time.' }).waitFor(WAIT);
    await form.locator('textarea').fill('{"command": "npx"}');
    await form.getByText('Connect').click();
    await form.getByRole('alert').filter({ hasText: 'Enter a Server Name above the JSON.' }).waitFor(WAIT);
    await form.getByText('Cancel').click();
    expect((await suite.stack.calls('/api/apps/assistant/mcp/servers')).filter((c) => c.method === 'POST')).toHaveLength(0);

    await page.locator('[data-section="keys"]').click();
    const openai = page.locator('[data-key="key-openai"]');
    await openai.waitFor(WAIT);
    expect(await openai.count()).toBe(1);
    const text = await openai.textContent();
    expect(text).toContain('v5');
    expect(text).toContain('sk-t********7890');
    expect(text).not.toContain('sk-testABCDEFGHIJKLMNOP7890');
    await page.screenshot({ path: artifactPath('accessApp-keys.png') });
  });

  it('shows a pull line\'s percentage and reports an answer without a body', async (ctx) => {
    const page = await openAccess(ctx);
    await unlock(page);
    await page.locator('[data-section="models"]').click();
    await page.getByText('NOT RUNNING', { exact: true }).waitFor(WAIT);
    await page.getByText('Start Ollama', { exact: true }).click();
    await page.getByText('CONNECTED', { exact: true }).waitFor(WAIT);
    const name = page.getByPlaceholder('e.g. qwen3:8b or llama3.1:8b');
    await name.fill('empty-model');
    await page.getByRole('button', { name: 'Pull' }).click();
    await page.getByText('Error: No response body').waitFor(WAIT);
    // this one holds its stream open after the 25 % line
    await name.fill('hold-model:1b');
    await name.press('Enter');
    await page.getByText('pulling — 25%').waitFor(WAIT);
    expect(await page.locator('.access-bar > div').getAttribute('style')).toContain('width: 25%');
    await page.screenshot({ path: artifactPath('accessApp-pull.png') });
  });

  it('deletes a template after the browser\'s confirmation, sending the password', async (ctx) => {
    const page = await openAccess(ctx);
    const asked: string[] = [];
    page.on('dialog', (d) => {
      asked.push(`${d.type()}: ${d.message()}`);
      void d.accept();
    });
    await unlock(page);
    await page.locator('[data-section="templates"]').click();
    const row = page.locator('[data-template="nda-standard"]');
    await row.getByTitle('Delete template').click();
    await row.waitFor({ state: 'detached', ...WAIT });
    expect(asked).toEqual(['confirm: Delete template "nda-standard"? This cannot be undone.']);
    await waitFor('the delete', async () => (await suite.stack.calls('/api/apps/templates/nda-standard')).length === 1, 10_000);
    const [sent] = await suite.stack.calls('/api/apps/templates/nda-standard');
    expect(sent.method).toBe('DELETE');
    expect(sent.headers['x-admin-password']).toBe(ADA[1]);
  });

  it('registers a fillable PDF through the form and lists its fields', async (ctx) => {
    const doc = await PDFDocument.create();
    const pdfPage = doc.addPage([300, 300]);
    const field = doc.getForm().createTextField('client_name');
    field.enableRequired();
    field.addToPage(pdfPage, { x: 10, y: 200 });
    const pdf = Buffer.from(await doc.save());

    const page = await openAccess(ctx);
    await unlock(page);
    await page.locator('[data-section="templates"]').click();
    await page.getByTitle('Register Template').click();
    const form = page.getByRole('dialog', { name: 'Register Template' });
    expect(await form.locator('select option').allTextContents()).toHaveLength(6);
    await form.getByPlaceholder('ca-pleading-paper').fill('intake-form');
    await form.getByPlaceholder('California Pleading Paper').fill('  Intake Form  ');
    expect(await form.getByRole('button', { name: 'Register' }).isDisabled()).toBe(true);
    await form.locator('input[type="file"]').setInputFiles({ name: 'intake.pdf', mimeType: 'application/pdf', buffer: pdf });
    await form.getByText(`intake.pdf (${(pdf.length / 1024).toFixed(1)} KB)`).waitFor(WAIT);
    await form.getByRole('button', { name: 'Register' }).click();
    const row = page.locator('[data-template="intake-form"]');
    await row.waitFor(WAIT);
    expect(await row.textContent()).toContain('Intake Form');
    expect(await row.textContent()).toContain('1 field');
    await row.getByLabel('Expand').click();
    await row.getByText('client_name').waitFor(WAIT);
    expect(await row.getByText('required').count()).toBe(1);
    await page.screenshot({ path: artifactPath('accessApp-templates.png') });
  });
});
