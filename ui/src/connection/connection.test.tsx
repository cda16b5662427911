// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { makeIpcStandIn, type IpcStandIn } from '../testing/ipcStandIn';
import { isValidUrl, parsePort, probeOutcome, restartApplication, savePayload } from './connection';
import { ConnectionSettings } from './ConnectionSettings';
import { ConnectionSetupScreen } from './ConnectionSetupScreen';
import { launchAgentLabel } from './LaunchAgentStatusRow';

let standIn: IpcStandIn | null = null;
afterEach(() => {
  cleanup();
  standIn?.uninstall();
  standIn = null;
});

describe('connection rules', () => {
  it.each<[string, boolean]>([
    ['http://host:9370', true], ['  HTTPS://h  ', true], ['http://', false], ['ftp://h', false], ['http:// h', false],
    ['host:9370', false], ['', false],
  ])('url %j', (url, ok) => expect(isValidUrl(url)).toBe(ok));
  it.each<[string, number]>([['9370', 9370], ['abc', 0], ['', 0], ['-1', 0], [' 80 ', 80]])('port %j', (t, p) => expect(parsePort(t)).toBe(p));
  it.each<[Parameters<typeof probeOutcome>[0], unknown]>([
    [{ ok: true, status: 200, latency_ms: 7, error: null }, { status: 'ok', latency_ms: 7 }],
    [{ ok: false, status: 404, latency_ms: 3, error: null }, { status: 'error', error: 'daemon returned 404' }],
    [{ ok: false, status: null, latency_ms: 3, error: null }, { status: 'error', error: 'daemon returned no status' }],
    [{ ok: false, status: null, latency_ms: 3, error: 'connection refused' }, { status: 'error', error: 'connection refused' }],
  ])('probe %o', (r, s) => expect(probeOutcome(r)).toEqual(s));
  it('sends only the chosen mode\'s part', () => {
    expect(savePayload('remote', 'x', '1', ' http://h:9370 ')).toEqual({ mode: 'remote', headless: null, remote: { url: 'http://h:9370' } });
    expect(savePayload('headless', ' 0.0.0.0 ', 'abc', '')).toEqual({ mode: 'headless', headless: { bind: '0.0.0.0', port: 0 }, remote: null });
    expect(savePayload('local', '', '', '')).toEqual({ mode: 'local', headless: null, remote: null });
  });
  it.each<[Parameters<typeof launchAgentLabel>[0], string]>([
    [null, 'unknown'], ['loaded', 'running'], ['installednotloaded', 'installed, not running'], ['notinstalled', 'not installed'],
  ])('launch agent %s', (s, label) => expect(launchAgentLabel(s)[0]).toBe(label));
  it('restartApplication outside the shell only reloads', async () => {
    const reload = vi.fn();
    await restartApplication(reload);
    expect(reload).toHaveBeenCalledTimes(1);
  });
});

describe('setup screen', () => {
  it('remote needs a successful Test of the current URL; one edited character disables Save again', async () => {
    standIn = makeIpcStandIn((cmd) => {
      if (cmd === 'probe_remote_endpoint') return { ok: true, status: 200, latency_ms: 12, error: null };
      if (cmd === 'set_connection_config') return null;
      if (cmd === 'restart_app') return new Promise(() => undefined);
      return null;
    });
    standIn.install();
    // restart_app never answers: the page reloads itself 1.5 s later, which must happen while the page exists
    const reload = vi.spyOn(window.location, 'reload').mockImplementation(() => undefined);
    render(<ConnectionSetupScreen />);
    const save = () => screen.getByRole('button', { name: /Save & Continue|Saving…/ }) as HTMLButtonElement;
    expect(save().disabled).toBe(false);
    fireEvent.click(screen.getByLabelText(/^Remote/));
    expect(save().disabled).toBe(true);
    const url = screen.getByPlaceholderText('http://corvane-server.local:9370');
    fireEvent.change(url, { target: { value: 'http://127.0.0.1:9370' } });
    fireEvent.click(screen.getByRole('button', { name: 'Test' }));
    expect(await screen.findByText('Reachable — 12 ms')).toBeTruthy();
    expect(save().disabled).toBe(false);
    fireEvent.change(url, { target: { value: 'http://127.0.0.1:9371' } });
    expect(save().disabled).toBe(true);
    expect(screen.queryByTestId('probe-result')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Test' }));
    await screen.findByText('Reachable — 12 ms');
    fireEvent.click(save());
    // the save asks the shell to store the choice, then to restart
    await vi.waitFor(() => expect(standIn!.calls.some((c) => c.cmd === 'restart_app')).toBe(true));
    expect(standIn.calls.find((c) => c.cmd === 'set_connection_config')!.args).toEqual({
      mode: 'remote', headless: null, remote: { url: 'http://127.0.0.1:9371' } });
    await vi.waitFor(() => expect(reload).toHaveBeenCalledTimes(1), { timeout: 5000 });
  });

  it('a headless port "abc" cannot be saved on the setup screen', () => {
    standIn = makeIpcStandIn(() => null);
    standIn.install();
    render(<ConnectionSetupScreen />);
    fireEvent.click(screen.getByLabelText(/^Headless/));
    fireEvent.change(screen.getByPlaceholderText('9370'), { target: { value: 'abc' } });
    expect((screen.getByRole('button', { name: 'Save & Continue' }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('settings', () => {
  it('shows the snapshot, warnings and install rows; sends port "abc" as 0 and shows the command error', async () => {
    standIn = makeIpcStandIn((cmd) => {
      switch (cmd) {
        case 'get_install_state': return { schema_version: 1, onboarding_complete: true, install_id: 'install-ab', completed_at: null };
        case 'get_connection_snapshot': return { mode: 'local', api_base: 'http://127.0.0.1:40111', headless: null, warnings: ['port 9370 busy'] };
        case 'get_connection_config': return { mode: 'headless', headless: { bind: '0.0.0.0', port: 9370 }, remote: { url: '' } };
        case 'get_headless_status': throw 'launchctl not found';
        case 'set_connection_config': throw 'headless.port must be non-zero';
        case 'restart_headless_daemon': throw 'not in headless mode';
        default: return null;
      }
    });
    standIn.install();
    render(<ConnectionSettings />);
    expect((await screen.findByTestId('applied-api-base')).textContent).toBe('http://127.0.0.1:40111');
    expect(screen.getByText('port 9370 busy')).toBeTruthy();
    expect(screen.getByText('install-ab')).toBeTruthy();
    expect(screen.getByText('yes')).toBeTruthy();
    expect(screen.getByTestId('launch-agent-state').textContent).toBe('unknown');
    fireEvent.click(screen.getByRole('button', { name: 'Restart' }));
    expect((await screen.findByTestId('settings-error')).textContent).toBe('not in headless mode');
    fireEvent.change(screen.getByPlaceholderText('9370'), { target: { value: 'abc' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save & Restart' }));
    await vi.waitFor(() => expect(standIn!.calls.find((c) => c.cmd === 'set_connection_config')?.args).toEqual({
      mode: 'headless', headless: { bind: '0.0.0.0', port: 0 }, remote: null }));
    expect((await screen.findByTestId('settings-error')).textContent).toBe('headless.port must be non-zero');
  });
});

describe('settings app controls strip', () => {
  it.each<[string, boolean]>([['as an app', false], ['on the sign-in screen', true]])('%s', async (_n, hideControls) => {
    standIn = makeIpcStandIn(() => null);
    standIn.install();
    const { container } = render(<ConnectionSettings isActive hideControls={hideControls} />);
    await screen.findByText('Waiting for connection resolver…');
    const strip = container.querySelector('[data-tutorial="controls:strip"]');
    if (hideControls) {
      expect(strip).toBeNull();
      return;
    }
    // the real strip: nothing to traverse, so depth cannot move, but the rail's own buttons are there
    expect(strip).not.toBeNull();
    for (const which of ['controls:depth-inc', 'controls:depth-dec'])
      expect((container.querySelector(`[data-tutorial="${which}"]`) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByLabelText('Traversal depth').textContent).toBe('0');
    expect(container.querySelector('[data-tutorial="controls:settings"]')).not.toBeNull();
  });
});
