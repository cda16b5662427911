// The leaves panel and the instance cards in Chromium, signed in against the
// real daemon and its stand-in backend over the sample store (plus one
// document instance whose attachment is a stored file): a value click
// queries results and shows cards, a type click projects its instances, a
// word that only an instance's leaves hold is found after the background
// fetch, and a document opens from /api/artifact.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { describe, expect, it, type TestContext } from 'vitest';
import { artifactPath } from './support/browser';
import { signIn, useBrowserSuite } from './support/browserSuite';
import { SAMPLE_DESCRIBER, SAMPLE_ONTOLOGY, type StackOptions, type StoreDescription } from './support/daemonStack';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('leaves panel and instance cards in Chromium', browserRequirement());

const WAIT = { timeout: 30_000 };
const MODEL_CARD = 'vault/model-card.md';

/** The sample store with one more document, "d5", whose attachment leaf names a stored file. */
function stackOptions(): Omit<StackOptions, 'origins'> {
  const described = spawnSync(process.execPath, [SAMPLE_DESCRIBER], { encoding: 'utf8', timeout: 60_000 });
  if (described.status !== 0) throw new Error(`samples/describe.mjs failed: ${described.stderr}`);
  const store = JSON.parse(described.stdout) as StoreDescription;
  const row = (petiole: string, branch: string, value: string) => ({
    object_key: 'document', instance_id: 'd5', version: 1, timestamp: '1714560000000000',
    petiole_slot: petiole, of_branch: branch, value_type: 3, value_str: value,
  });
  store.files.find((f) => f.path === 'fragments/default/part-0002.parquet')!.rows.push(
    row('title', 'text', 'Model card, filed copy'),
    row('attachment', 'Document', MODEL_CARD),
  );
  const ontology = JSON.parse(readFileSync(SAMPLE_ONTOLOGY, 'utf8')) as {
    objects: Record<string, { petiole: Record<string, unknown> }>;
  };
  ontology.objects.document.petiole.attachment = { ofBranch: 'Document', cardinality: 0 };
  return { store, ontology };
}

describe.skipIf(skip)('leaves panel and instance cards in Chromium', () => {
  const suite = useBrowserSuite({ stack: skip ? {} : stackOptions() });

  async function openScreen(ctx: TestContext): Promise<Page> {
    const { page } = await suite.open(ctx);
    await signIn(page, suite.stack.apiBase);
    await page.evaluate(() => window.corvane.mountResultsScreen());
    await page.locator('.leaves-type-label', { hasText: 'Person' }).waitFor(WAIT);
    return page;
  }

  const bodies = async (path: string) => (await suite.stack.calls(path)).map((c) => c.body);

  it('a leaf value click queries the results and shows their cards, with references that expand in place', async (ctx) => {
    const page = await openScreen(ctx);
    await page.locator('.leaves-leaf-header', { hasText: /^text/ }).click();
    await page.locator('.leaves-value-row', { hasText: /^Ada Moreno$/ }).click();
    const card = page.locator('.instance-card[data-instance-key="Person-p1"]');
    await card.waitFor(WAIT);
    expect(await bodies('/api/query-processed')).toContainEqual({ ofBranch: 'text', value: 'Ada Moreno' });

    await card.getByRole('button', { name: 'Expand' }).click();
    const company = card.locator('[data-nested-key="Person|p1|works_for|0"]');
    await company.locator('.nested-summary', { hasText: 'Northwind Analytics' }).waitFor(WAIT);
    await company.locator('.nested-head').click();
    await company.locator('.nested-body', { hasText: 'Software' }).waitFor(WAIT);
    const file = artifactPath('leavesCards-value-click.png');
    await page.screenshot({ path: file });
    console.info(`[e2e] screenshot: ${file}`);
  });

  it('a type click projects the type\'s instances', async (ctx) => {
    const page = await openScreen(ctx);
    await page.locator('.leaves-type-label', { hasText: /^Project$/ }).click();
    for (const id of ['pr1', 'pr2', 'pr3']) await page.locator(`.instance-card[data-instance-key="Project-${id}"]`).waitFor(WAIT);
    expect(await bodies('/api/query-processed')).toContainEqual({ ofBranch: 'Project', value: '*' });
    await page.locator('.leaves-type-header[data-selected="true"]', { hasText: 'Project' }).waitFor(WAIT);
  });

  it('a word only an instance\'s leaves hold finds the instance after the background fetch', async (ctx) => {
    const page = await openScreen(ctx);
    await page.getByRole('textbox', { name: 'Search' }).fill('lindqvist');
    const person = page.locator('.leaves-type-header', { hasText: 'Person' });
    await person.locator('.leaves-count', { hasText: /^1$/ }).waitFor(WAIT);
    expect(await page.locator('.leaves-type-label').allTextContents()).toEqual(['Person']);
    if ((await person.getAttribute('data-expanded')) !== 'true') await person.click({ position: { x: 4, y: 4 } });
    await page.locator('.leaves-instance-row .leaves-id', { hasText: /^p7$/ }).waitFor(WAIT);
    expect((await suite.stack.calls('/api/instance-latest')).some((c) => c.query.includes('id=p7'))).toBe(true);
  });

  it('a document leaf opens in the overlay from /api/artifact', async (ctx) => {
    const page = await openScreen(ctx);
    const artifactRequests: string[] = [];
    page.on('request', (r) => {
      if (r.url().includes('/api/artifact/')) artifactRequests.push(r.url());
    });
    await page.locator('.leaves-type-label', { hasText: /^Document$/ }).click();
    const card = page.locator('.instance-card[data-instance-key="Document-d5"]');
    await card.waitFor(WAIT);
    await card.getByRole('button', { name: 'Expand' }).click();
    const docCard = card.locator(`.document-card[data-stored-name="${MODEL_CARD}"]`);
    await docCard.waitFor(WAIT);
    expect(await card.locator('.document-list-header').textContent()).toContain('1 file');
    expect(await docCard.locator('.document-type').textContent()).toBe('MD');
    await docCard.getByRole('button', { name: 'Open Document' }).click();
    await page.locator('.document-overlay .document-text', { hasText: 'Forecast model card' }).waitFor(WAIT);
    expect(artifactRequests.some((u) => u.includes('/api/artifact/vault%2Fmodel-card.md?store=default'))).toBe(true);
    const file = artifactPath('leavesCards-document.png');
    await page.screenshot({ path: file });
    console.info(`[e2e] screenshot: ${file}`);
  });
});
