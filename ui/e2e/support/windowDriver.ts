// A minimal WebDriver client for the desktop window: starts WebKitWebDriver
// under `xvfb-run -a` on a free loopback port and speaks the W3C protocol to
// it over fetch. A session names the program to start
// (`webkitgtk:browserOptions` {binary, args}); the driver's environment is the
// program's, so test switches go on the driver. A command the window does not
// answer within its bound fails with the display as Xvfb last drew it, what
// the driver and the program wrote, and what their processes were doing.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifactPath } from './browser';
import { captureDisplay } from './displayCapture';
import { freePort } from './ports';
import { cpuShares, threadStacks } from './processEvidence';

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

/** WebDriver codes of the special keys the tests press. */
export const KEY = { Control: '\uE009', Escape: '\uE00C' } as const;

/** The WebKitWebDriver program on PATH, or null. */
export function findWebDriver(): string | null {
  const found = spawnSync('sh', ['-c', 'command -v WebKitWebDriver'], { encoding: 'utf8' });
  const path = found.stdout.trim();
  return found.status === 0 && path ? path : null;
}

/** True when xvfb-run is on PATH. */
export function hasXvfbRun(): boolean {
  return spawnSync('sh', ['-c', 'command -v xvfb-run'], { encoding: 'utf8' }).status === 0;
}

export class WebDriverError extends Error {
  constructor(
    readonly status: number,
    readonly error: string,
    message: string,
  ) {
    super(`${error}: ${message}`);
  }
}

/** A command the window did not answer within its bound; the message names the evidence kept. */
export class WindowNotAnswering extends Error {}

const isTimeout = (err: unknown) => err instanceof Error && err.name === 'TimeoutError';

type HangReport = (command: string, timeoutMs: number) => WindowNotAnswering;

async function call(url: string, method: string, body: unknown, timeoutMs: number): Promise<unknown> {
  const response = await fetch(url, {
    method,
    headers: body === undefined ? undefined : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await response.text();
  let parsed: { value?: unknown } = {};
  try {
    parsed = text ? JSON.parse(text) : {};
  } catch {
    throw new WebDriverError(response.status, 'invalid response', text.slice(0, 200));
  }
  const value = parsed.value as { error?: string; message?: string } | undefined;
  if (!response.ok) {
    throw new WebDriverError(response.status, value?.error ?? `HTTP ${response.status}`, value?.message ?? text);
  }
  return parsed.value;
}

export interface DriverStartOptions {
  /** The driver's, and so the program's, environment. */
  env?: NodeJS.ProcessEnv;
  /** How long to wait for the driver to answer its status. */
  startTimeoutMs?: number;
  /** The virtual screen, "<width>x<height>" (1280x800 by default). */
  screen?: string;
}

export interface SessionOptions {
  binary: string;
  args?: string[];
  /** A session to a program that does not allow automation never answers. */
  timeoutMs?: number;
}

let hangs = 0;

export class WindowDriver {
  private output = '';

  private constructor(
    private readonly child: ChildProcess,
    readonly base: string,
    private readonly fbDir: string,
  ) {
    child.stdout?.on('data', (d: Buffer) => (this.output += d.toString()));
    child.stderr?.on('data', (d: Buffer) => (this.output += d.toString()));
  }

  /** A PNG of the whole virtual display at `file`, taken without the driver or the program. */
  captureDisplay(file: string): void {
    captureDisplay(this.fbDir, file);
  }

  /** Keeps the display and the output for a command that got no answer, and says where they are. */
  private readonly notAnswering: HangReport = (command, timeoutMs) => {
    // the output as it stood when the bound ran out, not once the evidence below was taken: what the
    // page wrote meanwhile would blur when the command failed
    const heard = this.output;
    const stem = `window-not-answering-${process.pid}-${++hangs}`;
    const shot = artifactPath(`${stem}.png`);
    const log = artifactPath(`${stem}.log`);
    let display = shot;
    try {
      this.captureDisplay(shot);
    } catch (err) {
      display = `none (${String(err)})`;
    }
    const root = this.child.pid ?? 0;
    const shares = root ? cpuShares(root) : 'no driver process';
    const stacks = root ? threadStacks(root, /^(corvane-os|WebKitWebProces)/) : '';
    writeFileSync(log, `${heard}\n== CPU over two seconds\n${shares}\n== thread stacks\n${stacks}\n`);
    return new WindowNotAnswering(`the window did not answer ${command} within ${timeoutMs / 1000} s; `
      + `display: ${display}; driver and program output, with CPU shares and thread stacks: ${log}; `
      + `CPU over two seconds:\n${shares}\nthe output's end:\n${heard.slice(-3000)}`);
  };

  /** Runs a driver command; one that gets no answer within its bound fails with the evidence. */
  command(url: string, method: string, body: unknown, timeoutMs: number, what: string): Promise<unknown> {
    return call(url, method, body, timeoutMs).catch((err: unknown) => {
      throw isTimeout(err) ? this.notAnswering(what, timeoutMs) : err;
    });
  }

  /** What the driver and the programs it started wrote so far. */
  log(): string {
    return this.output;
  }

  static async start(options: DriverStartOptions = {}): Promise<WindowDriver> {
    const driver = findWebDriver();
    if (!driver) throw new Error('WebKitWebDriver is not installed (Debian package webkit2gtk-driver)');
    const port = await freePort();
    const fbDir = mkdtempSync(join(tmpdir(), 'corvane-xvfb-'));
    // Its own process group, so that stopping it also ends Xvfb and the program.
    const child = spawn('xvfb-run', ['-a', '-s', `-screen 0 ${options.screen ?? '1280x800'}x24 -fbdir ${fbDir}`, driver, `--port=${port}`,
      '--host=local'], {
      env: options.env ?? process.env,
      detached: true,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    child.once('exit', () => rmSync(fbDir, { recursive: true, force: true }));
    const wd = new WindowDriver(child, `http://127.0.0.1:${port}`, fbDir);
    const deadline = Date.now() + (options.startTimeoutMs ?? 20_000);
    for (;;) {
      if (child.exitCode !== null) throw new Error(`WebKitWebDriver ended at start: ${wd.log()}`);
      try {
        const status = (await call(`${wd.base}/status`, 'GET', undefined, 2_000)) as { ready?: boolean };
        if (status?.ready !== false) return wd;
      } catch {
        // not listening yet
      }
      if (Date.now() > deadline) {
        await wd.stop();
        throw new Error(`WebKitWebDriver did not answer on ${wd.base}: ${wd.log()}`);
      }
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  async newSession(options: SessionOptions): Promise<WindowSession> {
    const capabilities = {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: options.binary, args: options.args ?? [] } },
      },
    };
    const value = (await this.command(`${this.base}/session`, 'POST', capabilities, options.timeoutMs ?? 30_000,
      'the new session')) as { sessionId: string };
    return new WindowSession(`${this.base}/session/${value.sessionId}`, this);
  }

  /**
   * The virtual display the driver's programs draw on, as X clients need it
   * (DISPLAY and XAUTHORITY): read from the environment of a process that
   * xvfb-run started, since it picks the display number itself.
   */
  xDisplay(): { DISPLAY: string; XAUTHORITY: string } | null {
    const root = this.child.pid;
    if (root === undefined) return null;
    const parents = new Map<number, number>();
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        // the parent id follows the parenthesised name, which may itself hold blanks
        const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
        parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      } catch {
        // gone meanwhile
      }
    }
    const descends = (pid: number) => {
      for (let p = pid, hops = 0; p > 1 && hops < 64; p = parents.get(p) ?? 0, hops++) if (p === root) return true;
      return false;
    };
    for (const pid of parents.keys()) {
      if (pid === root || !descends(pid)) continue;
      try {
        const env = Object.fromEntries(readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean)
          .map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));
        if (env.DISPLAY && env.XAUTHORITY) return { DISPLAY: env.DISPLAY, XAUTHORITY: env.XAUTHORITY };
      } catch {
        // gone meanwhile, or not ours to read
      }
    }
    return null;
  }

  /** Ends the driver, its virtual display and whatever they started. */
  async stop(): Promise<void> {
    const pid = this.child.pid;
    if (pid === undefined || this.child.exitCode !== null || this.child.signalCode !== null) return;
    const exited = new Promise<void>((resolve) => this.child.once('exit', () => resolve()));
    try {
      process.kill(-pid, 'SIGTERM');
    } catch {
      return;
    }
    const timer = setTimeout(() => {
      try {
        process.kill(-pid, 'SIGKILL');
      } catch {
        // gone already
      }
    }, 5_000);
    await exited;
    clearTimeout(timer);
  }
}

export class WindowSession {
  constructor(
    private readonly base: string,
    private readonly driver: Pick<WindowDriver, 'command'>,
  ) {}

  private call(method: string, path: string, body?: unknown, timeoutMs = 30_000): Promise<unknown> {
    return this.driver.command(`${this.base}${path}`, method, body, timeoutMs, `${method} ${path || '/'}`);
  }

  /** The element's WebDriver id; fails when nothing matches. */
  async findElement(css: string): Promise<string> {
    const value = (await this.call('POST', '/element', { using: 'css selector', value: css })) as Record<
      string,
      string
    >;
    const id = value?.[ELEMENT_KEY];
    if (typeof id !== 'string') throw new Error(`no element id in ${JSON.stringify(value)}`);
    return id;
  }

  async click(element: string): Promise<void> {
    await this.call('POST', `/element/${element}/click`, {});
  }

  /** Runs a function body in the page; its return value comes back as JSON. */
  async execute<T = unknown>(script: string, args: unknown[] = [], timeoutMs = 30_000): Promise<T> {
    return (await this.call('POST', '/execute/sync', { script, args }, timeoutMs)) as T;
  }

  /** Runs a function body whose last argument is the callback that ends it. */
  async executeAsync<T = unknown>(script: string, args: unknown[] = [], timeoutMs = 30_000): Promise<T> {
    await this.call('POST', '/timeouts', { script: timeoutMs });
    return (await this.call('POST', '/execute/async', { script, args }, timeoutMs + 5_000)) as T;
  }

  /**
   * Presses the keys together through the driver's keyboard, as a user would:
   * each goes down in order, then all come up in reverse. Special keys are
   * WebDriver key codes (`KEY.Control`, ...).
   */
  async pressKeys(...keys: string[]): Promise<void> {
    const actions = [
      ...keys.map((value) => ({ type: 'keyDown', value })),
      ...[...keys].reverse().map((value) => ({ type: 'keyUp', value })),
    ];
    await this.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.call('DELETE', '/actions');
  }

  /** Scripts and look-ups go to this frame element's document; null: back to the top. */
  async switchToFrame(element: string | null): Promise<void> {
    await this.call('POST', '/frame', { id: element === null ? null : { [ELEMENT_KEY]: element } });
  }

  /** Sets the window's outer size; answers the rectangle the window took. */
  async setWindowRect(width: number, height: number): Promise<{ x: number; y: number; width: number; height: number }> {
    return (await this.call('POST', '/window/rect', { width, height })) as { x: number; y: number; width: number; height: number };
  }

  async windowHandles(): Promise<string[]> {
    return (await this.call('GET', '/window/handles')) as string[];
  }

  async currentUrl(): Promise<string> {
    return (await this.call('GET', '/url')) as string;
  }

  async navigate(url: string): Promise<void> {
    await this.call('POST', '/url', { url });
  }

  /** Reloads the page as the browser's reload does; answers once the new document has loaded. */
  async refresh(timeoutMs = 90_000): Promise<void> {
    await this.call('POST', '/refresh', {}, timeoutMs);
  }

  /** A PNG of the window, saved at `file`. */
  async screenshot(file: string): Promise<void> {
    const base64 = (await this.call('GET', '/screenshot')) as string;
    writeFileSync(file, Buffer.from(base64, 'base64'));
  }

  /** WebDriver input actions (pointer, wheel, key sources), then their release. */
  async performActions(actions: unknown[]): Promise<void> {
    try {
      await this.call('POST', '/actions', { actions });
    } finally {
      // keys left down by a failed sequence would change whatever is typed next
      await this.call('DELETE', '/actions').catch(() => undefined);
    }
  }

  /** Types the text into the element, as the keyboard would. */
  async sendKeys(element: string, text: string): Promise<void> {
    await this.call('POST', `/element/${element}/value`, { text });
  }

  /** The message of the open script dialog (alert, confirm or prompt). */
  async alertText(): Promise<string> {
    return (await this.call('GET', '/alert/text')) as string;
  }

  /** Accepts the open script dialog (OK). */
  async acceptAlert(): Promise<void> {
    await this.call('POST', '/alert/accept', {});
  }

  /** Ends the session; the program closes its window and exits. */
  async delete(): Promise<void> {
    await this.call('DELETE', '', undefined, 15_000);
  }
}
