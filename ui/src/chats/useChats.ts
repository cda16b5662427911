// The chats workspace's data: the chat list, the selected chat and its detail
// and branches, the agent roster, and the selected chat's live run state from
// the agent run store, kept current by the run events.

import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { listenAppEvent, type AppEventRemover } from '../bridge';
import {
  agentRunStore,
  chatTaskId,
  clearAgentRunLive,
  storeOfRun,
  startAgentRunStore,
  syncUserInputRequest,
} from '../agents/runState';
import { useStoreWork } from '../api/storeWorkContext';
import { getChat, listChatBranches, listChats, type Chat, type ChatSummary } from './chatClient';
import { useChoiceLine, type Choice } from '../state/choice';
import { loadAgentRoster, readableAgentError, type AgentRosterEntry } from './chatData';
import { StoreSwitchedError, isScopeEnded } from '../state/sessionScope';

type Json = Record<string, unknown>;
// Stable empties, so views that memoise on these see no change while a chat has nothing live.
const NONE: never[] = [];
const NO_NAMES: Record<string, string> = {};
const NO_NOTES: Record<number, string> = {};
const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
const taskOf = (payload: unknown) => (isObject(payload) && typeof payload.task_id === 'string' ? payload.task_id : '');

function listenAll(entries: [string, (payload: unknown) => void][]): () => void {
  const removers: Promise<AppEventRemover>[] = entries.map(([name, fn]) => listenAppEvent(name, (e) => fn(e.payload)));
  return () => { for (const r of removers) void r.then((remove) => remove()); };
}

export function useChats(refreshKey: unknown = 0) {
  const [chats, setChats] = useState<ChatSummary[]>([]);
  const [selectedId, setSelected] = useState<string | null>(null);
  const [detail, setDetail] = useState<Chat | null>(null);
  const [agentRoster, setAgentRoster] = useState<AgentRosterEntry[]>([]);
  const [loadingList, setLoadingList] = useState(false);
  const [loadingDetail, setLoadingDetail] = useState(false);
  const [branchesByInjection, setBranches] = useState<Record<string, unknown>>({});
  const [dispatchError, setDispatchError] = useState<string | null>(null);
  const chatsRef = useRef(chats);
  chatsRef.current = chats;

  const snap = useSyncExternalStore(agentRunStore.subscribe, agentRunStore.getSnapshot, agentRunStore.getSnapshot);
  useEffect(() => { void startAgentRunStore(); }, []);

  // The store the chat reads name: a chat's, that of its run as far as the page
  // knows it; the list's, and an unknown run's, that of the view (the app's, or
  // the panel's when it first mounted). A chat is no store's data: the name
  // tells the backend where the reader stands, and a switch ends none of them.
  const { store: viewStore } = useStoreWork();
  const chatStore = useCallback((id: string) => storeOfRun(chatTaskId(id)) ?? viewStore, [viewStore]);

  const refreshList = useCallback(async () => {
    if (!chatsRef.current.length) setLoadingList(true);
    try {
      setChats(await listChats(viewStore));
    } catch {
      // the list stays as it was
    } finally {
      setLoadingList(false);
    }
  }, [viewStore]);

  // Opening a conversation is a choice: the reads of the one open before it
  // are aborted, and an answer of theirs that comes late is dropped, so the
  // detail shown is always the open chat's. A chat is no store's data (its
  // runs are, each in the store it was started in), so a store switch ends
  // none of its reads.
  const conversation = useChoiceLine({ store: false });
  const chosen = useRef<{ id: string; choice: Choice } | null>(null);
  const setSelectedId = useCallback((id: string | null) => {
    if (id === null) {
      chosen.current = null;
      conversation.end();
    } else if (chosen.current?.id !== id) {
      chosen.current = { id, choice: conversation.begin() };
    }
    // the load of a chat left behind never ends, so its loading mark goes with it
    setLoadingDetail(false);
    setSelected(id);
  }, [conversation]);
  /** The choice a read of chat `id` belongs to; none unless that chat is the open one. */
  const choiceFor = useCallback((id: string): Choice | null => {
    const open = chosen.current;
    if (!open || open.id !== id) return null;
    // a choice that ended under the user (the session it was made in) is made again for the chat still open
    open.choice = conversation.standingOrBegin();
    return open.choice;
  }, [conversation]);

  const detailRef = useRef(detail);
  detailRef.current = detail;
  const refreshDetail = useCallback(async (id: string) => {
    const choice = choiceFor(id);
    if (!choice) return;
    setLoadingDetail(true);
    try {
      const chat = await choice.run(() => getChat(id, chatStore(id)));
      setDetail(chat);
    } catch (err) {
      // The detail stays as it was. A read that ended while its chat is still
      // the open one (no newer choice took over) leaves no chat marked open
      // without its conversation: the mark goes, and the chat opens anew when
      // the user picks it.
      const open = chosen.current;
      if (isScopeEnded(err) && open?.id === id && open.choice === choice && detailRef.current?.conv_id !== id) {
        chosen.current = null;
        conversation.end();
        setSelected(null);
        setLoadingDetail(false);
      }
    } finally {
      if (chosen.current?.choice === choice) setLoadingDetail(false);
    }
  }, [choiceFor, conversation, chatStore]);

  const refreshBranches = useCallback(async (id: string) => {
    const choice = choiceFor(id);
    if (!choice) return;
    try {
      const answer = await choice.run(() => listChatBranches(id, chatStore(id)));
      setBranches(isObject(answer?.by_injection) ? answer.by_injection : {});
    } catch {
      // the branches stay as they were
    }
  }, [choiceFor, chatStore]);

  useEffect(() => {
    void refreshList();
    let live = true;
    const askRoster = (): void => {
      loadAgentRoster().then((r) => { if (live) setAgentRoster(r); }, (err: unknown) => {
        // a switch ended the question; the store now selected is asked in its turn
        if (live && err instanceof StoreSwitchedError) askRoster();
      });
    };
    askRoster();
    return () => { live = false; };
  }, [refreshKey, refreshList]);

  // Any chat run ending changes the list (status, title, last activity).
  useEffect(() => listenAll([
    ['task:completed', (p) => { if (taskOf(p).startsWith('chat-')) void refreshList(); }],
    ['task:failed', (p) => { if (taskOf(p).startsWith('chat-')) void refreshList(); }],
  ]), [refreshList]);

  useEffect(() => {
    setBranches({});
    setDispatchError(null);
    if (selectedId) {
      void refreshDetail(selectedId);
      void refreshBranches(selectedId);
    }
  }, [selectedId, refreshDetail, refreshBranches]);

  const taskId = selectedId ? chatTaskId(selectedId) : '';

  useEffect(() => {
    if (!selectedId) return undefined;
    const mine = (p: unknown) => taskOf(p) === taskId;
    const ended = (status: string) => (p: unknown) => {
      if (!mine(p)) return;
      clearAgentRunLive(taskId);
      setDetail((d) => (d ? { ...d, agent_status: status } : d));
      void refreshDetail(selectedId);
      void refreshBranches(selectedId);
      void refreshList();
    };
    return listenAll([
      ['agent:participants_changed', (p) => {
        if (!mine(p) || !isObject(p)) return;
        setDetail((d) => (d ? { ...d, agent_ids: Array.isArray(p.agent_ids) ? (p.agent_ids as string[]) : d.agent_ids,
          moderator_id: typeof p.moderator_id === 'string' ? p.moderator_id : d.moderator_id } : d));
      }],
      ['task:completed', ended('completed')],
      ['task:failed', ended('failed')],
      ['agent:error', (p) => {
        if (!mine(p)) return;
        clearAgentRunLive(taskId);
        setDetail((d) => (d ? { ...d, agent_status: 'failed' } : d));
        if (isObject(p) && typeof p.message === 'string' && p.message) setDispatchError(readableAgentError(p.message));
      }],
      ['agent:round_table_started', (p) => {
        if (mine(p)) setDetail((d) => (d ? { ...d, agent_status: 'running' } : d));
      }],
    ]);
  }, [selectedId, taskId, refreshDetail, refreshBranches, refreshList]);

  useEffect(() => {
    if (!taskId || !detail || detail.conv_id !== selectedId) return;
    syncUserInputRequest(taskId, detail.agent_status ?? '', detail.final ?? null);
  }, [taskId, detail, selectedId]);

  // The backend names a chat after its first real turn; reload once to pick the title up.
  const titled = useRef(new Set<string>());
  const liveTurns = taskId ? snap.rtTurns[taskId] ?? NONE : NONE;
  useEffect(() => {
    if (!selectedId || !detail || detail.title_user_edited || titled.current.has(selectedId)) return;
    const spoken = liveTurns.some((t) => !(t as { is_human?: unknown }).is_human && !t.is_summary && typeof t.thought === 'string' && t.thought.trim());
    if (!spoken) return;
    titled.current.add(selectedId);
    void refreshDetail(selectedId);
    void refreshList();
  }, [selectedId, detail, liveTurns, refreshDetail, refreshList]);

  const melody = taskId ? snap.rtLiveMelody[taskId] : undefined;
  const noteAt = taskId ? snap.rtLiveMelodyNote[taskId] : undefined;
  const note = Array.isArray(melody) && typeof noteAt === 'number' ? melody[noteAt] : undefined;
  const liveMelodyNote = note === 'T' || note === 'A' || note === 'R' ? note : null;
  const rtLiveTurn = taskId ? snap.rtLiveTurn[taskId] ?? null : null;
  const rtCurrentSpeaker = taskId ? snap.rtCurrentSpeaker[taskId] ?? null : null;

  return {
    chats, selectedId, detail, agentRoster, loadingList, loadingDetail, taskId,
    rounds: taskId ? snap.rounds[taskId] ?? NONE : NONE,
    streaming: taskId ? snap.streaming[taskId] ?? '' : '',
    rtTurns: liveTurns,
    rtDecisions: taskId ? snap.rtDecisions[taskId] ?? NONE : NONE,
    rtInjections: taskId ? snap.rtInjections[taskId] ?? NONE : NONE,
    rtLiveTurn, rtCurrentSpeaker,
    rtParticipantNames: taskId ? snap.rtParticipantNames[taskId] ?? NO_NAMES : NO_NAMES,
    rtTurnNotes: taskId ? snap.rtTurnNotes[taskId] ?? NO_NOTES : NO_NOTES,
    pendingTools: taskId ? snap.pendingTools[taskId] ?? NONE : NONE,
    userInputRequest: taskId ? snap.userInputRequests[taskId] ?? null : null,
    approvalRequest: taskId ? snap.approvalRequests[taskId] ?? null : null,
    liveMelodyNote,
    isRunning: detail?.agent_status === 'running' || !!rtCurrentSpeaker || !!rtLiveTurn,
    branchesByInjection, dispatchError,
    setSelectedId, refreshList, refreshDetail, refreshBranches, setChats, setDetail,
    clearDispatchError: () => setDispatchError(null),
  };
}

export type ChatsData = ReturnType<typeof useChats>;
