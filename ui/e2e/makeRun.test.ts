// `make run` without a display: scripts/run.sh starts the daemon and serves
// the production build (ui/dist); the page loads in Chromium and the daemon
// accepts its events socket from the page's origin. Ports come from
// CORVANED_PORT and CORVANE_UI_PORT, so the check runs beside anything else.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, openTestPage } from './support/browser';
import { freePort, sleep, waitFor, within } from './support/daemonStack';
import { browserRequirement, corvanedBin, repoRoot, skipUnless, uiRoot } from './support/tools';

const skip = skipUnless('make run without a display', browserRequirement());
const dist = join(uiRoot, 'dist');

describe.skipIf(skip)('make run without a display', () => {
  let run: ChildProcess;
  let output = '';
  let tmp = '';
  let daemonPort = 0;
  let uiPort = 0;
  let browser: Browser;

  beforeAll(async () => {
    if (!existsSync(join(dist, 'index.html'))) throw new Error(`${dist} is missing: 'make build' builds it`);
    tmp = mkdtempSync(join(tmpdir(), 'corvane-make-run-'));
    daemonPort = await freePort();
    uiPort = await freePort();
    const env: NodeJS.ProcessEnv = {};
    for (const [k, v] of Object.entries(process.env)) {
      if (!/^(DISPLAY|WAYLAND_DISPLAY|CORS_ORIGINS|CRV_STANDIN_|JWT_SECRET|ONTOLOGY_PATH)/.test(k)) env[k] = v;
    }
    Object.assign(env, {
      CORVANED_PORT: String(daemonPort),
      CORVANE_UI_PORT: String(uiPort),
      STORAGE_DIR: join(tmp, 'store'),
      CORVANED_PULSE_SCHEDULER: '0',
    });
    // The build directory of the corvaned under test (<build>/corvaned/corvaned).
    const build = dirname(dirname(corvanedBin));
    run = spawn('bash', [join(repoRoot, 'scripts', 'run.sh'), build], {
      env, cwd: repoRoot, detached: true, stdio: ['ignore', 'pipe', 'pipe'],
    });
    run.stdout?.on('data', (d: Buffer) => { output += d.toString(); });
    run.stderr?.on('data', (d: Buffer) => { output += d.toString(); });
    const answers = async (url: string) => {
      if (run.exitCode !== null) throw new Error(`run.sh ended (${run.exitCode}):\n${output}`);
      const res = await fetch(url, { signal: AbortSignal.timeout(3_000) }).catch(() => null);
      return res?.status === 200;
    };
    await waitFor('the page server', () => answers(`http://127.0.0.1:${uiPort}/`), 120_000, 200);
    await waitFor('the daemon', () => answers(`http://127.0.0.1:${daemonPort}/readyz`), 120_000, 200);
    browser = await launchChromium();
  });

  afterAll(async () => {
    await browser?.close();
    if (run?.pid !== undefined && run.exitCode === null) {
      try {
        process.kill(-run.pid, 'SIGTERM');
      } catch {
        // gone
      }
      for (let i = 0; i < 100 && run.exitCode === null && run.signalCode === null; i++) await sleep(100);
      try {
        process.kill(-run.pid, 'SIGKILL');
      } catch {
        // gone
      }
    }
    if (tmp) rmSync(tmp, { recursive: true, force: true });
  });

  it('serves the build, its fall-back page and its wasm, and the daemon takes the page\'s socket', async (ctx) => {
    expect(output).toContain(`interface (browser mode) on http://127.0.0.1:${uiPort}/`);
    const page404 = await fetch(`http://127.0.0.1:${uiPort}/some/app/path`);
    expect(page404.status).toBe(200);
    expect(await page404.text()).toContain('<div id="root">');
    const wasm = readdirSync(join(dist, 'assets')).find((f) => f.endsWith('.wasm'));
    if (wasm) {
      const res = await fetch(`http://127.0.0.1:${uiPort}/assets/${wasm}`);
      expect(res.headers.get('content-type')).toBe('application/wasm');
    }

    const daemon = `http://127.0.0.1:${daemonPort}`;
    const { page } = await openTestPage(browser, ctx, { apiBase: `${daemon}/api` });
    await page.goto(`http://127.0.0.1:${uiPort}/`);
    const before = ((await (await fetch(`${daemon}/readyz`)).json()) as { subscribers: number }).subscribers;
    const seen = await within('the page\'s socket to the daemon opening or closing', page.evaluate(async (daemon) => {
      const health = await fetch(`${daemon}/healthz`).then((r) => r.status, (e) => String(e));
      const socket = new WebSocket(`${daemon.replace('http:', 'ws:')}/ws/events`);
      const opened = await new Promise<string>((resolve) => {
        socket.onopen = () => resolve('open');
        socket.onclose = (e) => resolve(`closed ${e.code}`);
      });
      (window as unknown as { keep: WebSocket }).keep = socket;
      return { origin: location.origin, health, opened };
    }, daemon));
    expect(seen).toEqual({ origin: `http://127.0.0.1:${uiPort}`, health: 200, opened: 'open' });
    await waitFor('the page\'s subscriber', async () =>
      ((await (await fetch(`${daemon}/readyz`)).json()) as { subscribers: number }).subscribers >= before + 1, 10_000);
  });
});
