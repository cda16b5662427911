// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { makeIpcStandIn, type IpcStandIn } from '../testing/ipcStandIn';
import {
  BROWSER_INSTALL_STATE,
  DesktopUnavailableError,
  completeOnboarding,
  emitAppEvent,
  getConnectionSnapshot,
  getInstallState,
  invoke,
  isAuthStoragePopulated,
  isDesktop,
  isDesktopShell,
  isOpenableUrl,
  safeLinkHref,
  CONFIGURE_API_LINK,
  listenAppEvent,
  openUrl,
  probeRemoteEndpoint,
  updaterCheck,
} from './index';

let standIn: IpcStandIn | null = null;

afterEach(() => {
  standIn?.uninstall();
  standIn = null;
  vi.restoreAllMocks();
});

function desktop(answer?: Parameters<typeof makeIpcStandIn>[0], as?: '__CORVANE_IPC__' | '__CORVANE__'): IpcStandIn {
  standIn = makeIpcStandIn(answer);
  standIn.install(as);
  return standIn;
}

describe('mode test', () => {
  it('is browser mode without the IPC object and desktop mode with it', () => {
    expect(isDesktop()).toBe(false);
    expect(isDesktopShell()).toBe(false);
    desktop();
    expect(isDesktop()).toBe(true);
    expect(isDesktopShell()).toBe(true);
  });

  it('only the event bus accepts the older global', () => {
    desktop(undefined, '__CORVANE__');
    expect(isDesktop()).toBe(false);
    expect(isDesktopShell()).toBe(true);
  });
});

describe('invoke', () => {
  it('rejects in browser mode', async () => {
    await expect(invoke('get_backend_api_base')).rejects.toBeInstanceOf(DesktopUnavailableError);
  });

  it('passes the shell refusal on unchanged, as a text', async () => {
    desktop(() => Promise.reject('Command plugin:fs|write_text_file not allowed by ACL'));
    await expect(invoke('plugin:fs|write_text_file', { path: '/x' })).rejects.toBe(
      'Command plugin:fs|write_text_file not allowed by ACL',
    );
  });

  it('sends an empty argument record by default', async () => {
    const s = desktop(() => 'http://127.0.0.1:9370/api');
    await expect(invoke('get_backend_api_base')).resolves.toBe('http://127.0.0.1:9370/api');
    expect(s.calls).toEqual([{ cmd: 'get_backend_api_base', args: {} }]);
  });
});

describe('browser-mode answers of the wrappers', () => {
  it('never sends get_install_state and answers the built-in default', async () => {
    // Even with the older global present, the install state is a browser-mode answer.
    const s = desktop(undefined, '__CORVANE__');
    expect(await getInstallState()).toEqual(BROWSER_INSTALL_STATE);
    expect(await isAuthStoragePopulated()).toBe(false);
    await expect(completeOnboarding()).resolves.toBeUndefined();
    expect(await getConnectionSnapshot()).toBeNull();
    await expect(probeRemoteEndpoint('http://x')).rejects.toThrow('only available inside the desktop runtime');
    await expect(updaterCheck()).rejects.toBeInstanceOf(DesktopUnavailableError);
    expect(s.calls).toEqual([]);
  });

  it('desktop mode sends the commands with their arguments', async () => {
    const s = desktop((cmd) => {
      if (cmd === 'get_install_state') return { schema_version: 1, onboarding_complete: false, install_id: 'i', completed_at: null };
      if (cmd === 'get_connection_snapshot') return Promise.reject('not resolved');
      if (cmd === 'plugin:updater|check') return null;
      return { ok: true, status: 200, latency_ms: 3, error: null };
    });
    expect((await getInstallState()).install_id).toBe('i');
    expect(await getConnectionSnapshot()).toBeNull();
    expect(await probeRemoteEndpoint('http://h:9370')).toMatchObject({ ok: true });
    expect(await updaterCheck()).toBeNull();
    expect(s.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['get_install_state', {}],
      ['get_connection_snapshot', {}],
      ['probe_remote_endpoint', { url: 'http://h:9370' }],
      ['plugin:updater|check', {}],
    ]);
  });
});

describe('openUrl', () => {
  const addresses: [string, boolean][] = [
    ['https://example.test/a?b=1', true],
    ['http://127.0.0.1:9370/', true],
    ['mailto:someone@example.test', true],
    ['tel:+15551234', true],
    ['javascript:alert(1)', false],
    [' JavaScript:alert(1)', false],
    ['data:text/html,<b>x</b>', false],
    ['file:///etc/passwd', false],
    ['ftp://example.test/x', false],
    ['corvane://localhost/', false],
    ['not a url', false],
  ];
  for (const [url, ok] of addresses) {
    it(`${ok ? 'opens' : 'refuses'} ${url}`, () => expect(isOpenableUrl(url)).toBe(ok));
  }

  it('renders openable addresses as they are, the set-up address inert and anything else empty', () => {
    for (const [url, ok] of addresses) expect(safeLinkHref(url)).toBe(ok ? url.trim() : '');
    expect(safeLinkHref(CONFIGURE_API_LINK)).toBe('#');
    expect(safeLinkHref(`${CONFIGURE_API_LINK}/x`)).toBe('');
    expect(safeLinkHref('/relative/path')).toBe('');
  });

  it('refuses javascript: in both modes with a warning and opens nothing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    expect(await openUrl('javascript:alert(1)')).toBe(false);
    const s = desktop(() => null);
    expect(await openUrl('javascript:alert(1)')).toBe(false);
    expect(s.calls).toEqual([]);
    expect(open).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledTimes(2);
  });

  it('uses the opener in desktop mode', async () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    const s = desktop(() => null);
    expect(await openUrl('https://example.test/')).toBe(true);
    expect(s.calls).toEqual([{ cmd: 'plugin:opener|open_url', args: { url: 'https://example.test/' } }]);
    expect(open).not.toHaveBeenCalled();
  });

  it('falls back to a new window without an opener link when the opener fails', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const opened = { opener: {} as unknown };
    const open = vi.spyOn(window, 'open').mockImplementation(() => opened as unknown as Window);
    desktop(() => Promise.reject('Not allowed to open url'));
    expect(await openUrl('https://example.test/doc')).toBe(true);
    expect(open).toHaveBeenCalledWith('https://example.test/doc', '_blank', 'noopener,noreferrer');
    expect(opened.opener).toBeNull();
  });

  it('opens a new window in browser mode', async () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    expect(await openUrl('mailto:a@b.test')).toBe(true);
    expect(open).toHaveBeenCalledWith('mailto:a@b.test', '_blank', 'noopener,noreferrer');
  });
});

describe('app event bus', () => {
  it('browser mode: one page-wide target, handlers get {payload}', async () => {
    const got: unknown[] = [];
    const remove = await listenAppEvent<{ storeId: string }>('graph:wal-updated', (e) => got.push(e));
    await emitAppEvent('graph:wal-updated', { storeId: 'default' });
    remove();
    await emitAppEvent('graph:wal-updated', { storeId: 'other' });
    expect(got).toEqual([{ payload: { storeId: 'default' } }]);
  });

  it('desktop mode goes through the shell and still hands {payload}', async () => {
    const s = desktop();
    const got: unknown[] = [];
    const remove = await listenAppEvent('task:completed', (e) => got.push(e));
    await emitAppEvent('task:completed', { id: 1 });
    await vi.waitFor(() => expect(got).toEqual([{ payload: { id: 1 } }]), { timeout: 10_000 });
    remove();
    expect(s.calls.map((c) => c.cmd)).toEqual(['plugin:event|listen', 'plugin:event|emit']);
  });

  it('desktop mode passes a refused event name on as a rejection', async () => {
    desktop();
    await expect(emitAppEvent('bad name!', {})).rejects.toBe('invalid event name: bad name!');
  });
});
