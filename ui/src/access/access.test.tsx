// @vitest-environment jsdom
import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setApiBaseUrl, setAuthSession, setSelectedStore } from '../api/requestLayer';
import { setTraversalCookie } from '../graph/traversal';
import { installedModels, configuredProviders } from '../models/activeModels';
import { eventually, startHeldPeer, type Answer, type HeldPeer } from '../testing/heldPeer';
import type { ArrivedRequest } from '../testing/loopbackServer';
import { AccessApp } from './AccessApp';
import {
  activityLines, apiKeyRows, levelInfo, maskKey, pullLine, pullText, serverFromFields, serverFromJson,
} from './accessModel';
import type { InstanceFormRequest } from './instanceFormSeam';
import { readPullStream } from './ModelsSection';

configure({ asyncUtilTimeout: 10_000 });

const PASSWORD = 'right-password';

describe('access rules', () => {
  it.each<[number, string]>([[0, 'Unclassified'], [3, 'Secret'], [5, 'Top Secret / SCI'], [7, 'Level 7'], [-1, 'Level -1']])(
    'level %i reads %s', (n, label) => expect(levelInfo(n).label).toBe(label));

  it.each<[string, string, string]>([
    ['invalid JSON', '{nope', 'Invalid JSON — check syntax and try again.'],
    ['not an object', '[1, 2]', 'JSON must be an object.'],
    ['an empty block', '{"mcpServers": {}}', 'mcpServers object is empty.'],
    ['two entries', '{"mcpServers": {"a": {"command": "x"}, "b": {"command": "y"}}}', 'Paste one server at a time.'],
    ['an entry without command', '{"mcpServers": {"fs": {"args": []}}}', 'Missing "command" in mcpServers.fs.'],
    ['a config without command', '{"args": ["-y"]}', 'Missing "command" field in JSON.'],
    ['a config without a name', '{"command": "npx"}', 'Enter a Server Name above the JSON.'],
  ])('MCP JSON: %s', (_name, json, error) => {
    expect(serverFromJson(json, '')).toEqual({ ok: false, error });
  });

  it('MCP JSON and fields give the server to post', () => {
    expect(serverFromJson('{"mcpServers": {"fs": {"command": "npx", "args": ["-y", 2], "env": {"A": "1"}}}}', 'ignored'))
      .toEqual({ ok: true, value: { name: 'fs', command: 'npx', args: ['-y', '2'], env: { A: '1' } } });
    expect(serverFromJson('{"command": "uvx", "args": "not a list", "env": []}', ' tools '))
      .toEqual({ ok: true, value: { name: 'tools', command: 'uvx', args: [], env: {} } });
    expect(serverFromFields(' fs ', ' npx ', ' -y  pkg\t/tmp ', 'A=1\n\n=skip\nnoequals\nB=x=y\n'))
      .toEqual({ name: 'fs', command: 'npx', args: ['-y', 'pkg', '/tmp'], env: { A: '1', B: 'x=y' } });
  });

  it('keeps the highest version of each API instance and reads its key by name or branch', () => {
    const leaf = (ofBranch: string, v: string) => ({ ofBranch, values: [v] });
    const rows = apiKeyRows([
      { instanceType: 'API', instanceId: 'k1', version: 2, leafValues: { APIType: leaf('APIType', 'OPENAI_API_KEY'), APIKey: leaf('APIKey', 'sk-old-key-0000') } },
      { instanceType: 'API', instanceId: 'k1', version: 5, leafValues: { APIType: leaf('APIType', 'OPENAI_API_KEY'), APIKey: leaf('APIKey', 'sk-new-key-9999') } },
      { instanceType: 'API', instanceId: 'k1', version: 3, leafValues: {} },
      { instanceType: 'api_instance', instanceId: 'k2', leafValues: { hasType: leaf('APIType', 'GEMINI_API_KEY'), hasKey: leaf('APIKey', 'AIzaXYZ12345') } },
      { instanceType: 'API', instanceId: 'k3', leafValues: {} },
      { instanceType: 'Person', instanceId: 'p1', version: 9 },
    ]);
    expect(rows.map((r) => [r.id, r.version, r.keyType, r.key])).toEqual([
      ['k1', 5, 'OPENAI_API_KEY', 'sk-new-key-9999'], ['k2', 1, 'GEMINI_API_KEY', 'AIzaXYZ12345'], ['k3', 1, 'Unknown', ''],
    ]);
    expect(maskKey('sk-new-key-9999')).toBe('sk-n********9999');
  });

  it.each<[string, string | null]>([
    ['data: {"status": "pulling", "total": 200, "completed": 50}', 'pulling — 25%'],
    ['{"status":"pulling manifest"}', 'pulling manifest'],
    ['data: {"status":"success"}', 'Done'],
    ['{"status":"done"}', 'Done'],
    ['{"error":"no such model"}', 'Error: no such model'],
    ['not json', null],
    ['data:   ', null],
  ])('pull line %s', (line, want) => {
    const u = pullLine(line);
    expect(u === null ? null : pullText(u)).toBe(want);
  });

  it('reads a pull body in pieces, skipping what is not JSON, and stops at the end line', async () => {
    const pieces = ['data: {"status":"pul', 'ling","total":200,"completed":50}\nnot json\n', '\n{"status":"success"}\n{"status":"after"}\n'];
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        for (const p of pieces) c.enqueue(new TextEncoder().encode(p));
        c.close();
      },
    });
    const seen: string[] = [];
    const last = await readPullStream(body, (u) => seen.push(pullText(u)));
    expect(seen).toEqual(['pulling — 25%', 'Done']);
    expect(last).toEqual({ kind: 'done' });
    expect(await readPullStream(new ReadableStream({ start: (c) => c.close() }), () => undefined)).toBe('empty');
    expect(await readPullStream(new ReadableStream({ start: (c) => {
      c.enqueue(new TextEncoder().encode('not json\n'));
      c.close();
    } }), () => undefined)).toBe(null);
  });

  it('lists activity newest first, naming users and the bootstrap', () => {
    const lines = activityLines([
      { id: 'a', record_type: 'clearance_grant', subject_id: 'u1', level: 3, granted_by: 'system_bootstrap', granted_at: '2024-01-01T00:00:00Z' },
      { id: 'b', record_type: 'clearance_revoke', subject_id: 'a9', revoked_by: 'u1', revoked_at: '2024-02-01T00:00:00Z' },
      { id: 'c', record_type: 'clearance_grant', subject_id: '', _ts: 'nonsense' },
    ], new Map([['u1', 'ada']]));
    expect(lines.map((l) => [l.id, l.kind, l.subject, l.level, l.actor])).toEqual([
      ['b', 'revoke', 'a9', null, 'ada'], ['a', 'grant', 'ada', 'Secret', 'system'], ['c', 'grant', '—', null, '—'],
    ]);
  });
});

// ---- the console against a loopback backend ------------------------------------------------------

interface Backend {
  level: number;
  users: unknown[];
  /** A case's own answer, before the console's usual ones. */
  answer?: (req: ArrivedRequest) => Answer | undefined;
}

describe('AccessApp', () => {
  let server: HeldPeer;
  let backend: Backend;
  const calls = (path: string, method?: string) =>
    server.arrived.filter((r) => r.path.split('?')[0] === `/api${path}` && (!method || r.method === method));

  beforeEach(async () => {
    localStorage.clear();
    sessionStorage.clear();
    setTraversalCookie(null);
    backend = {
      level: 5,
      users: [
        { id: 'u0', username: 'root', clearance_level: 5, created_at: '2024-05-01T08:00:00Z', status: 'active' },
        { id: 'u1', username: 'ada', linked_person: 'Ada', clearance_level: 2, status: 'active' },
      ],
    };
    server = await startHeldPeer((req): Answer => {
      const own = backend.answer?.(req);
      if (own) return own;
      const path = req.path.split('?')[0];
      const admin = req.headers['x-admin-password'];
      const c = '/api/apps/clearance_admin';
      if (path === `${c}/my-clearance`) return [200, { clearance_level: backend.level }];
      if (path === `${c}/verify-password`) {
        return admin === PASSWORD ? [200, { ok: true }] : [401, { detail: 'Invalid admin password' }];
      }
      if (path === `${c}/grants`) return [200, { grants: [] }];
      if (path === `${c}/users`) return [200, { users: backend.users }];
      if (path === `${c}/agents`) return [200, { agents: [{ id: 'a1', name: 'Helper', clearance_level: 2 }] }];
      if (path === `${c}/logs`) return [200, { events: [] }];
      if (path.startsWith(`${c}/classification/`)) return [200, { classification: 2 }];
      if (path === `${c}/grant` || path === `${c}/reclassify`) {
        return admin === PASSWORD ? [200, { ok: true }] : [401, { detail: 'Invalid admin password' }];
      }
      if (path === '/api/apps/assistant/mcp/servers') return [200, { servers: [] }];
      if (path === '/api/instances-all-with-timestamps') {
        const key = (version: number, k: string) => ({ instanceType: 'API', instanceId: 'key-openai', version,
          leafValues: { APIType: { ofBranch: 'APIType', values: ['OPENAI_API_KEY'] }, APIKey: { ofBranch: 'APIKey', values: [k] } } });
        return [200, { instances: [key(2, 'sk-oldoldoldold1111'), key(5, 'sk-testABCDEFGH7890')] }];
      }
      if (path === '/api/apps/templates/list') {
        return [200, { templates: [{ id: 'nda', name: 'NDA', format: 'pdf', clearance: 1, fields: [] }] }];
      }
      if (path.startsWith('/api/apps/templates/') && req.method === 'DELETE') {
        return admin === PASSWORD ? [200, { ok: true }] : [401, { detail: 'Invalid admin password' }];
      }
      if (path === '/api/apps/assistant/configured-providers') return [200, { openai: true, gemini: false, note: 'x' }];
      if (path === '/api/apps/assistant/local/status') {
        return [200, { installed: true, reachable: true, base_url: 'http://127.0.0.1:11434', version: '0.6.2' }];
      }
      if (path === '/api/apps/assistant/local/models') return [200, { models: [{ name: 'llama3.1:8b', size_gb: 4.9, parameter_size: '8B' }] }];
      return [404, { detail: 'Not Found' }];
    });
    setApiBaseUrl(`${server.origin}/api`);
    setAuthSession('token-abc', 'S-1001');
    setSelectedStore('fieldwork');
  });

  afterEach(async () => {
    cleanup();
    vi.useRealTimers();
    server.release();
    await server.close();
  });

  async function unlock() {
    fireEvent.change(await screen.findByPlaceholderText('Enter your password'), { target: { value: PASSWORD } });
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    await screen.findByText('Clearance Admin');
    await screen.findByText('Users (2)');
  }

  it('refuses below level 5 without asking for the password', async () => {
    backend.level = 4;
    render(<AccessApp isActive />);
    await screen.findByText('Access Denied');
    expect(screen.getByText('Clearance level 5 (Top Secret / SCI) is required to access this panel.')).toBeTruthy();
    expect(screen.queryByPlaceholderText('Enter your password')).toBeNull();
    expect(calls('/apps/clearance_admin/verify-password')).toHaveLength(0);
  });

  it('shows the backend\'s detail for a wrong password, and typing clears it', async () => {
    render(<AccessApp isActive />);
    const field = await screen.findByPlaceholderText('Enter your password');
    expect((screen.getByRole('button', { name: 'Unlock' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: 'wrong' } });
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Invalid admin password');
    expect(screen.queryByText('Clearance Admin')).toBeNull();
    expect(calls('/apps/clearance_admin/verify-password')[0].headers['x-admin-password']).toBe('wrong');
    fireEvent.change(field, { target: { value: 'wrong2' } });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('offers grants 1 to 5 and reclassification 0 to 5, sending the password', async () => {
    setTraversalCookie({ rootKey: 'Person:p1', traversal: null });
    render(<AccessApp isActive />);
    await unlock();
    const reclassify = await screen.findByTitle('Reclassify selected instance');
    await waitFor(() => expect(reclassify.textContent).toContain('Confidential'));
    fireEvent.click(reclassify);
    let pop = screen.getByRole('dialog', { name: 'Reclassify instance' });
    expect(within(pop).getByText('Current: Confidential')).toBeTruthy();
    const options = (p: HTMLElement) => [...p.querySelectorAll('option')].map((o) => o.textContent);
    expect(options(pop)).toEqual(['0 — Unclassified', '1 — Restricted', '2 — Confidential', '3 — Secret', '4 — Top Secret', '5 — Top Secret / SCI']);
    expect((pop.querySelector('select') as HTMLSelectElement).value).toBe('2');
    fireEvent.change(pop.querySelector('select')!, { target: { value: '4' } });
    fireEvent.click(within(pop).getByText('Confirm'));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Reclassify instance' })).toBeNull());
    const sent = calls('/apps/clearance_admin/reclassify')[0];
    expect(JSON.parse(sent.body)).toEqual({ instance_type: 'Person', instance_id: 'p1', classification: 4 });
    expect(sent.headers['x-admin-password']).toBe(PASSWORD);

    const rows = screen.getAllByRole('listitem');
    expect(within(rows[0]).getByTitle('Root admin — locked')).toBeTruthy();
    fireEvent.click(within(rows[1]).getByTitle('Grant clearance'));
    pop = screen.getByRole('dialog', { name: 'Grant clearance' });
    expect(options(pop)).toEqual(['1 — Restricted', '2 — Confidential', '3 — Secret', '4 — Top Secret', '5 — Top Secret / SCI']);
    fireEvent.click(within(pop).getByText('Confirm'));
    await waitFor(() => expect(calls('/apps/clearance_admin/grant')).toHaveLength(1));
    expect(JSON.parse(calls('/apps/clearance_admin/grant')[0].body)).toEqual({ subject_id: 'u1', subject_type: 'user', level: 1 });
    await waitFor(() => expect(calls('/apps/clearance_admin/grants')).toHaveLength(2));
  });

  it('selecting a user roots the traversal there, and Lock forgets the password', async () => {
    render(<AccessApp isActive />);
    await unlock();
    fireEvent.click(screen.getByText('ada'));
    expect(JSON.parse(sessionStorage.getItem('corvane_d3_traversal')!)).toEqual({ rootKey: 'User:u1', traversal: null });
    expect(await screen.findByTitle('Grant clearance to this subject')).toBeTruthy();
    expect(screen.getByTitle('Grant clearance to this subject').textContent).toContain('Confidential');
    fireEvent.click(screen.getByTitle('Lock Session'));
    await screen.findByPlaceholderText('Enter your password');
    expect((screen.getByPlaceholderText('Enter your password') as HTMLInputElement).value).toBe('');
  });

  it('claims Cmd/Ctrl+arrows to fold and open the sections while active', async () => {
    type ClaimWindow = Window & { __corvaneHotkeyClaim?: (e: KeyboardEvent) => boolean };
    const claim = (key: string, ctrlKey = true) =>
      (window as ClaimWindow).__corvaneHotkeyClaim?.(new KeyboardEvent('keydown', { key, ctrlKey })) ?? false;
    const view = render(<AccessApp isActive />);
    await unlock();
    expect(claim('ArrowLeft')).toBe(false);
    expect(claim('ArrowRight', false)).toBe(false);
    act(() => expect(claim('ArrowRight')).toBe(true));
    expect(screen.queryByText('MCP Servers')).toBeNull();
    expect(claim('ArrowRight')).toBe(false);
    act(() => expect(claim('ArrowLeft')).toBe(true));
    expect(screen.getByText('MCP Servers')).toBeTruthy();
    view.rerender(<AccessApp isActive={false} />);
    expect(claim('ArrowRight')).toBe(false);
  });

  it('refuses an mcpServers block of two servers without posting', async () => {
    render(<AccessApp isActive />);
    await unlock();
    fireEvent.click(screen.getByText('MCP Servers'));
    fireEvent.click(await screen.findByTitle('New MCP Server'));
    fireEvent.click(screen.getByText('JSON'));
    fireEvent.change(screen.getByRole('dialog').querySelector('textarea')!, {
      target: { value: '{"mcpServers": {"a": {"command": "x"}, "b": {"command": "y"}}}' },
    });
    expect(screen.queryByPlaceholderText('e.g. filesystem')).toBeNull();
    fireEvent.click(screen.getByText('Connect'));
    expect((await screen.findByRole('alert')).textContent).toBe('Paste one server at a time.');
    expect(calls('/apps/assistant/mcp/servers', 'POST')).toHaveLength(0);
  });

  it('lists the highest version of a key, masked until revealed', async () => {
    render(<AccessApp isActive />);
    await unlock();
    fireEvent.click(screen.getByText('API Keys'));
    await screen.findByText('API Keys (1)');
    const row = screen.getByRole('listitem');
    expect(row.textContent).toContain('v5');
    expect(row.textContent).toContain('sk-t********7890');
    expect(row.textContent).not.toContain('sk-testABCDEFGH7890');
    expect(calls('/instances-all-with-timestamps')[0].headers['x-zentha-store']).toBe('api');
    fireEvent.click(within(row).getByTitle('Reveal key'));
    expect(row.textContent).toContain('sk-testABCDEFGH7890');
  });

  it('opens the instance form seam with type, store and mode, and reloads after a save', async () => {
    const opened: InstanceFormRequest[] = [];
    render(<AccessApp isActive openInstanceForm={(r) => opened.push(r)} />);
    await unlock();
    fireEvent.click(screen.getByTitle('New User'));
    fireEvent.click(screen.getByText('Agents'));
    fireEvent.click(await screen.findByTitle('New Agent'));
    fireEvent.click(screen.getByText('API Keys'));
    fireEvent.click(await screen.findByTitle('Edit API key'));
    expect(opened.map((r) => [r.objectType, r.storeId, r.mode, r.instanceId])).toEqual([
      ['User', 'auth', 'create', undefined], ['Agent', 'fieldwork', 'create', undefined], ['API', 'api', 'edit', 'key-openai'],
    ]);
    const before = calls('/apps/clearance_admin/users').length;
    act(() => opened[0].onSaved());
    await waitFor(() => expect(calls('/apps/clearance_admin/users').length).toBe(before + 1));
  });

  it('without a form seam, "+" opens the instance form dialog for that type', async () => {
    render(<AccessApp isActive />);
    await unlock();
    fireEvent.click(screen.getByTitle('New User'));
    expect(await screen.findByRole('dialog', { name: 'Create User' })).toBeTruthy();
  });

  it('deletes a template only after confirmation, with the password', async () => {
    const confirm = vi.fn(() => false);
    window.confirm = confirm;
    render(<AccessApp isActive />);
    await unlock();
    fireEvent.click(screen.getByText('Templates'));
    fireEvent.click(await screen.findByTitle('Delete template'));
    expect(confirm).toHaveBeenCalledWith('Delete template "nda"? This cannot be undone.');
    expect(calls('/apps/templates/nda', 'DELETE')).toHaveLength(0);
    confirm.mockReturnValue(true);
    fireEvent.click(screen.getByTitle('Delete template'));
    await waitFor(() => expect(calls('/apps/templates/nda', 'DELETE')).toHaveLength(1));
    expect(calls('/apps/templates/nda', 'DELETE')[0].headers['x-admin-password']).toBe(PASSWORD);
  });

  it('refreshes all but the grants every 5 s while active', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const view = render(<AccessApp isActive />);
    await unlock();
    await waitFor(() => expect(calls('/apps/templates/list')).toHaveLength(1));
    act(() => vi.advanceTimersByTime(5000));
    // (the library's waitFor polls with the faked interval, and vi.waitFor advances it)
    await eventually(() => expect(calls('/apps/templates/list').length).toBeGreaterThanOrEqual(2), 'the template list of the timed refresh');
    expect(calls('/apps/templates/list')).toHaveLength(2);
    expect(calls('/apps/clearance_admin/grants')).toHaveLength(1);
    view.rerender(<AccessApp isActive={false} />);
    // an inactive view keeps no refresh: no interval is left to tick
    expect(vi.getTimerCount()).toBe(0);
    act(() => vi.advanceTimersByTime(15000));
    expect(calls('/apps/templates/list')).toHaveLength(2);
  });

  it('the Models section stores providers and installed models, and shows a pull\'s progress', async () => {
    const PULL = '/api/apps/assistant/local/pull';
    const pulled = (req: ArrivedRequest) => (JSON.parse(req.body) as { name: string }).name;
    backend.answer = (req) => {
      if (req.path !== PULL) return undefined;
      if (pulled(req) === 'empty') return { rest: (res) => { res.writeHead(204); res.end(); } };
      // the progress goes out at once; the end of the pull waits until the test lets it go
      return {
        head(res) {
          res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
          res.write('data: {"status": "pulling", "total": 200, "completed": 50}\n');
        },
        rest: (res) => res.end('{"error": "disk full"}\n'),
      };
    };
    const pull = server.hold((req) => req.path === PULL && pulled(req) !== 'empty');
    render(<AccessApp isActive />);
    await unlock();
    fireEvent.click(screen.getByText('Models'));
    await screen.findByText('CONNECTED');
    expect(configuredProviders()).toEqual({ openai: true, gemini: false });
    expect(installedModels()).toEqual(['llama3.1:8b']);
    expect(screen.getByText('4.9 GB · 8B')).toBeTruthy();
    const input = screen.getByPlaceholderText('e.g. qwen3:8b or llama3.1:8b');
    fireEvent.change(input, { target: { value: 'qwen3:8b' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect((await screen.findByText('pulling — 25%')).textContent).toBe('pulling — 25%');
    expect(screen.getByText('Pulling…')).toBeTruthy();
    const sent = calls('/apps/assistant/local/pull')[0];
    expect(JSON.parse(sent.body)).toEqual({ name: 'qwen3:8b' });
    expect(sent.headers['x-admin-password']).toBeUndefined();
    server.release();
    await pull.taken[0].answered();
    await screen.findByText('Error: disk full');
    fireEvent.change(input, { target: { value: 'empty' } });
    fireEvent.click(screen.getByText('Pull'));
    await screen.findByText('Error: No response body');
  });
});
