// The look of the signed-in shell in the real corvane-os window (desktop
// mode), through WebKitWebDriver on a virtual screen larger than the window:
// every app's main screen and its pop-ups and dialogs, in both themes, at the
// window's own size and a smaller screen's, read by the shared look check;
// every app and pop-up is kept as a screenshot. One program start serves all.
import { afterAll, describe, expect, it } from 'vitest';
import { MAP_TILE_URL_KEY } from '../src/fields/mapTiles';
import { artifactPath } from './support/browser';
import { waitFor } from './support/daemonStack';
import { useShellWindow } from './support/harnessWindow';
import { lookFaults, REACH_PASSES, seedAgentsLook, type LookDriver } from './support/lookCheck';
import { lookStack, updateFeedHook } from './support/lookFormStates';
import { useServer } from './support/suiteServer';
import { startTileServer } from './support/tileServer';
import { corvaneOsBin, skipUnless } from './support/tools';
import { signToolFor, startUpdateFeed, type UpdateFeed } from './support/updateFeed';
import { automationRequirement, runInPage } from './support/windowPage';
import { type WindowSession } from './support/windowDriver';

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
  const tiles = useServer(startTileServer);
  let feed: UpdateFeed;
  afterAll(() => feed?.stop());
  const win = useShellWindow('window-look-last.png', {
    // the same stand-in as the Chromium check's, so both engines look at the same screens
    stack: lookStack,
    // an update feed of its own, which offers nothing newer until the tour asks it to
    env: async (fixture) => {
      feed = await startUpdateFeed(fixture.tmp, signToolFor(corvaneOsBin));
      await updateFeedHook(feed)('none');
      return { CORVANE_TEST_UPDATE_ENDPOINT: feed.endpoint, CORVANE_TEST_UPDATE_CA: feed.certFile };
    },
    // a screen larger than the window's own size, so the window is not held to the screen
    screen: '1920x1200',
    beforeSignIn: (_session, win) => seedAgentsLook(win.stack.apiBase),
    ready: async ({ session }) => {
      await runInPage(session, 'localStorage.setItem(args[0], args[1]); return true;', [MAP_TILE_URL_KEY, tiles.template]);
      const shown = (selector: string) => session.execute<boolean>(`return !!document.querySelector(${JSON.stringify(selector)})`);
      await waitFor('the leaves panel', () => shown('.leaves-type-label'), 60_000, 200);
      // a first start shows the installed version's card over the stage until it is dismissed, as a user would
      // (its place beside the composer is the window screens test's); the tour looks at what lies under it
      await waitFor('the release-notes card', () => shown('[data-testid="whats-new"]'), 60_000, 200);
      await session.execute('document.querySelector(\'[data-testid="whats-new"] button[aria-label="Dismiss"]\').click();');
      await waitFor('the card dismissed', async () => !(await shown('[data-testid="whats-new"]')), 15_000, 100);
    },
  });

  it('every app and pop-up, both themes, 1512×982 and 1280×800: readable, unbroken, controls in reach', async () => {
    const look = { ...windowDriver(win.session), hooks: { updateFeed: updateFeedHook(feed) } };
    // unzoomed passes only: under the page's CSS zoom this engine answers element boxes in unzoomed units
    // while it hit-tests in zoomed ones, so the page cannot measure itself there (the Chromium check zooms)
    const faults = await lookFaults(look, 'look-window', REACH_PASSES.filter((p) => p.zoomSteps === 0));
    expect(faults).toEqual([]);
  }, 1_200_000);
});
