// The look of the signed-in shell in Chromium (browser mode): every app's
// main screen and its pop-ups and dialogs, in both themes, at the window's
// size and a smaller screen's, then the Agents app at the window's smallest
// size and at 120 % zoom, read by the shared look check; every app and pop-up
// is kept as a screenshot. One page serves the whole tour.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { MAP_TILE_URL_KEY } from '../src/fields/mapTiles';
import { artifactPath } from './support/browser';
import { signInOnScreen, useBrowserSuite } from './support/browserSuite';
import { lookFaults, runLookCheck, seedAgentsLook, type LookDriver } from './support/lookCheck';
import { lookStack } from './support/lookFormStates';
import { useServer } from './support/suiteServer';
import { startTileServer } from './support/tileServer';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('the look check in Chromium', browserRequirement());
const T = { timeout: 30_000 };

function chromiumDriver(page: Page): LookDriver {
  return {
    run: (body, args = []) => page.evaluate(`(async (...args) => { ${body} })(...${JSON.stringify(args)})`),
    resize: (width, height) => page.setViewportSize({ width, height }),
    screenshot: async (name) => {
      await page.screenshot({ path: artifactPath(name) });
    },
    pointer: async (x, y, click = false) => {
      await page.mouse.move(x, y);
      if (click) await page.mouse.click(x, y);
    },
  };
}

describe.skipIf(skip)('the look check in Chromium', () => {
  const suite = useBrowserSuite({ stack: lookStack() });
  const tiles = useServer(startTileServer);

  it('a pop-up over a partly hidden line is no text over text when it is opaque, and is when it is see-through', async (ctx) => {
    const tp = await suite.open(ctx, { path: '' });
    const { page } = tp;
    const fixture = (menuBg: string) => `<body style="margin:0;background:#fff;color:#000;font:16px sans-serif">
      <div style="position:absolute;left:10px;top:10px">Pick a root to display results</div>
      <div style="position:absolute;left:40px;top:8px;background:${menuBg}"><button style="font:16px sans-serif;color:#000;background:${menuBg};border:0">Default order</button></div>
      </body>`;
    const overlaps = async (menuBg: string) => {
      await page.setContent(fixture(menuBg));
      const { faults } = await runLookCheck(chromiumDriver(page), []);
      return faults.filter((f) => f.includes('overlaps'));
    };
    expect(await overlaps('#fff')).toEqual([]);
    expect(await overlaps('transparent')).toHaveLength(1);
  }, 60_000);

  it('every app and pop-up, both themes, 1512×982 and 1280×800, and the Agents app at 1024×720 and at 120 %: readable, unbroken, controls in reach', async (ctx) => {
    const tp = await suite.open(ctx, { path: '', expectedErrors: [/status of 401/, /status of 404/] });
    const { page } = tp;
    await tp.context.addInitScript(([key, value]) => localStorage.setItem(key, value), [MAP_TILE_URL_KEY, tiles.template] as const);
    await page.setViewportSize({ width: 1512, height: 982 });
    await seedAgentsLook(suite.stack.apiBase);
    await page.goto(suite.server.origin + '/');
    await signInOnScreen(page);
    await page.locator('.leaves-type-label').first().waitFor(T);

    const driver = chromiumDriver(page);
    const faults = await lookFaults(driver, 'look-chromium');
    expect(faults).toEqual([]);
  }, 900_000);
});
