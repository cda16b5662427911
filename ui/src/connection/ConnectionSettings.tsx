import { useCallback, useEffect, useState } from 'react';
import {
  getConnectionConfig,
  getConnectionSnapshot,
  getHeadlessStatus,
  getInstallState,
  restartHeadlessDaemon,
  setConnectionConfig,
  uninstallHeadlessDaemon,
  type ConnectionMode,
  type ConnectionSnapshot,
  type HeadlessStatus,
  type InstallState,
} from '../bridge';
import { RAIL_WIDTH, TraversalControls } from '../traversal';
import { commandErrorText, DEFAULT_CONNECTION, isValidUrl, restartApplication, savePayload } from './connection';
import { LaunchAgentStatusRow, type AgentBusy } from './LaunchAgentStatusRow';
import { ModeRows, ProbeLine } from './ModeRows';
import { useProbe } from './useProbe';

export interface ConnectionSettingsProps {
  isActive?: boolean;
  hideControls?: boolean;
}

export function onboardedText(install: InstallState | null): string {
  if (!install || !install.onboarding_complete) return 'no';
  return install.completed_at || 'yes';
}

export function ConnectionSettings({ isActive = false, hideControls }: ConnectionSettingsProps) {
  const [install, setInstall] = useState<InstallState | null>(null);
  const [snapshot, setSnapshot] = useState<ConnectionSnapshot | null>(null);
  const [agentStatus, setAgentStatus] = useState<HeadlessStatus | null>(null);
  const [mode, setMode] = useState<ConnectionMode>(DEFAULT_CONNECTION.mode);
  const [bind, setBind] = useState(DEFAULT_CONNECTION.headless.bind);
  const [port, setPort] = useState(String(DEFAULT_CONNECTION.headless.port));
  const [url, setUrl] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [busy, setBusy] = useState<AgentBusy>(null);
  const { probe, test, reset } = useProbe();

  const load = useCallback(async () => {
    setError(null);
    try {
      const [snap, config, status] = await Promise.all([
        getConnectionSnapshot(),
        getConnectionConfig(),
        getHeadlessStatus().catch(() => null),
      ]);
      setSnapshot(snap);
      const c = config ?? DEFAULT_CONNECTION;
      setMode(c.mode);
      setBind(c.headless?.bind ?? DEFAULT_CONNECTION.headless.bind);
      setPort(String(c.headless?.port ?? DEFAULT_CONNECTION.headless.port));
      setUrl(c.remote?.url ?? '');
      setAgentStatus(status);
    } catch (e) {
      setError(commandErrorText(e));
    }
  }, []);

  useEffect(() => {
    getInstallState().then(setInstall, () => undefined);
    void load();
  }, [load]);

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      await setConnectionConfig(savePayload(mode, bind, port, url));
      setNotice('Saved. Restarting…');
      await restartApplication();
    } catch (e) {
      setError(commandErrorText(e));
      setSaving(false);
    }
  };

  const agentAction = async (which: Exclude<AgentBusy, null>) => {
    setBusy(which);
    setError(null);
    try {
      if (which === 'restarting_daemon') {
        const report = await restartHeadlessDaemon();
        setNotice(`Daemon restarted. Status: ${report.status}.`);
      } else {
        await uninstallHeadlessDaemon();
        setNotice('LaunchAgent uninstalled.');
      }
      await load();
    } catch (e) {
      setError(commandErrorText(e));
    } finally {
      setBusy(null);
    }
  };

  const form = (
    <div className="connection-settings" data-boot-screen="connection-settings" style={{ maxWidth: 640, margin: '0 auto', padding: 24, display: 'flex', flexDirection: 'column', gap: 16 }}>
      <div style={{ fontSize: 11, letterSpacing: 2, color: 'var(--text-secondary)' }}>Settings</div>
      <h1 style={{ margin: 0 }}>Connection</h1>
      <p style={{ margin: 0, opacity: 0.8 }}>How this client talks to its Corvane backend. Changes apply after a restart.</p>

      <section>
        <div style={{ display: 'flex', justifyContent: 'space-between' }}>
          <h2 style={{ fontSize: 14, margin: 0 }}>Currently Applied</h2>
          <button type="button" onClick={() => void load()}>Refresh</button>
        </div>
        {snapshot ? (
          <table style={{ fontSize: 13 }}>
            <tbody>
              <tr><th style={{ textAlign: 'left' }}>Mode</th><td data-testid="applied-mode">{snapshot.mode}</td></tr>
              <tr><th style={{ textAlign: 'left' }}>API base</th><td data-testid="applied-api-base">{snapshot.api_base || '(unresolved)'}</td></tr>
              {snapshot.headless && (
                <tr>
                  <th style={{ textAlign: 'left' }}>Launchd</th>
                  <td>{snapshot.headless.status}<br /><small>{snapshot.headless.plist_path}</small></td>
                </tr>
              )}
            </tbody>
          </table>
        ) : (
          <p style={{ opacity: 0.7 }}>Waiting for connection resolver…</p>
        )}
      </section>

      {snapshot && snapshot.warnings && snapshot.warnings.length > 0 && (
        <section role="alert" style={{ color: 'var(--danger-text)', border: '1px solid var(--danger-mark)', borderRadius: 6, padding: 8 }}>
          <strong>Warnings</strong>
          <ul>{snapshot.warnings.map((w, i) => <li key={i}>{w}</li>)}</ul>
        </section>
      )}

      <section style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
        <h2 style={{ fontSize: 14, margin: 0 }}>Connection Mode</h2>
        <ModeRows mode={mode} onChange={(m) => { setMode(m); reset(); }} />
      </section>

      {mode === 'headless' && (
        <section style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
          <h2 style={{ fontSize: 14, margin: 0 }}>Headless Daemon</h2>
          <p style={{ margin: 0, opacity: 0.7, fontSize: 12 }}>Runs under launchd so it survives quit and restarts on crash. Binds to the address below.</p>
          <label>Bind Address <input name="bind" placeholder="0.0.0.0" value={bind} onChange={(e) => setBind(e.target.value)} /></label>
          <label>Port <input name="port" inputMode="numeric" placeholder="9370" value={port} onChange={(e) => setPort(e.target.value)} /></label>
          <LaunchAgentStatusRow status={agentStatus} busy={busy}
            onRestart={() => void agentAction('restarting_daemon')} onUninstall={() => void agentAction('uninstalling')} />
        </section>
      )}
      {mode === 'remote' && (
        <section style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
          <h2 style={{ fontSize: 14, margin: 0 }}>Remote Server</h2>
          <p style={{ margin: 0, opacity: 0.7, fontSize: 12 }}>URL of the Headless daemon this client should connect to.</p>
          <label>
            Server URL{' '}
            <input name="url" placeholder="http://corvane-server.local:9370" value={url} onChange={(e) => { setUrl(e.target.value); reset(); }} />
          </label>
          <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
            <button type="button" disabled={!isValidUrl(url) || probe.status === 'probing'} onClick={() => void test(url)}>
              {probe.status === 'probing' ? 'Testing…' : 'Test'}
            </button>
            <ProbeLine state={probe} />
          </div>
        </section>
      )}

      {error && <div role="alert" data-testid="settings-error" style={{ color: 'var(--danger-text)' }}>{error}</div>}
      {notice && <div role="status">{notice}</div>}
      <div>
        <button type="button" disabled={saving || (mode === 'remote' && !isValidUrl(url))} onClick={() => void save()}>
          {saving ? 'Saving…' : 'Save & Restart'}
        </button>
      </div>

      <section>
        <h2 style={{ fontSize: 14, margin: 0 }}>Advanced</h2>
        <p style={{ opacity: 0.7, fontSize: 12 }}>Diagnostics and recovery for this installation.</p>
        <table style={{ fontSize: 13 }}>
          <tbody>
            <tr><th style={{ textAlign: 'left' }}>Install ID</th><td>{install?.install_id || '—'}</td></tr>
            <tr><th style={{ textAlign: 'left' }}>Onboarded</th><td>{onboardedText(install)}</td></tr>
          </tbody>
        </table>
      </section>
    </div>
  );
  if (hideControls) return form;
  // As an app of the canvas it carries the same controls strip as the others,
  // with nothing to traverse; the form scrolls beside it.
  return (
    <div className="settings-app" style={{ position: 'relative', height: '100%' }}>
      <div style={{ position: 'absolute', top: 0, left: 0, bottom: 0, right: RAIL_WIDTH, overflow: 'auto' }}>{form}</div>
      <TraversalControls isActive={isActive} hasGraph={false} rootKey="" showFormationControls={false} />
    </div>
  );
}
