import { useState } from 'react';
import { setConnectionConfig, type ConnectionConfig, type ConnectionMode } from '../bridge';
import { commandErrorText, DEFAULT_CONNECTION, isValidUrl, parsePort, restartApplication, savePayload } from './connection';
import { ModeRows, ProbeLine } from './ModeRows';
import { useProbe } from './useProbe';

export interface ConnectionSetupScreenProps {
  onSaved?: (mode: ConnectionMode) => void;
  initial?: ConnectionConfig;
  onCancel?: () => void;
}

export function ConnectionSetupScreen({ onSaved, initial, onCancel }: ConnectionSetupScreenProps) {
  const start = initial ?? DEFAULT_CONNECTION;
  const [mode, setMode] = useState<ConnectionMode>(start.mode);
  const [bind, setBind] = useState(start.headless?.bind ?? '0.0.0.0');
  const [port, setPort] = useState(String(start.headless?.port ?? 9370));
  const [url, setUrl] = useState(start.remote?.url ?? '');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { probe, test, reset } = useProbe();

  const canSave =
    !saving &&
    (mode === 'local' ||
      (mode === 'headless' && bind.trim() !== '' && parsePort(port) > 0) ||
      (mode === 'remote' && isValidUrl(url) && probe.status === 'ok'));

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      await setConnectionConfig(savePayload(mode, bind, port, url));
      onSaved?.(mode);
      await restartApplication();
    } catch (e) {
      setError(commandErrorText(e));
      setSaving(false);
    }
  };

  return (
    <div data-boot-screen="connection-setup" style={{ position: 'fixed', inset: 0, overflow: 'auto', background: 'var(--bg-elev, #0a0a0a)', color: 'var(--text, #e5e5e5)' }}>
      <div style={{ maxWidth: 560, margin: '48px auto', padding: 24, display: 'flex', flexDirection: 'column', gap: 16 }}>
        <div style={{ fontSize: 11, letterSpacing: 2, color: 'var(--text-secondary)' }}>Setup</div>
        <h1 style={{ margin: 0 }}>Connect to your server</h1>
        <p style={{ margin: 0, opacity: 0.8 }}>Choose how this app connects to its Corvane backend. You can change this later in Settings.</p>
        <h2 style={{ fontSize: 14, margin: 0 }}>Connection Mode</h2>
        <ModeRows mode={mode} onChange={(m) => { setMode(m); reset(); }} />
        {mode === 'headless' && (
          <section style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
            <h2 style={{ fontSize: 14, margin: 0 }}>Headless Daemon</h2>
            <p style={{ margin: 0, opacity: 0.7, fontSize: 12 }}>Runs under launchd so it survives quit and restarts on crash. Binds to the address below.</p>
            <label>Bind Address <input name="bind" placeholder="0.0.0.0" value={bind} onChange={(e) => setBind(e.target.value)} /></label>
            <label>Port <input name="port" inputMode="numeric" placeholder="9370" value={port} onChange={(e) => setPort(e.target.value)} /></label>
          </section>
        )}
        {mode === 'remote' && (
          <section style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
            <h2 style={{ fontSize: 14, margin: 0 }}>Remote Server</h2>
            <p style={{ margin: 0, opacity: 0.7, fontSize: 12 }}>
              {'URL of the Headless daemon this client should connect to. Include the port — usually '}
              <code>9370</code>
              {'.'}
            </p>
            <label>
              Server URL{' '}
              <input name="url" placeholder="http://corvane-server.local:9370" value={url}
                onChange={(e) => { setUrl(e.target.value); reset(); }} />
            </label>
            <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
              <button type="button" disabled={!isValidUrl(url) || probe.status === 'probing'} onClick={() => void test(url)}>
                {probe.status === 'probing' ? 'Testing…' : 'Test'}
              </button>
              <ProbeLine state={probe} />
            </div>
          </section>
        )}
        {error && <div role="alert" style={{ color: 'var(--danger-text)' }}>{error}</div>}
        <div style={{ display: 'flex', gap: 8 }}>
          {onCancel && <button type="button" onClick={onCancel}>Cancel</button>}
          <button type="button" disabled={!canSave} onClick={() => void save()}>
            {saving ? 'Saving…' : 'Save & Continue'}
          </button>
        </div>
      </div>
    </div>
  );
}
