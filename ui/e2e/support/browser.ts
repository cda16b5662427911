// Debian's Chromium through playwright-core, with the checks every browser
// test shares: a request that leaves loopback is aborted and fails the test,
// console errors and page errors fail it unless the test expects them, and a
// failed test leaves a screenshot.
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import type { TestContext } from 'vitest';
import { API_BASE_OVERRIDE_KEY } from '../../src/api/constants';
import { chromiumPath } from './tools';

export const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking'];

/** Where screenshots go (kept after the run). */
export const artifactsDir = process.env.CORVANE_E2E_ARTIFACTS || join(tmpdir(), 'corvane-e2e-artifacts');

export function artifactPath(name: string): string {
  mkdirSync(artifactsDir, { recursive: true });
  return join(artifactsDir, name.replace(/[^A-Za-z0-9._-]+/g, '_').slice(0, 120));
}

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

export function isLoopbackUrl(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol === 'data:' || parsed.protocol === 'blob:' || parsed.protocol === 'about:') return true;
  return LOOPBACK_HOSTS.has(parsed.hostname);
}

export interface LaunchOptions {
  /** A made-up capture device that pages may use without a prompt. */
  fakeMicrophone?: boolean;
  /** WebGPU on Chromium's CPU adapter (SwiftShader); see WEBGPU_ARGS. */
  webgpu?: boolean;
}

/**
 * Without --enable-unsafe-webgpu a headless Chromium grants no adapter. With
 * it alone (and --disable-gpu) the SwiftShader adapter is granted, but the
 * first frame presented on a canvas destroys the device: presenting needs the
 * GPU process, here on SwiftShader's Vulkan and ANGLE, all on the CPU.
 */
export const WEBGPU_ARGS = ['--enable-unsafe-webgpu', '--enable-features=Vulkan', '--use-vulkan=swiftshader',
  '--use-angle=swiftshader', '--enable-unsafe-swiftshader'];

/** Headless Chromium with the shared switches and the ones asked for. */
export async function launchChromium(opts: LaunchOptions = {}): Promise<Browser> {
  const media = opts.fakeMicrophone ? ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] : [];
  const args = opts.webgpu ? [...CHROMIUM_ARGS.filter((a) => a !== '--disable-gpu'), ...WEBGPU_ARGS] : CHROMIUM_ARGS;
  return chromium.launch({ executablePath: chromiumPath, args: [...args, ...media] });
}

export interface PageOptions {
  /** Put into local storage "corvanedApiBase" before any page script runs. */
  apiBase?: string;
  colorScheme?: 'light' | 'dark' | 'no-preference';
  timezoneId?: string;
  /** Console or page errors matching one of these do not fail the test. */
  expectedErrors?: RegExp[];
}

export interface TestPage {
  page: Page;
  context: BrowserContext;
  /** Problems seen so far: requests off loopback, unexpected console and page errors. */
  problems: string[];
  /** Console lines of every level, as "<type>: <text>". */
  console: string[];
  expectError(pattern: RegExp): void;
}

/**
 * A fresh context and page for one test. The context closes when the test
 * ends; a failed test leaves a screenshot in `artifactsDir`; problems found
 * by the guards fail the test when it ends.
 */
export async function openTestPage(browser: Browser, ctx: TestContext, opts: PageOptions = {}): Promise<TestPage> {
  const context = await browser.newContext({ colorScheme: opts.colorScheme ?? 'light', timezoneId: opts.timezoneId });
  const problems: string[] = [];
  const consoleLines: string[] = [];
  const expected = [...(opts.expectedErrors ?? [])];
  const unexpected = (text: string) => !expected.some((re) => re.test(text));

  if (opts.apiBase !== undefined) {
    await context.addInitScript(
      ([key, value]) => {
        try {
          window.localStorage.setItem(key, value);
        } catch {
          // storage may be unavailable on some documents
        }
      },
      [API_BASE_OVERRIDE_KEY, opts.apiBase] as const,
    );
  }
  await context.route('**/*', async (route) => {
    const url = route.request().url();
    // A test's own handler of the page may have taken the route first, and the page may have dropped the
    // request meanwhile (a switch ends its reads): what matters here is only that nothing leaves loopback.
    if (isLoopbackUrl(url)) {
      await route.continue().catch(() => undefined);
    } else {
      problems.push(`request outside loopback: ${url}`);
      await route.abort('blockedbyclient').catch(() => undefined);
    }
  });
  const page = await context.newPage();
  page.on('websocket', (ws) => {
    if (!isLoopbackUrl(ws.url())) problems.push(`WebSocket outside loopback: ${ws.url()}`);
  });
  page.on('console', (msg) => {
    const line = `${msg.type()}: ${msg.text()}`;
    consoleLines.push(line);
    if (msg.type() === 'error' && unexpected(msg.text())) problems.push(`console error: ${msg.text()}`);
  });
  page.on('pageerror', (err) => {
    const text = `${err.name}: ${err.message}`;
    // the first frames say which script threw, which the message alone rarely does
    const frames = (err.stack ?? '').split('\n').slice(1, 9).map((l) => l.trim()).join('\n    ');
    if (unexpected(text)) problems.push(`page error: ${text}${frames ? `\n    ${frames}` : ''}`);
  });

  const screenshot = async () => {
    try {
      const file = artifactPath(`${ctx.task.file?.name ?? 'e2e'}-${ctx.task.name}.png`);
      await page.screenshot({ path: file, fullPage: true });
      console.warn(`[e2e] screenshot of the failed test: ${file}`);
    } catch {
      // the page may be gone
    }
  };
  let shot = false;
  ctx.onTestFailed(async () => {
    if (!shot) await screenshot();
    shot = true;
  });
  ctx.onTestFinished(async () => {
    if (problems.length && !shot) {
      shot = true;
      await screenshot();
    }
    await context.close().catch(() => undefined);
    if (problems.length) throw new Error(`browser problems:\n  ${problems.join('\n  ')}`);
  });
  return {
    page,
    context,
    problems,
    console: consoleLines,
    expectError: (pattern) => expected.push(pattern),
  };
}
