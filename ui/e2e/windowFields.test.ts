// The field editors in the real corvane-os window (desktop mode), against the
// daemon and its stand-in: masked inputs take typed text, and a location typed
// as coordinates is confirmed on a map whose tiles come from the loopback tile
// server, with a screenshot of the dialog.
import { beforeAll, describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { waitFor } from './support/daemonStack';
import { fieldKindsOntology } from './support/fieldKinds';
import { tilesSettledScript } from './support/mapTiles';
import { startTileServer } from './support/tileServer';
import { useHarnessWindow } from './support/harnessWindow';
import { skipUnless } from './support/tools';
import { automationRequirement, runInPage } from './support/windowPage';
import { useServer } from './support/suiteServer';

const skip = skipUnless('field editors in the real window', automationRequirement());

/** Page script helpers: typing sets the value through the element's own setter and fires input, as a keyboard would. */
const HELPERS = `
  const field = (name) => document.querySelector('[data-field="' + name + '"]');
  const typeInto = (el, text) => {
    el.focus();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, text);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const values = () => JSON.parse(document.querySelector('#field-values').textContent || '{}');`;

describe.skipIf(skip)('field editors in the real window', () => {

  const tiles = useServer(startTileServer);
  const win = useHarnessWindow('window-fields-last.png', { stack: () => ({ ontology: fieldKindsOntology() }), styleSheets: false });

  beforeAll(async () => {
    await runInPage(win.session, `
      const { api, bridge } = window.corvane;
      if (!bridge.isDesktop()) throw new Error('not in desktop mode');
      api.setApiBaseUrl(args[0]);
      const signed = await api.login('S-1001', 'corvane-demo');
      api.setAuthSession(signed.access_token, 'S-1001');
      window.corvaneFields.mountFieldForm('FieldKinds', args[1]);`, [win.stack.apiBase, tiles.template]);
    await waitFor('the form', () => win.session.execute<boolean>('return !!document.querySelector(".form-field-list")'), 30_000, 200);
  }, 180_000);

  it('masked inputs take typed text; coordinates are confirmed on a map of loopback tiles', async () => {
    await runInPage(win.session, `${HELPERS}
      typeInto(field('vin').querySelector('input'), '1hg-cm82633a00435');
      typeInto(field('due').querySelector('input[aria-label="date"]'), '03042025');`);
    // the values shown once the form has drawn both entries
    const typed = await waitFor('both typed values', async () => {
      const v = await runInPage<Record<string, unknown>>(win.session, `${HELPERS}
        return values();`);
      return v.vin !== undefined && v.due !== undefined ? v : null;
    }, 30_000, 200);
    expect(typed).toMatchObject({ vin: '1HGCM82633A00435', due: '2025-03-04' });

    await runInPage(win.session, `${HELPERS}
      typeInto(field('place').querySelector('input'), '40°26′46″N 79°58′56″W');`);
    await waitFor('the coordinates row', () => win.session.execute<boolean>(
      'return [...document.querySelectorAll("[role=option]")].some((o) => o.textContent.startsWith("Use coordinates: 40.44"))'), 30_000, 200);
    const askedBefore = tiles.paths.length;
    await runInPage(win.session, `
      [...document.querySelectorAll('[role=option]')].find((o) => o.textContent.startsWith('Use coordinates: 40.44')).click();`);
    await waitFor('a loaded tile and an enabled confirm button', () => win.session.execute<boolean>(`
      const d = document.querySelector('.location-confirm-dialog');
      const b = d && [...d.querySelectorAll('button')].find((x) => x.textContent === 'Use these coordinates');
      return !!(d && d.querySelector('img.leaflet-tile-loaded') && d.querySelector('img.leaflet-marker-icon') && b && !b.disabled);`), 30_000, 200);
    // The map opens at zoom 15 and re-centres at 16; tiles are read once it has settled there.
    await waitFor('the zoom-16 tiles asked', () => tiles.paths.slice(askedBefore).some((p) => p.startsWith('/tiles/16/')), 30_000, 200);
    await waitFor('the settled map', () => win.session.execute<boolean>(`return ${tilesSettledScript('.location-confirm-dialog')}`), 30_000, 200);
    const sources = await win.session.execute<string[]>(
      'return [...document.querySelectorAll(".location-confirm-dialog img.leaflet-tile")].map((i) => i.src)');
    expect(sources.length).toBeGreaterThan(0);
    for (const src of sources) expect(src.startsWith(`${tiles.origin}/tiles/16/`)).toBe(true);
    expect(tiles.paths.length).toBeGreaterThan(0);
    // the map's own style sheet is in: tiles stay inside the map
    expect(await win.session.execute<string>(
      'return getComputedStyle(document.querySelector(".location-confirm-dialog .leaflet-container")).overflow')).toBe('hidden');
    const file = artifactPath('window-fields-location.png');
    await win.session.screenshot(file);
    console.info(`[e2e] screenshot: ${file}`);

    await runInPage(win.session, `
      [...document.querySelectorAll('.location-confirm-dialog button')].find((x) => x.textContent === 'Use these coordinates').click();`);
    await waitFor('the dialog closed', () => win.session.execute<boolean>('return !document.querySelector(".location-confirm-dialog")'), 30_000, 200);
    const place = await runInPage<Record<string, unknown>>(win.session, `${HELPERS}
      return values().place;`);
    expect(place).toMatchObject({ provider: 'coordinates', verified: true, user_confirmed: true });
    expect(place.lng as number).toBeLessThan(0);
  });
});
