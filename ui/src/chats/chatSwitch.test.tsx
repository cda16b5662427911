// @vitest-environment jsdom
// Switching conversations, in the Agents app and in the shell's chat panel:
// chat A is opened and its answer held back at the peer, then chat B; when
// A's answer comes, B's conversation is still the one shown and open.
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { clearAuthSession, setApiBaseUrl, setAuthSession, setSelectedStore } from '../api/requestLayer';
import { endSession, endStoreData } from '../state/sessionScope';
import { ToastProvider } from '../telemetry/toasts';
import { startHeldPeer, trackFetches, type HeldPeer } from '../testing/heldPeer';
import { ChatsApp, ChatsPanel } from './ChatsApp';

configure({ asyncUtilTimeout: 10_000 });

const CHATS = [
  { conv_id: 'a', title: 'Alpha', agent_ids: ['ada'], agent_status: 'completed', last_active: '' },
  { conv_id: 'b', title: 'Beta', agent_ids: ['ada'], agent_status: 'completed', last_active: '' },
];
const chat = (id: string, said: string) => ({ chat: { conv_id: id, title: id, agent_ids: ['ada'], moderator_id: 'ada', agent_status: 'completed',
  transcript: [{ turn: 1, speaker_id: 'ada', thought: said, started_at: '2026-05-01T10:00:00Z' }], human_injections: [], moderator_decisions: [] } });

let peer: HeldPeer;
const client = trackFetches();

beforeAll(async () => {
  peer = await startHeldPeer((req) => {
    switch (req.path) {
      case '/api/apps/chats': return [200, { chats: CHATS }];
      case '/api/apps/chats/a': return [200, chat('a', 'Alpha speaks.')];
      case '/api/apps/chats/b': return [200, chat('b', 'Beta speaks.')];
      case '/api/apps/agent/roster': return [200, { agents: [{ id: 'ada', name: 'Ada Lovelace' }] }];
      default: return req.path.endsWith('/branches') ? [200, { by_injection: {} }] : [404, { detail: 'Not Found' }];
    }
  });
  setApiBaseUrl(`${peer.origin}/api`);
  setAuthSession('token', 'S-1001');
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  peer.release();
  client.letAnswersThroughAborts = false;
  delete (window as { __corvaneHotkeyClaim?: unknown }).__corvaneHotkeyClaim;
});

afterAll(async () => {
  client.restore();
  clearAuthSession();
  vi.restoreAllMocks();
  await peer.close();
});

const VIEWS = [
  ['the Agents app', () => render(<ToastProvider><ChatsApp isActive /></ToastProvider>)],
  ['the chat panel', () => {
    const view = render(<ToastProvider><ChatsPanel /></ToastProvider>);
    fireEvent.click(screen.getByTitle('Open history'));
    return view;
  }],
] as const;

describe.each([
  ['its request aborted', false],
  ['its answer let through the abort', true],
])('chat A held back, then chat B opened: %s', (_, through) => {
  it.each(VIEWS)('in %s, B stays shown and open when A answers', async (_, open) => {
    client.letAnswersThroughAborts = through;
    const aborted = peer.aborted.length;
    peer.hold((req) => req.path === '/api/apps/chats/a');
    const { container } = open();
    fireEvent.click(await screen.findByText('Alpha'));
    await peer.heldBack();
    fireEvent.click(screen.getByText('Beta'));
    await screen.findByText('Beta speaks.');
    if (through) peer.release();
    else await peer.abortedCount(aborted + 1);
    await client.settled((url) => url.endsWith('/apps/chats/a'));
    await act(async () => undefined);
    expect(screen.getByTestId('chat-view').getAttribute('data-chat')).toBe('b');
    expect(screen.queryByText('Beta speaks.')).not.toBeNull();
    expect(screen.queryByTestId('new-chat')).toBeNull();
    expect(container.querySelector('.cl-selected')?.getAttribute('data-chat')).toBe('b');
  });
});

describe('a chat left for a new one', () => {
  it('shows the new-chat screen, not a loading one, while the chat left behind is held back', async () => {
    peer.hold((req) => req.path === '/api/apps/chats/a');
    VIEWS[0][1]();
    fireEvent.click(await screen.findByText('Alpha'));
    await peer.heldBack();
    fireEvent.click(screen.getByTitle('Start a new chat'));
    await waitFor(() => expect(screen.queryByTestId('new-chat')).not.toBeNull());
    peer.release();
    await client.settled((url) => url.endsWith('/apps/chats/a'));
    await act(async () => undefined);
    expect(screen.queryByTestId('new-chat')).not.toBeNull();
  });
});

describe('a chat open across a workspace switch', () => {
  afterEach(() => setSelectedStore('default'));

  it.each(VIEWS)('in %s, the chat read held across the switch is the chat shown and marked open', async (_, open) => {
    peer.hold((req) => req.path === '/api/apps/chats/a');
    const { container } = open();
    fireEvent.click(await screen.findByText('Alpha'));
    await peer.heldBack();
    // the user switches workspace as the shell does; a chat is no workspace's data
    setSelectedStore('fieldwork');
    endStoreData();
    peer.release();
    await screen.findByText('Alpha speaks.');
    expect(screen.getByTestId('chat-view').getAttribute('data-chat')).toBe('a');
    expect(screen.queryByTestId('new-chat')).toBeNull();
    expect(container.querySelector('.cl-selected')?.getAttribute('data-chat')).toBe('a');
  });

  it.each(VIEWS)('in %s, a read that the session\'s end cut off leaves no chat marked open without its conversation', async (_, open) => {
    peer.hold((req) => req.path === '/api/apps/chats/a');
    const { container } = open();
    fireEvent.click(await screen.findByText('Alpha'));
    await peer.heldBack();
    await waitFor(() => expect(container.querySelector('.cl-selected')?.getAttribute('data-chat')).toBe('a'));
    endSession();
    setAuthSession('token', 'S-1001');
    await waitFor(() => expect(container.querySelector('.cl-selected')).toBeNull());
    expect(screen.queryByTestId('new-chat')).not.toBeNull();
  });
});
