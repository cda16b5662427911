// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setApiBaseUrl, setSelectedStore } from '../api/requestLayer';
import { endStoreData } from '../state/sessionScope';
import { emitAppEvent } from '../bridge';
import { startHeldPeer, type HeldPeer } from '../testing/heldPeer';
import type { ArrivedRequest } from '../testing/loopbackServer';
import { chatTitle, filterChats, loadAgentRoster, readableAgentError } from './chatData';
import { ConversationList } from './ConversationList';
import { NewChatScreen, uploadFiles } from './NewChatScreen';
import { useChats } from './useChats';

let peer: HeldPeer;
let routes: Record<string, (req: ArrivedRequest) => [number, unknown]> = {};
const arrivedAt = (path: string) => peer.arrived.filter((r) => r.path === path);

beforeEach(async () => {
  routes = {};
  localStorage.clear();
  peer = await startHeldPeer((req) => {
    const route = routes[`${req.method} ${req.path}`];
    return route ? route(req) : [404, { detail: 'Not Found' }];
  });
  setApiBaseUrl(`${peer.origin}/api`);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(async () => {
  cleanup();
  vi.restoreAllMocks();
  peer.release();
  await peer.close();
});

describe('chat data', () => {
  it.each([
    [61, `${'a'.repeat(57)}…`], [60, 'a'.repeat(60)],
  ])('a first message of %i characters gives its title', (n, title) => expect(chatTitle('a'.repeat(n), false)).toBe(title));

  it('trims blanks before the ellipsis and names a chat of attachments only', () => {
    expect(chatTitle(`${'a'.repeat(55)}   tail of the message`, false)).toBe(`${'a'.repeat(55)}…`);
    expect(chatTitle('  ', true)).toBe('Image chat');
  });

  it.each([
    ["{'error': {'message': 'Rate limit reached', 'code': 429}}", 'Rate limit reached'],
    ['Run failed\nTraceback (most recent call last):\n  File "x.py"\nValueError: bad', 'Run failed'],
    ['Traceback (most recent call last):\nValueError: bad', 'Traceback (most recent call last):\nValueError: bad'],
    ['plain words', 'plain words'],
  ])('reads %j as %j', (message, readable) => expect(readableAgentError(message)).toBe(readable));

  it('search matches titles that differ only in case, and ids', () => {
    const chats = [{ conv_id: 'c1', title: 'Budget Plan' }, { conv_id: 'c2', title: 'budget plan' }, { conv_id: 'x-budget', title: '' }, { conv_id: 'c4', title: 'Other' }];
    expect(filterChats(chats, '  BUDGET ').map((c) => c.conv_id)).toEqual(['c1', 'c2', 'x-budget']);
  });
});

describe('loadAgentRoster', () => {
  it('keeps text ids only, system agents first, then by name', async () => {
    routes['GET /api/apps/agent/roster'] = () => [200, { agents: [
      { id: 'b', name: 'Zed', role: 'r' }, { id: 7, name: 'Numbered' }, { id: 's', name: 'Sys', is_system: true },
      { id: 'a', name: '', role: 'analyst', ontology_binding: ['Person', 3] }, { name: 'no id' }] }];
    expect(await loadAgentRoster()).toEqual([
      { agent_id: 's', display_name: 'Sys', role: '', is_system: true },
      { agent_id: 'a', display_name: 'analyst', role: 'analyst', is_system: false, ontology_binding: ['Person', '3'] },
      { agent_id: 'b', display_name: 'Zed', role: 'r', is_system: false },
    ]);
    expect(arrivedAt('/api/apps/agent/roster')[0].headers['content-type']).toBeUndefined();
  });

  it('falls back to the store\'s Agent instances when the roster answers 404', async () => {
    routes['POST /api/query-processed'] = () => [200, [
      { instanceId: 'ag2', leafValues: { hasName: ['Turing'], hasRole: { values: ['critic'] } } },
      { instance_id: 'ag1', leaf_values: { hasLabel: { values: ['Babbage'] } } },
      { leafValues: { hasName: ['no id'] } },
    ]];
    expect(await loadAgentRoster()).toEqual([
      { agent_id: 'ag1', display_name: 'Babbage', role: '', is_system: false },
      { agent_id: 'ag2', display_name: 'Turing', role: 'critic', is_system: false },
    ]);
  });

  it('is empty when neither the roster nor the store has agents', async () => {
    routes['POST /api/query-processed'] = () => [200, []];
    expect(await loadAgentRoster()).toEqual([]);
  });
});

describe('useChats', () => {
  it('refreshes the list on the end of a chat task only', async () => {
    routes['GET /api/apps/chats'] = () => [200, { chats: [{ conv_id: 'c1', title: 'One', agent_ids: ['a'], agent_status: 'idle', last_active: '' }] }];
    routes['GET /api/apps/agent/roster'] = () => [200, { agents: [{ id: 'a', name: 'Ada' }] }];
    const { result } = renderHook(() => useChats());
    await waitFor(() => expect(result.current.chats).toHaveLength(1));
    await waitFor(() => expect(result.current.agentRoster).toHaveLength(1));
    const lists = () => arrivedAt('/api/apps/chats').length;
    expect(lists()).toBe(1);
    // a list request leaves as the event is heard: count the ones the page sends, not only those arrived
    const sent = vi.spyOn(globalThis, 'fetch');
    const listsSent = () => sent.mock.calls.filter(([url]) => String(url).endsWith('/api/apps/chats')).length;
    await act(async () => { await emitAppEvent('task:completed', { task_id: 'wf-1', status: 'completed' }); });
    await act(async () => { await emitAppEvent('task:failed', { task_id: 'task-chat-1', status: 'failed' }); });
    expect(listsSent()).toBe(0);
    await act(async () => { await emitAppEvent('task:completed', { task_id: 'chat-c1', status: 'completed' }); });
    expect(listsSent()).toBe(1);
    await waitFor(() => expect(lists()).toBe(2));
  });

  it('asks for the roster again when a store switch ended the question, for the store now selected', async () => {
    routes['GET /api/apps/chats'] = () => [200, { chats: [] }];
    routes['GET /api/apps/agent/roster'] = () => [200, { agents: [{ id: 'a', name: 'Ada' }] }];
    peer.hold((req) => req.method === 'GET' && req.path === '/api/apps/agent/roster');
    const { result } = renderHook(() => useChats());
    await peer.heldBack(1);
    try {
      setSelectedStore('fieldwork');
      endStoreData();
      peer.release();
      await peer.answered();
      await waitFor(() => expect(result.current.agentRoster).toHaveLength(1));
      expect(arrivedAt('/api/apps/agent/roster')).toHaveLength(2);
    } finally {
      // the next case begins in Main, whatever became of this one
      setSelectedStore('default');
    }
  });

  it('an agent error of the selected chat marks it failed with the readable message', async () => {
    routes['GET /api/apps/chats'] = () => [200, { chats: [] }];
    routes['GET /api/apps/chats/c1'] = () => [200, { chat: { conv_id: 'c1', agent_status: 'running', agent_ids: ['a'], moderator_id: 'a' } }];
    routes['GET /api/apps/chats/c1/branches'] = () => [200, { by_injection: { i1: [] } }];
    const { result } = renderHook(() => useChats());
    act(() => result.current.setSelectedId('c1'));
    await waitFor(() => expect(result.current.detail?.agent_status).toBe('running'));
    expect(result.current.isRunning).toBe(true);
    await waitFor(() => expect(result.current.branchesByInjection).toEqual({ i1: [] }));
    await act(async () => { await emitAppEvent('agent:error', { task_id: 'chat-c1', message: "{'error': {'message': 'Quota gone'}}" }); });
    expect(result.current.dispatchError).toBe('Quota gone');
    expect(result.current.detail?.agent_status).toBe('failed');
  });
});

describe('ConversationList and NewChatScreen', () => {
  it('lists, searches and archives chats', async () => {
    routes['GET /api/apps/chats'] = () => [200, { chats: [
      { conv_id: 'c1', title: 'Budget', agent_ids: ['a', 'b'], agent_status: 'running', last_active: '' },
      { conv_id: 'c2', title: '', agent_ids: [], agent_status: 'failed', last_active: '' }] }];
    routes['POST /api/apps/chats/c1/archive'] = () => [200, { ok: true }];
    function Host() {
      const data = useChats();
      return <ConversationList data={data} />;
    }
    render(<Host />);
    await screen.findByText('Budget');
    expect(screen.getByText('Untitled')).toBeTruthy();
    expect(screen.getByText('2a ·')).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('Search chats…'), { target: { value: 'zzz' } });
    expect(screen.getByText('No matches')).toBeTruthy();
    fireEvent.click(screen.getByText('Clear'));
    fireEvent.click(screen.getAllByLabelText('Archive')[0]);
    await waitFor(() => expect(arrivedAt('/api/apps/chats')).toHaveLength(2));
    expect(arrivedAt('/api/apps/chats/c1/archive')).toHaveLength(1);
  });

  const agents = [{ agent_id: 'ada', display_name: 'Ada', role: '', is_system: false }];
  const editor = () => screen.getByRole('textbox');
  const typeInto = (text: string) => {
    editor().textContent = text;
    fireEvent.input(editor());
  };
  const sendButton = () => screen.getByTitle('Send (Enter)') as HTMLButtonElement;

  it('creates a chat titled from a 61-character message with the first agent as moderator', async () => {
    routes['POST /api/apps/chats'] = () => [200, { chat: { conv_id: 'new-1' } }];
    const onCreated = vi.fn();
    render(<NewChatScreen agents={agents} onCreated={onCreated} />);
    typeInto(`  ${'m'.repeat(61)} `);
    fireEvent.click(sendButton());
    await waitFor(() => expect(onCreated).toHaveBeenCalledWith({ conv_id: 'new-1' }, true, 'default'));
    const body = JSON.parse(arrivedAt('/api/apps/chats')[0].body) as Record<string, unknown>;
    expect(body).toMatchObject({ title: `${'m'.repeat(57)}…`, agent_ids: ['ada'], moderator_id: 'ada', initial_message: 'm'.repeat(61),
      opener_provider: 'gemini', opener_model: 'gemini-3.5-flash' });
  });

  it('refuses an empty message and no agents, skips files over 25 MiB, and names an attachment-only chat', async () => {
    routes['POST /api/artifact/upload'] = (req) => [200, { ok: true, stored_name: `st-${(JSON.parse(req.body) as { filename: string }).filename}`, filename: 'pic.png', mime: 'image/png', size: 3 }];
    routes['POST /api/apps/chats'] = () => [200, { chat: { conv_id: 'img-1' } }];
    const { rerender } = render(<NewChatScreen agents={[]} onCreated={() => undefined} />);
    // nothing written: the composer offers no send
    expect(sendButton().disabled).toBe(true);
    typeInto('hi');
    fireEvent.click(sendButton());
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Pick at least one agent'));
    rerender(<NewChatScreen agents={agents} onCreated={() => undefined} />);
    typeInto('');
    const input = screen.getByTestId('composer-file-input') as HTMLInputElement;
    const big = new File([new Uint8Array(26_214_401)], 'big.bin');
    const small = new File([new Uint8Array([1, 2, 3])], 'pic.png', { type: 'image/png' });
    fireEvent.change(input, { target: { files: [big, small] } });
    await screen.findByTitle('pic.png');
    expect(screen.getByRole('alert').textContent).toBe('File too large: big.bin');
    const uploads = arrivedAt('/api/artifact/upload').map((r) => JSON.parse(r.body) as Record<string, string>);
    expect(uploads.map((u) => [u.filename, u.mime, u.base64.startsWith('data:image/png;base64,')])).toEqual([['pic.png', 'image/png', true]]);
    fireEvent.click(sendButton());
    await waitFor(() => expect(arrivedAt('/api/apps/chats')).toHaveLength(1));
    expect(JSON.parse(arrivedAt('/api/apps/chats')[0].body)).toMatchObject({ title: 'Image chat', initial_message: '', attached_documents: ['st-pic.png'] });
  });

  it('a file that cannot be read is reported and nothing is sent for it', async () => {
    // a reader that fails as it does for a file removed from the disk after it was chosen
    vi.stubGlobal('FileReader', class {
      error = new Error('NotReadableError');
      onerror: (() => void) | null = null;
      readAsDataURL() { setTimeout(() => this.onerror?.(), 0); }
    });
    try {
      const result = await uploadFiles([new File(['x'], 'gone.txt')], []);
      expect(result).toEqual({ attachments: [], error: 'Failed to read file' });
      expect(arrivedAt('/api/artifact/upload')).toHaveLength(0);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

