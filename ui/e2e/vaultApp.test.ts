// The Files app in Chromium against the real daemon and the stand-in's vault:
// the all-versions switch probes document d1 (versions 1, 2 and 4) from v1 to
// v6 and shows three versions of its file, a csv sorts before a pdf by type,
// a failed orphan listing leaves only the orphan folders empty, hide mode with
// an empty results panel shows "All Documents" with 0, and Download opens the
// attachment address in a new window.
import type { Page } from 'playwright-core';
import { describe, expect, it, type TestContext } from 'vitest';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { openDataApp } from './support/dataApps';
import { waitFor } from './support/daemonStack';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('the Files app in Chromium', browserRequirement());
const WAIT = { timeout: 30_000 };

describe.skipIf(skip)('the Files app in Chromium', () => {
  const suite = useBrowserSuite();

  async function openFiles(ctx: TestContext, expectedErrors: RegExp[] = []): Promise<Page> {
    const page = await openDataApp(suite, ctx, 'vault', { expectedErrors });
    await page.locator('.vault-group').nth(2).waitFor(WAIT);
    return page;
  }

  const folders = (page: Page) => page.locator('.vault-folder').evaluateAll((els) =>
    els.map((e) => [e.getAttribute('data-folder-id'), e.querySelector('.vault-folder-count')!.textContent]));

  it('probes versions, sorts by type, and downloads through a new window', async (ctx) => {
    const page = await openFiles(ctx);
    expect(await folders(page)).toEqual([['all', '3'], ['inst:document:d1', '1'], ['inst:project:pr1', '2'],
      ['staging', '1'], ['legacy', '1'], ['orphans', '2']]);
    await page.getByRole('button', { name: 'Latest only' }).click();
    const card = page.locator('[data-group-key="inst:document:d1:model-card.md"] .vault-row');
    await waitFor('three versions', async () => (await card.count()) === 3, 30_000);
    const asked = (await suite.stack.calls()).map((c) => c.path).filter((p) => p.includes('/by-instance/document/d1/'));
    expect(asked.map((p) => p.split('/v/')[1])).toEqual(['1', '2', '3', '4', '5', '6']);
    expect(await page.locator('.vault-count').textContent()).toBe('5 versions');
    // a row of an unknown tier is listed like the others
    expect(await page.locator('[data-stored-name="vault/cold/archive-2019.pdf"]').getAttribute('title')).toContain('unknown');

    await page.getByLabel('Sort by').selectOption('type');
    expect(await page.locator('.vault-group > .vault-row .vault-name').allTextContents())
      .toEqual(['figures.csv', 'model-card.md', 'archive-2019.pdf']);
    const file = artifactPath('vaultApp.png');
    await page.screenshot({ path: file });
    console.info(`[e2e] screenshot: ${file}`);

    const popup = page.waitForEvent('popup', WAIT);
    const requested = page.context().waitForEvent('request', { predicate: (r) => r.url().includes('/apps/vault/artifact/'), ...WAIT });
    await page.locator('[data-stored-name="vault/figures.csv"]').getByRole('button', { name: 'Download' }).click();
    await popup;
    expect((await requested).url()).toBe(`${suite.stack.apiBase}/apps/vault/artifact/vault/figures.csv?store=default&download=1`);
  });

  it('a failed orphan listing leaves only the orphan folders empty; hide mode with no results shows All Documents with 0', async (ctx) => {
    await suite.stack.script({ path: '/api/apps/vault/orphans', status: 500 });
    const page = await openFiles(ctx, [/status of 500/]);
    expect(await folders(page)).toEqual([['all', '3'], ['inst:document:d1', '1'], ['inst:project:pr1', '2']]);
    await page.locator('body').press('h');
    await waitFor('hide mode', async () => JSON.stringify(await folders(page)) === JSON.stringify([['all', '0']]), 10_000);
    await page.getByText('No documents in this folder').waitFor(WAIT);
  });
});
