// The sample's e-mail field as a user meets it (Chromium, the real daemon and
// the stand-in over the sample store): the Create panel labels it by its name
// and edits it with the e-mail editor, its hint inside the input; a card shows
// the stored address itself.
import type { Page } from 'playwright-core';
import { describe, expect, it, type TestContext } from 'vitest';
import { artifactPath, signInAsSample } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('the e-mail field in Chromium', browserRequirement());
const T = { timeout: 30_000 };

describe.skipIf(skip)('the e-mail field of the sample', () => {
  const suite = useBrowserSuite();

  async function signedIn(ctx: TestContext): Promise<Page> {
    const { page } = await suite.open(ctx, { path: '/', expectedErrors: [/status of 40[14]/] });
    await page.setViewportSize({ width: 1512, height: 982 });
    await signInAsSample(page);
    return page;
  }

  it('the Create panel labels it "Email" and edits it with the e-mail editor', async (ctx) => {
    const page = await signedIn(ctx);
    await page.getByRole('button', { name: 'Create', exact: true }).click();
    const picker = page.getByLabel('Instance type', { exact: true });
    await picker.click();
    await page.getByRole('option', { name: /^Person/ }).first().click();
    await expect.poll(() => picker.getAttribute('value'), T).toBe('Person');
    const labels = page.locator('.instance-form .form-field-label');
    await expect.poll(() => labels.allInnerTexts(), T).toContain('Email');
    expect((await labels.allInnerTexts()).filter((l) => l.includes('@'))).toEqual([]);
    const input = page.locator('.instance-form input[type="email"]');
    expect(await input.getAttribute('aria-label')).toBe('Email');
    expect(await input.getAttribute('placeholder')).toBe('name@example.com');
    await input.fill('hana@northwind.example');
    await page.locator('.instance-form a[aria-label="Send mail"][href="mailto:hana@northwind.example"]').waitFor(T);
    await page.screenshot({ path: artifactPath('contactDisplay-form.png') });
  });

  it('a card shows the stored address, never the hint or raw JSON', async (ctx) => {
    const page = await signedIn(ctx);
    await page.locator('.leaves-type-label', { hasText: /^Person$/ }).click();
    const card = page.locator('.instance-card[data-instance-key="Person-p1"]');
    await card.waitFor(T);
    // a projected type's cards may come up folded
    const expand = card.getByRole('button', { name: 'Expand' });
    if (await expand.count()) await expand.click();
    await expect.poll(() => card.innerText(), T).toContain('ada@northwind.example');
    const text = await card.innerText();
    expect(text).not.toContain('name@example.com');
    expect(text).not.toMatch(/[{[]"/);
    await page.screenshot({ path: artifactPath('contactDisplay-card.png') });
  });
});
