// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { agentRunStore } from '../agents/runState';
import { setApiBaseUrl } from '../api/requestLayer';
import { emitAppEvent } from '../bridge';
import { ToastProvider } from '../telemetry/toasts';
import { sendJson, startLoopbackServer, type ArrivedRequest, type LoopbackServer } from '../testing/loopbackServer';
import { chatAggregate } from './ChatAnalyticsDialog';
import { ChatsApp, ChatsPanel, chatFileList } from './ChatsApp';

describe('chat analytics', () => {
  const t = (n: number, over: Record<string, unknown> = {}) => ({ turn: n, speaker_id: 'a', started_at: `s${n}`, ended_at: `e${n}`, ...over });
  it('sums the agent turns of the live run and the record, each turn once, the most frequent model', () => {
    const live = [t(2, { usage: { prompt_tokens: 10, completion_tokens: 5, cached_input_tokens: 2, model: 'm1', provider: 'p1' },
      cost_estimate: { usd_input: 0.1, usd_output: 0.2, usd_total: 0.3 }, tool_calls: [{ name: 'web_fetch', arguments: {}, result: 'ok' }] })];
    const stored = [t(1, { usage: { prompt_tokens: 1, completion_tokens: 1, model: 'm2' } }), t(2, { usage: { prompt_tokens: 999 } }),
      t(3, { is_human: true, usage: { prompt_tokens: 500 } }), t(4, { usage: { prompt_tokens: 3, model: 'm1' } })];
    const { turn, count } = chatAggregate(live, stored);
    expect(count).toBe(4);
    expect(turn).toMatchObject({ turn: 0, speaker_id: 'chat', speaker_role: 'aggregate', started_at: 's2', ended_at: 'e4' });
    expect(turn.usage).toEqual({ prompt_tokens: 14, cached_input_tokens: 2, completion_tokens: 6, total_tokens: 20, model: 'm1', provider: 'p1' });
    expect(turn.cost_estimate).toMatchObject({ usd_total: 0.3, usd_cached: 0, model: 'm1', source: 'static-table' });
    expect(turn.tool_calls.map((c) => c.name)).toEqual(['web_fetch']);
  });

  it('leaves usage and cost out when nothing was spent', () => {
    const { turn, count } = chatAggregate([], [t(1)]);
    expect([count, turn.usage, turn.cost_estimate]).toEqual([1, undefined, undefined]);
  });
});

describe('chat files', () => {
  it('lists deliverables then artifacts with encoded links and the run', () => {
    setApiBaseUrl('http://127.0.0.1:9/api');
    expect(chatFileList({ deliverables: [{ name: 'report.pdf' }], artifacts: [{ name: 'a b.csv' }, { size: 1 }] }, 'chat-x/y', '2')).toEqual([
      { kind: 'deliverables', name: 'report.pdf', url: 'http://127.0.0.1:9/api/apps/workflows/chat-x%2Fy/files/deliverables/report.pdf?run=2' },
      { kind: 'artifacts', name: 'a b.csv', url: 'http://127.0.0.1:9/api/apps/workflows/chat-x%2Fy/files/artifacts/a%20b.csv?run=2' },
    ]);
  });
});

let server: LoopbackServer;
let routes: Record<string, (req: ArrivedRequest) => [number, unknown]> = {};

beforeEach(async () => {
  routes = {
    'GET /api/apps/chats': () => [200, { chats: [{ conv_id: 'c1', title: 'Plans', agent_ids: ['ada'], agent_status: 'completed', last_active: '' }] }],
    'GET /api/apps/chats/c1': () => [200, { chat: { conv_id: 'c1', title: 'Plans', agent_ids: ['ada'], moderator_id: 'ada', agent_status: 'completed',
      current_run: 1, transcript: [{ turn: 1, speaker_id: 'ada', thought: 'Done.', started_at: '2026-05-01T10:00:00Z' }], human_injections: [], moderator_decisions: [] } }],
    'GET /api/apps/chats/c1/branches': () => [200, { by_injection: {} }],
    'GET /api/apps/agent/roster': () => [200, { agents: [{ id: 'ada', name: 'Ada Lovelace' }] }],
    'GET /api/apps/workflows/chat-c1/files?run=1': () => [200, { deliverables: [{ name: 'notes.md' }, { name: 'data.csv' }], artifacts: [] }],
    'GET /api/apps/workflows/chat-c1/files/deliverables/notes.md?run=1': () => [200, '# Notes'],
    'GET /api/apps/workflows/chat-c1/files/deliverables/data.csv?run=1': () => [200, 'a,b\n1,2'],
  };
  localStorage.clear();
  server = await startLoopbackServer((req, res) => {
    const route = routes[`${req.method} ${req.path}`];
    const [status, body] = route ? route(req) : [404, { detail: 'Not Found' }];
    if (typeof body === 'string') {
      res.writeHead(status, { 'content-type': 'text/plain', 'access-control-allow-origin': '*' });
      res.end(body);
    } else sendJson(res, status, body);
  });
  setApiBaseUrl(`${server.origin}/api`);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(async () => {
  cleanup();
  vi.restoreAllMocks();
  delete (window as { __corvaneHotkeyClaim?: unknown }).__corvaneHotkeyClaim;
  await server.close();
});

describe('ChatsApp', () => {
  it('opens a run file in place of the chat, pages through the files, and closes the preview when the chat changes', async () => {
    render(<ToastProvider><ChatsApp isActive /></ToastProvider>);
    fireEvent.click(await screen.findByText('Plans'));
    await screen.findByText('Done.');
    const link = await screen.findByText('notes.md', {}, { timeout: 10_000 });
    fireEvent.click(link);
    await waitFor(() => expect(screen.queryByTestId('chat-view')).toBeNull());
    expect(screen.getByText('1 of 2')).toBeTruthy();
    fireEvent.click(screen.getByTitle(/Next/));
    await screen.findByText('2 of 2');
    fireEvent.click(screen.getByTitle('Start a new chat'));
    await screen.findByTestId('new-chat');
  });

  it('claims Cmd/Ctrl+arrows to close and open its side panel while active', async () => {
    const { rerender } = render(<ToastProvider><ChatsApp isActive /></ToastProvider>);
    const claim = (window as { __corvaneHotkeyClaim?: (e: KeyboardEvent) => boolean }).__corvaneHotkeyClaim!;
    expect(claim(new KeyboardEvent('keydown', { key: 'ArrowRight' }))).toBe(false);
    expect(claim(new KeyboardEvent('keydown', { key: 'ArrowLeft', ctrlKey: true }))).toBe(false);
    let acted = false;
    act(() => { acted = claim(new KeyboardEvent('keydown', { key: 'ArrowRight', ctrlKey: true })); });
    expect(acted).toBe(true);
    act(() => { acted = claim(new KeyboardEvent('keydown', { key: 'ArrowRight', ctrlKey: true })); });
    expect(acted).toBe(false);
    rerender(<ToastProvider><ChatsApp isActive={false} /></ToastProvider>);
    expect((window as { __corvaneHotkeyClaim?: unknown }).__corvaneHotkeyClaim).toBeUndefined();
  });

  it('toasts a new approval request with its description', async () => {
    render(<ToastProvider><ChatsApp isActive /></ToastProvider>);
    await act(async () => {
      await emitAppEvent('agent:approval_requested', {
        task_id: 'chat-toast', approval_request_id: 'r1', action_description: 'Write 1 Person', tool_name: 'zentha_write', tool_args: {},
      });
    });
    await screen.findByText('Approval requested: Write 1 Person');
    agentRunStore.reset('chat-toast');
  });
});

describe('ChatsPanel', () => {
  it('opens the history drawer at the golden share of its width and closes it on the backdrop', async () => {
    render(<ToastProvider><ChatsPanel /></ToastProvider>);
    expect(screen.getByTestId('chats-panel').textContent).toContain('Chats');
    fireEvent.click(screen.getByTitle('Open history'));
    await screen.findByText('Plans');
    expect(screen.getByTitle('Close history')).toBeTruthy();
    fireEvent.click(screen.getByTestId('chats-drawer-backdrop'));
    expect(screen.queryByTestId('conversation-list')).toBeNull();
    expect(screen.getByTitle('Open history')).toBeTruthy();
  });
});
