// The Maps app in the real corvane-os window (desktop mode) against the real
// daemon and the sample store's located entries: the markers are drawn and
// every tile comes from the loopback tile server; a screenshot is kept.
import { describe, expect, it } from 'vitest';
import { MAP_TILE_URL_KEY } from '../src/fields/mapTiles';
import { artifactPath } from './support/browser';
import { waitFor } from './support/daemonStack';
import { useHarnessWindow } from './support/harnessWindow';
import { startTileServer } from './support/tileServer';
import { skipUnless } from './support/tools';
import { automationRequirement, runInPage, signInInPage } from './support/windowPage';
import { useServer } from './support/suiteServer';

const skip = skipUnless('the Maps app in the real window', automationRequirement());

describe.skipIf(skip)('the Maps app in the real window', () => {

  const tiles = useServer(startTileServer);
  const win = useHarnessWindow('window-maps-last.png');

  it('draws the located entries on loopback tiles', async () => {
    await signInInPage(win.session, win.stack.apiBase);
    await runInPage(win.session, `
      localStorage.setItem(args[1], args[2]);
      window.corvaneDataApps.mountApp('maps');`, [win.stack.apiBase, MAP_TILE_URL_KEY, tiles.template]);
    await waitFor('markers and a loaded tile', () => win.session.execute<boolean>(`
      return document.querySelectorAll('path.maps-marker-listing').length > 0 && !!document.querySelector('.maps-canvas img.leaflet-tile-loaded');`),
    60_000, 200);
    const sources = await win.session.execute<string[]>('return [...document.querySelectorAll(".maps-canvas img.leaflet-tile")].map((i) => i.src)');
    expect(sources.length).toBeGreaterThan(0);
    for (const src of sources) expect(src.startsWith(`${tiles.origin}/tiles/`)).toBe(true);
    expect(tiles.paths.length).toBeGreaterThan(0);
    const file = artifactPath('window-maps.png');
    await win.session.screenshot(file);
    console.info(`[e2e] screenshot: ${file}`);
  });
});
