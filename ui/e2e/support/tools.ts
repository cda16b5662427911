// The external programs the browser and window suites drive. Under CI a
// missing one fails the suite; elsewhere the suite is skipped with a printed
// reason, so a bare checkout still runs the unit tests.
import { accessSync, constants, existsSync } from 'node:fs';
import { delimiter, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = fileURLToPath(new URL('../../../', import.meta.url));
export const uiRoot = join(repoRoot, 'ui');

export const underCI = (process.env.CI ?? '').toLowerCase() === 'true';

function executable(path: string): boolean {
  try {
    accessSync(path, constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

/** The first executable `name` on PATH, or ''. */
export function which(name: string): string {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    if (dir && executable(join(dir, name))) return join(dir, name);
  }
  return '';
}

export const chromiumPath = process.env.CHROMIUM_BIN || '/usr/bin/chromium';
export const corvanedBin = process.env.CORVANED_BIN ? resolve(process.env.CORVANED_BIN) : '';
export const corvaneOsBin = process.env.CORVANE_OS_BIN ? resolve(process.env.CORVANE_OS_BIN) : '';

export interface Requirement {
  /** What is missing, or '' when everything is there. */
  missing: string;
}

/** What a Chromium suite against the daemon stack needs. */
export function browserRequirement(opts: { daemon?: boolean } = {}): Requirement {
  const missing: string[] = [];
  if (!existsSync(chromiumPath) || !executable(chromiumPath)) missing.push(`chromium (${chromiumPath})`);
  if (opts.daemon !== false && !corvanedBin) missing.push('CORVANED_BIN');
  else if (opts.daemon !== false && !executable(corvanedBin)) missing.push(`corvaned (${corvanedBin})`);
  return { missing: missing.join(', ') };
}

/** What a real-window suite needs. */
export function windowRequirement(): Requirement {
  const missing: string[] = [];
  if (!which('WebKitWebDriver')) missing.push('WebKitWebDriver');
  if (!which('xvfb-run')) missing.push('xvfb-run');
  if (!corvaneOsBin) missing.push('CORVANE_OS_BIN');
  else if (!executable(corvaneOsBin)) missing.push(`corvane-os (${corvaneOsBin})`);
  if (!corvanedBin) missing.push('CORVANED_BIN');
  return { missing: missing.join(', ') };
}

/**
 * True when the suite must be skipped. Under CI a missing tool throws instead,
 * which fails the file: nothing in CI skips silently.
 */
export function skipUnless(suite: string, req: Requirement): boolean {
  if (!req.missing) return false;
  if (underCI) throw new Error(`${suite}: missing under CI: ${req.missing}`);
  console.warn(`[e2e] skipping ${suite}: missing ${req.missing}`);
  return true;
}
