// The look of the signed-in shell in the real corvane-os window (desktop
// mode), through WebKitWebDriver on a virtual screen larger than the window:
// every app's main screen and its pop-ups and dialogs, in both themes, at the
// window's own size and a smaller screen's, read by the shared look check;
// every app and pop-up is kept as a screenshot. One program start serves all.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { MAP_TILE_URL_KEY } from '../src/fields/mapTiles';
import { artifactPath } from './support/browser';
import { startDaemonStack, waitFor, type DaemonStack } from './support/daemonStack';
import { lookFaults, type LookDriver } from './support/lookCheck';
import { startTileServer, type TileServer } from './support/tileServer';
import { corvaneOsBin, skipUnless } from './support/tools';
import { automationRequirement, runInPage, signInToShell } from './support/windowPage';
import { WindowDriver, type WindowSession } from './support/windowDriver';
import { makeWindowFixture, type WindowFixture } from './support/windowFixture';

const skip = skipUnless('the look check in the real window', automationRequirement());

function windowDriver(session: WindowSession): LookDriver {
  const inner = () => session.execute<[number, number]>('return [window.innerWidth, window.innerHeight];');
  return {
    run: (body, args = []) => runInPage(session, body, args, 60_000),
    resize: async (width, height) => {
      // the outer size holds whatever frame the window has: correct by what the page measures
      await session.setWindowRect(width, height);
      await waitFor('the resize', async () => (await inner())[0] > 0, 15_000, 100);
      const [w, h] = await inner();
      if (w !== width || h !== height) await session.setWindowRect(2 * width - w, 2 * height - h);
      await waitFor(`a ${width}×${height} viewport`, async () => {
        const [iw, ih] = await inner();
        return iw === width && ih === height;
      }, 15_000, 100);
    },
    screenshot: (name) => session.screenshot(artifactPath(name)),
    pointer: async (x, y, click = false) => {
      const press = click ? [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] : [];
      await session.performActions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', duration: 0, origin: 'viewport', x, y }, ...press] }]);
    },
  };
}

describe.skipIf(skip)('the look check in the real window', () => {
  let stack: DaemonStack;
  let fixture: WindowFixture;
  let driver: WindowDriver;
  let session: WindowSession;
  let tiles: TileServer;

  beforeAll(async () => {
    tiles = await startTileServer();
    // the same stand-in as the Chromium check's, so both engines look at the same screens
    stack = await startDaemonStack({ env: { CRV_STANDIN_TEST_ROUTES: '1' } });
    fixture = await makeWindowFixture({ mode: 'remote', url: stack.base });
    // a screen larger than the window's own size, so the window is not held to the screen
    driver = await WindowDriver.start({ env: fixture.env, screen: '1920x1200' });
    try {
      session = await driver.newSession({ binary: corvaneOsBin, timeoutMs: 60_000 });
    } catch (err) {
      throw new Error(`no window session: ${String(err)}\n${driver.log().slice(-3000)}`);
    }
    await signInToShell(session);
    await runInPage(session, 'localStorage.setItem(args[0], args[1]); return true;', [MAP_TILE_URL_KEY, tiles.template]);
    await waitFor('the leaves panel', () => session.execute<boolean>('return !!document.querySelector(".leaves-type-label")'), 60_000, 200);
    // a first start shows the installed version's card over the stage until it is dismissed, as a user would
    // (its place beside the composer is the window screens test's); the tour looks at what lies under it
    await waitFor('the release-notes card', () => session.execute<boolean>('return !!document.querySelector(\'[data-testid="whats-new"]\')'), 60_000, 200);
    await session.execute('document.querySelector(\'[data-testid="whats-new"] button[aria-label="Dismiss"]\').click();');
    await waitFor('the card dismissed', async () => !(await session.execute<boolean>('return !!document.querySelector(\'[data-testid="whats-new"]\')')), 15_000, 100);
  }, 300_000);

  afterAll(async () => {
    if (session) await session.delete().catch(() => undefined);
    await driver?.stop();
    await stack?.stop();
    await tiles?.close();
    fixture?.cleanup();
  });

  it('every app and pop-up, both themes, 1512×982 and 1280×800: readable, unbroken, controls in reach', async () => {
    const look = windowDriver(session);
    const faults = await lookFaults(look, 'look-window');
    expect(faults).toEqual([]);
  }, 1_200_000);
});
