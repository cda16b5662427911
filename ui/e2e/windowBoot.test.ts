// The boot screens in the real corvane-os window (desktop mode), driven
// through WebKitWebDriver: without connection.json the setup screen, whose
// remote choice needs a passing Test and whose save the real core writes
// before `restart_app` replaces the program; after the restart onboarding on
// an installation whose users exist goes straight to its finalisation, then
// sign-in; the updater plug-in against the loopback HTTPS feed; and the
// credentials file through the save dialog, the refused write and the
// window's download directory.
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { freePort, startDaemonStack, waitFor, type DaemonStack } from './support/daemonStack';
import { startPageServer, type PageServer } from './support/pageServer';
import { testBundleDir } from './support/testBuild';
import { corvaneOsBin, skipUnless } from './support/tools';
import { signToolFor, startUpdateFeed, type UpdateFeed } from './support/updateFeed';
import { automationRequirement, harnessModule, runInPage } from './support/windowPage';
import { WindowDriver, type WindowSession } from './support/windowDriver';
import { makeWindowFixture, type WindowFixture } from './support/windowFixture';

const skip = skipUnless('boot in the real window', automationRequirement());

const screenOf = (session: WindowSession) =>
  session.execute<string | null>(`const s = document.querySelector('[data-boot-screen]'); return s && s.getAttribute('data-boot-screen');`);

async function waitScreen(session: WindowSession, name: string, ms = 60_000) {
  await waitFor(`the ${name} screen`, async () => (await screenOf(session).catch(() => null)) === name, ms, 200);
}

/** A screenshot once two frames were painted after the call. */
async function shot(session: WindowSession, name: string) {
  await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
  await session.screenshot(artifactPath(name));
}

/** Types into a React-controlled input as a user would. */
const fill = (session: WindowSession, css: string, value: string) =>
  session.execute(`const [css, value] = arguments; const el = document.querySelector(css);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));`, [css, value]);

/** The button whose text is `label`: {found, disabled}; `click` clicks it when enabled. */
const button = (session: WindowSession, label: string, click = false) =>
  session.execute<{ found: boolean; disabled: boolean }>(`const [label, click] = arguments;
    const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === label);
    if (b && click && !b.disabled) b.click();
    return { found: !!b, disabled: !!(b && b.disabled) };`, [label, click]);

const probeText = (session: WindowSession) =>
  session.execute<string | null>(`const p = document.querySelector('[data-testid="probe-result"]'); return p && p.textContent;`);

async function testUrl(session: WindowSession, url: string): Promise<string> {
  await fill(session, 'input[name="url"]', url);
  await waitFor('the Test button', async () => !(await button(session, 'Test')).disabled, 10_000, 100);
  await button(session, 'Test', true);
  return waitFor(`the probe of ${url}`, () => probeText(session), 30_000, 100) as Promise<string>;
}

describe.skipIf(skip)('boot in the real window', () => {
  let dist: string;
  let tmp: string;
  let server: PageServer;
  let stack: DaemonStack;
  let notFound: Server;
  let feed: UpdateFeed;
  let fixture: WindowFixture;
  let driver: WindowDriver | undefined;
  let session: WindowSession | undefined;
  let savePath: string;

  async function openProgram(): Promise<WindowSession> {
    driver = await WindowDriver.start({ env: fixture.env });
    try {
      session = await driver.newSession({ binary: corvaneOsBin, timeoutMs: 60_000 });
    } catch (err) {
      throw new Error(`no window session: ${String(err)}\n${driver.log().slice(-3000)}`);
    }
    return session;
  }

  async function closeProgram(): Promise<void> {
    await session?.delete().catch(() => undefined);
    session = undefined;
    await driver?.stop();
    driver = undefined;
  }

  beforeAll(async () => {
    dist = testBundleDir();
    tmp = mkdtempSync(join(tmpdir(), 'corvane-window-boot-'));
    savePath = join(tmp, 'picked', 'corvane_credentials.json');
    server = await startPageServer(dist);
    stack = await startDaemonStack({ origins: [server.origin] });
    notFound = createServer((_req, res) => res.writeHead(404, { 'content-type': 'text/plain' }).end('not here'));
    await new Promise<void>((r) => notFound.listen(0, '127.0.0.1', r));
    feed = await startUpdateFeed(tmp, signToolFor(corvaneOsBin));
    feed.publish('0.3.0', `${feed.base}/files/none.bin`, 'unused');
    fixture = await makeWindowFixture({ mode: 'none' });
    Object.assign(fixture.env, {
      CORVANE_TEST_UPDATE_ENDPOINT: feed.endpoint,
      CORVANE_TEST_UPDATE_CA: feed.certFile,
      // save dialogs in order: a path, a cancel, the path again
      CORVANE_TEST_DIALOG_ANSWERS: JSON.stringify([savePath, 'cancel', savePath]),
    });
    await openProgram();
  }, 240_000);

  afterAll(async () => {
    if (session) await session.screenshot(artifactPath('window-boot-last.png')).catch(() => undefined);
    await closeProgram();
    feed?.stop();
    await new Promise<void>((r) => (notFound ? notFound.close(() => r()) : r()));
    await stack?.stop();
    await server?.close();
    fixture?.cleanup();
    if (tmp) rmSync(tmp, { recursive: true, force: true });
  });

  it('without connection.json: the setup screen; a remote address is saved only after its Test passed', async () => {
    const s = session!;
    await waitScreen(s, 'connection-setup');
    await waitFor('the setup texts', () => s.execute<boolean>(`return document.querySelector('h1')?.textContent === 'Connect to your server'`), 15_000, 100);
    await shot(s, 'window-boot-setup.png');
    expect(await button(s, 'Save & Continue')).toEqual({ found: true, disabled: false }); // Local needs nothing
    await s.execute(`document.querySelector('input[name="connection-mode"][value="remote"]').click()`);
    await waitFor('the remote form', () => s.execute<boolean>(`return !!document.querySelector('input[name="url"]')`), 10_000, 100);
    expect((await button(s, 'Save & Continue')).disabled).toBe(true);

    // neither Test nor Save for an address of another scheme or without a host
    for (const url of ['ftp://127.0.0.1/x', 'http://']) {
      await fill(s, 'input[name="url"]', url);
      await waitFor(`the form to read ${url}`, () => s.execute<boolean>(`return document.querySelector('input[name="url"]').value === arguments[0]`, [url]), 10_000, 100);
      expect(await button(s, 'Test'), url).toEqual({ found: true, disabled: true });
      expect((await button(s, 'Save & Continue')).disabled, url).toBe(true);
    }

    const closed = await freePort();
    expect(await testUrl(s, `http://127.0.0.1:${(notFound.address() as AddressInfo).port}`)).toBe('daemon returned 404');
    const refused = await testUrl(s, `http://127.0.0.1:${closed}`);
    expect(refused).not.toMatch(/^Reachable/);
    expect(refused.length).toBeGreaterThan(0);
    expect((await button(s, 'Save & Continue')).disabled).toBe(true);

    expect(await testUrl(s, stack.base)).toMatch(/^Reachable — \d+ ms$/);
    expect((await button(s, 'Save & Continue')).disabled).toBe(false);
    await shot(s, 'window-boot-setup-reachable.png');
    // one character more, and the Test no longer counts
    await fill(s, 'input[name="url"]', `${stack.base}/`);
    await waitFor('the probe to reset', async () => (await probeText(s)) === null, 10_000, 100);
    expect((await button(s, 'Save & Continue')).disabled).toBe(true);
    expect(await testUrl(s, stack.base)).toMatch(/^Reachable — \d+ ms$/);

    // the core writes connection.json, then restart_app replaces the program: a second start, and
    // the session ends with the first
    const starts = () => driver!.log().split('test switch CORVANE_AUTOMATION=1').length - 1;
    expect(starts()).toBe(1);
    await button(s, 'Save & Continue', true);
    const file = join(fixture.appDir, 'connection.json');
    await waitFor('connection.json', () => existsSync(file), 30_000, 100);
    expect(JSON.parse(readFileSync(file, 'utf8'))).toMatchObject({ mode: 'remote', remote: { url: stack.base } });
    await waitFor('the restarted program', () => starts() === 2, 60_000, 200);
    await closeProgram();
  });

  it('after the restart: onboarding finds the existing user and finishes, sign-in follows; the updater reads the feed', async () => {
    await stack.reset();
    const s = await openProgram();
    await waitScreen(s, 'sign-in', 90_000);
    // the onboarding's recovery asked the backend and the core marked the installation onboarded
    expect((await stack.calls('/api/auth/onboarding-status')).length).toBeGreaterThanOrEqual(1);
    const state = await runInPage<{ onboarding_complete: boolean }>(s, `return await window.__CORVANE_IPC__.invoke('get_install_state', {});`);
    expect(state.onboarding_complete).toBe(true);
    await shot(s, 'window-boot-sign-in.png');

    // the version chip and banner over the real updater plug-in
    await runInPage(s, 'await import(args[0]); window.corvane.mountUpdater();', [server.origin + harnessModule(dist)]);
    await runInPage(s, `
      window.bannerSeen = [];
      // the updater's own lines: a download that fails within one task never reaches the screen
      window.updaterLines = [];
      const info = console.info;
      console.info = (...a) => { window.updaterLines.push(a.map(String).join(' ')); info.apply(console, a); };
      const host = document.getElementById('updater-check');
      const note = () => {
        const b = host.querySelector('[data-testid="update-banner"]');
        const t = b ? b.getAttribute('data-status') + ': ' + b.textContent : null;
        if (t && window.bannerSeen[window.bannerSeen.length - 1] !== t) window.bannerSeen.push(t);
      };
      new MutationObserver(note).observe(host, { subtree: true, childList: true, characterData: true, attributes: true });`);
    const chip = async () => {
      await waitFor('the version chip', () => s.execute<boolean>(`return !!document.querySelector('#updater-check .version-chip')`), 15_000, 100);
      return s.execute<string>(`const c = document.querySelector('#updater-check .version-chip'); c.click(); return c.textContent;`);
    };
    const seen = () => s.execute<string[]>('return window.bannerSeen');

    expect(await chip()).toBe('v0.3.0');
    await waitFor('"Up to date"', async () => (await seen()).includes('uptodate: Up to date'), 30_000, 100);
    await shot(s, 'window-boot-update-uptodate.png');

    const { url, signature } = feed.foreignSignedArtefact('0.4.0');
    feed.publish('0.4.0', url, signature);
    await waitFor('the banner to go idle', async () => {
      const b = await s.execute<boolean>(`return !!document.querySelector('#updater-check [data-testid="update-banner"]')`);
      return !b;
    }, 30_000, 200);
    await runInPage(s, 'window.bannerSeen.length = 0; window.updaterLines.length = 0;');
    await chip();
    const failed = await waitFor('"Update failed"', async () => {
      const list = await seen();
      return list.some((t) => t.startsWith('error: ')) ? list : null;
    }, 60_000, 100);
    await shot(s, 'window-boot-update-failed.png');
    // the download began before the failure
    expect(await s.execute<string[]>('return window.updaterLines')).toContain('[updater] Update available: 0.4.0 — downloading…');
    expect(failed!.find((t) => t.startsWith('error: '))).toMatch(/^error: Update failed: .*signature/);
    // the updater's own first check, 5 s after it was mounted, may come next to the pressed one: one can still be
    // downloading the release when the other has shown its failure, and the entry goes once that download fails too
    await waitFor('the pending update dropped', async () =>
      (await s.execute(`return localStorage.getItem('corvane:pending_update')`)) === null, 60_000, 200);

    await fill(s, 'input[placeholder="e.g. my.username"]', 'S-1001');
    await fill(s, 'input[placeholder="••••••••"]', 'corvane-demo');
    await button(s, 'Sign in', true);
    await waitScreen(s, 'shell');
    await shot(s, 'window-boot-shell.png');
  });

  it('saves the credentials: the save dialog, the refused write, then the download directory', async () => {
    const s = session!;
    await runInPage(s, `if (!window.corvane) await import(args[0]);`, [server.origin + harnessModule(dist)]);
    const json = JSON.stringify({ username: 'fay.first', password: 'pw-1' }, null, 2);
    const save = () => runInPage<{ outcome: string; warned: string[] }>(s, `
      const warned = [];
      const warn = console.warn;
      console.warn = (...a) => { warned.push(a.map(String).join(' ')); warn.apply(console, a); };
      try {
        return { outcome: await window.corvane.onboarding.downloadCredentials(args[0]), warned };
      } finally {
        console.warn = warn;
      }`, [json]);
    const dir = join(fixture.home, 'Downloads');
    const files = () => (existsSync(dir) ? readdirSync(dir).filter((f) => !f.startsWith('.')).sort() : []);

    const first = await save();
    expect(first.outcome).toBe('downloaded');
    expect(first.warned.join('\n')).toContain('[onboarding] Saving credentials through the dialog failed');
    await waitFor('the first file', () => files().includes('corvane_credentials.json'), 30_000, 100);
    expect(readFileSync(join(dir, 'corvane_credentials.json'), 'utf8')).toBe(json);

    expect((await save()).outcome).toBe('cancelled'); // the dialog's second answer
    const third = await save();
    expect(third.outcome).toBe('downloaded');
    await waitFor('the second file', () => files().includes('corvane_credentials (1).json'), 30_000, 100);
    expect(readFileSync(join(dir, 'corvane_credentials (1).json'), 'utf8')).toBe(json);
    expect(files()).toEqual(['corvane_credentials (1).json', 'corvane_credentials.json']);
    // the refused write left nothing at the chosen path
    expect(existsSync(savePath)).toBe(false);
  });
});
