import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { checkBackendHealth, getBackendDiagnostics, getStartupProgress } from '../api';
import { resolveApiBase } from '../events';
import { BackendFailureScreen } from './BackendFailureScreen';
import { StartupSplash, type StartupProgress } from './StartupSplash';
import { nextPhase, READY_TICK_MS, TICK_MS, type GatePhase } from './gateLogic';

function asProgress(v: unknown): StartupProgress | null {
  if (!v || typeof v !== 'object') return null;
  const { pct, label } = v as Record<string, unknown>;
  if (typeof pct !== 'number' || !Number.isFinite(pct)) return null;
  return { pct: Math.max(0, Math.min(100, pct)), label: typeof label === 'string' ? label : '' };
}

/** Holds its children back until the daemon and its backend answer ready. */
export function BootGate({ children }: { children?: ReactNode }) {
  const [phase, setPhase] = useState<GatePhase>({ kind: 'probing', elapsedMs: 0 });
  const [progress, setProgress] = useState<StartupProgress | null>(null);
  const counters = useRef({ diagnosticsFailures: 0, startedAt: Date.now(), everReady: false, epoch: 0 });

  const tick = useCallback(async () => {
    const c = counters.current;
    const epoch = c.epoch;
    // after a reload the gate mounts at once: probe the resolved daemon, not the default
    await resolveApiBase().catch(() => undefined);
    if (epoch !== c.epoch) return;
    const diagnostics = await getBackendDiagnostics();
    if (epoch !== c.epoch) return;
    c.diagnosticsFailures = diagnostics ? 0 : c.diagnosticsFailures + 1;
    const p = asProgress(await getStartupProgress());
    if (epoch !== c.epoch) return;
    if (p) setProgress(p);
    const ready = await checkBackendHealth();
    if (epoch !== c.epoch) return;
    const elapsedMs = Date.now() - c.startedAt;
    if (ready) c.everReady = true;
    const next = nextPhase({
      ready,
      diagnostics,
      diagnosticsFailures: c.diagnosticsFailures,
      elapsedMs,
      everReady: c.everReady,
    });
    if (next) setPhase(next);
  }, []);

  const isReady = phase.kind === 'ready';
  useEffect(() => {
    void tick();
    const timer = setInterval(() => void tick(), isReady ? READY_TICK_MS : TICK_MS);
    return () => clearInterval(timer);
  }, [tick, isReady]);

  const retry = useCallback(() => {
    const c = counters.current;
    c.epoch += 1;
    c.startedAt = Date.now();
    c.diagnosticsFailures = 0;
    c.everReady = false;
    setProgress(null);
    setPhase({ kind: 'probing', elapsedMs: 0 });
  }, []);

  if (phase.kind === 'ready') return <>{children}</>;
  if (phase.kind === 'failed') {
    return (
      <BackendFailureScreen
        diagnostics={phase.diagnostics}
        daemonUnreachable={phase.daemonUnreachable}
        onRetry={retry}
      />
    );
  }
  return <StartupSplash elapsedMs={phase.elapsedMs} progress={progress} />;
}
