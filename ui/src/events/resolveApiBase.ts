// Decides the API base once per page: a local override first (a developer or a
// test pointing the page at another daemon), then a build setting, then the
// desktop program's answer, else the default.

import { API_BASE_OVERRIDE_KEY, PROD_BACKEND_BASE } from '../api/constants';
import { setApiBaseUrl } from '../api/requestLayer';
import { getBackendApiBase } from '../bridge/commands';
import { readLocalTrimmed } from '../storage/safeStorage';

let resolving: Promise<string> | null = null;

function buildSetting(): string | null {
  try {
    const v = (import.meta.env as Record<string, unknown>).VITE_CORVANE_API_BASE;
    return typeof v === 'string' && v.trim() ? v.trim() : null;
  } catch {
    return null;
  }
}

async function decide(): Promise<string> {
  const override = readLocalTrimmed(API_BASE_OVERRIDE_KEY);
  if (override) {
    console.info(`[sidecar] using localStorage override: ${override}`);
    setApiBaseUrl(override);
    return override;
  }
  let base = PROD_BACKEND_BASE;
  let source = 'default';
  const built = buildSetting();
  if (built) {
    base = built;
    source = 'build setting';
  } else {
    try {
      const answer = await getBackendApiBase();
      if (typeof answer === 'string' && answer.trim()) {
        base = answer.trim();
        source = 'desktop command';
      }
    } catch {
      // browser mode, or the command failed: the default stays
    }
  }
  console.info(`[sidecar] backend base = ${base} (${source})`);
  setApiBaseUrl(base);
  return base;
}

/** Runs once per page; later calls share the first answer. */
export function resolveApiBase(): Promise<string> {
  if (!resolving) resolving = decide();
  return resolving;
}
