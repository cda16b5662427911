import { isDesktop, restartApp, type ConnectionConfig, type ConnectionMode, type ProbeResult } from '../bridge';
import { errorText } from '../api';

export const DEFAULT_CONNECTION: ConnectionConfig = {
  mode: 'local',
  headless: { bind: '0.0.0.0', port: 9370 },
  remote: { url: '' },
};

export const MODE_ROWS: readonly { mode: ConnectionMode; label: string; description: string }[] = [
  { mode: 'local', label: 'Local', description: "Private daemon bound to this app's lifetime." },
  { mode: 'headless', label: 'Headless', description: 'Run a persistent server others can connect to.' },
  { mode: 'remote', label: 'Remote', description: 'Connect to an existing Headless server on the network.' },
];

export function isValidUrl(url: string): boolean {
  return /^https?:\/\/[^\s]+$/i.test(url.trim());
}

/** Port field text; anything that is not a number counts as 0. */
export function parsePort(text: string): number {
  const n = Number(text.trim());
  return Number.isInteger(n) && n > 0 ? n : 0;
}

export type ProbeState =
  | { status: 'idle' }
  | { status: 'probing' }
  | { status: 'ok'; latency_ms: number }
  | { status: 'error'; error: string };

export function probeOutcome(result: ProbeResult): ProbeState {
  if (result.ok) return { status: 'ok', latency_ms: result.latency_ms };
  const error = result.error ?? `daemon returned ${result.status ?? 'no status'}`;
  return { status: 'error', error };
}

export function commandErrorText(e: unknown): string {
  return errorText(e, 'Command failed');
}

/** What the save sends: only the chosen mode's part, the other null. */
export function savePayload(mode: ConnectionMode, bind: string, portText: string, url: string) {
  return {
    mode,
    headless: mode === 'headless' ? { bind: bind.trim(), port: parsePort(portText) } : null,
    remote: mode === 'remote' ? { url: url.trim() } : null,
  };
}

/** Restarts the program (the mode takes effect at the next start); a page reload outside it. */
export async function restartApplication(reload: () => void = () => window.location.reload()): Promise<void> {
  if (isDesktop()) {
    await Promise.race([restartApp().catch(() => undefined), new Promise((r) => setTimeout(r, 1500))]);
  }
  reload();
}
