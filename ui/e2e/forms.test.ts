// The instance form and the results list in Chromium, signed in against the
// real daemon and its stand-in backend: tools folded into their bundle, the
// two-step save with its level header, a refusal made readable, results paged
// while scrolling, and archiving told to a second page of the same browser
// (or put back when the backend fails). Any request off loopback fails.
import type { Page } from 'playwright-core';
import { describe, expect, it, type TestContext } from 'vitest';
import { artifactPath } from './support/browser';
import { signIn as signInAt, useBrowserSuite } from './support/browserSuite';
import { formKindsOntology } from './support/formKinds';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('instance forms in Chromium', browserRequirement());
const WAIT = { timeout: 30_000 };

describe.skipIf(skip)('instance forms in Chromium', () => {
  const suite = useBrowserSuite({ stack: skip ? {} : { ontology: formKindsOntology() } });

  const signIn = (page: Page) => signInAt(page, suite.stack.apiBase);

  async function openForm(ctx: TestContext, initialValues?: Record<string, unknown>, types?: string[]): Promise<Page> {
    const { page } = await suite.open(ctx, { expectedErrors: [/Error submitting form/, /status of 422/] });
    await signIn(page);
    await page.evaluate(([v, t]) => window.corvaneForms.mountInstanceForm('FormKinds', { initialValues: v, types: t }), [initialValues, types] as const);
    await page.getByLabel('Title', { exact: true }).waitFor(WAIT);
    return page;
  }

  it('tools fold into their bundle once; one Enter arms, the second saves with the level header', async (ctx) => {
    const page = await openForm(ctx, { tools: ['web_search', 'bundle:research'] });
    await page.locator('[data-token="bundle:research"]').waitFor(WAIT);
    expect(await page.locator('[data-token="web_search"]').count()).toBe(0);
    const ceiling = await page.evaluate(() => window.corvane.graphClient.getMyClearance());
    await expect.poll(() => page.locator('.submit-bar-classification').getAttribute('data-level'), WAIT).toBe(String(Math.min(2, ceiling)));
    expect(await page.getByRole('radiogroup').count()).toBe(0);

    await page.getByRole('button', { name: 'Model provider' }).click();
    await page.getByRole('option', { name: 'Local (Ollama)' }).click();
    const title = page.getByLabel('Title', { exact: true });
    await title.fill('Quarterly review');
    await title.press('Enter');
    await page.getByText('Confirm Zenthation?').waitFor(WAIT);
    expect(await suite.stack.calls('/api/instances')).toHaveLength(0);
    await title.press('Enter');
    await expect.poll(async () => (await suite.stack.calls('/api/instances')).length, WAIT).toBe(1);
    const [post] = await suite.stack.calls('/api/instances');
    expect(post.headers['x-classification-level']).toBe(String(Math.min(2, ceiling)));
    // untouched multi-valued fields keep their one empty slot
    expect((post.body as { values: Record<string, unknown> }).values).toEqual({
      title: 'Quarterly review', model: 'ollama:qwen3:30b-a3b', tools: ['bundle:research'], members: [''],
    });
    await page.getByText(/^Instance \S+ created successfully!$/).first().waitFor(WAIT);
    await page.screenshot({ path: artifactPath('forms-created.png') });
  });

  it('the header previews the id the stand-in will give; the created toast bolds that id', async (ctx) => {
    const page = await openForm(ctx, undefined, ['FormKinds', 'Site']);
    const preview = page.locator('.instance-type-header .preview-id');
    // the required title is empty: no check yet
    await expect.poll(() => preview.textContent(), WAIT).toBe('—');
    expect(await suite.stack.calls('/api/form/validate')).toHaveLength(0);
    await page.getByLabel('Title', { exact: true }).fill('Previewed');
    await expect.poll(() => preview.textContent(), WAIT).toMatch(/^FM[0-9a-f]{10}$/);
    const id = (await preview.textContent())!;
    await page.locator('.submit-bar-submit').click();
    await page.locator('.submit-bar-submit').click();
    const toast = page.locator('[data-toast-stack] [data-toast-kind="success"]');
    await toast.getByText(`Instance ${id} created successfully!`).waitFor(WAIT);
    expect(await toast.locator('strong').textContent()).toBe(id);
    expect(await page.locator('#created').textContent()).toContain(`"id":"${id}"`);
  });

  it('a card number and CVV reach the backend as typed and never the recent-call log', async (ctx) => {
    const page = await openForm(ctx);
    await page.getByLabel('Title', { exact: true }).fill('Card on file');
    await page.locator('[data-field="card"] input').first().pressSequentially('378282246310005');
    await page.locator('[data-field="cvv"] input').first().pressSequentially('7319');
    await page.locator('.submit-bar-submit').click();
    await page.locator('.submit-bar-submit').click();
    await expect.poll(async () => (await suite.stack.calls('/api/instances')).length, WAIT).toBe(1);
    const [post] = await suite.stack.calls('/api/instances');
    const values = (post.body as { values: Record<string, unknown> }).values;
    expect(String(values.card).replace(/\D/g, '')).toBe('378282246310005');
    expect(values.cvv).toBe('7319');
    await page.getByText(/^Instance \S+ created successfully!$/).first().waitFor(WAIT);
    const calls = await page.evaluate(() => window.corvane.api.recentApiCalls());
    expect(calls.some((c) => c.path.endsWith('/instances') || c.path.endsWith('/form/validate'))).toBe(true);
    const log = JSON.stringify(calls);
    expect(log.replace(/\D/g, '')).not.toContain('378282246310005');
    expect(log).not.toContain('"7319"');
  });

  it('a 422 detail list becomes "Email: invalid" with the field marked', async (ctx) => {
    const page = await openForm(ctx);
    await suite.stack.script({ path: '/api/instances', method: 'POST', status: 422, body: { detail: [{ loc: ['body', 'hasEmail'], msg: 'invalid' }] } });
    await page.getByLabel('Title', { exact: true }).fill('Bad mail');
    await page.locator('.submit-bar-submit').click();
    await page.locator('.submit-bar-submit').click();
    await page.locator('[data-toast-stack]').getByText('Email: invalid').waitFor(WAIT);
    await page.screenshot({ path: artifactPath('forms-refused.png') });
  });

  async function openResults(ctx: TestContext): Promise<{ page: Page; context: import('playwright-core').BrowserContext }> {
    const tp = await suite.open(ctx, { expectedErrors: [/status of 500/] });
    await signIn(tp.page);
    await tp.page.evaluate(() => window.corvaneForms.mountResults());
    return { page: tp.page, context: tp.context };
  }

  it('120 results show 55, then 110, then 120 while scrolling', async (ctx) => {
    const { page } = await openResults(ctx);
    await page.evaluate(() => window.corvaneForms.showResults(Array.from({ length: 120 }, (_, i) => ({
      instanceType: 'Site', instanceId: `S-${i}`, leafValues: { name: { ofBranch: 'text', values: [`Site ${i}`] } },
    }))));
    const cards = page.locator('.result-item');
    await expect.poll(() => cards.count(), WAIT).toBe(55);
    const scrollEnd = () => page.locator('.instance-results').evaluate((el) => { el.scrollTop = el.scrollHeight; });
    await scrollEnd();
    await expect.poll(() => cards.count(), WAIT).toBe(110);
    await scrollEnd();
    await expect.poll(() => cards.count(), WAIT).toBe(120);
    expect(await page.locator('.results-more').count()).toBe(0);
  });

  it('archiving greys the card in a second page of the same browser; an archive answering 500 is put back', async (ctx) => {
    const { page, context } = await openResults(ctx);
    const created = await page.evaluate(async () => (await window.corvane.endpoints.createInstance('FormKinds', { title: 'Shared card' })) as { id?: string; record?: { id?: string } });
    const id = String(created.record?.id ?? created.id);
    expect(id).toMatch(/^FM/);
    const instance = { instanceType: 'FormKinds', instanceId: id, leafValues: { title: { ofBranch: 'text', values: ['Shared card'] } } };
    const second = await context.newPage();
    await second.goto(page.url());
    await second.waitForFunction(() => window.corvaneHarnessReady === true, undefined, WAIT);
    await signIn(second);
    await second.evaluate(() => window.corvaneForms.mountResults());
    for (const p of [page, second]) await p.evaluate((inst) => window.corvaneForms.showResults([inst]), instance);
    const key = `FormKinds-${id}`;

    await suite.stack.script({ path: '/api/archive-instance', method: 'POST', status: 500, body: { detail: 'Archive store unavailable' }, count: 1 });
    await page.locator(`.result-item[data-key="${key}"] [aria-label="Archive"]`).click();
    await page.locator('[data-toast-stack]').getByText('Archive store unavailable').waitFor(WAIT);
    await expect.poll(() => page.locator(`.result-item[data-key="${key}"]`).getAttribute('data-archived'), WAIT).toBeNull();

    await page.locator(`.result-item[data-key="${key}"] [aria-label="Archive"]`).click();
    await second.getByRole('button', { name: 'Show Archived' }).click(WAIT);
    await expect.poll(() => second.locator(`.result-item[data-key="${key}"]`).getAttribute('data-archived'), WAIT).toBe('true');
    await second.screenshot({ path: artifactPath('forms-archived-elsewhere.png') });
  });
});
