import type { ChildStatusSnapshot } from '../api';

export const UNREACHABLE_AFTER_MS = 30_000;
export const TICK_MS = 1000;
export const READY_TICK_MS = 3000;

export type GatePhase =
  | { kind: 'probing'; elapsedMs: number }
  | { kind: 'ready' }
  | { kind: 'failed'; diagnostics: ChildStatusSnapshot | null; daemonUnreachable: boolean };

export interface TickOutcome {
  ready: boolean;
  diagnostics: ChildStatusSnapshot | null;
  diagnosticsFailures: number;
  elapsedMs: number;
  everReady: boolean;
}

/** The phase after one probe, or null when the phase stays as it is. */
export function nextPhase(o: TickOutcome): GatePhase | null {
  if (o.ready) return { kind: 'ready' };
  const d = o.diagnostics;
  if (d && d.gave_up === true) return { kind: 'failed', diagnostics: d, daemonUnreachable: false };
  if (d && d.state === 'crashed') return { kind: 'failed', diagnostics: d, daemonUnreachable: false };
  if (o.diagnosticsFailures * 1000 >= UNREACHABLE_AFTER_MS && o.elapsedMs >= UNREACHABLE_AFTER_MS) {
    return { kind: 'failed', diagnostics: null, daemonUnreachable: true };
  }
  if (!o.everReady) return { kind: 'probing', elapsedMs: o.elapsedMs };
  return null;
}
