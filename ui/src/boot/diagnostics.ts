import type { ChildStatusSnapshot } from '../api';

export const STATE_LABELS: Record<string, string> = {
  not_spawned: 'Not yet spawned',
  starting: 'Starting',
  ready: 'Ready',
  crashed: 'Crashed',
  exited: 'Exited cleanly',
  stopping: 'Shutting down',
};

export const STDERR_VISIBLE_LINES = 12;

function clock(ms: number | null | undefined): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return '—';
  return new Date(ms).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });
}

const show = (v: unknown): string => (v === null || v === undefined || v === '' ? '—' : String(v));

/** The rows of the diagnostics table, in display order. */
export function diagnosticsRows(d: ChildStatusSnapshot): [string, string][] {
  const lastExit = d.last_exit_summary ? `${d.last_exit_summary} at ${clock(d.last_exit_at_ms)}` : '—';
  return [
    ['State', STATE_LABELS[d.state] ?? show(d.state)],
    ['PID', show(d.pid)],
    ['Backend port', show(d.backend_port)],
    ['Daemon URL', show(d.public_url)],
    ['Backend command', show(d.python_command)],
    ['Backend CWD', show(d.backend_dir)],
    ['Mode', d.frozen_backend ? 'Frozen binary (PyInstaller)' : 'Python interpreter'],
    ['Total crashes', show(d.total_crashes)],
    ['Last exit', lastExit],
    ['Last ready', typeof d.last_ready_at_ms === 'number' ? clock(d.last_ready_at_ms) : 'never'],
  ];
}

const raw = (v: unknown): string => (v === null || v === undefined ? 'null' : String(v));

export function buildDiagnosticsText(
  diagnostics: ChildStatusSnapshot | null,
  daemonUnreachable: boolean,
  now: Date = new Date(),
): string {
  const lines = [`Corvane backend diagnostics — ${now.toISOString()}`];
  if (daemonUnreachable) lines.push('Daemon (`corvaned`) was unreachable at probe time.', '');
  if (diagnostics) {
    const d = diagnostics;
    lines.push(
      `state=${raw(d.state)}`,
      `pid=${raw(d.pid)}`,
      `backend_port=${raw(d.backend_port)}`,
      `public_url=${raw(d.public_url)}`,
      `python_command=${raw(d.python_command)}`,
      `backend_dir=${raw(d.backend_dir)}`,
      `frozen_backend=${raw(d.frozen_backend)}`,
      `total_crashes=${raw(d.total_crashes)}`,
      `gave_up=${raw(d.gave_up)}`,
      `last_exit=${raw(d.last_exit_summary)}`,
      `last_exit_at_ms=${raw(d.last_exit_at_ms)}`,
      `last_ready_at_ms=${raw(d.last_ready_at_ms)}`,
      '',
      '── stderr tail ──',
      ...(Array.isArray(d.stderr_tail) ? d.stderr_tail : []),
    );
  }
  return lines.join('\n');
}

/** "file:///" and, on a Mac, the user's logs folder; only longer addresses open. */
export function logsFolderUrl(platform: string, userName: string): string {
  let url = 'file:///';
  if (platform.startsWith('Mac')) url += `Users/${encodeURIComponent(userName)}/Library/Logs/`;
  return url;
}
