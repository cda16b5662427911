// One open chat: its transcript of round-table turns with the user's prompts
// and the live turn, the question and approval cards while the run waits on
// the user, and the composer through which the user writes to the table.
// A voice call's words join the transcript while the call runs.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { FileStoreProvider } from '../api/fileStoreContext';
import { beginStoreAction } from '../api/requestLayer';
import { cancelAgentTask } from '../agents/runClient';
import { chatTaskId, resetAgentRun, storeOfRun } from '../agents/runState';
import { useStoreWork } from '../api/storeWorkContext';
import { WriteApprovalCard } from '../approvals';
import { CuratedModels, CuratedProviders, useModelHints } from '../models';
import {
  branchAndDispatch, cancelChat, dispatchChatRoundTable, injectChatMessage, setActiveBranch, updateParticipants, type Chat,
} from './chatClient';
import type { AgentRosterEntry } from './chatData';
import { chatFileStore, noteChatFiles } from './chatFiles';
import { mergeChatDecisions, mergeChatInjections, mergeChatTurns, withContinuedRounds } from './chatMerge';
import {
  COMPOSING_VOICE_TURN, FIRST_VOICE_TURN, useIdleVoice, voiceInjection, voiceTurn, type ChatVoiceSession,
} from './chatVoice';
import { NewChatScreen, openCreatedChat, type Attachment } from './NewChatScreen';
import { QuestionCard, RoundTableTranscript, type Injection, type LiveTurn, type ResendRequest, type RoundTableTurn } from './roundTable';
import { TableComposer } from './TableComposer';
import { useElementMeasure } from './useElementMeasure';
import type { ChatsData } from './useChats';
import './chatView.css';

/** Room kept under the transcript for the floating composer. */
export const COMPOSER_ROOM = 180;
export const VOICE_RELOAD_DELAY_MS = 1500;

export interface VoiceOverlayArgs {
  session: ChatVoiceSession;
  agentNames: string[];
  onHangUp: () => void;
}

export interface ChatViewProps {
  chats: ChatsData;
  readOnly?: boolean;
  /** The hook that holds the view's voice session; it must stay the same for the view's life. */
  useVoiceSession?: () => ChatVoiceSession;
  /** Draws the voice call over the view while a call is on. */
  renderVoiceOverlay?: (args: VoiceOverlayArgs) => ReactNode;
  /** Whether the view is in the active app (the approval card's keys act only then). */
  isActive?: boolean;
}

export interface ParticipantOperation {
  op: 'add' | 'remove' | 'promote_moderator';
  agent_id: string;
}

/** What turns the chat's participants into the new list: adds, removes, then the new first as moderator. */
export function participantOperations(current: readonly string[], moderator: string, next: readonly string[]): ParticipantOperation[] {
  if (!next.length) return [];
  const ops: ParticipantOperation[] = [];
  for (const id of next) if (!current.includes(id)) ops.push({ op: 'add', agent_id: id });
  for (const id of current) if (!next.includes(id)) ops.push({ op: 'remove', agent_id: id });
  if (next[0] !== moderator) ops.push({ op: 'promote_moderator', agent_id: next[0] });
  return ops;
}

/** Who a prompt went to: the one agent, else the table and its size. */
export function promptTargetLabel(agentIds: readonly string[], roster: readonly AgentRosterEntry[]): string {
  if (agentIds.length === 1) return roster.find((a) => a.agent_id === agentIds[0])?.display_name || agentIds[0];
  return `Roundtable · ${agentIds.length}`;
}

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
const EMPTY: unknown[] = [];
// The live turn of a continued run, after every numbered turn of the table.
const CONTINUED_LIVE_TURN = 89_999;

export function ChatView({ chats, readOnly = false, useVoiceSession = useIdleVoice, renderVoiceOverlay, isActive = true }: ChatViewProps) {
  const { selectedId, agentRoster, loadingDetail, taskId, isRunning } = chats;
  const detail: Chat | null = chats.detail && chats.detail.conv_id === selectedId ? chats.detail : null;
  const voice = useVoiceSession();
  const hints = useModelHints(CuratedProviders, CuratedModels);

  const agentIds = useMemo(() => detail?.agent_ids ?? [], [detail?.agent_ids]);
  const participants = useMemo(() => agentRoster.filter((a) => agentIds.includes(a.agent_id)), [agentRoster, agentIds]);
  const voiceAgent = participants[0];

  // --- the voice call's words, kept while the view is mounted ---
  const [voiceInjections, setVoiceInjections] = useState<Injection[]>([]);
  const [voiceTurns, setVoiceTurns] = useState<RoundTableTurn[]>([]);
  const taken = useRef(0);
  const nextVoiceTurn = useRef(FIRST_VOICE_TURN);
  const voiceAgentRef = useRef(voiceAgent);
  voiceAgentRef.current = voiceAgent;
  const [voiceTick, setVoiceTick] = useState(0);
  useEffect(() => {
    const turns = voice.turns;
    if (turns.length < taken.current) taken.current = 0;
    const fresh = turns.slice(taken.current);
    taken.current = turns.length;
    const injections: Injection[] = [];
    const said: RoundTableTurn[] = [];
    for (const t of fresh) {
      if (t.role === 'user') injections.push(voiceInjection(t.text));
      else if (t.role === 'assistant') {
        const agent = voiceAgentRef.current;
        said.push(voiceTurn(nextVoiceTurn.current++, agent?.agent_id ?? 'voice_agent', agent?.display_name ?? 'Agent', t.text));
      }
    }
    if (injections.length) setVoiceInjections((l) => [...l, ...injections]);
    if (said.length) setVoiceTurns((l) => [...l, ...said]);
    if (injections.length || said.length) setVoiceTick((n) => n + 1);
  }, [voice.turns]);

  const mounted = useRef(true);
  useEffect(() => () => { mounted.current = false; }, []);
  const hasVoiceItems = voiceInjections.length > 0 || voiceTurns.length > 0;
  const wasOn = useRef(false);
  useEffect(() => {
    const on = voice.phase !== 'idle';
    const ended = wasOn.current && !on;
    wasOn.current = on;
    if (!ended || !hasVoiceItems || !selectedId) return;
    const id = selectedId;
    void (async () => {
      await new Promise((r) => setTimeout(r, VOICE_RELOAD_DELAY_MS));
      if (!mounted.current) return;
      await chats.refreshDetail(id);
      if (!mounted.current) return;
      setVoiceInjections([]);
      setVoiceTurns([]);
    })();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [voice.phase]);

  // --- a run that goes on after a decided approval or an answered question ---
  // It streams outside the round table: its text and rounds land in the run
  // store's plain tables, shown from the moment of the decision.
  const [continued, setContinued] = useState<{ chat: string; rounds: number } | null>(null);
  const continuing = continued && continued.chat === selectedId ? continued : null;
  const speaker = detail?.moderator_id || agentIds[0] || '';

  // --- merged records ---
  const turns = useMemo(() => {
    const merged = mergeChatTurns(chats.rtTurns, detail?.transcript ?? EMPTY, voiceTurns);
    return continuing ? withContinuedRounds(merged, chats.rounds.slice(continuing.rounds), speaker) : merged;
  }, [chats.rtTurns, detail?.transcript, voiceTurns, continuing, chats.rounds, speaker]);
  const decisions = useMemo(() => mergeChatDecisions(chats.rtDecisions, detail?.moderator_decisions ?? EMPTY),
    [chats.rtDecisions, detail?.moderator_decisions]);
  const injections = useMemo(() => mergeChatInjections(chats.rtInjections, detail?.human_injections ?? EMPTY, voiceInjections),
    [chats.rtInjections, detail?.human_injections, voiceInjections]);

  const names = useMemo(() => {
    if (Object.keys(chats.rtParticipantNames).length) return chats.rtParticipantNames;
    const out: Record<string, string> = {};
    for (const a of agentRoster) out[a.agent_id] = a.display_name;
    return out;
  }, [chats.rtParticipantNames, agentRoster]);

  const voiceOn = voice.phase !== 'idle';
  const liveTurn: LiveTurn | null = voiceOn && voice.composingText
    ? { turn: COMPOSING_VOICE_TURN, speaker_id: voiceAgent?.agent_id ?? 'voice_agent', speaker_role: 'agent',
      speaker_name: voiceAgent?.display_name ?? 'Agent', started_at: new Date().toISOString(), thought: voice.composingText }
    : (chats.rtLiveTurn as LiveTurn | null) ?? (continuing && chats.streaming.trim()
      ? { turn: CONTINUED_LIVE_TURN, speaker_id: speaker, speaker_role: 'agent', started_at: new Date().toISOString(), thought: chats.streaming }
      : null);

  // --- branches follow the selection and the number of prompts ---
  const { refreshBranches, refreshDetail, refreshList, setDetail } = chats;
  useEffect(() => {
    if (selectedId) void refreshBranches(selectedId);
  }, [selectedId, injections.length, refreshBranches]);

  // --- the composer's seed (edit & resend from the transcript) ---
  const [seed, setSeed] = useState<{ text: string; nonce: number }>({ text: '', nonce: 0 });
  const onEditPrompt = useCallback((text: string) => setSeed((s) => ({ text, nonce: s.nonce + 1 })), []);

  // --- the stores of the chat's runs and files ---
  // The chat follows the user across a switch; its runs and files do not. A
  // request about the chat's run (stop, branch, participants) names the store
  // the run was started in, and a file names the store of the message or run
  // it belongs to, both taken before any await.
  const { store: viewStore } = useStoreWork();
  const runStore = useCallback(() => storeOfRun(taskId) ?? viewStore, [taskId, viewStore]);
  const fileStoreOf = useCallback((storedName: string) => (selectedId ? chatFileStore(selectedId, storedName) : undefined) ?? runStore(),
    [selectedId, runStore]);

  // --- actions ---
  // Every request of one send, the run included, goes to one store: the one its
  // files lie in, else the one the user sent it in.
  const startRun = useCallback(async (id: string, agentMode: boolean, store: string) => {
    setDetail((d) => (d && d.conv_id === id ? { ...d, agent_status: 'running' } : d));
    try {
      await (agentMode ? dispatchChatRoundTable(id, { agentMode: true, store }) : dispatchChatRoundTable(id, { store }));
      void refreshList();
    } catch {
      void refreshDetail(id);
    }
  }, [setDetail, refreshList, refreshDetail]);

  const send = useCallback(async (text: string, mentions: string[], model: { provider: string; model: string }, attachments: Attachment[]) => {
    if (!selectedId || !detail) return;
    const id = selectedId;
    const store = attachments[0]?.store ?? beginStoreAction().store;
    const names = attachments.map((a) => a.storedName);
    setContinued(null);
    await injectChatMessage(id, text, mentions, {
      provider: model.provider, model: model.model, attached_documents: names,
    }, store);
    noteChatFiles(id, names, store);
    if (isRunning) {
      void refreshDetail(id);
      return;
    }
    await startRun(id, true, store);
  }, [selectedId, detail, isRunning, refreshDetail, startRun]);

  const resend = useCallback(async (r: ResendRequest) => {
    if (!selectedId || !r.text.trim()) return;
    const id = selectedId;
    // a prompt sent again with its files goes where they lie
    const store = r.attached_documents.length ? fileStoreOf(r.attached_documents[0]) : beginStoreAction().store;
    setContinued(null);
    const options = { provider: r.provider, model: r.model, agent_ids: r.agent_ids, attached_documents: r.attached_documents };
    if (r.branch_from_injection_id) {
      try {
        await branchAndDispatch(id, r.branch_from_injection_id, r.text, r.mentions, options, store);
      } catch {
        return;
      }
      resetAgentRun(chatTaskId(id));
      void refreshDetail(id);
      void refreshBranches(id);
      void refreshList();
      return;
    }
    try {
      await injectChatMessage(id, r.text, r.mentions, options, store);
    } catch {
      return;
    }
    if (isRunning) {
      void refreshDetail(id);
      return;
    }
    await startRun(id, false, store);
  }, [selectedId, isRunning, refreshDetail, refreshBranches, refreshList, startRun, fileStoreOf]);

  const switchBranch = useCallback(async (runName: string) => {
    if (!selectedId) return;
    const id = selectedId;
    try {
      await setActiveBranch(id, runName, runStore());
    } catch {
      return;
    }
    resetAgentRun(chatTaskId(id));
    void refreshDetail(id);
    void refreshBranches(id);
  }, [selectedId, refreshDetail, refreshBranches, runStore]);

  const stop = useCallback(async () => {
    if (!selectedId) return;
    const id = selectedId;
    // the run stopped is in the store it was started in, whatever is shown when the cancel goes out
    const store = runStore();
    try {
      await cancelAgentTask({ task_id: chatTaskId(id) });
    } catch {
      // the chat's own cancel below still ends it on the backend
    }
    void cancelChat(id, store).catch(() => undefined);
    void refreshDetail(id);
  }, [selectedId, refreshDetail, runStore]);

  const changeParticipants = useCallback(async (next: string[]) => {
    if (!selectedId || !detail) return;
    const ops = participantOperations(detail.agent_ids ?? [], detail.moderator_id ?? '', next);
    if (!ops.length) return;
    const id = selectedId;
    try {
      await updateParticipants(id, ops, runStore());
    } catch {
      return;
    }
    void refreshDetail(id);
    void refreshList();
  }, [selectedId, detail, refreshDetail, refreshList, runStore]);

  const decided = useCallback(() => {
    if (!selectedId) return;
    setContinued({ chat: selectedId, rounds: chats.rounds.length });
    void refreshDetail(selectedId);
    void refreshList();
  }, [selectedId, chats.rounds.length, refreshDetail, refreshList]);

  // Kept the same while a turn streams, so the prompt cards do not render again.
  const promptComposer = useMemo(() => (readOnly ? undefined : {
    agentRoster, providers: CuratedProviders, curatedModels: CuratedModels,
    defaultProvider: hints.provider, defaultModel: hints.model, defaultAgentIds: agentIds,
    onResend: (r: ResendRequest) => void resend(r), isRunning, onStop: () => void stop(),
    branchesByInjection: chats.branchesByInjection, onSwitchBranch: (name: string) => void switchBranch(name),
  }), [readOnly, agentRoster, hints.provider, hints.model, agentIds, resend, isRunning, stop, chats.branchesByInjection, switchBranch]);

  // --- scrolling ---
  const scroller = useRef<HTMLDivElement | null>(null);
  const latestGroup = useRef<HTMLDivElement | null>(null);
  const [spacer, setSpacer] = useState(0);
  const pendingScroll = useRef<number | null>(null);
  const shownChat = useRef<string | null | undefined>(undefined);
  const shownInjections = useRef(0);
  const toBottom = () => {
    const el = scroller.current;
    if (el) el.scrollTop = el.scrollHeight;
  };
  useLayoutEffect(() => {
    const el = scroller.current;
    if (shownChat.current !== selectedId || !el) {
      if (el) {
        shownChat.current = selectedId;
        shownInjections.current = injections.length;
        setSpacer(0);
        toBottom();
      }
      return;
    }
    if (injections.length <= shownInjections.current) {
      shownInjections.current = injections.length;
      return;
    }
    shownInjections.current = injections.length;
    const group = latestGroup.current;
    if (!group) return;
    const h = el.clientHeight - COMPOSER_ROOM;
    const box = el.getBoundingClientRect();
    const g = group.getBoundingClientRect();
    const top = g.top - box.top + el.scrollTop;
    const bottom = g.bottom - box.top + el.scrollTop;
    const free = el.scrollHeight - bottom - COMPOSER_ROOM - spacer;
    const need = Math.max(0, Math.ceil(0.75 * h - free));
    const target = Math.max(0, top - 0.25 * h);
    if (need > spacer) {
      pendingScroll.current = target;
      setSpacer(need);
    } else {
      el.scrollTop = target;
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectedId, injections.length, !!detail]);
  useLayoutEffect(() => {
    if (pendingScroll.current === null || !scroller.current) return;
    scroller.current.scrollTop = pendingScroll.current;
    pendingScroll.current = null;
  }, [spacer]);
  useLayoutEffect(() => {
    if (voiceTick) toBottom();
  }, [voiceTick]);
  // A narrow view wraps the composer taller than the room kept for it, which would leave the last
  // lines under it for good: the room grows to the composer's height, and a view that was at its
  // end stays there.
  const [composerFloat, floatHeight] = useElementMeasure<HTMLDivElement>((el) => el.offsetHeight);
  const room = Math.max(COMPOSER_ROOM, floatHeight);
  const shownRoom = useRef(room);
  useLayoutEffect(() => {
    const el = scroller.current;
    const grew = room - shownRoom.current;
    shownRoom.current = room;
    if (el && grew > 0 && el.scrollHeight - el.scrollTop - el.clientHeight <= grew + 2) toBottom();
  }, [room]);

  // --- what to show ---
  if (!selectedId || !detail) {
    if (loadingDetail) return <div className="chat-view chat-note" data-testid="chat-view">Loading…</div>;
    if (readOnly) return <div className="chat-view chat-note" data-testid="chat-view">Select a session to view its conversation</div>;
    return (
      <div className="chat-view" data-testid="chat-view">
        <NewChatScreen agents={agentRoster} onCreated={(chat, agentMode, store) => void openCreatedChat(chats, chat, agentMode, store)} />
      </div>
    );
  }

  const status = detail.agent_status ?? '';
  const final = isObject(detail.final) ? detail.final : {};
  const live = chats.approvalRequest;
  const showApproval = status === 'awaiting_approval' || !!live;
  const error = chats.dispatchError && !/cancel/i.test(chats.dispatchError) ? chats.dispatchError : null;
  const empty = !turns.length && !injections.length && !liveTurn && !voiceOn;
  const moderatorId = detail.moderator_id || agentIds[0] || '';

  return (
    <div className="chat-view" data-testid="chat-view" data-chat={detail.conv_id}>
      {detail.instance_id ? (
        <div className="chat-instance-header">
          <span className="chat-instance-label">Instance</span>
          <span className="chat-instance-title">{detail.title}</span>
          <span className="chat-instance-id">{detail.instance_id}</span>
        </div>
      ) : null}
      {error && (
        <div className="chat-error-banner" role="alert">
          <span>{error}</span>
          <button type="button" title="Dismiss" onClick={chats.clearDispatchError}>✕</button>
        </div>
      )}
      <div ref={scroller} className="chat-scroll" style={{ paddingBottom: room + spacer }}>
        <FileStoreProvider storeOf={fileStoreOf}>
          {empty ? (
            <div className="chat-note">{isRunning ? 'Spinning up the round-table…' : 'Type a message below to start the chat.'}</div>
          ) : (
            <RoundTableTranscript
              taskId={taskId}
              moderatorId={moderatorId}
              participantIds={agentIds}
              participantNames={names}
              turns={turns}
              decisions={decisions}
              injections={injections}
              liveTurn={liveTurn}
              currentSpeakerId={chats.rtCurrentSpeaker}
              liveMelodyNote={chats.liveMelodyNote}
              turnNotes={chats.rtTurnNotes as Record<number, string>}
              livePendingTools={chats.pendingTools}
              liveRunNumber={typeof detail.current_run === 'number' ? detail.current_run : null}
              isRunning={isRunning}
              isHistoric={false}
              onEditPrompt={onEditPrompt}
              promptTargetLabel={promptTargetLabel(agentIds, agentRoster)}
              promptComposer={promptComposer}
              latestGroupRef={latestGroup}
            />
          )}
          {chats.userInputRequest && status === 'awaiting_user_input' && (
            <QuestionCard key={String(chats.userInputRequest.fc_id)} request={chats.userInputRequest} mode="chat" resourceId={detail.conv_id} onAnswered={decided} />
          )}
          {showApproval && (
            <WriteApprovalCard
              key={String((live ? live.fc_id : final.fc_id) ?? 'approval')}
              taskId={taskId}
              toolName={typeof live?.tool_name === 'string' ? live.tool_name : typeof final.tool_name === 'string' ? final.tool_name : 'zentha_write'}
              toolArgs={live ? live.tool_args : final.tool_args ?? {}}
              agentThought={live ? live.agent_thought : final.agent_thought}
              pendingAfterApproval={live ? live.pending_after_approval : final.pending_after_approval}
              gatedFcId={live ? live.fc_id : final.fc_id}
              onDecision={decided}
              isActive={isActive}
            />
          )}
        </FileStoreProvider>
      </div>
      {!readOnly && (
        <div ref={composerFloat} className="chat-composer-float">
          <TableComposer
            agents={participants}
            onSend={send}
            isRunning={isRunning}
            onCancel={() => void stop()}
            seedText={seed.text}
            seedNonce={seed.nonce || undefined}
            hasTurns={turns.length > 0}
            participantRoster={agentRoster}
            onParticipantsChange={(ids) => void changeParticipants(ids)}
            agentMode
          />
        </div>
      )}
      {!readOnly && voiceOn && renderVoiceOverlay && (
        <div className="chat-voice-overlay">
          {renderVoiceOverlay({ session: voice, agentNames: participants.map((p) => p.display_name), onHangUp: voice.endCall })}
        </div>
      )}
    </div>
  );
}

