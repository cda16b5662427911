import { useEffect, useRef, useState } from 'react';
import { Logo } from './Logo';

export function loadingTarget(progress: number): number {
  if (!Number.isFinite(progress)) return 0;
  return Math.max(0, Math.min(100, Math.round(progress)));
}

export function loadingStageText(shown: number, stage?: string): string {
  if (stage) return stage.toUpperCase();
  if (shown >= 100) return 'SYSTEM READY';
  if (shown >= 80) return 'FINALIZING';
  if (shown >= 55) return 'LOADING SERVICES';
  if (shown >= 25) return 'LOADING MODULES';
  return 'INITIALIZING';
}

export interface LoadingScreenProps {
  progress: number;
  onComplete?: () => void;
  stage?: string;
}

export function LoadingScreen({ progress, onComplete, stage }: LoadingScreenProps) {
  const target = loadingTarget(progress);
  const [shown, setShown] = useState(0);
  const complete = useRef(onComplete);
  complete.current = onComplete;

  useEffect(() => {
    const root = document.documentElement;
    const previous = root.getAttribute('data-theme');
    root.setAttribute('data-theme', 'dark');
    return () => {
      if (previous === 'light' || previous === 'dark') root.setAttribute('data-theme', previous);
      else root.removeAttribute('data-theme');
    };
  }, []);

  useEffect(() => {
    if (shown === target) return;
    const t = setTimeout(() => setShown((s) => s + (target > s ? 1 : -1)), 12);
    return () => clearTimeout(t);
  }, [shown, target]);

  useEffect(() => {
    if (target !== 100) return;
    const t = setTimeout(() => complete.current?.(), 150);
    return () => clearTimeout(t);
  }, [target]);

  return (
    <div
      data-boot-screen="loading"
      style={{
        position: 'fixed', inset: 0, zIndex: 99999, background: 'var(--bg, #0a0a0a)', color: 'var(--text, #e5e5e5)',
        display: 'flex', alignItems: 'center', justifyContent: 'center',
      }}
    >
      <div style={{ width: 520, maxWidth: '92vw', display: 'flex', flexDirection: 'column', gap: 8, fontFamily: 'monospace' }}>
        <Logo />
        <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
          <strong style={{ letterSpacing: 2 }}>CORVANE OS</strong>
          <span style={{ fontSize: 10, border: '1px solid currentColor', padding: '0 4px', borderRadius: 3 }}>ALPHA 0.3</span>
        </div>
        <div style={{ fontSize: 11, letterSpacing: 2, opacity: 0.6 }}>SYSTEM INITIALIZATION</div>
        <div style={{ fontSize: 40 }} data-testid="loading-pct">{String(shown).padStart(3, '0')}%</div>
        <div style={{ fontSize: 11, letterSpacing: 1 }}>{loadingStageText(shown, stage)}</div>
        <div style={{ fontSize: 11, opacity: 0.6 }}>{shown < 100 ? 'Please wait…' : 'Launching…'}</div>
      </div>
    </div>
  );
}
