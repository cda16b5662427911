// @vitest-environment jsdom
// A chat's run belongs to the store the user acted in. For each action that
// starts one (a message sent, a prompt sent again, a new chat, a branch, an
// answer that starts the run again) the action's first request is held at the
// peer while the user switches to another store: every request of the action,
// the run included, still names the store where it began. The same action
// begun after the switch names the new store.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { clearAuthSession, setApiBaseUrl, setAuthSession, setSelectedStore } from '../api/requestLayer';
import { agentRunStore } from '../agents/runState';
import { endStoreData } from '../state/sessionScope';
import { ToastProvider } from '../telemetry/toasts';
import { at, chatDetail, chatsData } from '../testing/chatFixtures';
import { startHeldPeer, type HeldPeer } from '../testing/heldPeer';
import type { ArrivedRequest } from '../testing/loopbackServer';
import { ChatView } from './ChatView';
import type { ChatsData } from './useChats';

const PREPARED = { task_id: 'chat-c1', agent_id: 'ada', session_dir: '/s', agent_ids: ['ada', 'bo'], moderator_id: 'ada', resume: true };

let peer: HeldPeer;

beforeAll(async () => {
  peer = await startHeldPeer((req) => {
    switch (`${req.method} ${req.path}`) {
      case 'POST /api/apps/chats': return [200, { chat: { conv_id: 'c1', title: 'New', agent_ids: ['ada'] } }];
      case 'POST /api/apps/chats/c1/inject': return [200, { ok: true }];
      case 'POST /api/apps/chats/c1/dispatch': return [200, PREPARED];
      case 'POST /api/apps/chats/c1/branch': return [200, PREPARED];
      case 'POST /api/apps/chats/c1/answer-question': return [200, { resume: null, redispatch: true }];
      // the run's stream is not the subject here: an empty one ends it
      case 'POST /api/apps/agent/round-table': return [200, {}];
      default: return [404, { detail: 'Not Found' }];
    }
  });
  setApiBaseUrl(`${peer.origin}/api`);
  setAuthSession('token', 'S-1001');
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  peer.release();
  setSelectedStore('default');
  // each case is a page that has started no run yet: an earlier case's run of the same chat is not this one's
  agentRunStore.clear();
});

afterAll(async () => {
  clearAuthSession();
  vi.restoreAllMocks();
  await peer.close();
});

const typeInto = (editor: HTMLElement, text: string) => {
  editor.textContent = text;
  fireEvent.input(editor);
};

interface Action {
  /** The view in the state the action starts from. */
  data: () => ChatsData;
  /** What the user does. */
  act: () => void;
  /** The action's first request, held across the switch. */
  first: string;
  /** Every request of the action, in order, the run last. */
  requests: string[];
}

const ACTIONS: [string, Action][] = [
  ['a message sent to an idle chat', {
    data: () => chatsData(),
    act: () => {
      typeInto(screen.getByRole('textbox', { name: /Message the table/ }), 'go on');
      fireEvent.click(screen.getByTitle('Send (Enter)'));
    },
    first: '/api/apps/chats/c1/inject',
    requests: ['/api/apps/chats/c1/inject', '/api/apps/chats/c1/dispatch', '/api/apps/agent/round-table'],
  }],
  ['a prompt sent again (injected)', {
    data: () => chatsData({ detail: chatDetail({ human_injections: [{ text: 'First question', injected_at: at(0) }] }) }),
    act: () => fireEvent.click(screen.getByText('Rerun')),
    first: '/api/apps/chats/c1/inject',
    requests: ['/api/apps/chats/c1/inject', '/api/apps/chats/c1/dispatch', '/api/apps/agent/round-table'],
  }],
  ['a new chat', {
    data: () => chatsData({ selectedId: null, detail: null, taskId: '' }),
    act: () => {
      typeInto(screen.getByRole('textbox'), 'Plan the move');
      fireEvent.click(screen.getByTitle('Send (Enter)'));
    },
    first: '/api/apps/chats',
    requests: ['/api/apps/chats', '/api/apps/chats/c1/dispatch', '/api/apps/agent/round-table'],
  }],
  ['a branch from an earlier prompt', {
    data: () => chatsData(),
    act: () => fireEvent.click(screen.getByText('Rerun')),
    first: '/api/apps/chats/c1/branch',
    requests: ['/api/apps/chats/c1/branch', '/api/apps/agent/round-table'],
  }],
  ['an answer that starts the run again', {
    data: () => chatsData({
      detail: chatDetail({ agent_status: 'awaiting_user_input' }),
      userInputRequest: { task_id: 'chat-c1', fc_id: 'fc-q', questions: [{ id: 'q', prompt: 'Which?', options: [{ id: 'a', label: 'A' }] }] },
    } as Partial<ChatsData>),
    act: () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' })),
    first: '/api/apps/chats/c1/answer-question',
    requests: ['/api/apps/chats/c1/answer-question', '/api/apps/chats/c1/dispatch', '/api/apps/agent/round-table'],
  }],
];

const storeOf = (req: ArrivedRequest) => req.headers['x-zentha-store'];
const posts = (since: number) => peer.arrived.slice(since).filter((r) => r.method === 'POST');

/** The user switches workspace as the shell does. */
function switchStore(id: string) {
  setSelectedStore(id);
  endStoreData();
}

describe.each(ACTIONS)('%s', (_name, action) => {
  it('held across a store switch: every request, the run included, names the store it began in', async () => {
    switchStore('acme');
    const since = peer.arrived.length;
    render(<ToastProvider><ChatView chats={action.data()} /></ToastProvider>);
    peer.hold((req) => req.method === 'POST' && req.path === action.first);
    action.act();
    await peer.heldBack();
    switchStore('fieldwork');
    peer.release();
    await peer.answered();
    await waitFor(() => expect(posts(since).map((r) => r.path)).toEqual(action.requests));
    expect(posts(since).map(storeOf)).toEqual(action.requests.map(() => 'acme'));
  });

  it('begun after the switch: every request names the new store', async () => {
    switchStore('acme');
    switchStore('fieldwork');
    const since = peer.arrived.length;
    render(<ToastProvider><ChatView chats={action.data()} /></ToastProvider>);
    action.act();
    await waitFor(() => expect(posts(since).map((r) => r.path)).toEqual(action.requests));
    expect(posts(since).map(storeOf)).toEqual(action.requests.map(() => 'fieldwork'));
  });
});
