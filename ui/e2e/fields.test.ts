// The field editors in Chromium, signed in against the real daemon and its
// stand-in backend: a form description carrying every general field kind is
// drawn by the field renderer; option buttons, slot limits, currency amounts,
// staged files and a location confirmed on a map whose tiles come from a
// loopback tile server (any request off loopback fails the test).
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it, type TestContext } from 'vitest';
import { artifactPath } from './support/browser';
import { signIn, useBrowserSuite } from './support/browserSuite';
import { fieldKindsOntology } from './support/fieldKinds';
import { tilesSettledScript } from './support/mapTiles';
import { startTileServer, type TileServer } from './support/tileServer';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('field editors in Chromium', browserRequirement());
const WAIT = { timeout: 30_000 };

describe.skipIf(skip)('field editors in Chromium', () => {
  const suite = useBrowserSuite({ stack: skip ? {} : { ontology: fieldKindsOntology() } });
  let tiles: TileServer;
  beforeAll(async () => {
    tiles = await startTileServer();
  });
  afterAll(async () => {
    await tiles?.close();
  });

  async function openForm(ctx: TestContext): Promise<Page> {
    const { page } = await suite.open(ctx);
    await signIn(page, suite.stack.apiBase);
    await page.evaluate((template) => window.corvaneFields.mountFieldForm('FieldKinds', template), tiles.template);
    await page.locator('.form-field-list').waitFor(WAIT);
    return page;
  }

  const values = async (page: Page) => JSON.parse((await page.locator('#field-values').textContent()) ?? '{}') as Record<string, unknown>;
  const bodies = async (path: string) => (await suite.stack.calls(path)).map((c) => c.body);

  it('option buttons, the slot limit, a currency amount, staged files, a cron reading and a VIN', async (ctx) => {
    const page = await openForm(ctx);
    await page.getByRole('button', { name: 'desk@example.org' }).click();
    expect(await page.getByRole('button', { name: 'desk@example.org' }).getAttribute('aria-pressed')).toBe('true');
    expect(await page.locator('[data-field="contact"] [aria-label="Send mail"]').count()).toBe(0);

    const add = page.getByRole('button', { name: 'Add value to Tags' });
    await add.click();
    await expect.poll(() => add.isDisabled(), WAIT).toBe(true);
    expect(await page.locator('[data-field="tags"] .multi-slot').count()).toBe(2);

    const price = page.getByLabel('Price', { exact: true });
    await price.click();
    await price.fill('1234.5');
    await price.blur();
    await expect.poll(async () => price.inputValue(), WAIT).toBe('1234.50');
    await expect.poll(async () => (await values(page)).price, WAIT).toBe('$1,234.50');

    await page.getByLabel('Docs files').setInputFiles(['a.pdf', 'b.txt', 'c.json', 'd.png', 'e.csv'].map((name) => ({
      name, mimeType: 'application/octet-stream', buffer: Buffer.from(name),
    })));
    await page.getByText('3 files selected').waitFor(WAIT);
    expect(await page.getByRole('button', { name: 'Choose Files' }).isDisabled()).toBe(true);

    const schedule = page.locator('[data-field="schedule"]');
    await schedule.getByLabel('hour').fill('9');
    await schedule.getByLabel('hour').press('Enter');
    await schedule.getByText('runs every minute of 9:00 AM', { exact: true }).waitFor(WAIT);
    await schedule.getByLabel('min').fill('0');
    await schedule.getByLabel('min').press('Enter');
    await schedule.getByText('runs at 9:00 AM', { exact: true }).waitFor(WAIT);
    expect((await values(page)).schedule).toBe('0 9 * * *');

    await page.getByLabel('VIN').fill('1hg-cm82633a00435');
    await expect.poll(async () => (await values(page)).vin, WAIT).toBe('1HGCM82633A00435');

    await page.locator('[data-field="due"]').getByLabel('date').pressSequentially('02302024');
    await page.locator('[data-field="due"]').getByLabel('date').blur();
    expect((await values(page)).due).toBeUndefined();

    const file = artifactPath('fields-general.png');
    await page.screenshot({ path: file, fullPage: true });
    console.info(`[e2e] screenshot: ${file}`);
  });

  it('places are asked only from three characters; a DMS text is confirmed on a map of loopback tiles', async (ctx) => {
    const page = await openForm(ctx);
    const place = page.getByLabel('Place', { exact: true });
    await place.fill('ab');
    await place.fill('abcde');
    await page.getByRole('option', { name: 'abcde Street, Springfield' }).waitFor(WAIT);
    expect(await bodies('/api/apps/maps/places/autocomplete')).toEqual([{ input: 'abcde' }]);

    await place.fill('40°26′46″N 79°58′56″W');
    const row = page.getByRole('option', { name: /^Use coordinates: 40\.44/ });
    await row.waitFor(WAIT);
    await page.getByRole('option', { name: /^Resolved: Near 40\.44/ }).waitFor(WAIT);
    const askedBefore = tiles.paths.length;
    await row.click();

    const dialog = page.locator('.location-confirm-dialog');
    await dialog.waitFor(WAIT);
    const confirm = dialog.getByRole('button', { name: 'Use these coordinates' });
    await expect.poll(() => confirm.isEnabled(), WAIT).toBe(true);
    await dialog.locator('img.leaflet-marker-icon').waitFor(WAIT);
    // The map opens at zoom 15 and re-centres at 16 a moment later, keeping the
    // old tiles until the new ones are in. Tiles are read once it has settled:
    // the zoom-16 tiles asked for, and every tile shown loaded in the front level.
    await expect.poll(() => tiles.paths.slice(askedBefore).some((p) => p.startsWith('/tiles/16/')), WAIT).toBe(true);
    await expect.poll(() => page.evaluate(tilesSettledScript('.location-confirm-dialog')), WAIT).toBe(true);
    const sources = await dialog.locator('img.leaflet-tile').evaluateAll((imgs) => imgs.map((i) => (i as HTMLImageElement).src));
    expect(sources.length).toBeGreaterThan(0);
    for (const src of sources) expect(src.startsWith(`${tiles.origin}/tiles/16/`)).toBe(true);
    expect(tiles.paths.length).toBeGreaterThan(0);
    expect(await dialog.locator('.leaflet-container').evaluate((el) => getComputedStyle(el).overflow)).toBe('hidden');
    expect(await dialog.locator('img.leaflet-tile-loaded').first().evaluate((i) => (i as HTMLImageElement).naturalWidth)).toBe(256);
    const file = artifactPath('fields-location-dialog.png');
    await page.screenshot({ path: file });
    console.info(`[e2e] screenshot: ${file}`);

    await confirm.click();
    await dialog.waitFor({ state: 'detached', ...WAIT });
    const placeValue = (await values(page)).place as Record<string, unknown>;
    expect(placeValue).toMatchObject({ provider: 'coordinates', verified: true, user_confirmed: true, query: '40°26′46″N 79°58′56″W' });
    expect(placeValue.lng as number).toBeLessThan(0);
    expect(Date.parse(placeValue.confirmed_at as string)).not.toBeNaN();
    expect(await bodies('/api/apps/maps/normalize')).toContainEqual({
      value: { lat: placeValue.lat, lng: placeValue.lng, query: '40°26′46″N 79°58′56″W' },
    });
  });

  it('a places answer with ok false shows its error and keeps the typed text', async (ctx) => {
    const page = await openForm(ctx);
    const place = page.getByLabel('Place', { exact: true });
    await place.fill('unplaceable road');
    await page.getByText('No places service for this input').waitFor(WAIT);
    expect((await values(page)).place).toBe('unplaceable road');
  });
});
