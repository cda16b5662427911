// The real corvane-os window under `xvfb-run -a`, driven through
// WebKitWebDriver: automation switch, new windows and navigation, downloads,
// microphone permission, the IPC object only on app pages, scripted dialog
// answers and the updater against a loopback HTTPS feed.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { waitFor } from './support/daemonStack';
import { findWebDriver, hasXvfbRun, WindowDriver, type WindowSession } from './support/windowDriver';
import { invokeInPage } from './support/windowPage';

const repoRoot = fileURLToPath(new URL('../..', import.meta.url));
const osBin = process.env.CORVANE_OS_BIN ?? '';
const buildDir = osBin ? dirname(dirname(osBin)) : '';
const signTool = buildDir ? join(buildDir, 'platform', 'webshell', 'webshell_sign') : '';
const artefacts = buildDir ? join(buildDir, 'test-artefacts', 'window') : '';
const APP_ORIGIN = 'corvane://localhost';

function missingPart(): string | null {
  if (!osBin || !existsSync(osBin)) return `CORVANE_OS_BIN (${osBin || 'unset'}) is not a built corvane-os`;
  if (!findWebDriver()) return 'WebKitWebDriver is not installed (Debian package webkit2gtk-driver)';
  if (!hasXvfbRun()) return 'xvfb-run is not installed (Debian package xvfb)';
  if (!existsSync(signTool)) return `${signTool} is missing; build first`;
  return null;
}
const missing = missingPart();
if (missing && process.env.CI !== 'true') console.log(`windowShell: skipped: ${missing}`);

// ---- fixtures ---------------------------------------------------------------

const tmp = mkdtempSync(join(tmpdir(), 'corvane-window-'));
const recordFile = join(tmp, 'xdg-open.log');

function recorded(): string[] {
  return existsSync(recordFile) ? readFileSync(recordFile, 'utf8').split('\n').filter(Boolean) : [];
}

// A program home of its own per start: data, downloads, and the recording opener first on PATH.
function programEnv(name: string, extra: Record<string, string>): NodeJS.ProcessEnv {
  const home = join(tmp, name, 'home');
  mkdirSync(home, { recursive: true });
  const bin = join(tmp, 'bin');
  mkdirSync(bin, { recursive: true });
  const opener = join(bin, 'xdg-open');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$*" >> '${recordFile}'\n`);
  chmodSync(opener, 0o755);
  const env: NodeJS.ProcessEnv = { ...process.env };
  for (const key of Object.keys(env))
    if (key.startsWith('CORVANE_') || ['CORVANED_API_BASE', 'INTERNAL_API_BASE_URL', 'STORAGE_DIR', 'PORT'].includes(key))
      delete env[key];
  return {
    ...env,
    PATH: `${bin}:${process.env.PATH}`,
    HOME: home,
    XDG_DATA_HOME: join(tmp, name, 'data'),
    XDG_CONFIG_HOME: join(tmp, name, 'config'),
    NO_AT_BRIDGE: '1',
    CORVANE_BACKEND_DIR: join(repoRoot, 'crv'),
    ...extra,
  };
}

function downloadsOf(name: string): string {
  return join(tmp, name, 'home', 'Downloads');
}

// A loopback page server standing for "somewhere else".
let pages: Server;
let pagesBase = '';
const pageHits: string[] = [];

// The update feed: HTTPS on loopback with a certificate only the program under test trusts.
let feed: ChildProcess | undefined;
let feedBase = '';
const feedDir = join(tmp, 'feed');
const certFile = join(tmp, 'cert.pem');

function publish(version: string, artefactUrl: string, signature: string) {
  mkdirSync(join(feedDir, 'linux-x86_64'), { recursive: true });
  writeFileSync(
    join(feedDir, 'linux-x86_64', 'latest.json'),
    JSON.stringify({
      version,
      notes: `What changed in ${version}`,
      pub_date: '2026-01-02T03:04:05Z',
      platforms: { 'linux-x86_64': { url: artefactUrl, signature } },
    }),
  );
}

// An artefact signed with a key made here, not the program's built-in one.
function foreignSignedArtefact(): { url: string; signature: string } {
  mkdirSync(join(feedDir, 'files'), { recursive: true });
  const artefact = join(feedDir, 'files', 'app-0.4.0.bin');
  writeFileSync(artefact, 'not the real program');
  const env = { ...process.env, CORVANE_SIGNING_PASSWORD: 'test-only' };
  const secret = join(tmp, 'other.key');
  for (const args of [
    ['keygen', secret, join(tmp, 'other.pub.b64')],
    ['sign', secret, artefact],
  ]) {
    const run = spawnSync(signTool, args, { env, encoding: 'utf8' });
    if (run.status !== 0) throw new Error(`webshell_sign ${args[0]}: ${run.stderr}`);
  }
  return { url: `${feedBase}/files/app-0.4.0.bin`, signature: readFileSync(`${artefact}.sig`).toString('base64') };
}

async function startFeed() {
  mkdirSync(feedDir, { recursive: true });
  const made = spawnSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
    '-keyout', join(tmp, 'key.pem'), '-out', certFile,
  ]);
  if (made.status !== 0) throw new Error(`openssl: ${made.stderr}`);
  const tool = join(repoRoot, 'platform', 'webshell', 'tests', 'tools', 'https_feed.py');
  feed = spawn('python3', [tool, feedDir, certFile, join(tmp, 'key.pem')], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise<string>((resolve, reject) => {
    let out = '';
    feed!.stdout!.on('data', (d: Buffer) => {
      out += d.toString();
      if (out.includes('\n')) resolve(out.split('\n')[0].trim());
    });
    feed!.once('exit', () => reject(new Error('the feed server ended at start')));
  });
  feedBase = `https://127.0.0.1:${port}`;
}

const feedEndpoint = () => `${feedBase}/{{target}}-{{arch}}/latest.json`;

beforeAll(async () => {
  if (missing) return;
  mkdirSync(artefacts, { recursive: true });
  pages = createServer((req, res) => {
    pageHits.push(req.url ?? '');
    res.setHeader('content-type', 'text/html');
    res.end(`<!doctype html><title>elsewhere</title><p id="elsewhere">a page that is not the app</p>`);
  });
  await new Promise<void>((r) => pages.listen(0, '127.0.0.1', r));
  pagesBase = `http://127.0.0.1:${(pages.address() as AddressInfo).port}`;
  await startFeed();
});

afterAll(async () => {
  feed?.kill('SIGTERM');
  await new Promise<void>((r) => (pages ? pages.close(() => r()) : r()));
  rmSync(tmp, { recursive: true, force: true });
});

// ---- page helpers -------------------------------------------------------------

const invoke = invokeInPage;

// A message straight to the shell's script handler, as any document in the view could send it.
function rawPost(session: WindowSession, cmd: string, args: unknown = {}): Promise<{ ok: boolean; error?: string }> {
  return session.executeAsync(
    `const [cmd, args, done] = arguments;
     const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvaneIpc;
     if (!handler) return done({ ok: false, error: 'no handler' });
     handler.postMessage(JSON.stringify({ cmd, args }))
       .then((raw) => done(JSON.parse(raw)), (e) => done({ ok: false, error: 'post failed: ' + e }));`,
    [cmd, args],
  );
}

function getUserMedia(session: WindowSession, constraints: MediaStreamConstraints) {
  return session.executeAsync<{ audio: number; video: number } | { error: string }>(
    `const [constraints, done] = arguments;
     navigator.mediaDevices.getUserMedia(constraints).then(
       (s) => { const r = { audio: s.getAudioTracks().length, video: s.getVideoTracks().length };
                s.getTracks().forEach((t) => t.stop()); done(r); },
       (e) => done({ error: e.name }));`,
    [constraints],
  );
}

async function openProgram(driver: WindowDriver, timeoutMs = 60_000): Promise<WindowSession> {
  const session = await driver.newSession({ binary: osBin, timeoutMs });
  await waitFor('the first page', () => session.execute<boolean>('return document.readyState === "complete"'), 30_000, 100);
  return session;
}

async function closeProgram(driver: WindowDriver | undefined, session: WindowSession | undefined) {
  try {
    await session?.delete();
  } finally {
    await driver?.stop();
  }
}

// ---- the app page -----------------------------------------------------------

const suite = missing ? (process.env.CI === 'true' ? describe : describe.skip) : describe;

suite('corvane-os window: the app page', () => {
  let driver: WindowDriver;
  let session: WindowSession;
  const savePath = join(tmp, 'picked', 'chosen.json');

  beforeAll(async () => {
    if (missing) throw new Error(missing);
    driver = await WindowDriver.start({
      env: programEnv('main', {
        CORVANE_AUTOMATION: '1',
        CORVANE_TEST_DIALOG_ANSWERS: JSON.stringify(['cancel', savePath]),
        CORVANE_TEST_UPDATE_ENDPOINT: feedEndpoint(),
        CORVANE_TEST_UPDATE_CA: certFile,
      }),
    });
    session = await openProgram(driver);
  });

  afterAll(async () => {
    if (!missing) await closeProgram(driver, session);
  });

  it('is driven through automation: one window, the embedded page, the IPC object, a command, a screenshot', async () => {
    expect(await session.windowHandles()).toHaveLength(1);
    // the page is loaded; React may still be drawing its first screen
    await waitFor('the first screen', () => session.execute<boolean>('return !!document.querySelector("#root main")'), 30_000, 100);
    expect(await session.findElement('#root main')).toBeTruthy();
    expect(await session.execute('return location.origin')).toBe(APP_ORIGIN);
    expect(await session.execute('return typeof window.__CORVANE_IPC__')).toBe('object');
    const base = await invoke(session, 'get_backend_api_base');
    expect(base).toMatchObject({ ok: true });
    expect(String((base as { value: unknown }).value)).toMatch(/^https?:\/\/.+\/api$/);
    const shot = join(artefacts, 'app-page.png');
    await session.screenshot(shot);
    expect(readFileSync(shot).subarray(1, 4).toString()).toBe('PNG');
    expect(driver.log()).toContain('test switch CORVANE_AUTOMATION=1');
  });

  it('sends new-window addresses to the opener scope, never to a second view', async () => {
    const allowed = ['https://example.com/a?b=1', 'http://127.0.0.1:8080/page', 'mailto:someone@example.com', 'tel:+4912345'];
    const refused = ['file:///etc/passwd', 'ftp://example.com/f', 'javascript:alert(1)', 'data:text/html,<b>x</b>'];
    const ways = {
      // a user click that calls window.open
      open: (url: string) =>
        `const b = document.createElement('button'); b.id = 'nw'; b.textContent = 'open';
         b.onclick = () => { window.open(${JSON.stringify(url)}); };
         Object.assign(b.style, { position: 'fixed', top: '0', left: '0', zIndex: 99999 });
         document.body.appendChild(b);`,
      // a link with target="_blank" (a new-window decision)
      blank: (url: string) =>
        `const a = document.createElement('a'); a.id = 'nw'; a.textContent = 'link';
         a.href = ${JSON.stringify(url)}; a.target = '_blank';
         Object.assign(a.style, { position: 'fixed', top: '0', left: '0', zIndex: 99999 });
         document.body.appendChild(a);`,
    };
    for (const url of [...allowed, ...refused]) {
      for (const make of Object.values(ways)) {
        await session.execute(make(url));
        await session.click(await session.findElement('#nw'));
        await session.execute(`document.getElementById('nw').remove()`);
      }
    }
    const sentinel = 'https://example.com/last';
    await session.execute(ways.open(sentinel));
    await session.click(await session.findElement('#nw'));
    await session.execute(`document.getElementById('nw').remove()`);
    const expected = [...allowed, ...allowed, sentinel].sort();
    // The shell logs each address before it launches the opener, one click after the other:
    // once the sentinel's line is there, every launch the clicks made is in the log.
    const launched = () => [...driver.log().matchAll(/^new window: opening (\S+)$/gm)].map((m) => m[1]);
    await waitFor('the sentinel launched', () => launched().includes(sentinel), 15_000, 100).catch((e) => {
      throw new Error(`${e.message}: log: ${driver.log().slice(-3000)}`);
    });
    expect(launched().sort()).toEqual(expected);
    await waitFor('the recording opener', () => recorded().length >= expected.length, 15_000, 100).catch((e) => {
      throw new Error(`${e.message}: recorded ${JSON.stringify(recorded())}; log: ${driver.log().slice(-3000)}`);
    });
    expect(recorded().sort()).toEqual(expected);
    expect(await session.windowHandles()).toHaveLength(1);
    expect(await session.execute('return location.origin')).toBe(APP_ORIGIN);
    expect(driver.log()).toContain('Not allowed to open url ftp://example.com/f');
  });

  it('refuses a top-level navigation away from the app and lets app paths, reloads and frames load', async () => {
    const away = `${pagesBase}/away.html`;
    // each navigation starts once the script has answered: one begun inside it can unload the
    // page before the driver has its answer ("Callback was not called before the unload event")
    await session.execute(`setTimeout(() => { location.href = ${JSON.stringify(away)}; }, 0)`);
    await waitFor('the refusal', () => driver.log().includes(`navigation refused: ${away}`), 15_000, 100);
    expect(await session.execute('return location.origin')).toBe(APP_ORIGIN);
    // the page is loaded; React may still be drawing its first screen
    await waitFor('the first screen', () => session.execute<boolean>('return !!document.querySelector("#root main")'), 30_000, 100);
    expect(await session.findElement('#root main')).toBeTruthy();

    await session.execute(`setTimeout(() => { location.href = '${APP_ORIGIN}/elsewhere/in/app'; }, 0)`);
    await waitFor(
      'the app path',
      () => session.execute<boolean>(`return location.pathname === '/elsewhere/in/app' && document.readyState === 'complete'`),
      15_000,
      100,
    );
    expect(await session.execute('return typeof window.__CORVANE_IPC__')).toBe('object');

    await session.execute(`window.__beforeReload = 1; setTimeout(() => location.reload(), 0)`);
    await waitFor(
      'the reload',
      () => session.execute<boolean>(`return window.__beforeReload === undefined && document.readyState === 'complete'`),
      15_000,
      100,
    );

    const base = await invoke(session, 'get_backend_api_base');
    const daemon = String((base as { value: unknown }).value).replace(/\/api$/, '');
    const frame = await session.executeAsync<string>(
      `const [src, done] = arguments; const f = document.createElement('iframe');
       f.onload = () => done('loaded'); f.onerror = () => done('error'); f.src = src;
       document.body.appendChild(f);`,
      [`${daemon}/healthz`],
    );
    expect(frame).toBe('loaded');
    // A document in a frame reaches the script handler too, but never as the app.
    await session.switchToFrame(await session.findElement('iframe'));
    try {
      expect(await session.execute('return location.href')).toBe(`${daemon}/healthz`);
      expect(await rawPost(session, 'get_backend_api_base')).toEqual({
        ok: false,
        error: 'Command get_backend_api_base not allowed on a page outside the app',
      });
    } finally {
      await session.switchToFrame(null);
    }
    expect(await session.execute('return location.origin')).toBe(APP_ORIGIN);
    expect(await invoke(session, 'get_backend_api_base')).toMatchObject({ ok: true });
  });

  it('saves downloads into the download directory, never overwriting', async () => {
    const download = (name: string, content: string, asData = false) =>
      session.execute(
        `const [name, content, asData] = arguments; const a = document.createElement('a');
         a.href = asData ? 'data:application/json,' + encodeURIComponent(content)
                         : URL.createObjectURL(new Blob([content], { type: 'application/json' }));
         a.download = name; document.body.appendChild(a); a.click(); a.remove();`,
        [name, content, asData],
      );
    const dir = downloadsOf('main');
    const files = () => (existsSync(dir) ? readdirSync(dir).filter((f) => !f.startsWith('.')) : []);
    await download('creds.json', '{"password":"first"}');
    await waitFor('the first download', () => files().includes('creds.json'), 15_000, 100);
    await download('creds.json', '{"password":"second"}');
    await waitFor('the second download', () => files().includes('creds (1).json'), 15_000, 100);
    expect(readFileSync(join(dir, 'creds.json'), 'utf8')).toBe('{"password":"first"}');
    expect(readFileSync(join(dir, 'creds (1).json'), 'utf8')).toBe('{"password":"second"}');

    await download('from-data.json', '{"via":"data"}', true);
    await waitFor('the data: download', () => files().includes('from-data.json'), 15_000, 100);
    expect(readFileSync(join(dir, 'from-data.json'), 'utf8')).toBe('{"via":"data"}');

    const before = new Set(files());
    await download('../../evil.json', 'evil');
    await download('a/b.json', 'nested');
    await waitFor('the odd-name downloads', () => files().length >= before.size + 2, 15_000, 100);
    const added = files().filter((f) => !before.has(f));
    expect(added.map((f) => readFileSync(join(dir, f), 'utf8')).sort()).toEqual(['evil', 'nested']);
    for (const f of added) expect(f).not.toMatch(/[/\\]|^\.\.?$/);
    expect(existsSync(join(tmp, 'main', 'evil.json'))).toBe(false);
    expect(existsSync(join(tmp, 'main', 'home', 'evil.json'))).toBe(false);
    expect(driver.log()).toContain(`download saved: ${join(dir, 'creds (1).json')}`);
    // No temporary file is left behind.
    expect(readdirSync(dir).filter((f) => f.startsWith('.'))).toEqual([]);
  });

  // A view under automation has its capture requests answered by WebKit's
  // automation session, not by the shell: here only recording is checked; the
  // refusals are checked by the shell's own window test, without automation.
  it('records from the fake microphone on the app page', async () => {
    expect(await getUserMedia(session, { audio: true })).toEqual({ audio: 1, video: 0 });
  });

  it('answers save dialogs from the scripted list', async () => {
    expect(await invoke(session, 'plugin:dialog|save', { options: { defaultPath: 'creds.json' } })).toEqual({
      ok: true,
      value: null,
    });
    expect(await invoke(session, 'plugin:dialog|save', { options: {} })).toEqual({ ok: true, value: savePath });
  });

  it('checks for updates against the overridden feed', async () => {
    publish('0.3.0', `${feedBase}/files/none.bin`, 'unused');
    expect(await invoke(session, 'plugin:updater|check')).toEqual({ ok: true, value: null });

    const { url, signature } = foreignSignedArtefact();
    publish('0.4.0', url, signature);
    const found = await invoke(session, 'plugin:updater|check');
    expect(found).toMatchObject({
      ok: true,
      value: {
        available: true,
        currentVersion: '0.3.0',
        version: '0.4.0',
        date: '2026-01-02T03:04:05Z',
        body: 'What changed in 0.4.0',
      },
    });
    const rid = (found as { value: { rid: number } }).value.rid;
    const downloaded = await invoke(session, 'plugin:updater|download', { rid });
    expect(downloaded.ok).toBe(false);
    expect((downloaded as { error: string }).error).toContain('update signature');
  });
});

// ---- other starts ---------------------------------------------------------------

suite('corvane-os window: other starts', () => {
  it('shows a non-app start page without the IPC object, refusing its messages', async () => {
    const driver = await WindowDriver.start({
      env: programEnv('foreign', { CORVANE_AUTOMATION: '1', CORVANE_TEST_START_URL: `${pagesBase}/start.html` }),
    });
    let session: WindowSession | undefined;
    try {
      session = await openProgram(driver);
      expect(await session.findElement('#elsewhere')).toBeTruthy();
      expect(await session.execute('return location.href')).toBe(`${pagesBase}/start.html`);
      expect(await session.execute('return typeof window.__CORVANE_IPC__')).toBe('undefined');
      // The page makes its own object to catch whatever the shell might deliver.
      await session.execute(
        `window.__caught = []; window.__CORVANE_IPC__ = { __deliver: (m) => window.__caught.push(m),
           invoke: () => Promise.reject('fake') };`,
      );
      expect(await rawPost(session, 'get_backend_api_base')).toEqual({
        ok: false,
        error: 'Command get_backend_api_base not allowed on a page outside the app',
      });
      const listen = await rawPost(session, 'plugin:event|listen', { event: 'connection:changed', handler: 1 });
      expect(listen.ok).toBe(false);
      expect(listen.error).toMatch(/not allowed/);
      const emit = await rawPost(session, 'plugin:event|emit', { event: 'connection:changed', payload: 1 });
      expect(emit.ok).toBe(false);
      expect(await session.execute('return window.__caught')).toEqual([]);
      await session.screenshot(join(artefacts, 'foreign-start-page.png'));
      expect(driver.log()).toContain('test switch CORVANE_TEST_START_URL');
    } finally {
      await closeProgram(driver, session);
    }
  });

  // one window per case: each start takes a good part of a test's time on a busy machine
  it.each([
    { name: 'no-ca', env: () => ({ CORVANE_TEST_UPDATE_ENDPOINT: feedEndpoint() }), error: /^Could not fetch a valid release JSON from the remote: .*(SSL|certificate)/i },
    {
      name: 'missing-ca',
      env: () => ({ CORVANE_TEST_UPDATE_ENDPOINT: feedEndpoint(), CORVANE_TEST_UPDATE_CA: join(tmp, 'no-such-ca.pem') }),
      error: /^Could not fetch a valid release JSON from the remote: /,
    },
    {
      name: 'plain-http',
      env: () => ({ CORVANE_TEST_UPDATE_ENDPOINT: 'http://127.0.0.1:9/latest.json', CORVANE_TEST_UPDATE_CA: certFile }),
      error: /^update address must use HTTPS: http:\/\/127\.0\.0\.1:9\/latest\.json$/,
    },
  ])('reports a failing update check for a bad feed override ($name), without crashing', async (c) => {
    publish('0.4.0', `${feedBase}/files/app-0.4.0.bin`, 'unused');
    const driver = await WindowDriver.start({ env: programEnv(c.name, { CORVANE_AUTOMATION: '1', ...c.env() }) });
    let session: WindowSession | undefined;
    try {
      session = await openProgram(driver);
      const check = await invoke(session, 'plugin:updater|check');
      expect(check.ok).toBe(false);
      expect((check as { error: string }).error).toMatch(c.error);
      expect(await invoke(session, 'plugin:app|version')).toEqual({ ok: true, value: '0.3.0' });
    } finally {
      await closeProgram(driver, session);
    }
  });

  it('allows no automation session without the switch', async () => {
    const driver = await WindowDriver.start({ env: programEnv('off', { CORVANE_AUTOMATION: 'true' }) });
    try {
      await expect(driver.newSession({ binary: osBin, timeoutMs: 6_000 })).rejects.toThrow();
    } finally {
      await driver.stop();
    }
  });
});
