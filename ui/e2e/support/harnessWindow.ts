// The set-up real-window tests share: the program's window under its driver,
// on a remote connection to a test daemon with the stand-in (or on none), and
// either the shell's own app page signed in or the harness module loaded into
// the app page from the test build served on loopback.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll } from 'vitest';
import { artifactPath } from './browser';
import { startDaemonStack, type DaemonStack, type StackOptions } from './daemonStack';
import { startPageServer, type PageServer } from './pageServer';
import { testBundleDir } from './testBuild';
import { corvaneOsBin } from './tools';
import { openHarnessWindow, runInPage, signInToShell } from './windowPage';
import { WindowDriver, type WindowSession } from './windowDriver';
import { makeWindowFixture, type WindowFixture } from './windowFixture';

export interface RealWindow {
  stack: DaemonStack;
  fixture: WindowFixture;
  driver: WindowDriver;
  session: WindowSession;
  /** Takes the last screenshot when named, then ends the window, driver, daemon and server. */
  close(lastScreenshot?: string): Promise<void>;
}

export interface HarnessWindow extends RealWindow {
  dist: string;
  server: PageServer;
}

export interface WindowSetup {
  /** The test daemon's options; null: no daemon, the window has no connection (or its own, when `local`). */
  stack?: StackOptions | null;
  /** The window's local connection: it starts its own daemon and stand-in (no test daemon is started). */
  local?: boolean;
  /** Serves the test build, admitted by the daemon, and loads the harness module into the app page. */
  harness?: boolean;
  /** Serves the test build without loading the harness; the routes come before the build's files. */
  serve?: PageServer['routes'];
  /** More of the window's environment, once its fixture (and its folder) and page server stand. */
  env?: (fixture: WindowFixture, server?: PageServer) => NodeJS.ProcessEnv | Promise<NodeJS.ProcessEnv>;
  /** The virtual screen, "<width>x<height>" (the driver's default unless set). */
  screen?: string;
}

/** Opens the window as `setup` asks; whatever started is ended again when a step fails. */
export async function openRealWindow(setup: WindowSetup = {}): Promise<HarnessWindow> {
  const parts: Partial<HarnessWindow> = {};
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
    const stackOptions = setup.local ? null : setup.stack === undefined ? {} : setup.stack;
    if (setup.harness || setup.serve) {
      parts.dist = testBundleDir();
      parts.server = await startPageServer(parts.dist);
      parts.server.routes.push(...(setup.serve ?? []));
    }
    if (stackOptions) {
      const origins = parts.server ? [parts.server.origin] : stackOptions.origins;
      parts.stack = await startDaemonStack({ ...stackOptions, origins });
    }
    parts.fixture = await makeWindowFixture(setup.local ? { mode: 'local' }
      : parts.stack ? { mode: 'remote', url: parts.stack.base } : { mode: 'none' });
    const env = { ...parts.fixture.env, ...(await setup.env?.(parts.fixture, parts.server)) };
    parts.driver = await WindowDriver.start({ env, screen: setup.screen });
    if (setup.harness && parts.server && parts.dist) {
      parts.session = await openHarnessWindow(parts.driver, corvaneOsBin, parts.server.origin, parts.dist);
    } else {
      try {
        parts.session = await parts.driver.newSession({ binary: corvaneOsBin, timeoutMs: 60_000 });
      } catch (err) {
        throw new Error(`no window session: ${String(err)}\n${parts.driver.log().slice(-3000)}`);
      }
    }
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
 * Registers the suite's hooks around `open`: the window it gives stands before
 * the first test (handed to `ready`, which may take its parts and prepare the
 * page) and is closed after the last.
 */
function useWindow<W extends RealWindow>(lastScreenshot: string | undefined, open: () => Promise<W>,
  ready?: (win: W) => unknown): W {
  const win = {} as W;
  beforeAll(async () => {
    Object.assign(win, await open());
    await ready?.(win);
  }, 300_000);
  afterAll(async () => {
    await win.close?.(lastScreenshot);
  });
  return win;
}

/** Registers a suite's hooks around a window opened as `setup` asks, closed after the last test. */
export function useRealWindow(lastScreenshot: string | undefined, setup: WindowSetup): HarnessWindow {
  return useWindow(lastScreenshot, () => openRealWindow(setup));
}

export interface HarnessWindowOptions {
  /** The test daemon's options (its origins are the served build's), asked for when the suite starts; null: no daemon. */
  stack?: (() => Omit<StackOptions, 'origins'>) | null;
  /** Whether the harness style sheets join the app page (they do unless false). */
  styleSheets?: boolean;
  /** Runs once the window stands, before the first test. */
  ready?: (win: HarnessWindow) => unknown;
}

/**
 * Registers a suite's hooks: the harness window opened before its tests and
 * closed after them, its last screenshot kept as `lastScreenshot` when named.
 * The returned object is filled in before the first test.
 */
export function useHarnessWindow(lastScreenshot?: string, options: HarnessWindowOptions = {}): HarnessWindow {
  return useWindow(lastScreenshot, async () => {
    const win = await openRealWindow({ stack: options.stack === null ? null : options.stack?.() ?? {}, harness: true });
    if (options.styleSheets !== false) await addHarnessStyleSheets(win).catch(async (err) => { await win.close(); throw err; });
    return win;
  }, options.ready);
}

export interface ShellWindowOptions {
  /** The test daemon's options, asked for when the suite starts. */
  stack?: () => StackOptions;
  env?: WindowSetup['env'];
  screen?: WindowSetup['screen'];
  /** Runs on the new window before the sign-in. */
  beforeSignIn?: (session: WindowSession, win: RealWindow) => Promise<unknown>;
  /** false: the window is left on its first screen for the suite to sign in. */
  signIn?: boolean;
  /** Runs once the window stands (signed in), before the first test. */
  ready?: (win: RealWindow) => unknown;
}

/**
 * Registers a suite's hooks: the program's window on its own app page, on a
 * remote connection to a test daemon, signed in to the shell (unless asked
 * not to) before the first test, and closed after the last.
 */
export function useShellWindow(lastScreenshot: string, options: ShellWindowOptions = {}): RealWindow {
  return useWindow(lastScreenshot, async () => {
    const win = await openRealWindow({ stack: options.stack?.() ?? {}, env: options.env, screen: options.screen });
    try {
      await options.beforeSignIn?.(win.session, win);
      if (options.signIn !== false) await signInToShell(win.session);
    } catch (err) {
      await win.close(lastScreenshot);
      throw err;
    }
    return win;
  }, options.ready);
}
