// What a browser suite file sets up once: the daemon stack, the page server
// over the test build (its origin allowed by the daemon), and Chromium. Each
// test opens its own page; the stand-in is reset before each test.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, type TestContext } from 'vitest';
import { launchChromium, openTestPage, type LaunchOptions, type PageOptions, type TestPage } from './browser';
import { startDaemonStack, type DaemonStack, type StackOptions } from './daemonStack';
import { startPageServer, type PageServer } from './pageServer';
import { testBundleDir } from './testBuild';

export interface BrowserSuite {
  stack: DaemonStack;
  server: PageServer;
  browser: Browser;
  /**
   * Opens `path` (the harness page by default; '' opens nothing yet) with the
   * API-base override set to the stack's daemon, and waits for the harness modules.
   */
  open(ctx: TestContext, opts?: PageOptions & { path?: string; harness?: boolean }): Promise<TestPage>;
  /** Opens the interface itself and signs the sample account in on its sign-in screen; the shell stands when this returns. */
  openSignedIn(ctx: TestContext, opts?: PageOptions): Promise<Page>;
}

/** Registers the suite's hooks; the returned object is filled in before the first test. */
export function useBrowserSuite(opts: { stack?: Omit<StackOptions, 'origins'>; browser?: LaunchOptions } = {}): BrowserSuite {
  const suite = {} as BrowserSuite;
  beforeAll(async () => {
    const dist = testBundleDir();
    suite.server = await startPageServer(dist);
    suite.stack = await startDaemonStack({ ...opts.stack, origins: [suite.server.origin] });
    suite.browser = await launchChromium(opts.browser);
  });
  afterAll(async () => {
    await suite.browser?.close();
    await suite.stack?.stop();
    await suite.server?.close();
  });
  beforeEach(async () => {
    // a stack started without waiting for its backend may have none to reset
    if (opts.stack?.waitReady !== false) await suite.stack.reset();
  });
  suite.open = async (ctx, pageOpts = {}) => {
    const { path = '/e2e/harness.html', harness = path.startsWith('/e2e/harness'), ...rest } = pageOpts;
    const tp = await openTestPage(suite.browser, ctx, { apiBase: suite.stack.apiBase, ...rest });
    if (path === '') return tp; // the caller navigates after its own set-up
    await tp.page.goto(suite.server.origin + path);
    if (harness) await tp.page.waitForFunction(() => window.corvaneHarnessReady === true, undefined, { timeout: 30_000 });
    return tp;
  };
  suite.openSignedIn = async (ctx, pageOpts = {}) => {
    // a page that is not signed in yet asks for a session (401) and finds no stored one (404)
    const expectedErrors = [/status of 40[14]/, ...(pageOpts.expectedErrors ?? [])];
    const { page } = await suite.open(ctx, { ...pageOpts, path: '/', expectedErrors });
    await signInOnScreen(page);
    return page;
  };
  return suite;
}

/** The stand-in's first sample account. */
export const ADA = ['S-1001', 'corvane-demo'] as const;

/** Points the harness page's API client at `base` and signs `account` in, as the sign-in screen would. */
export async function signIn(page: Page, base: string, account: readonly [string, string] = ADA): Promise<void> {
  await page.evaluate(async ({ base, user, password }) => {
    const { api } = window.corvane;
    api.setApiBaseUrl(base);
    const session = await api.login(user, password);
    api.setAuthSession(session.access_token, user);
  }, { base, user: account[0], password: account[1] });
}

/** Signs `account` in through the interface's own sign-in screen, as a user would, and waits for the shell. */
export async function signInOnScreen(page: Page, account: readonly [string, string] = ADA): Promise<void> {
  const wait = { timeout: 30_000 };
  await page.locator('[data-boot-screen="sign-in"]').waitFor(wait);
  await page.getByPlaceholder('e.g. my.username').fill(account[0]);
  await page.getByPlaceholder('••••••••').fill(account[1]);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.locator('[data-boot-screen="shell"]').waitFor(wait);
}
