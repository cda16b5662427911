// Desktop mode in the real corvane-os window under xvfb-run, driven through
// WebKitWebDriver. The interface modules come from the test build: the app
// page imports the harness module from the loopback page server, so the very
// modules the browser suites check run here against the real shell.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { waitFor } from './support/daemonStack';
import { useHarnessWindow, useRealWindow } from './support/harnessWindow';
import { testBundleDir } from './support/testBuild';
import { skipUnless } from './support/tools';
import { automationRequirement, runInPage } from './support/windowPage';

const skip = skipUnless('the real window', automationRequirement());

describe.skipIf(skip)('the real window (remote connection to a test daemon)', () => {

  const win = useHarnessWindow('window-last.png', { styleSheets: false });

  it('runs on the app page in desktop mode and resolves the API base through the shell', async () => {
    const seen = await runInPage<Record<string, unknown>>(win.session, `
      const { bridge, events, api } = window.corvane;
      const answer = await bridge.getBackendApiBase();
      const resolved = await events.resolveApiBase();
      return { origin: location.origin, desktop: bridge.isDesktop(), answer, resolved, current: api.getApiBaseUrl(),
        frozen: Object.isFrozen(window.__CORVANE_IPC__) };`);
    expect(seen).toEqual({ origin: 'corvane://localhost', desktop: true, answer: win.stack.apiBase, resolved: win.stack.apiBase,
      current: win.stack.apiBase, frozen: true });
  });

  it('opens the events socket from the app origin and hears backend-posted events through the shell', async () => {
    // The page may hold other sockets of its own, which may connect at any time:
    // judge the client by its own state, and the daemon's count only as a floor.
    await runInPage(win.session, `
      const { bridge, events } = window.corvane;
      window.heard = [];
      await bridge.listenAppEvent('graph:wal-updated', (e) => window.heard.push(e.payload));
      events.EventsSocketClient.start();`);
    const connected = () => win.session.execute<boolean>('return window.corvane.events.EventsSocketClient.state().connected');
    await waitFor('the window\'s socket', connected, 30_000, 200);
    await waitFor('the daemon to count it', async () => ((await win.stack.readyz()).subscribers ?? 0) >= 1, 20_000, 200);

    // A topic outside the event-name characters: the shell refuses the emit, the client goes on.
    await win.stack.postEvent('bad topic!', { storeId: 'default' });
    await win.stack.postEvent('graph:wal-updated', { storeId: 'default' });
    await waitFor('the event in the window', async () => (await win.session.execute<unknown[]>('return window.heard')).length > 0,
      20_000, 200);
    // Every socket client of the page re-raises the frame app-wide: each copy is the posted data.
    const heard = await win.session.execute<unknown[]>('return window.heard');
    expect(heard.length).toBeLessThanOrEqual((await win.stack.readyz()).subscribers ?? 0);
    for (const payload of heard) expect(payload).toEqual({ storeId: 'default' });
    expect(await connected()).toBe(true);
  });

  it('refuses plug-in commands outside the grants with the shell\'s text, as a string', async () => {
    const refusal = await runInPage<{ type: string; text: unknown }>(win.session, `
      try {
        await window.corvane.bridge.invoke('plugin:fs|write_text_file', { path: '/tmp/x', contents: 'x' });
        return { type: 'resolved', text: null };
      } catch (e) {
        return { type: typeof e, text: e };
      }`);
    expect(refusal).toEqual({ type: 'string', text: 'Command plugin:fs|write_text_file not allowed by ACL' });
  });

  it('opens web addresses through the recording opener and refuses javascript:', async () => {
    const target = 'https://example.org/corvane-window-check';
    const outcome = await runInPage<boolean[]>(win.session, `
      const { bridge } = window.corvane;
      return [await bridge.openUrl(args[0]), await bridge.openUrl('javascript:alert(1)')];`, [target]);
    expect(outcome).toEqual([true, false]);
    await waitFor('the opener call', () => win.fixture.opened().length > 0, 10_000, 100);
    expect(win.fixture.opened()).toEqual([target]);
  });

  it('writes to the clipboard from a click', async () => {
    await win.session.execute(`
      const b = document.createElement('button');
      b.id = 'clip-check';
      b.textContent = 'copy';
      b.style.cssText = 'position:fixed;left:20px;top:20px;width:120px;height:40px;z-index:99999';
      b.onclick = () => { window.clip = navigator.clipboard.writeText('corvane clipboard check')
        .then(() => 'written', (e) => 'refused: ' + e); };
      document.body.appendChild(b);`);
    // The element reference as WebDriver returns it: {<element key>: <id>}.
    const ref = await win.session.execute<Record<string, string>>('return document.getElementById("clip-check")');
    await win.session.click(Object.values(ref)[0]);
    const written = await runInPage<string>(win.session, 'return await window.clip;');
    expect(written).toBe('written');
    const file = artifactPath('window-app-page.png');
    await win.session.screenshot(file);
    expect(readFileSync(file).subarray(1, 4).toString()).toBe('PNG');
  });

});

// The interface's entry page from the test build, as the window's first
// document (the shell's test start address), with a stored dark preference and
// a recorder of theme changes and paints placed before the entry script.
describe.skipIf(skip)('the real window (theme before the first paint)', () => {
  const RECORDER = `<script>
    localStorage.setItem('corvane:theme', 'dark');
    localStorage.setItem('corvanedApiBase', 'http://127.0.0.1:1/api'); // nothing else on this machine is reached
    window.themeLog = [];
    new MutationObserver(() => window.themeLog.push({ what: 'data-theme',
      value: document.documentElement.getAttribute('data-theme'), t: performance.now() }))
      .observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    try {
      new PerformanceObserver((list) => { for (const e of list.getEntries()) window.themeLog.push({ what: e.name, t: e.startTime }); })
        .observe({ type: 'paint', buffered: true });
    } catch (e) { window.themeLog.push({ what: 'no paint timing: ' + e }); }
  </script>`;

  const win = useRealWindow(undefined, {
    stack: null,
    serve: [(req, res) => {
      if (!req.url?.startsWith('/theme-check')) return false;
      const html = readFileSync(join(testBundleDir(), 'index.html'), 'utf8').replace('<head>', `<head>${RECORDER}`);
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(html);
      return true;
    }],
    env: (_fixture, server) => ({ CORVANE_TEST_START_URL: `${server!.origin}/theme-check` }),
  });

  it('sets the stored theme before the page paints', async () => {
    type Entry = { what: string; value?: string; t?: number };
    const log = await waitFor('a paint', async () => {
      const entries = await win.session.execute<Entry[] | null>('return window.themeLog || null');
      return entries?.some((e) => e.what.includes('paint')) ? entries : null;
    }, 30_000, 200);
    const theme = log!.find((e) => e.what === 'data-theme');
    const paint = log!.find((e) => e.what === 'first-paint' || e.what === 'first-contentful-paint');
    expect(theme?.value).toBe('dark');
    expect(theme!.t!, JSON.stringify(log)).toBeLessThanOrEqual(paint!.t!);
    await win.session.screenshot(artifactPath('window-theme-dark.png'));
  });
});

describe.skipIf(skip)('the real window (local connection: its own daemon and stand-in)', () => {
  const win = useRealWindow(undefined, { local: true, harness: true });

  it('answers the program\'s own daemon, whose stand-in carries the test switch, and hears its events', async () => {
    const base = await runInPage<string>(win.session, 'return await window.corvane.bridge.getBackendApiBase();');
    expect(base).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/api$/);
    const root = base.slice(0, -'/api'.length);
    await waitFor('the local backend', async () => (await fetch(`${root}/readyz`)).status === 200, 60_000, 250);
    expect((await fetch(`${base}/_test/calls`)).status).toBe(200);

    await runInPage(win.session, `
      const { bridge, events, api } = window.corvane;
      window.heard = [];
      await bridge.listenAppEvent('graph:wal-updated', (e) => window.heard.push(e.payload));
      api.setApiBaseUrl(args[0]);
      events.EventsSocketClient.start();`, [base]);
    await waitFor('the window\'s socket', () =>
      win.session.execute<boolean>('return window.corvane.events.EventsSocketClient.state().connected'), 20_000, 200);
    const posted = await fetch(`${base}/events/post`, {
      method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ topic: 'graph:wal-updated', data: { storeId: 'local' } }),
    });
    expect(posted.status).toBe(200);
    await waitFor('the event in the window', async () => (await win.session.execute<unknown[]>('return window.heard')).length > 0,
      20_000, 200);
    for (const payload of await win.session.execute<unknown[]>('return window.heard')) expect(payload).toEqual({ storeId: 'local' });
  });
});
