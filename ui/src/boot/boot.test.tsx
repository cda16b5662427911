// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ChildStatusSnapshot } from '../api';
import { BROWSER_INSTALL_STATE } from '../bridge';
import { APP_REGISTRY, COMING_SOON_TILES, launcherTiles } from './appRegistry';
import { AppHost } from './AppHost';
import { BackendFailureScreen } from './BackendFailureScreen';
import { buildDiagnosticsText, diagnosticsRows, logsFolderUrl } from './diagnostics';
import { ErrorBoundary } from './ErrorBoundary';
import { FATAL_OVERLAY_ID, showFatalOverlay } from './fatal';
import { nextPhase, type TickOutcome } from './gateLogic';
import { loadingStageText, loadingTarget } from './LoadingScreen';
import { selectScreen, type BootInputs } from './screen';
import { easeToward, splashLabel, splashTarget, StartupSplash } from './StartupSplash';
import { confirmExistingUser } from './userCheck';
import { parseZoom } from './zoom';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const done = { ...BROWSER_INSTALL_STATE };
const fresh = { ...BROWSER_INSTALL_STATE, onboarding_complete: false };

describe('screen selection', () => {
  const base: BootInputs = { installState: done, stage: 'ready', appReady: true, userOk: true, token: 'T', authChecked: true };
  it.each<[string, Partial<BootInputs>, string]>([
    ['install state unknown', { installState: null }, 'loading'],
    ['stage loading', { stage: 'loading' }, 'loading'],
    ['no stored connection', { stage: 'missing' }, 'connection-setup'],
    ['missing wins over app ready false', { stage: 'missing', appReady: false }, 'connection-setup'],
    ['ready but not yet counted up', { appReady: false }, 'loading'],
    ['onboarding not complete', { installState: fresh, userOk: null }, 'onboarding'],
    ['onboarding not complete beats a token', { installState: fresh, userOk: true }, 'onboarding'],
    ['user check running', { userOk: null }, 'user-check'],
    ['no user confirmed', { userOk: false }, 'onboarding'],
    ['auth not yet read', { authChecked: false, token: null }, 'sign-in'],
    ['no token', { token: null }, 'sign-in'],
    ['signed in', {}, 'shell'],
  ])('%s', (_name, patch, expected) => {
    expect(selectScreen({ ...base, ...patch })).toBe(expected);
  });
});

describe('page zoom', () => {
  it.each<[string | null, number | null]>([
    ['1.25', 1.25], ['0.5', 0.5], ['2', 2], ['3', null], ['0.49', null], ['abc', null], ['', null], [null, null],
    ['NaN', null], ['Infinity', null],
  ])('%s → %s', (raw, expected) => {
    expect(parseZoom(raw)).toBe(expected);
  });
});

describe('app registry', () => {
  it('keeps its order, hides settings from the launcher and ends with the coming-soon tiles', () => {
    expect(APP_REGISTRY.map((a) => a.id)).toEqual([
      'pulse', 'vault', 'd3graph', 'workflows', 'timeline', 'monetary', 'calendar', 'maps', 'notebook', 'feed',
      'clearance_admin', 'settings',
    ]);
    expect(APP_REGISTRY.map((a) => a.name).join(',')).toBe(
      'Pulse,Files,Ontology,Agents,Timeline,Monetary,Calendar,Maps,Lab,Feed,Access,Settings');
    expect(APP_REGISTRY.find((a) => a.id === 'feed')!.icon).toBeNull();
    const tiles = launcherTiles();
    expect(tiles.some((t) => t.id === 'settings')).toBe(false);
    expect(tiles.slice(-4).map((t) => `${t.id}:${t.name}`)).toEqual([
      'soon-pulse:Pulse', 'soon-messaging:Messaging', 'soon-esign:eSign', 'soon-console:Console']);
    expect(COMING_SOON_TILES.every((t) => t.comingSoon)).toBe(true);
  });

  it('AppHost shows only the active app and keeps the others mounted', () => {
    const props = { instances: [], expandedInstances: new Set<string>(), leavesValues: new Map() };
    const { container, rerender } = render(
      <AppHost mounted={new Set(['workflows', 'pulse'])} activeId="workflows" storeGeneration={0} activeProps={props} lastSeen={new Map()} />);
    const layers = () => [...container.querySelectorAll<HTMLElement>('.app-layer')];
    expect(layers().map((l) => l.dataset.appId)).toEqual(['pulse', 'workflows']);
    expect(container.querySelectorAll('[data-app-active="true"]')).toHaveLength(1);
    expect(container.querySelector('[data-app-active="true"]')!.getAttribute('data-app-id')).toBe('workflows');
    rerender(<AppHost mounted={new Set(['workflows', 'pulse'])} activeId="pulse" storeGeneration={0} activeProps={props} lastSeen={new Map()} />);
    expect(layers().find((l) => l.dataset.appId === 'workflows')!.style.display).toBe('none');
    expect(layers().find((l) => l.dataset.appId === 'pulse')!.style.display).toBe('block');
  });
});

describe('fatal panels', () => {
  function Boom(): never {
    throw new Error('kaput');
  }
  it('a render error shows "App crashed" and writes the fatal overlay', () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(<ErrorBoundary><Boom /></ErrorBoundary>);
    expect(screen.getByRole('alert').textContent).toMatch(/^App crashed: kaput\n\n/);
    const overlay = document.getElementById(FATAL_OVERLAY_ID)!;
    expect(overlay.textContent).toMatch(/^React render error: kaput\n\n[\s\S]*\n\nComponent stack:/);
    expect(spy.mock.calls.some((c) => c[0] === '[corvane:fatal] React ErrorBoundary')).toBe(true);
    spy.mockRestore();
  });
  it('showFatalOverlay reuses its one element', () => {
    showFatalOverlay('A', 'first');
    showFatalOverlay('B', 'second');
    expect(document.querySelectorAll(`#${FATAL_OVERLAY_ID}`)).toHaveLength(1);
    expect(document.getElementById(FATAL_OVERLAY_ID)!.textContent).toBe('B\n\nsecond');
  });
});

function snapshot(patch: Partial<ChildStatusSnapshot> = {}): ChildStatusSnapshot {
  return {
    state: 'crashed', pid: null, backend_port: 8123, public_url: 'http://127.0.0.1:9370', python_command: 'python3 -m backend',
    backend_dir: '/srv/backend', frozen_backend: false, state_changed_at_ms: null, last_spawn_at_ms: null,
    last_ready_at_ms: null, last_exit_at_ms: null, last_exit_code: 1, last_exit_signal: null, last_exit_summary: 'exit code 1',
    total_crashes: 4, gave_up: false, stderr_tail: [], ...patch,
  };
}

describe('readiness gate rules', () => {
  const tick: TickOutcome = { ready: false, diagnostics: null, diagnosticsFailures: 0, elapsedMs: 0, everReady: false };
  it.each<[string, Partial<typeof tick>, string | null]>([
    ['ready', { ready: true }, 'ready'],
    ['gave up', { diagnostics: snapshot({ gave_up: true, state: 'exited' }) }, 'failed'],
    ['crashed', { diagnostics: snapshot() }, 'failed'],
    ['starting', { diagnostics: snapshot({ state: 'starting' }) }, 'probing'],
    ['29 failures after 40 s', { diagnosticsFailures: 29, elapsedMs: 40_000 }, 'probing'],
    ['30 failures after 29 s', { diagnosticsFailures: 30, elapsedMs: 29_999 }, 'probing'],
    ['30 failures after 30 s', { diagnosticsFailures: 30, elapsedMs: 30_000 }, 'failed'],
    ['starting once ready keeps the phase', { diagnostics: snapshot({ state: 'starting' }), everReady: true }, null],
  ])('%s', (_n, patch, kind) => {
    const p = nextPhase({ ...tick, ...patch });
    expect(p ? p.kind : null).toBe(kind);
  });
  it('the unreachable case carries no diagnostics', () => {
    expect(nextPhase({ ...tick, diagnosticsFailures: 30, elapsedMs: 30_000 })).toEqual({
      kind: 'failed', diagnostics: null, daemonUnreachable: true });
  });
});

describe('splash and loading screen', () => {
  it.each<[number, number | null, number, string]>([
    [0, null, 5, 'Initializing Services'],
    [9_999, null, 5 + (9_999 / 90_000) * 35, 'Initializing Services'],
    [10_000, null, 5 + (10_000 / 90_000) * 35, 'Preparing System Environment'],
    [200_000, null, 40, 'Preparing System Environment'],
    [20_000, 64, 64, 'Loading models'],
  ])('elapsed %s, pct %s', (elapsed, pct, target, label) => {
    const progress = pct === null ? null : { pct, label: 'Loading models' };
    expect(splashTarget(elapsed, progress)).toBeCloseTo(target, 6);
    expect(splashLabel(elapsed, progress)).toBe(label);
  });
  it('eases by 12 % and snaps within half a point', () => {
    expect(easeToward(0, 100)).toBeCloseTo(12);
    expect(easeToward(99.6, 100)).toBe(100);
  });
  it.each<[number, number, string]>([
    [NaN, 0, 'INITIALIZING'], [24.6, 25, 'LOADING MODULES'], [55, 55, 'LOADING SERVICES'], [80, 80, 'FINALIZING'],
    [140, 100, 'SYSTEM READY'],
  ])('loading %s', (progress, target, text) => {
    expect(loadingTarget(progress)).toBe(target);
    expect(loadingStageText(target)).toBe(text);
  });
});

describe('backend failure screen', () => {
  it.each<[string, ChildStatusSnapshot | null, boolean, string]>([
    ['unreachable', null, true, 'Corvane daemon is unreachable'],
    ['gave up', snapshot({ gave_up: true, total_crashes: 7 }), false, 'Backend has stopped after repeated crashes'],
    ['crashed', snapshot(), false, 'Backend failed to start'],
  ])('%s', (_n, d, unreachable, title) => {
    render(<BackendFailureScreen diagnostics={d} daemonUnreachable={unreachable} onRetry={() => undefined} />);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(title);
    expect(!!document.querySelector('table.boot-diagnostics')).toBe(!!d);
    if (d?.gave_up) expect(screen.getByText(/has crashed 7 times in quick succession/)).toBeTruthy();
  });

  it('every text colour of the boot screens reads on their dark page (4.5:1)', () => {
    const rgb = (c: string): number[] => {
      const hex = /^#([0-9a-f]{6})$/i.exec(c);
      if (hex) return [0, 2, 4].map((i) => parseInt(hex[1].slice(i, i + 2), 16));
      return (c.match(/\d+/g) ?? []).slice(0, 3).map(Number);
    };
    const lum = (c: string) => {
      const [r, g, b] = rgb(c).map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const weak: string[] = [];
    const check = () => {
      for (const el of document.querySelectorAll<HTMLElement>('[style]')) {
        if (!el.style.color || !el.textContent?.trim()) continue;
        const [hi, lo] = [lum(el.style.color), lum('#0a0a0a')].sort((a, b) => b - a);
        if ((hi + 0.05) / (lo + 0.05) < 4.5) weak.push(`${el.textContent.trim().slice(0, 30)}: ${el.style.color}`);
      }
      cleanup();
    };
    render(<BackendFailureScreen diagnostics={snapshot()} daemonUnreachable={false} onRetry={() => undefined} />);
    check();
    render(<StartupSplash elapsedMs={3000} progress={null} />);
    check();
    expect(weak).toEqual([]);
  });

  it('13 stderr lines show the last 12 and "Show all"; 12 show no toggle', () => {
    const lines = Array.from({ length: 13 }, (_, i) => `line ${i + 1}`);
    render(<BackendFailureScreen diagnostics={snapshot({ stderr_tail: lines })} daemonUnreachable={false} onRetry={() => undefined} />);
    expect(screen.getByText('Child stderr (last 12 lines)')).toBeTruthy();
    expect(document.querySelector('.boot-stderr')!.textContent!.startsWith('line 2\n')).toBe(true);
    fireEvent.click(screen.getByText('Show all'));
    expect(screen.getByText('Child stderr (all 13 lines)')).toBeTruthy();
    expect(screen.getByText('Collapse')).toBeTruthy();
    cleanup();
    render(<BackendFailureScreen diagnostics={snapshot({ stderr_tail: lines.slice(1) })} daemonUnreachable={false} onRetry={() => undefined} />);
    expect(screen.queryByText('Show all')).toBeNull();
  });

  it('Retry and Copy diagnostics', async () => {
    const writes: string[] = [];
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (t: string) => void writes.push(t) }, configurable: true });
    const retry = vi.fn();
    render(<BackendFailureScreen diagnostics={snapshot({ stderr_tail: ['Traceback', 'OSError'] })} daemonUnreachable={false} onRetry={retry} />);
    fireEvent.click(screen.getByText('Retry'));
    expect(retry).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByText('Copy diagnostics'));
    await act(async () => undefined);
    expect(writes[0]).toMatch(/^Corvane backend diagnostics — \d{4}-/);
    expect(writes[0]).toContain('\n── stderr tail ──\nTraceback\nOSError');
  });

  it('diagnostics rows and text', () => {
    const d = snapshot({ frozen_backend: true, state: 'exited', pid: 42 });
    const rows = Object.fromEntries(diagnosticsRows(d));
    expect(rows.State).toBe('Exited cleanly');
    expect(rows.Mode).toBe('Frozen binary (PyInstaller)');
    expect(rows['Last ready']).toBe('never');
    expect(rows['Last exit']).toBe('exit code 1 at —');
    const text = buildDiagnosticsText(null, true, new Date('2026-01-02T03:04:05Z'));
    expect(text).toBe('Corvane backend diagnostics — 2026-01-02T03:04:05.000Z\nDaemon (`corvaned`) was unreachable at probe time.\n');
    expect(buildDiagnosticsText(snapshot({ pid: null }), false)).toContain('\npid=null\n');
  });

  it('the logs folder is only a Mac address', () => {
    expect(logsFolderUrl('Linux x86_64', 'ann')).toBe('file:///');
    expect(logsFolderUrl('MacIntel', 'a b')).toBe('file:///Users/a%20b/Library/Logs/');
  });
});

describe('user confirmation', () => {
  it('has_user false ends at once, has_user true confirms', async () => {
    const ask = vi.fn(async () => ({ has_user: false }));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(await confirmExistingUser(ask)).toBe(false);
    expect(ask).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('[boot] Backend did not confirm an existing user — routing through onboarding.');
    expect(await confirmExistingUser(async () => ({ has_user: true }))).toBe(true);
    expect(await confirmExistingUser(async () => ({}))).toBe(false);
    warn.mockRestore();
  });

  it('retries failures and slow answers 30 times, 2 s apart', async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    let calls = 0;
    const ask = () => {
      calls++;
      return calls % 2 ? Promise.reject(new Error('500 boom')) : new Promise<unknown>(() => undefined);
    };
    const result = confirmExistingUser(ask);
    await vi.advanceTimersByTimeAsync(15 * 5000 + 29 * 2000 - 1);
    expect(calls).toBe(30);
    await vi.advanceTimersByTimeAsync(5000);
    expect(await result).toBe(false);
    expect(calls).toBe(30);
    warn.mockRestore();
  });
});
