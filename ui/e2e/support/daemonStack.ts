// The real corvaned with the stand-in backend as its child, on a free
// loopback port, over a store written by the independent npm fragment writer.
// One stack per test file; the stand-in's call log and scripts are reset
// between tests with `reset()`.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freePort } from './ports';
import { corvanedBin, repoRoot } from './tools';

export { freePort };

export const WRITER = join(repoRoot, 'samples', 'write_store.mjs');
export const SAMPLE_DESCRIBER = join(repoRoot, 'samples', 'describe.mjs');
export const SAMPLE_ONTOLOGY = join(repoRoot, 'samples', 'ontology', 'base_ontology.json');
export const BACKEND_DIR = join(repoRoot, 'crv');

/** The daemon's own origins, kept beside a test page's origin (a list replaces them). */
export const DEFAULT_ORIGINS = ['corvane://localhost', 'https://corvane.localhost', 'http://localhost:1420',
  'http://127.0.0.1:1420'];

// Variables of the host environment that must not reach the daemon under test.
const DROPPED = ['CORVANE', 'CRV_STANDIN_', 'NO_COLOR', 'JWT_SECRET', 'STORAGE_DIR', 'ZENTHA_PATH', 'ONTOLOGY_PATH',
  'CORS_ORIGINS', 'PORT', 'BIND_ADDRESS', 'INTERNAL_'];

export const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** Polls `probe` until it gives a truthy value; fails with `what` after `ms`. */
export async function waitFor<T>(what: string, probe: () => Promise<T> | T, ms = 30_000, step = 50): Promise<T> {
  const deadline = Date.now() + ms;
  let last: unknown = null;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ''}`);
    await sleep(step);
  }
}

/** The value of `promise`; fails naming `what` when it has not settled within `ms`. */
export async function within<T>(what: string, promise: Promise<T>, ms = 30_000): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what} (${ms / 1000} s)`)), ms);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

export interface StoreDescription {
  files: { path: string; rows: Record<string, unknown>[] }[];
}

/** What samples/describe.mjs prints: the bundled sample store's rows. */
export function describeSample(): StoreDescription {
  const described = spawnSync(process.execPath, [SAMPLE_DESCRIBER], { encoding: 'utf8', timeout: 60_000 });
  if (described.status !== 0) throw new Error(`samples/describe.mjs failed: ${described.stderr}`);
  return JSON.parse(described.stdout) as StoreDescription;
}

export interface StackOptions {
  /** Fragment files for the default store; the bundled sample store when absent. */
  store?: StoreDescription;
  /** The ontology document; the sample ontology when absent. */
  ontology?: unknown;
  /** Origins allowed besides the four defaults (the page server's origin). */
  origins?: string[];
  /** Extra environment for the daemon (and, through it, the stand-in). */
  env?: Record<string, string>;
  /** A fixed port instead of a free one. */
  port?: number;
  /** Wait for /readyz at start (default); false waits only for the daemon's /healthz. */
  waitReady?: boolean;
}

export interface StandinCall {
  seq: number;
  time: number;
  method: string;
  path: string;
  query: string;
  headers: Record<string, string>;
  body: unknown;
}

export interface StandinScript {
  path: string;
  method?: string;
  status?: number;
  body?: unknown;
  headers?: Record<string, string>;
  /** Held under this name until `release` lets it go. */
  hold?: string;
  count?: number;
}

export interface Readyz {
  ok: boolean;
  subscribers?: number;
  [key: string]: unknown;
}

export class DaemonStack {
  readonly tmp: string;
  readonly storageDir: string;
  port = 0;
  private child: ChildProcess | null = null;
  private exited: Promise<void> = Promise.resolve();
  private log = '';
  private env: NodeJS.ProcessEnv = {};

  constructor(private readonly opts: StackOptions = {}) {
    this.tmp = mkdtempSync(join(tmpdir(), 'corvane-stack-'));
    this.storageDir = join(this.tmp, 'storage');
  }

  /** The daemon root, e.g. http://127.0.0.1:41234. */
  get base(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  /** The API base the interface uses: the daemon root and "/api". */
  get apiBase(): string {
    return `${this.base}/api`;
  }

  logTail(chars = 4000): string {
    return this.log.slice(-chars);
  }

  async start(): Promise<this> {
    mkdirSync(join(this.storageDir, 'fragments', 'default'), { recursive: true });
    const desc = join(this.tmp, 'store.json');
    writeFileSync(desc, JSON.stringify(this.opts.store ?? describeSample()));
    const wrote = spawnSync(process.execPath, [WRITER, desc, this.storageDir], { encoding: 'utf8', timeout: 120_000 });
    if (wrote.status !== 0) throw new Error(`write_store.mjs failed (${wrote.status}): ${wrote.stderr}${wrote.error ?? ''}`);
    let ontologyPath = SAMPLE_ONTOLOGY;
    if (this.opts.ontology !== undefined) {
      ontologyPath = join(this.tmp, 'ontology.json');
      writeFileSync(ontologyPath, JSON.stringify(this.opts.ontology));
    }
    this.port = this.opts.port ?? (await freePort());
    const env: NodeJS.ProcessEnv = {};
    for (const [k, v] of Object.entries(process.env)) if (!DROPPED.some((p) => k.startsWith(p))) env[k] = v;
    Object.assign(env, {
      STORAGE_DIR: this.storageDir,
      ONTOLOGY_PATH: ontologyPath,
      CORVANED_PORT: String(this.port),
      // given rather than reserved by the daemon, for the reason freePort gives
      CORVANE_BACKEND_PORT: String(await freePort()),
      CORVANE_BACKEND_DIR: BACKEND_DIR,
      PYTHONDONTWRITEBYTECODE: '1',
      CRV_STANDIN_TEST_ROUTES: '1',
      CORS_ORIGINS: [...(this.opts.origins ?? []), ...DEFAULT_ORIGINS].join(','),
      CORVANED_PULSE_SCHEDULER: '0',
      ...this.opts.env,
    });
    this.env = env;
    await this.launch();
    return this;
  }

  private async launch(): Promise<void> {
    if (!corvanedBin) throw new Error('CORVANED_BIN is not set');
    // Own process group, so that the backend the daemon starts goes with it.
    const child = spawn(corvanedBin, [], { env: this.env, cwd: this.tmp, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    this.child = child;
    let spawnError: Error | null = null;
    this.exited = new Promise((resolve) => {
      child.once('exit', () => resolve());
      child.once('error', (err) => {
        spawnError = err;
        resolve();
      });
    });
    child.stdout?.on('data', (d: Buffer) => { this.log += d.toString(); });
    child.stderr?.on('data', (d: Buffer) => { this.log += d.toString(); });
    const gone = () => {
      if (spawnError) throw new Error(`cannot start ${corvanedBin}: ${String(spawnError)}`);
      if (child.exitCode !== null || child.signalCode !== null) {
        throw new Error(`corvaned exited (${child.exitCode ?? child.signalCode}):\n${this.logTail()}`);
      }
    };
    const answers = async (path: string) => {
      gone();
      try {
        const res = await fetch(`${this.base}${path}`, { signal: AbortSignal.timeout(5_000) });
        return res.status === 200;
      } catch {
        return false;
      }
    };
    try {
      await waitFor('/healthz', () => answers('/healthz'), 90_000, 100);
      if (this.opts.waitReady !== false) await waitFor('/readyz', () => answers('/readyz'), 90_000, 100);
    } catch (err) {
      throw new Error(`${String(err)}\n${this.logTail()}`);
    }
  }

  /** Stops the daemon (and its backend) and starts it again on the same port, over the same store. */
  async restart(pauseMs = 0): Promise<void> {
    await this.kill();
    if (pauseMs) await sleep(pauseMs);
    await this.launch();
  }

  /** Stops the daemon and its process group; the stack can be started again with `restart`. */
  async kill(): Promise<void> {
    const child = this.child;
    this.child = null;
    if (child?.pid === undefined || child.exitCode !== null || child.signalCode !== null) return;
    const signal = (sig: NodeJS.Signals) => {
      try {
        process.kill(-child.pid!, sig);
      } catch {
        // already gone
      }
    };
    signal('SIGTERM');
    const stopped = await Promise.race([this.exited.then(() => true), sleep(30_000).then(() => false)]);
    if (!stopped) {
      signal('SIGKILL');
      await Promise.race([this.exited, sleep(10_000)]);
    }
    // The backend may outlive the daemon by a moment; the group goes together.
    signal('SIGKILL');
  }

  async stop(): Promise<void> {
    await this.kill();
    rmSync(this.tmp, { recursive: true, force: true });
  }

  private async standin(method: string, path: string, body?: unknown): Promise<unknown> {
    const res = await fetch(`${this.apiBase}/${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(15_000),
    });
    const text = await res.text();
    if (res.status !== 200) throw new Error(`stand-in ${path}: ${res.status} ${text}`);
    return JSON.parse(text);
  }

  /** Empties the stand-in's call log and scripts and resets its module state. */
  async reset(): Promise<void> {
    await this.standin('POST', '_test/reset');
  }

  /** Requests the stand-in saw since the last reset, oldest first (optionally for one path). */
  async calls(path?: string): Promise<StandinCall[]> {
    const q = path ? `?path=${encodeURIComponent(path)}` : '';
    return ((await this.standin('GET', `_test/calls${q}`)) as { calls: StandinCall[] }).calls;
  }

  async script(...scripts: StandinScript[]): Promise<void> {
    for (const s of scripts) await this.standin('POST', '_test/script', s);
  }

  /** Answers the requests held under `hold`, and lets later ones through at once. */
  async release(hold: string): Promise<void> {
    await this.standin('POST', '_test/release', { hold });
  }

  async readyz(): Promise<Readyz> {
    const res = await fetch(`${this.base}/readyz`, { signal: AbortSignal.timeout(10_000) });
    return (await res.json()) as Readyz;
  }

  /** Posts a live event through the stand-in to the daemon's /_internal/events, as the backend does. */
  async postEvent(topic: string, data: unknown): Promise<{ status: number; body: string }> {
    return (await this.standin('POST', 'events/post', { topic, data })) as { status: number; body: string };
  }
}

export async function startDaemonStack(opts: StackOptions = {}): Promise<DaemonStack> {
  const stack = new DaemonStack(opts);
  try {
    return await stack.start();
  } catch (err) {
    await stack.stop();
    throw err;
  }
}
