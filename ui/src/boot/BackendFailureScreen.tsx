import { useState } from 'react';
import type { ChildStatusSnapshot } from '../api';
import { openInNewWindow } from '../bridge';
import { buildDiagnosticsText, diagnosticsRows, logsFolderUrl, STDERR_VISIBLE_LINES } from './diagnostics';

export interface BackendFailureScreenProps {
  diagnostics: ChildStatusSnapshot | null;
  daemonUnreachable: boolean;
  onRetry: () => void;
}

function failureTexts(diagnostics: ChildStatusSnapshot | null, daemonUnreachable: boolean): [string, string] {
  if (daemonUnreachable) {
    return [
      'Corvane daemon is unreachable',
      "The Corvane supervisor process (corvaned) didn't answer our diagnostic probe. This usually means the sidecar couldn't be spawned at all, a prior instance is still holding the port, or the app bundle is missing a required binary. Reopening the app usually clears it; if not, copy the diagnostics below and contact support.",
    ];
  }
  if (diagnostics?.gave_up) {
    return [
      'Backend has stopped after repeated crashes',
      `The Python backend has crashed ${diagnostics.total_crashes} times in quick succession, so the supervisor has stopped restarting it. The traceback below is the most recent stderr output from that process. Reopening the app will attempt a fresh start.`,
    ];
  }
  return [
    'Backend failed to start',
    'The Python backend exited before it could accept traffic. The supervisor will try to restart it, but it keeps failing at the same point. The raw stderr output below usually names the cause directly (a missing file, a bad config, a CORS validation error, etc.).',
  ];
}

function browserUserName(): string {
  try {
    const data = (navigator as Navigator & { userAgentData?: { userName?: unknown } }).userAgentData;
    return typeof data?.userName === 'string' ? data.userName : '';
  } catch {
    return '';
  }
}

function platformText(): string {
  try {
    return navigator.platform || '';
  } catch {
    return '';
  }
}

const button = {
  background: '#1a1a1a', color: '#e5e5e5', border: '1px solid #333', borderRadius: 6, padding: '6px 12px',
  cursor: 'pointer',
} as const;

export function BackendFailureScreen({ diagnostics, daemonUnreachable, onRetry }: BackendFailureScreenProps) {
  const [expanded, setExpanded] = useState(false);
  const [title, explanation] = failureTexts(diagnostics, daemonUnreachable);
  const tail = diagnostics && Array.isArray(diagnostics.stderr_tail) ? diagnostics.stderr_tail : [];
  const lines = expanded ? tail : tail.slice(-STDERR_VISIBLE_LINES);

  const copy = () => {
    try {
      void navigator.clipboard.writeText(buildDiagnosticsText(diagnostics, daemonUnreachable)).catch(() => undefined);
    } catch {
      // clipboard refused
    }
  };
  const openLogs = () => {
    const url = logsFolderUrl(platformText(), browserUserName());
    if (url.length > 8) openInNewWindow(url);
  };

  return (
    <div
      role="alert"
      data-boot-screen="failure"
      style={{ position: 'fixed', inset: 0, background: '#0a0a0a', color: '#e5e5e5', zIndex: 2147483646, overflow: 'auto' }}
    >
      <div style={{ maxWidth: 820, margin: '0 auto', padding: '48px 24px', display: 'flex', flexDirection: 'column', gap: 16 }}>
        <h1 style={{ fontSize: 22, margin: 0 }}>{title}</h1>
        <p style={{ color: '#a3a3a3', margin: 0 }}>{explanation}</p>
        {diagnostics && (
          <table className="boot-diagnostics" style={{ borderCollapse: 'collapse', fontSize: 12 }}>
            <tbody>
              {diagnosticsRows(diagnostics).map(([k, v]) => (
                <tr key={k}>
                  <th style={{ textAlign: 'left', padding: '3px 12px 3px 0', color: '#8c8c8c', fontWeight: 500 }}>{k}</th>
                  <td style={{ fontFamily: 'monospace' }}>{v}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        {tail.length > 0 && (
          <section>
            <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
              <h2 style={{ fontSize: 13, margin: 0 }}>
                {'Child stderr '}
                {expanded ? `(all ${lines.length} lines)` : `(last ${lines.length} lines)`}
              </h2>
              {tail.length > STDERR_VISIBLE_LINES && (
                <button type="button" style={button} onClick={() => setExpanded((e) => !e)}>
                  {expanded ? 'Collapse' : 'Show all'}
                </button>
              )}
            </div>
            <pre
              className="boot-stderr"
              style={{
                background: '#111', padding: 12, fontSize: 11, overflow: 'auto', whiteSpace: 'pre-wrap',
                maxHeight: expanded ? '50vh' : 260,
              }}
            >
              {lines.join('\n')}
            </pre>
          </section>
        )}
        <div style={{ display: 'flex', gap: 8 }}>
          <button type="button" style={button} onClick={onRetry}>Retry</button>
          <button type="button" style={button} onClick={copy}>Copy diagnostics</button>
          <button type="button" style={button} onClick={openLogs}>Open logs folder</button>
        </div>
        <p style={{ color: '#8c8c8c', fontSize: 12, margin: 0 }}>
          {"If you're seeing this on a fresh install, make sure you dragged the app to "}
          <code>/Applications</code>
          {' before launching — running a quarantined app straight from the DMG triggers macOS AppTranslocation, which can cause the PyInstaller backend to fail with '}
          <code>OSError: [Errno 9] Bad file descriptor</code>
          {'.'}
        </p>
      </div>
    </div>
  );
}
