import type { ConnectionMode } from '../bridge';
import { MODE_ROWS } from './connection';

export function ModeRows({ mode, onChange }: { mode: ConnectionMode; onChange: (m: ConnectionMode) => void }) {
  return (
    <div role="radiogroup" aria-label="Connection Mode" style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
      {MODE_ROWS.map((row) => (
        <label key={row.mode} style={{ display: 'flex', gap: 8, alignItems: 'flex-start', cursor: 'pointer' }}>
          <input type="radio" name="connection-mode" value={row.mode} checked={mode === row.mode} onChange={() => onChange(row.mode)} />
          <span>
            <strong>{row.label}</strong>
            <br />
            <span style={{ opacity: 0.7, fontSize: 12 }}>{row.description}</span>
          </span>
        </label>
      ))}
    </div>
  );
}

export function ProbeLine({ state }: { state: import('./connection').ProbeState }) {
  if (state.status === 'ok') return <span data-testid="probe-result" style={{ color: 'var(--success-text)' }}>Reachable — {state.latency_ms} ms</span>;
  if (state.status === 'error') return <span data-testid="probe-result" style={{ color: 'var(--danger-text)' }}>{state.error}</span>;
  return null;
}
