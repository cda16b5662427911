// A session's files in Chromium through the real daemon and stand-in: the
// listing request carries the token and the session id as one encoded
// segment, change notifications that arrive during a load give exactly one
// more load, and a file picked from the list opens in the preview.
import { describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('session files in Chromium', browserRequirement());
const SESSION = 'ui/files';
const LISTING = '/api/apps/workflows/ui%2Ffiles/files';

describe.skipIf(skip)('session files (browser mode)', () => {
  const suite = useBrowserSuite();

  it('the listing carries the token; notifications during a slow load give one more load; a pick opens the preview', async (ctx) => {
    const { page } = await suite.open(ctx);
    await page.evaluate((base) => {
      window.corvane.api.setApiBaseUrl(base);
      window.corvane.api.setAuthSession('tok-files', 'S-1001');
    }, suite.stack.apiBase);
    // the first listing is held until three notifications have arrived while it runs
    const HOLD = 'session-files-first-listing';
    await suite.stack.script({ path: LISTING, method: 'GET', hold: HOLD, count: 1 });
    await page.evaluate((id) => window.corvanePreview.mountSessionFiles(id), SESSION);
    await expect.poll(async () => (await suite.stack.calls(LISTING)).length, { timeout: 30_000 }).toBe(1);
    await page.evaluate((id) => {
      for (const detail of [{ appId: 'workflows', sessionId: id }, undefined, { sessionId: id }]) {
        window.dispatchEvent(new CustomEvent('app:files-changed', { detail }));
      }
    }, SESSION);
    await suite.stack.release(HOLD);
    await page.locator('.sf-row[data-file="report.md"]').waitFor({ timeout: 30_000 });
    await expect.poll(async () => (await suite.stack.calls(LISTING)).length, { timeout: 30_000 }).toBe(2);
    await expect.poll(() => page.locator('.sf-loading').count(), { timeout: 30_000 }).toBe(0);
    const calls = await suite.stack.calls(LISTING);
    expect(calls).toHaveLength(2);
    expect(calls.map((c) => c.headers.authorization)).toEqual(['Bearer tok-files', 'Bearer tok-files']);

    await page.getByPlaceholder('Search files…').fill('rep md');
    expect(await page.locator('.sf-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-file')))).toEqual(['report.md']);
    await page.locator('.sf-row .sf-name').click();
    expect(await page.locator('.fp-markdown h1').innerText({ timeout: 30_000 })).toBe('Quarterly report');
    // the file address, too, names the session as one segment
    const files = await suite.stack.calls('/api/apps/workflows/ui%2Ffiles/files/deliverables/report.md');
    expect(files).toHaveLength(1);
    await page.screenshot({ path: artifactPath('session-files-preview.png') });
  });
});
