import type { HeadlessStatus } from '../bridge';

export type AgentBusy = null | 'restarting_daemon' | 'uninstalling';

export function launchAgentLabel(status: HeadlessStatus | null): [string, string] {
  if (status === null) return ['unknown', 'var(--text-muted)'];
  if (status === 'loaded') return ['running', 'var(--success-text)'];
  if (status === 'installednotloaded') return ['installed, not running', 'var(--warning-text)'];
  return ['not installed', 'var(--text-muted)'];
}

export interface LaunchAgentStatusRowProps {
  status: HeadlessStatus | null;
  busy: AgentBusy;
  onRestart: () => void;
  onUninstall: () => void;
}

export function LaunchAgentStatusRow({ status, busy, onRestart, onUninstall }: LaunchAgentStatusRowProps) {
  const [label, colour] = launchAgentLabel(status);
  return (
    <div className="launch-agent-row" style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
      <span>Launchd</span>
      <span data-testid="launch-agent-state" style={{ color: colour }}>{label}</span>
      <button type="button" disabled={busy !== null} onClick={onRestart}>
        {busy === 'restarting_daemon' ? 'Restarting…' : 'Restart'}
      </button>
      <button type="button" disabled={busy !== null || status === 'notinstalled'} onClick={onUninstall}>
        {busy === 'uninstalling' ? 'Uninstalling…' : 'Uninstall'}
      </button>
    </div>
  );
}
