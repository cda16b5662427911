// A chat as the backend answers it, and the chat view's data around it, for the chat
// view's tests: one conversation "Plans" between Ada and Bo, its first question asked.
import { vi } from 'vitest';
import type { Chat } from '../chats/chatClient';
import type { RoundTableTurn } from '../chats/roundTable';
import type { ChatsData } from '../chats/useChats';

const T0 = Date.parse('2026-05-01T10:00:00Z');
/** The time `s` seconds into the conversation. */
export const at = (s: number) => new Date(T0 + s * 1000).toISOString();

export const turn = (n: unknown, speaker: string, thought: string, s = 1): RoundTableTurn => ({
  turn: n, speaker_id: speaker, speaker_role: 'participant', started_at: at(s), ended_at: at(s + 1), thought, tool_calls: [],
});

export const ROSTER = [
  { agent_id: 'ada', display_name: 'Ada Lovelace', role: '', is_system: false },
  { agent_id: 'bo', display_name: 'Bo', role: '', is_system: false },
];

export function chatDetail(over: Partial<Chat> = {}): Chat {
  return {
    conv_id: 'c1', title: 'Plans', agent_ids: ['ada', 'bo'], moderator_id: 'ada', agent_status: 'completed', current_run: 1,
    transcript: [turn(1, 'ada', 'Stored answer')], moderator_decisions: [],
    human_injections: [{ injection_id: 'i1', text: 'First question', injected_at: at(0), injected_by: 'S-1' }], final: null, ...over,
  };
}

/** The chat "c1" selected and shown, nothing running; `detail` may be given, null included. */
export function chatsData(over: Partial<ChatsData> = {}): ChatsData {
  const detail = 'detail' in over ? over.detail! : chatDetail();
  return {
    chats: [], selectedId: 'c1', detail, agentRoster: ROSTER, loadingList: false, loadingDetail: false, taskId: 'chat-c1',
    rounds: [], streaming: '', rtTurns: [], rtDecisions: [], rtInjections: [], rtLiveTurn: null, rtCurrentSpeaker: null,
    rtParticipantNames: {}, rtTurnNotes: {}, pendingTools: [], userInputRequest: null, approvalRequest: null, liveMelodyNote: null,
    isRunning: false, branchesByInjection: {}, dispatchError: null,
    setSelectedId: vi.fn(), refreshList: vi.fn(async () => undefined), refreshDetail: vi.fn(async () => undefined),
    refreshBranches: vi.fn(async () => undefined), setChats: vi.fn(), setDetail: vi.fn(), clearDispatchError: vi.fn(),
    ...over,
  } as ChatsData;
}
