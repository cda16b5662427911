// The environment the real corvane-os window runs in under test: temporary
// data and home directories with the sample store, a connection.json (local:
// its own daemon and stand-in, which inherit the test switches; remote: a
// stack's daemon; none: no file), a recording `xdg-open` first on PATH, and
// the update feed on a loopback port, so no window test reaches the network.
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { BACKEND_DIR, SAMPLE_DESCRIBER, WRITER, freePort } from './daemonStack';

export const BUNDLE_ID = 'com.tarvish.corvaneos';

export type ConnectionChoice = { mode: 'local' } | { mode: 'remote'; url: string } | { mode: 'none' };

export interface WindowFixture {
  tmp: string;
  xdgDataHome: string;
  home: string;
  /** The program's app-local data directory (connection.json, storage/). */
  appDir: string;
  storageDir: string;
  /** The environment for the window driver, which hands it to the program. */
  env: NodeJS.ProcessEnv;
  /** Addresses the program asked `xdg-open` to open, in order. */
  opened(): string[];
  cleanup(): void;
}

// Variables of the host that would point the program somewhere else.
const DROPPED = ['CORVANED_API_BASE', 'INTERNAL_API_BASE_URL', 'STORAGE_DIR', 'ZENTHA_PATH', 'ONTOLOGY_PATH',
  'CORVANE_ENV_FILE', 'CORVANE_BACKEND_PORT', 'PORT', 'CORS_ORIGINS', 'JWT_SECRET', 'CORVANE_TEST_', 'CRV_STANDIN_'];

export async function makeWindowFixture(connection: ConnectionChoice = { mode: 'local' }): Promise<WindowFixture> {
  const tmp = mkdtempSync(join(tmpdir(), 'corvane-window-'));
  const xdgDataHome = join(tmp, 'data');
  const home = join(tmp, 'home');
  const bin = join(tmp, 'bin');
  const appDir = join(xdgDataHome, BUNDLE_ID);
  const storageDir = join(appDir, 'storage');
  for (const dir of [home, bin, join(storageDir, 'fragments', 'default')]) mkdirSync(dir, { recursive: true });

  const described = spawnSync(process.execPath, [SAMPLE_DESCRIBER], { encoding: 'utf8', timeout: 60_000 });
  if (described.status !== 0) throw new Error(`samples/describe.mjs failed: ${described.stderr}`);
  const desc = join(tmp, 'store.json');
  writeFileSync(desc, described.stdout);
  const wrote = spawnSync(process.execPath, [WRITER, desc, storageDir], { encoding: 'utf8', timeout: 120_000 });
  if (wrote.status !== 0) throw new Error(`write_store.mjs failed: ${wrote.stderr}`);

  if (connection.mode !== 'none') {
    writeFileSync(join(appDir, 'connection.json'), JSON.stringify({
      mode: connection.mode,
      headless: { bind: '127.0.0.1', port: 9370 },
      remote: { url: connection.mode === 'remote' ? connection.url : '' },
    }));
  }

  const openLog = join(tmp, 'xdg-open.log');
  const opener = join(bin, 'xdg-open');
  writeFileSync(opener, `#!/bin/sh\n# records what the program asks to open; opens nothing\nprintf '%s\\n' "$*" >> '${openLog}'\n`);
  chmodSync(opener, 0o755);

  const env: NodeJS.ProcessEnv = {};
  for (const [k, v] of Object.entries(process.env)) if (!DROPPED.some((p) => k.startsWith(p))) env[k] = v;
  // A port nothing listens on: an update check fails at once, on loopback.
  const feedPort = await freePort();
  Object.assign(env, {
    PATH: [bin, process.env.PATH ?? ''].join(delimiter),
    XDG_DATA_HOME: xdgDataHome,
    HOME: home,
    XDG_DOWNLOAD_DIR: join(home, 'Downloads'),
    NO_AT_BRIDGE: '1',
    CORVANE_AUTOMATION: '1',
    CORVANE_BACKEND_DIR: BACKEND_DIR,
    PYTHONDONTWRITEBYTECODE: '1',
    CRV_STANDIN_TEST_ROUTES: '1',
    CORVANED_PULSE_SCHEDULER: '0',
    CORVANE_TEST_UPDATE_ENDPOINT: `https://127.0.0.1:${feedPort}/{{target}}/{{arch}}/latest.json`,
  });
  return {
    tmp,
    xdgDataHome,
    home,
    appDir,
    storageDir,
    env,
    opened: () => (existsSync(openLog) ? readFileSync(openLog, 'utf8').split('\n').filter(Boolean) : []),
    cleanup: () => rmSync(tmp, { recursive: true, force: true }),
  };
}
