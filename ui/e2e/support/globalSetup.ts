// Builds the test bundle once for every e2e file of the run. A failed build
// is recorded instead of thrown, so the unit tests still run and only the
// suites that load the page fail, with the build's message.
import { rmSync } from 'node:fs';
import { buildTestBundle, DIST_ENV, DIST_ERROR_ENV } from './testBuild';

export default async function setup(): Promise<() => void> {
  let dir = '';
  // a run of the unit tests alone loads no page
  if (process.env.CORVANE_E2E_NO_BUNDLE === '1') return () => undefined;
  try {
    dir = await buildTestBundle();
    process.env[DIST_ENV] = dir;
  } catch (err) {
    process.env[DIST_ERROR_ENV] = String(err instanceof Error ? err.message : err).slice(0, 2000);
  }
  return () => {
    if (dir && !process.env.CORVANE_E2E_KEEP_DIST) rmSync(dir, { recursive: true, force: true });
  };
}
