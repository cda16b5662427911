// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setApiBaseUrl } from '../api/requestLayer';
import { at, chatDetail, chatsData, turn } from '../testing/chatFixtures';
import { stubResizeObservers } from '../testing/resizeObservers';
import { ToastProvider } from '../telemetry/toasts';
import { sendJson, startLoopbackServer, type ArrivedRequest, type LoopbackServer } from '../testing/loopbackServer';
import { mergeChatDecisions, mergeChatInjections, mergeChatTurns, withContinuedRounds } from './chatMerge';
import { ChatView, COMPOSER_ROOM, participantOperations, promptTargetLabel } from './ChatView';
import { idleVoiceSession, voiceTurn, type ChatVoiceSession } from './chatVoice';
import { mentionGroups } from './mentionGroups';
import { audioExtension, tableSubtitle } from './TableComposer';
import type { ChatsData } from './useChats';

describe('chat merge', () => {
  it('keeps each turn number once, live first; turns without numbers stay; a voice turn repeating a stored turn is dropped', () => {
    const live = [turn(2, 'a', 'live two'), turn(3, 'b', 'three')];
    const stored = [turn(1, 'a', 'one'), turn(2, 'a', 'stored two'), turn(undefined, 'x', 'no number'), 'junk'];
    const voice = [voiceTurn(90_000, 'a', 'Ada', '  one '), voiceTurn(90_001, 'a', 'Ada', 'new words'), voiceTurn(3, 'a', 'Ada', 'taken number')];
    expect(mergeChatTurns(live, stored, voice).map((t) => `${String(t.turn)}:${String(t.thought)}`)).toEqual([
      '2:live two', '3:three', '1:one', 'undefined:no number', '90001:new words']);
  });

  it('adds the rounds of a continued run as turns of the speaker after the others, each new text once', () => {
    const turns = [turn(1, 'a', 'one'), turn(4, 'b', 'four')];
    const rounds = [
      { round: 2, thought: 'Continued.', tool_calls: [] },
      { round: 3, thought: ' four ', tool_calls: [] },
      { round: 4, thought: '', tool_calls: [] },
      { round: 5, thought: '', tool_calls: [{ name: 'zentha_write' }] },
      'junk',
    ];
    expect(withContinuedRounds(turns, rounds, 'mod').map((t) => `${String(t.turn)}:${String(t.speaker_id)}:${String(t.thought)}`))
      .toEqual(['1:a:one', '4:b:four', '5:mod:Continued.', '6:mod:']);
    expect(withContinuedRounds(turns, [], 'mod')).toBe(turns);
  });

  it('takes the live decisions when there are any, else the stored ones', () => {
    const stored = [{ after_turn: 1, next_speaker: 'b' }];
    expect(mergeChatDecisions([], stored)).toEqual(stored);
    expect(mergeChatDecisions([{ after_turn: 2, next_speaker: 'a' }], stored)).toEqual([{ after_turn: 2, next_speaker: 'a' }]);
  });

  it('shows an injection from the live run and the chat record once, completed by the record', () => {
    const live = [{ injection_id: '', text: 'Hi ', injected_at: at(1), injected_by: 'me', attached_documents: [] }];
    const stored = [
      { injection_id: 'inj-1', text: 'Hi', injected_at: at(1), injected_by: 'S-1001', attached_documents: ['doc.pdf'] },
      { injection_id: 'inj-2', text: 'Later', injected_at: at(5), injected_by: '' },
    ];
    const voice = [
      { injection_id: 'voice-1', text: 'Later', injected_at: at(9), injected_by: 'voice' },
      { injection_id: 'voice-2', text: 'Spoken', injected_at: at(9), injected_by: 'voice' },
    ];
    expect(mergeChatInjections(live, stored, voice)).toEqual([
      { injection_id: 'inj-1', text: 'Hi ', injected_at: at(1), injected_by: 'S-1001', attached_documents: ['doc.pdf'] },
      stored[1], voice[1]]);
  });
});

describe('chat view helpers', () => {
  it.each([
    ['the same set reordered, new first not the moderator', ['a', 'b', 'c'], 'a', ['b', 'c', 'a'], [{ op: 'promote_moderator', agent_id: 'b' }]],
    ['the same list', ['a', 'b'], 'a', ['a', 'b'], []],
    ['an empty list is ignored', ['a'], 'a', [], []],
    ['adds in the new order, removes in the chat\'s', ['a', 'b', 'c'], 'a', ['a', 'e', 'd'],
      [{ op: 'add', agent_id: 'e' }, { op: 'add', agent_id: 'd' }, { op: 'remove', agent_id: 'b' }, { op: 'remove', agent_id: 'c' }]],
  ])('participants: %s', (_n, current, moderator, next, ops) => expect(participantOperations(current, moderator, next)).toEqual(ops));

  const roster = [{ agent_id: 'ada', display_name: 'Ada Lovelace', role: '', is_system: false }];
  it.each([
    [['ada'], 'Ada Lovelace'], [['zed'], 'zed'], [['a', 'b', 'c'], 'Roundtable · 3'],
  ])('prompt target of %j is %j', (ids, label) => expect(promptTargetLabel(ids, roster)).toBe(label));

  const n = (name: string) => ({ display_name: name });
  it.each([
    [[n('Ada')], true, 'Will be picked up at the next turn — does not stop the run.'],
    [[], false, 'Send to wake the table.'],
    [[n('Ada')], false, 'Send to wake the table — Ada will respond next.'],
    [[n('Ada'), n('Bo')], false, 'Send to wake the table — Ada and 1 other are listening.'],
    [[n('Ada'), n('Bo'), n('Cy')], false, 'Send to wake the table — Ada and 2 others are listening.'],
  ])('subtitle %#', (agents, running, text) => expect(tableSubtitle(agents, running)).toBe(text));

  it.each([['audio/mp4;codecs=aac', 'mp4'], ['audio/ogg', 'ogg'], ['audio/webm;codecs=opus', 'webm'], ['', 'webm']])(
    'a recording of type %j is sent as audio.%s', (mime, ext) => expect(audioExtension(mime)).toBe(ext));

  it('groups the mention search and leaves empty groups out', () => {
    expect(mentionGroups({
      instances: [{ instance_id: 'p-1', label: 'Ada', context: 'Person' }, { id: 'p-2', label: 'p-2', context: 'Person' }, { instance_id: 'a-1', label: 'Bo' }],
      instance_types: ['Person'], leaf_types: [],
    })).toEqual([
      { heading: 'Instances', entries: [{ id: 'p-1', label: 'p-1', context: 'Person · Ada' }, { id: 'p-2', label: 'p-2', context: 'Person' }, { id: 'a-1', label: 'a-1', context: 'Bo' }] },
      { heading: 'Instance Types', entries: [{ id: 'Person', label: 'Person', context: null }] },
    ]);
  });
});

// --- the view, over a scripted chat data object and a loopback backend ---

let server: LoopbackServer;
let routes: Record<string, (req: ArrivedRequest) => [number, unknown]> = {};
const arrived = (method: string, path: string) => server.arrived.filter((r) => r.method === method && r.path === path);

beforeEach(async () => {
  routes = {};
  localStorage.clear();
  server = await startLoopbackServer((req, res) => {
    const route = routes[`${req.method} ${req.path}`];
    const [status, body] = route ? route(req) : [404, { detail: 'Not Found' }];
    sendJson(res, status, body);
  });
  setApiBaseUrl(`${server.origin}/api`);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(async () => {
  cleanup();
  vi.restoreAllMocks();
  await server.close();
});

const view = (data: ChatsData, extra: Partial<Parameters<typeof ChatView>[0]> = {}) => (
  <ToastProvider><ChatView chats={data} {...extra} /></ToastProvider>
);

const typeAndSend = (text: string) => {
  const editor = screen.getByRole('textbox', { name: /Message the table/ });
  editor.textContent = text;
  fireEvent.input(editor);
  fireEvent.click(screen.getByTitle('Send (Enter)'));
};

describe('ChatView', () => {
  it.each([
    ['loading', { detail: null, loadingDetail: true }, {}, 'Loading…'],
    ['read-only without a chat', { detail: null, selectedId: null }, { readOnly: true }, 'Select a session to view its conversation'],
    ['no turns yet', { detail: chatDetail({ transcript: [], human_injections: [] }) }, {}, 'Type a message below to start the chat.'],
    ['no turns while running', { detail: chatDetail({ transcript: [], human_injections: [] }), isRunning: true }, {}, 'Spinning up the round-table…'],
  ])('shows %s', (_n, over, props, text) => {
    render(view(chatsData(over as Partial<ChatsData>), props));
    expect(screen.getByTestId('chat-view').textContent).toContain(text);
  });

  it('offers the new-chat screen without a selected chat, and does not show another chat\'s detail under the selection', () => {
    render(view(chatsData({ selectedId: 'c2' })));
    expect(screen.getByTestId('new-chat')).toBeTruthy();
    expect(screen.queryByTestId('round-table')).toBeNull();
  });

  it.each([
    ['Run was cancelled by the user', false], ['CANCELLED', false], ['Rate limit reached', true],
  ])('a dispatch error %j is shown: %s', (error, shown) => {
    const data = chatsData({ dispatchError: error });
    render(view(data));
    expect(!!screen.queryByRole('alert')).toBe(shown);
    if (shown) {
      fireEvent.click(screen.getByTitle('Dismiss'));
      expect(data.clearDispatchError).toHaveBeenCalled();
    }
  });

  it('keeps room under the transcript for the composer of the chat picked after opening, through a switch and a resize', () => {
    // drawn heights of each chat's composer (jsdom lays nothing out)
    const composer: Record<string, number> = { c1: 436, c2: 250 };
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('chat-composer-float') ? composer[this.closest('[data-chat]')?.getAttribute('data-chat') ?? ''] ?? 0 : 0;
    });
    const observers = stubResizeObservers();
    const room = () => (document.querySelector('.chat-scroll') as HTMLElement | null)?.style.paddingBottom ?? 'none';
    const c2 = chatDetail({ conv_id: 'c2' });

    const { rerender } = render(view(chatsData({ selectedId: null, detail: null })));
    expect(screen.getByTestId('new-chat')).toBeTruthy();
    expect(room()).toBe('none');
    rerender(view(chatsData({ selectedId: 'c1', detail: null, loadingDetail: true })));
    rerender(view(chatsData({ selectedId: 'c1' })));
    expect(room()).toBe('436px');

    // the first chat's detail stays until the second one's arrives
    rerender(view(chatsData({ selectedId: 'c2', loadingDetail: true })));
    expect(screen.getByTestId('chat-view').textContent).toBe('Loading…');
    rerender(view(chatsData({ selectedId: 'c2', detail: c2 })));
    expect(room()).toBe('250px');

    // a long draft grows the composer, deleting it shrinks it below the least room
    composer.c2 = 400;
    observers.resized();
    expect(room()).toBe('400px');
    composer.c2 = 120;
    observers.resized();
    expect(room()).toBe(`${COMPOSER_ROOM}px`);

    composer.c2 = 300;
    rerender(view(chatsData({ selectedId: 'c2', detail: c2 }), { readOnly: true }));
    expect(room()).toBe(`${COMPOSER_ROOM}px`);
    expect(observers.watched()).toEqual([]);
  });

  it('a message sent while the chat runs is injected and starts no second run', async () => {
    routes['POST /api/apps/chats/c1/inject'] = () => [200, { ok: true }];
    const data = chatsData({ isRunning: true, detail: chatDetail({ agent_status: 'running' }) });
    render(view(data));
    typeAndSend('also check costs');
    await waitFor(() => expect(data.refreshDetail).toHaveBeenCalledWith('c1'));
    expect(arrived('POST', '/api/apps/chats/c1/inject').map((r) => JSON.parse(r.body))).toEqual([
      { text: 'also check costs', mentions: [], provider: 'gemini', model: 'gemini-3.5-flash' }]);
    expect(arrived('POST', '/api/apps/chats/c1/dispatch')).toHaveLength(0);
  });

  it('a message to an idle chat is injected, marks it running and starts a run', async () => {
    routes['POST /api/apps/chats/c1/inject'] = () => [200, { ok: true }];
    routes['POST /api/apps/chats/c1/dispatch'] = () => [500, { detail: 'no run today' }];
    const data = chatsData();
    render(view(data));
    typeAndSend('@Ada_Lovelace go');
    // the failed start reloads the chat
    await waitFor(() => expect(data.refreshDetail).toHaveBeenCalledWith('c1'));
    expect(JSON.parse(arrived('POST', '/api/apps/chats/c1/inject')[0].body)).toMatchObject({ text: '@Ada Lovelace go', mentions: ['ada'] });
    expect(arrived('POST', '/api/apps/chats/c1/dispatch')).toHaveLength(1);
    expect(data.setDetail).toHaveBeenCalled();
  });

  it('restores a pending approval from the chat record once the run has ended', () => {
    const final = {
      tool_name: 'zentha_write', fc_id: 'fc-gated', agent_thought: 'Adding them.',
      tool_args: { object_key: 'Person', values: { hasName: 'Grace' } }, pending_after_approval: [],
    };
    render(view(chatsData({ detail: chatDetail({ agent_status: 'awaiting_approval', final }) })));
    const card = screen.getByTestId('write-approval');
    expect(card.querySelector('[data-fc="fc-gated"]')).toBeTruthy();
  });

  it('shows no approval card for a finished chat without a pending request', () => {
    render(view(chatsData({ detail: chatDetail({ final: { tool_name: 'zentha_write', fc_id: 'old' } }) })));
    expect(screen.queryByTestId('write-approval')).toBeNull();
  });

  it('merges a voice call\'s words into the transcript, streams the agent\'s words, and reloads when the call ends', async () => {
    let session: ChatVoiceSession = { ...idleVoiceSession, phase: 'listening' };
    const useScripted = () => session;
    const overlay = vi.fn(() => <div data-testid="voice-overlay">call</div>);
    const data = chatsData();
    const { rerender, container } = render(view(data, { useVoiceSession: useScripted, renderVoiceOverlay: overlay }));
    expect(screen.getByTestId('voice-overlay')).toBeTruthy();

    session = { ...session, phase: 'processing', turns: [{ role: 'user', text: 'What did we decide?' }] };
    rerender(view(data, { useVoiceSession: useScripted, renderVoiceOverlay: overlay }));
    session = { ...session, phase: 'speaking', composingText: 'We chose plan' };
    rerender(view(data, { useVoiceSession: useScripted, renderVoiceOverlay: overlay }));
    expect(container.querySelector('[data-turn="99999"]')?.textContent).toContain('We chose plan');

    session = { ...session, phase: 'listening', composingText: '', turns: [...session.turns,
      { role: 'assistant', text: 'We chose plan A.' }, { role: 'error', text: 'Connection closed (code 1006).' },
      { role: 'assistant', text: ' Stored answer ' }] };
    rerender(view(data, { useVoiceSession: useScripted, renderVoiceOverlay: overlay }));
    expect(container.querySelector('[data-turn="99999"]')).toBeNull();
    expect(container.querySelector('[data-turn="90000"]')?.textContent).toContain('We chose plan A.');
    expect(container.querySelector('[data-turn="90000"]')?.getAttribute('data-speaker')).toBe('ada');
    // the spoken repeat of a stored turn and the error entry are not merged
    expect(container.querySelector('[data-turn="90001"]')).toBeNull();
    expect(container.textContent).not.toContain('Connection closed');
    expect(screen.getAllByTestId('prompt-card').map((c) => c.textContent)).toEqual(
      expect.arrayContaining([expect.stringContaining('What did we decide?')]));
    expect(overlay).toHaveBeenLastCalledWith(expect.objectContaining({ agentNames: ['Ada Lovelace', 'Bo'] }));

    session = { ...idleVoiceSession };
    rerender(view(data, { useVoiceSession: useScripted, renderVoiceOverlay: overlay }));
    expect(screen.queryByTestId('voice-overlay')).toBeNull();
    // the call's items stay until the chat has been reloaded
    expect(container.querySelector('[data-turn="90000"]')).toBeTruthy();
    await waitFor(() => expect(data.refreshDetail).toHaveBeenCalledWith('c1'), { timeout: 10_000 });
    await waitFor(() => expect(container.querySelector('[data-turn="90000"]')).toBeNull());
  });

  it('re-sending an edited prompt from a branchless injection injects with the prompt\'s agents and starts a run', async () => {
    routes['POST /api/apps/chats/c1/inject'] = () => [200, { ok: true }];
    routes['POST /api/apps/chats/c1/dispatch'] = () => [404, { detail: 'Chat not found' }];
    const data = chatsData({ detail: chatDetail({ human_injections: [{ text: 'First question', injected_at: at(0) }] }) });
    render(view(data));
    await act(async () => {
      fireEvent.click(screen.getByText('Rerun'));
    });
    await waitFor(() => expect(arrived('POST', '/api/apps/chats/c1/inject')).toHaveLength(1));
    expect(JSON.parse(arrived('POST', '/api/apps/chats/c1/inject')[0].body)).toMatchObject({ text: 'First question', agent_ids: ['ada', 'bo'] });
    await waitFor(() => expect(arrived('POST', '/api/apps/chats/c1/dispatch')).toHaveLength(1));
  });
});
