// The Create panel and what a create shows (Chromium, the real daemon and the
// stand-in over the sample store): a type that had no instances is listed
// under Instances at once; the new row of an open group is shown whole below
// its sticky headers; the sample's e-mail field is labelled by its name and
// edited with the e-mail editor, and a card shows the stored address itself.
import type { Page } from 'playwright-core';
import { describe, expect, it, type TestContext } from 'vitest';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('the Create panel in Chromium', browserRequirement());
const T = { timeout: 30_000 };

describe.skipIf(skip)('the Create panel and what a create shows', () => {
  const suite = useBrowserSuite();

  async function signedIn(ctx: TestContext): Promise<Page> {
    const page = await suite.openSignedIn(ctx);
    await page.setViewportSize({ width: 1512, height: 982 });
    return page;
  }

  const typeHeader = (page: Page, type: string) => page.locator('.leaves-type-header[data-section="instances"]')
    .filter({ has: page.locator('.leaves-type-label', { hasText: new RegExp(`^${type}$`) }) });

  /** The types the Instances section lists, in order. */
  const listedTypes = (page: Page) => page.locator('.leaves-type-header[data-section="instances"] .leaves-type-label').allInnerTexts();

  async function openForm(page: Page, type: string) {
    await page.getByRole('button', { name: 'Create', exact: true }).click();
    const picker = page.getByLabel('Instance type', { exact: true });
    await picker.click();
    await page.getByRole('option', { name: new RegExp(`^${type}`) }).first().click();
    await expect.poll(() => picker.getAttribute('value'), T).toBe(type);
  }

  async function create(page: Page, type: string, name: string) {
    await openForm(page, type);
    await page.locator('[data-field="name"] input').first().fill(name);
    // the submit button asks once more before it writes
    await page.locator('.instance-form').getByRole('button', { name: 'Create Instance' }).click();
    await page.locator('.instance-form').getByRole('button', { name: 'Confirm Zenthation?' }).click();
  }

  it('a type that had no instances is listed under Instances once one is created', async (ctx) => {
    const page = await signedIn(ctx);
    await expect.poll(() => listedTypes(page), T).toContain('Company');
    expect(await listedTypes(page)).not.toContain('Site');
    await create(page, 'Site', 'North Quay depot');
    await expect.poll(() => listedTypes(page), T).toContain('Site');
    await expect.poll(() => typeHeader(page, 'Site').locator('.leaves-count').innerText(), T).toBe('1');
    await page.screenshot({ path: artifactPath('createPanel-new-type.png') });
  });

  it('the new row of an open group shows whole below its header', async (ctx) => {
    const page = await signedIn(ctx);
    const header = typeHeader(page, 'Person');
    await header.waitFor(T);
    await header.click();
    const rows = page.locator('.leaves-instance-row');
    await expect.poll(() => rows.count(), T).toBe(7);
    const before = new Set(await rows.locator('.leaves-id').allInnerTexts());
    // scrolled to the group's end, its header sticks over the rows above
    await header.evaluate((el) => {
      let scroller: HTMLElement | null = el.parentElement;
      while (scroller && !/(auto|scroll)/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
      scroller!.scrollTop = scroller!.scrollHeight;
    });
    await expect.poll(() => header.evaluate((el) => getComputedStyle(el).position), T).toBe('sticky');
    await create(page, 'Person', 'Hana Petrova');
    await expect.poll(() => rows.count(), T).toBe(8);
    const added = (await rows.locator('.leaves-id').allInnerTexts()).filter((id) => !before.has(id));
    expect(added).toHaveLength(1);
    const row = rows.filter({ has: page.locator('.leaves-id', { hasText: new RegExp(`^${added[0]}$`) }) });
    // the row lies inside the panel's scrolled area, below every header stuck over it
    const place = () => row.evaluate((el) => {
      const r = el.getBoundingClientRect();
      let scroller: HTMLElement | null = el.parentElement;
      while (scroller && !/(auto|scroll)/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
      const box = scroller!.getBoundingClientRect();
      const stuck = [...scroller!.querySelectorAll<HTMLElement>('.leaves-section-header, .leaves-type-header')]
        .filter((h) => getComputedStyle(h).position === 'sticky')
        .map((h) => h.getBoundingClientRect())
        .filter((h) => h.bottom > r.top && h.top < r.bottom);
      return { inside: r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5, under: stuck.length };
    });
    await expect.poll(place, T).toEqual({ inside: true, under: 0 });
    await page.screenshot({ path: artifactPath('createPanel-new-row.png') });
  });

  it('the Create panel labels the e-mail field "Email" and edits it with the e-mail editor', async (ctx) => {
    const page = await signedIn(ctx);
    await openForm(page, 'Person');
    const labels = page.locator('.instance-form .form-field-label');
    await expect.poll(() => labels.allInnerTexts(), T).toContain('Email');
    expect((await labels.allInnerTexts()).filter((l) => l.includes('@'))).toEqual([]);
    const input = page.locator('.instance-form input[type="email"]');
    expect(await input.getAttribute('aria-label')).toBe('Email');
    expect(await input.getAttribute('placeholder')).toBe('name@example.com');
    await input.fill('hana@northwind.example');
    await page.locator('.instance-form a[aria-label="Send mail"][href="mailto:hana@northwind.example"]').waitFor(T);
    await page.screenshot({ path: artifactPath('createPanel-email-form.png') });
  });

  it('a card shows the stored e-mail address, never the hint or raw JSON', async (ctx) => {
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
    await page.screenshot({ path: artifactPath('createPanel-email-card.png') });
  });
});
