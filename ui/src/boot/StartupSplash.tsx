import { useEffect, useRef, useState } from 'react';
import { Logo } from './Logo';

export interface StartupProgress {
  pct: number;
  label: string;
}

export function splashTarget(elapsedMs: number, progress: StartupProgress | null): number {
  if (progress) return progress.pct;
  return Math.min(40, 5 + (elapsedMs / 90_000) * 35);
}

export function splashLabel(elapsedMs: number, progress: StartupProgress | null): string {
  if (progress && progress.label) return progress.label;
  return elapsedMs >= 10_000 ? 'Preparing System Environment' : 'Initializing Services';
}

/** One animation frame of the eased counter. */
export function easeToward(shown: number, target: number): number {
  const next = shown + (target - shown) * 0.12;
  return Math.abs(target - next) <= 0.5 ? target : next;
}

export function StartupSplash({ elapsedMs, progress }: { elapsedMs: number; progress: StartupProgress | null }) {
  const target = splashTarget(elapsedMs, progress);
  const [shown, setShown] = useState(0);
  const targetRef = useRef(target);
  targetRef.current = target;

  useEffect(() => {
    let frame = 0;
    const step = () => {
      setShown((s) => easeToward(s, targetRef.current));
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, []);

  return (
    <div
      className="startup-splash"
      data-boot-screen="splash"
      style={{ position: 'fixed', inset: 0, background: '#0a0a0a', zIndex: 2147483646, pointerEvents: 'none' }}
    >
      <div
        style={{
          position: 'absolute', left: 32, bottom: 32, width: 320, pointerEvents: 'auto', color: '#e5e5e5',
          fontFamily: 'var(--font-mono, monospace)', display: 'flex', flexDirection: 'column', gap: 6,
        }}
      >
        <Logo />
        <div style={{ fontWeight: 700, letterSpacing: 2 }}>CORVANE OS</div>
        <div style={{ fontSize: 11, color: '#8c8c8c', letterSpacing: 2 }}>SYSTEM INITIALIZATION</div>
        <div style={{ fontSize: 32 }} data-testid="splash-pct">{String(Math.round(shown)).padStart(3, '0')}%</div>
        <div style={{ height: 2, background: '#1a1a1a' }}>
          <div style={{ height: 2, width: `${shown}%`, background: '#e5e5e5' }} />
        </div>
        <div style={{ fontSize: 11, letterSpacing: 1 }} data-testid="splash-label">
          {splashLabel(elapsedMs, progress).toUpperCase()}
        </div>
        <div style={{ fontSize: 11, color: '#8c8c8c' }}>{Math.floor(elapsedMs / 1000)}s</div>
        {elapsedMs >= 10_000 && !progress && (
          <div style={{ fontSize: 11, color: '#8c8c8c' }}>
            Initial deployment may require additional time to configure the system environment.
          </div>
        )}
      </div>
    </div>
  );
}
