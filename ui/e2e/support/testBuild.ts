// The production build the browser and window suites load: the interface's
// own entry (index.html) and the test harness page (e2e/harness.html), which
// puts the interface modules on `window.corvane`. Built once per vitest run
// by the global set-up, into a temporary directory (ui/dist stays untouched).
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from 'vite';
import { uiRoot } from './tools';

export const DIST_ENV = 'CORVANE_E2E_DIST';
export const DIST_ERROR_ENV = 'CORVANE_E2E_DIST_ERROR';

export async function buildTestBundle(): Promise<string> {
  const outDir = mkdtempSync(join(tmpdir(), 'corvane-e2e-dist-'));
  try {
    await build({
      root: uiRoot,
      configFile: join(uiRoot, 'vite.config.ts'),
      logLevel: 'error',
      build: {
        outDir,
        emptyOutDir: true,
        // CORVANE_E2E_NO_MINIFY=1 keeps the interface's own names in a page error's frames
        minify: process.env.CORVANE_E2E_NO_MINIFY ? false : undefined,
        rollupOptions: { input: { index: join(uiRoot, 'index.html'), harness: join(uiRoot, 'e2e', 'harness.html') } },
      },
    });
  } catch (err) {
    rmSync(outDir, { recursive: true, force: true });
    throw err;
  }
  if (!existsSync(join(outDir, 'e2e', 'harness.html'))) throw new Error(`no e2e/harness.html in ${outDir}`);
  return outDir;
}

/** The build made by the global set-up; throws its error when the build failed. */
export function testBundleDir(): string {
  const failed = process.env[DIST_ERROR_ENV];
  if (failed) throw new Error(`the test build failed: ${failed}`);
  const dir = process.env[DIST_ENV];
  if (!dir) throw new Error(`${DIST_ENV} is not set: run through vitest (its global set-up builds the bundle)`);
  return dir;
}
