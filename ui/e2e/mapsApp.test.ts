// The Maps app in Chromium against the real daemon and the stand-in's places
// routes, over the sample store with its location leaves replaced by three
// located sites, one without coordinates and one written as single-quoted
// pseudo-JSON (a query, no marker). Tiles come from a loopback tile server;
// every request off loopback fails the test.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it, type TestContext } from 'vitest';
import { MAP_TILE_URL_KEY } from '../src/fields/mapTiles';
import { artifactPath } from './support/browser';
import { signIn, useBrowserSuite } from './support/browserSuite';
import { objectType, sampleStackWith, type LeafRow } from './support/dataApps';
import { waitFor } from './support/daemonStack';
import { startTileServer, type TileServer } from './support/tileServer';
import { browserRequirement, skipUnless, uiRoot } from './support/tools';

const skip = skipUnless('the Maps app in Chromium', browserRequirement());
const WAIT = { timeout: 30_000 };
const AUTOCOMPLETE = '/api/apps/maps/places/autocomplete';

const ROWS: LeafRow[] = [
  ['site', 's1', 'where', 'Location', '{"formatted_address": "Quay One", "lat": 51.45, "lng": -2.58, "verified": true}'],
  ['site', 's2', 'where', 'Location', '{"formatted_address": "Mill Two", "lat": 53.48, "lng": -2.24}'],
  ['site', 's3', 'where', 'Location', '{"formatted_address": "Yard Three", "lat": 53.8, "lng": -1.55}'],
  ['site', 's4', 'where', 'Location', 'Somewhere unresolved'],
  ['site', 's5', 'where', 'Location', "{'lat': 51.5, 'lng': -0.12, 'formatted_address': 'London'}"],
];

function stackOptions() {
  const opts = sampleStackWith(ROWS, (ontology) => {
    ontology.objects.site = objectType('Site', [['where', 'Location']]);
  });
  // only the sites carry locations, so the markers on the map are exactly theirs
  for (const file of opts.store!.files) {
    file.rows = file.rows.filter((r) => String(r.of_branch ?? '').toLowerCase() !== 'location' || r.object_key === 'site');
  }
  return opts;
}

describe.skipIf(skip)('the Maps app in Chromium', () => {
  const suite = useBrowserSuite({ stack: skip ? {} : stackOptions() });
  let tiles: TileServer;
  beforeAll(async () => {
    tiles = await startTileServer();
  });
  afterAll(async () => {
    await tiles?.close();
  });

  async function openMaps(ctx: TestContext, hidden = false): Promise<Page> {
    const { page } = await suite.open(ctx);
    await signIn(page, suite.stack.apiBase);
    await page.evaluate(({ key, template, startHidden }) => {
      localStorage.setItem(key, template);
      window.corvaneDataApps.mountApp('maps', !startHidden);
      if (startHidden) window.corvaneDataApps.setActive(false, true);
    }, { key: MAP_TILE_URL_KEY, template: tiles.template, startHidden: hidden });
    return page;
  }

  const listingMarkers = (page: Page) => page.locator('path.maps-marker-listing');

  async function tilesOnScreen(page: Page): Promise<number> {
    return page.evaluate(() => {
      const box = document.querySelector('.maps-canvas')!.getBoundingClientRect();
      return [...document.querySelectorAll('.maps-canvas img.leaflet-tile-loaded')].filter((img) => {
        const r = img.getBoundingClientRect();
        return r.width > 0 && r.right > box.left && r.left < box.right && r.bottom > box.top && r.top < box.bottom;
      }).length;
    });
  }

  it('draws the three located entries on loopback tiles and lists the two without coordinates', async (ctx) => {
    const page = await openMaps(ctx);
    await expect.poll(() => listingMarkers(page).count(), WAIT).toBe(3);
    await expect.poll(() => page.locator('.maps-status').textContent(), WAIT).toBe('3 of 5 locations on the map');
    await page.locator('img.leaflet-tile-loaded').first().waitFor(WAIT);
    const sources = await page.locator('img.leaflet-tile').evaluateAll((imgs) => imgs.map((i) => (i as HTMLImageElement).src));
    expect(sources.length).toBeGreaterThan(0);
    for (const src of sources) expect(src.startsWith(`${tiles.origin}/tiles/`)).toBe(true);
    expect(tiles.paths.length).toBeGreaterThan(0);
    await waitFor('tiles on screen', async () => (await tilesOnScreen(page)) > 0);
    // a marker's tooltip reads in lines, not a word per line
    await listingMarkers(page).first().hover();
    const title = page.locator('.maps-tip-title');
    await title.waitFor(WAIT);
    const lines = await title.evaluate((el) => {
      const cs = getComputedStyle(el);
      return el.scrollHeight / (parseFloat(cs.lineHeight) || parseFloat(cs.fontSize) * 1.2);
    });
    expect(lines).toBeLessThan(1.5);
    const file = artifactPath('mapsApp.png');
    await page.screenshot({ path: file });
    console.info(`[e2e] screenshot: ${file}`);
  });

  it('draws the markers again in the colours of a newly shown theme', async (ctx) => {
    const page = await openMaps(ctx);
    // the harness page carries no style sheet of the interface: the design tokens as the app page has them
    await page.addStyleTag({ content: readFileSync(join(uiRoot, 'src', 'theme', 'tokens.css'), 'utf8') });
    await expect.poll(() => listingMarkers(page).count(), WAIT).toBe(3);
    const looks = () => listingMarkers(page).evaluateAll((ps) => ps.map((p) => `${p.getAttribute('fill')} ring ${p.getAttribute('stroke')}`));
    // the verified site's green, ringed in the page's colour; the first switch may find the theme already shown
    for (const [theme, verified, ring] of [['light', '', ''], ['dark', '#22c55e', '#141414'], ['light', '#15803d', '#fafafa']]) {
      await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
      if (verified) await expect.poll(looks, WAIT).toContain(`${verified} ring ${ring}`);
    }
  });

  it('"40.7, -74" offers coordinates and asks no places; Create raises the prefill with provider "coordinates"', async (ctx) => {
    const page = await openMaps(ctx);
    await expect.poll(() => listingMarkers(page).count(), WAIT).toBe(3);
    await page.evaluate(() => {
      (window as unknown as { created: unknown[] }).created = [];
      window.addEventListener('corvane:create-instance-with-prefill', (e) => (window as unknown as { created: unknown[] }).created.push((e as CustomEvent).detail));
    });
    const search = page.getByPlaceholder('Search places, coords, instances…');
    await search.click();
    // one input event: typed key by key on a busy machine, "40." alone may wait out the autocomplete delay
    await search.fill('40.7, -74');
    await page.locator('.maps-suggestion').first().waitFor(WAIT);
    expect(await page.locator('.maps-suggestion').first().getAttribute('data-kind')).toBe('coords');
    await search.press('Enter');
    const create = page.getByTitle('Create Site at this location');
    await create.waitFor(WAIT);
    expect(await page.locator('.maps-card-title').textContent()).toBe('40.7, -74');
    await create.click();
    const created = await page.evaluate(() => (window as unknown as { created: { instanceType: string; source: string; prefill: { kind: string; location: Record<string, unknown> } }[] }).created);
    expect(created).toHaveLength(1);
    expect(created[0]).toMatchObject({ instanceType: 'Site', source: 'maps:search-geotag', prefill: { kind: 'location', location: {
      query: '40.7, -74', formatted_address: '40.7, -74', lat: 40.7, lng: -74, provider: 'coordinates', verified: true, user_confirmed: true } } });
    expect('place_id' in created[0].prefill.location).toBe(false);
    expect(await suite.stack.calls(AUTOCOMPLETE)).toEqual([]);
  });

  it('a late answer to a superseded autocomplete request does not replace the newer predictions', async (ctx) => {
    // the answer to the first text is held at the stand-in until the newer predictions are shown
    const HOLD = 'maps-first-text';
    await suite.stack.script({ path: AUTOCOMPLETE, hold: HOLD, count: 1 });
    const page = await openMaps(ctx);
    await expect.poll(() => listingMarkers(page).count(), WAIT).toBe(3);
    // how each text's request ended in the page, known by the text it asked for
    const ended = new Map<string, 'answered' | 'failed'>();
    const onEnd = (how: 'answered' | 'failed') => (r: { url(): string; postData(): string | null }) => {
      if (r.url().endsWith(AUTOCOMPLETE)) ended.set(String((JSON.parse(r.postData() ?? '{}') as { input?: unknown }).input), how);
    };
    page.on('requestfinished', onEnd('answered'));
    page.on('requestfailed', onEnd('failed'));
    const asked = async (text: string) => (await suite.stack.calls(AUTOCOMPLETE)).some((c) => (c.body as { input?: unknown })?.input === text);
    const search = page.getByPlaceholder('Search places, coords, instances…');
    await search.click();
    // each text arrives whole, as pasted: typed key by key on a busy machine, a pause between two keys
    // longer than the app's wait sends a request for the part typed so far
    await search.fill('Mill');
    await waitFor('the request for "Mill" at the stand-in', () => asked('Mill'));
    await search.fill('Mill Lane');
    await page.locator('.maps-suggestion', { hasText: 'Mill Lane Street, Springfield' }).waitFor(WAIT);
    // the answer to "Mill" is still held, so nothing of it reached the page: the newer text's choice ended its request
    await waitFor('the end of the request for "Mill" in the page', () => ended.has('Mill'));
    expect(ended.get('Mill'), 'how the superseded request ended').toBe('failed');
    // the held answer goes out now, to a request the page no longer waits on
    await suite.stack.release(HOLD);
    const rows = await page.locator('.maps-suggestion[data-kind="place"]').allTextContents();
    expect(rows[0]).toContain('Mill Lane Street, Springfield');
    expect(rows.some((t) => t.startsWith('Mill Street'))).toBe(false);
  });

  it('draws a location root highlighted, and keeps the panel\'s and the card\'s insets while shown', async (ctx) => {
    const page = await openMaps(ctx);
    await expect.poll(() => listingMarkers(page).count(), WAIT).toBe(3);
    const insets = () => page.locator('.maps-main').getAttribute('data-insets');
    const measured = () => page.evaluate(() => {
      const map = document.querySelector('.maps-canvas .leaflet-container')!.getBoundingClientRect();
      const panel = document.querySelector('.maps-panel')!.getBoundingClientRect();
      const card = document.querySelector('.maps-card')?.getBoundingClientRect();
      return [panel.right - map.left, card ? map.right - card.left : 0, card ? map.bottom - card.top : 0].join(',');
    });
    await expect.poll(insets, WAIT).toBe(await measured());
    expect((await insets())!.split(',').map(Number)[0]).toBeGreaterThan(100);

    // a card at the bottom right: its insets join the panel's
    await listingMarkers(page).first().click();
    await page.locator('.maps-card').waitFor(WAIT);
    await expect.poll(async () => (await insets())!.split(',').map(Number).slice(1).every((v) => v > 0), WAIT).toBe(true);
    await expect.poll(insets, WAIT).toBe(await measured());
    // the graph root is a location leaf: its marker ringed 3 px in the text colour, over the rest
    await page.evaluate(() => {
      const rootKey = 'leaf::Location::53.48, -2.24';
      window.corvane.endpoints.setTraversalCookie({ rootKey, traversal: null });
      window.dispatchEvent(new CustomEvent('corvane:traversal-cache-updated', { detail: { rootKey, traversal: null } }));
    });
    const root = page.locator('path.maps-marker-root');
    await root.waitFor(WAIT);
    expect(await root.getAttribute('class')).toContain('maps-marker-highlighted');
    expect(await root.getAttribute('stroke-width')).toBe('3');

    await page.screenshot({ path: artifactPath('maps-root-and-card.png') });
  });

  it('switching away and back (and starting hidden) keeps tiles drawn on the whole map', async (ctx) => {
    const page = await openMaps(ctx, true);
    await page.evaluate(() => window.corvaneDataApps.setActive(true, true));
    await expect.poll(() => listingMarkers(page).count(), WAIT).toBe(3);
    await waitFor('tiles after the first activation', async () => (await tilesOnScreen(page)) > 0);
    await page.evaluate(() => window.corvaneDataApps.setActive(false, true));
    await page.setViewportSize({ width: 1100, height: 700 });
    await page.evaluate(() => window.corvaneDataApps.setActive(true, true));
    // the map knows its new size: once its tiles load, they cover the container rather than the old size
    const covered = () => page.evaluate(() => {
      const box = document.querySelector('.maps-canvas')!.getBoundingClientRect();
      const imgs = [...document.querySelectorAll('.maps-canvas img.leaflet-tile-loaded')].map((i) => i.getBoundingClientRect());
      if (!imgs.length || box.width === 0 || box.height === 0) return false;
      const right = Math.max(...imgs.map((r) => r.right));
      const bottom = Math.max(...imgs.map((r) => r.bottom));
      return right >= box.right - 1 && bottom >= box.bottom - 1;
    });
    await waitFor('tiles covering the map after switching back', covered);
    expect(await covered()).toBe(true);
  });
});
