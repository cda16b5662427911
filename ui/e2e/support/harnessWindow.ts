// The set-up most real-window tests share: the test build served on loopback,
// a test daemon with the stand-in that admits the page's origin, the program's
// window on a remote connection to that daemon, and the harness module loaded
// into its app page.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll } from 'vitest';
import { artifactPath } from './browser';
import { startDaemonStack, type DaemonStack, type StackOptions } from './daemonStack';
import { startPageServer, type PageServer } from './pageServer';
import { testBundleDir } from './testBuild';
import { corvaneOsBin } from './tools';
import { openHarnessWindow, runInPage } from './windowPage';
import { WindowDriver, type WindowSession } from './windowDriver';
import { makeWindowFixture, type WindowFixture } from './windowFixture';

export interface HarnessWindow {
  dist: string;
  server: PageServer;
  stack: DaemonStack;
  fixture: WindowFixture;
  driver: WindowDriver;
  session: WindowSession;
  /** Takes the last screenshot when named, then ends the window, driver, daemon and server. */
  close(lastScreenshot?: string): Promise<void>;
}

export async function openHarnessStack(stackOptions: Omit<StackOptions, 'origins'> = {}): Promise<HarnessWindow> {
  const dist = testBundleDir();
  const parts: Partial<HarnessWindow> = { dist };
  const close = async (lastScreenshot?: string) => {
    const { session, driver, stack, server, fixture } = parts;
    if (session) {
      if (lastScreenshot) await session.screenshot(artifactPath(lastScreenshot)).catch(() => undefined);
      await session.delete().catch(() => undefined);
    }
    await driver?.stop();
    await stack?.stop();
    await server?.close();
    fixture?.cleanup();
  };
  try {
    parts.server = await startPageServer(dist);
    parts.stack = await startDaemonStack({ ...stackOptions, origins: [parts.server.origin] });
    parts.fixture = await makeWindowFixture({ mode: 'remote', url: parts.stack.base });
    parts.driver = await WindowDriver.start({ env: parts.fixture.env });
    parts.session = await openHarnessWindow(parts.driver, corvaneOsBin, parts.server.origin, dist);
  } catch (err) {
    await close();
    throw err;
  }
  return { ...(parts as Omit<HarnessWindow, 'close'>), close };
}

/** The harness module brings its script only: its built style sheets join the app page here, loaded before this returns. */
export async function addHarnessStyleSheets(win: HarnessWindow): Promise<void> {
  const html = readFileSync(join(win.dist, 'e2e', 'harness.html'), 'utf8');
  const sheets = [...html.matchAll(/<link[^>]*rel="stylesheet"[^>]*href="([^"]+)"/g)].map((m) => win.server.origin + m[1]);
  await runInPage(win.session, `
    await Promise.all(args[0].map((href) => new Promise((resolve, reject) => {
      const link = Object.assign(document.createElement('link'), { rel: 'stylesheet', href });
      link.onload = resolve;
      link.onerror = () => reject(new Error('no style sheet ' + href));
      document.head.appendChild(link);
    })));`, [sheets]);
}

/**
 * Registers a suite's hooks: the harness window opened (with the harness
 * style sheets) before its tests and closed after them, its last screenshot
 * kept as `lastScreenshot`. The returned object is filled in before the first test.
 */
export function useHarnessWindow(lastScreenshot: string, stackOptions: Omit<StackOptions, 'origins'> = {}): HarnessWindow {
  const win = {} as HarnessWindow;
  beforeAll(async () => {
    Object.assign(win, await openHarnessStack(stackOptions));
    await addHarnessStyleSheets(win);
  }, 300_000);
  afterAll(async () => {
    await win.close?.(lastScreenshot);
  });
  return win;
}
