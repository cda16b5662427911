// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeIpcStandIn, type IpcStandIn } from '../testing/ipcStandIn';

let standIn: IpcStandIn | null = null;

beforeEach(() => {
  localStorage.clear();
  vi.resetModules();
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});

afterEach(() => {
  standIn?.uninstall();
  standIn = null;
  vi.restoreAllMocks();
});

describe('resolveApiBase', () => {
  const cases: {
    name: string;
    override?: string;
    command?: () => unknown;
    want: string;
    commandSent: boolean;
  }[] = [
    {
      name: 'a local override wins and the command is not sent',
      override: ' http://10.0.0.5:9370/api ',
      command: () => 'http://shell:1/api',
      want: 'http://10.0.0.5:9370/api',
      commandSent: false,
    },
    {
      name: 'a blank override is ignored',
      override: '   ',
      command: () => 'http://shell:1/api',
      want: 'http://shell:1/api',
      commandSent: true,
    },
    { name: 'the desktop command answers', command: () => ' http://shell:2/api ', want: 'http://shell:2/api', commandSent: true },
    { name: 'a blank command answer is ignored', command: () => '  ', want: 'http://127.0.0.1:9370/api', commandSent: true },
    {
      name: 'a failing command leaves the default',
      command: () => Promise.reject('command get_backend_api_base not found'),
      want: 'http://127.0.0.1:9370/api',
      commandSent: true,
    },
    { name: 'browser mode uses the default', want: 'http://127.0.0.1:9370/api', commandSent: false },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      if (c.override !== undefined) localStorage.setItem('corvanedApiBase', c.override);
      if (c.command) {
        standIn = makeIpcStandIn(c.command);
        standIn.install();
      }
      const { resolveApiBase } = await import('./resolveApiBase');
      const { getApiBaseUrl } = await import('../api/requestLayer');
      expect(await resolveApiBase()).toBe(c.want);
      expect(getApiBaseUrl()).toBe(c.want);
      expect(standIn?.calls.some((x) => x.cmd === 'get_backend_api_base') ?? false).toBe(c.commandSent);
    });
  }

  it('runs once per page', async () => {
    standIn = makeIpcStandIn(() => 'http://shell:3/api');
    standIn.install();
    const { resolveApiBase } = await import('./resolveApiBase');
    const first = resolveApiBase();
    expect(resolveApiBase()).toBe(first);
    await first;
    await resolveApiBase();
    expect(standIn.calls).toHaveLength(1);
  });
});
