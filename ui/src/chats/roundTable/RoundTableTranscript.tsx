// One round-table run as a single time-ordered transcript: the participants,
// the user's prompts (each pinned above the turns that answer it), the agents'
// turns with the moderator's hand-offs, and the live streaming turn.

import { useMemo, type Ref } from 'react';
import { SpeakerTurn, type NoteKey, type PendingTool, type TurnRecord } from '../../agents/transcript';
import { InjectionCard, PromptCard, type PromptComposerData } from './cards';
import {
  branchesOf,
  decisionsByTurn,
  groupTimeline,
  handoffOf,
  isUnmoderated,
  mergeTimeline,
  participantName,
  toTurnRecord,
  type Injection,
  type ModeratorDecision,
  type RoundTableTurn,
} from './timeline';
import './roundTable.css';

export interface LiveTurn {
  turn?: unknown;
  speaker_id?: unknown;
  speaker_role?: unknown;
  speaker_name?: unknown;
  started_at?: unknown;
  thought?: unknown;
}

export interface RoundTableTranscriptProps {
  taskId: string;
  moderatorId: string;
  participantIds: string[];
  participantNames: Record<string, string>;
  turns: RoundTableTurn[];
  decisions: ModeratorDecision[];
  injections: Injection[];
  liveTurn?: LiveTurn | null;
  currentSpeakerId?: string | null;
  livePendingTools?: PendingTool[];
  liveRunNumber?: number | null;
  liveMelodyNote?: NoteKey | null;
  turnNotes?: Record<number, string>;
  isRunning?: boolean;
  isHistoric?: boolean;
  onEditPrompt?: (text: string) => void;
  promptTargetLabel?: string;
  promptComposer?: PromptComposerData;
  latestGroupRef?: Ref<HTMLDivElement>;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const note = (v: unknown): NoteKey | null => (v === 'T' || v === 'A' || v === 'R' ? v : null);

export function RoundTableTranscript(props: RoundTableTranscriptProps) {
  const {
    taskId, moderatorId, participantIds, participantNames: names, turns, decisions, injections, liveTurn,
    isRunning = false, isHistoric = false, promptComposer,
  } = props;

  // The merge is the costly part; it runs again only when the records change.
  const groups = useMemo(() => groupTimeline(mergeTimeline(turns, injections)), [turns, injections]);
  const byTurn = useMemo(() => decisionsByTurn(decisions), [decisions]);
  // One record per finished turn, kept while the turns stay the same, so a
  // streaming live turn re-renders only itself.
  const records = useMemo(() => {
    const out = new Map<RoundTableTurn, TurnRecord>();
    for (const g of groups) for (const t of g.turns) out.set(t, toTurnRecord(t, names));
    return out;
  }, [groups, names]);
  const moderated = !isUnmoderated(decisions);
  const shownLive = liveTurn && !isHistoric ? liveTurn : null;

  let current = shownLive ? text(shownLive.speaker_id) : props.currentSpeakerId ?? '';
  if (!current && isRunning && !isHistoric && decisions.length) {
    const last = decisions[decisions.length - 1];
    const lastTurn = turns.length ? Math.max(...turns.map((t) => Number(t.turn) || 0)) : null;
    if (lastTurn === null || lastTurn <= Number(last.after_turn)) current = text(last.next_speaker);
  }
  const name = (id: string) => participantName(names, id);
  const queued = !isHistoric && isRunning ? injections.filter((i) => i.consumed === false).length : 0;
  const empty = !groups.length && !shownLive;

  const renderTurn = (t: RoundTableTurn, i: number) => {
    const record = records.get(t) ?? toTurnRecord(t, names);
    const hand = handoffOf(record.turn, byTurn, participantIds, moderated, names);
    return (
      <SpeakerTurn
        key={`${record.turn}-${record.started_at}-${i}`}
        turn={record}
        isModerator={moderated && record.speaker_id === moderatorId}
        handoffName={hand?.name ?? null}
        handoffTerminate={hand?.terminate ?? false}
        melodyNote={note(props.turnNotes?.[record.turn])}
        taskId={taskId}
      />
    );
  };

  const liveView = shownLive ? (() => {
    const speaker = text(shownLive.speaker_id);
    const role = text(shownLive.speaker_role);
    const record: TurnRecord = {
      turn: Number(shownLive.turn) || 0,
      speaker_id: speaker,
      speaker_role: role,
      speaker_name: text(shownLive.speaker_name) || names[speaker] || undefined,
      started_at: text(shownLive.started_at),
      ended_at: '',
      thought: text(shownLive.thought) || '…',
      tool_calls: [],
      status: 'streaming',
      is_synthesis: role === 'moderator (synthesis)',
    };
    return (
      <SpeakerTurn key="live" turn={record} isStreaming isCurrent isModerator={moderated && speaker === moderatorId}
        pendingTools={props.livePendingTools ?? []} runNumber={props.liveRunNumber ?? null} melodyNote={props.liveMelodyNote ?? null} taskId={taskId} />
    );
  })() : null;

  const byInjection = promptComposer?.branchesByInjection;
  const branchInfo = useMemo(() => {
    const out = new Map<Injection, ReturnType<typeof branchesOf>>();
    if (!byInjection) return out;
    for (const g of groups) if (g.injection) out.set(g.injection, branchesOf(g.injection, byInjection));
    return out;
  }, [groups, byInjection]);
  const card = (inj: Injection) => {
    if (!promptComposer) return <InjectionCard injection={inj} targetLabel={props.promptTargetLabel} onEdit={props.onEditPrompt} />;
    const { id, branches } = branchInfo.get(inj) ?? branchesOf(inj, promptComposer.branchesByInjection ?? {});
    return (
      <PromptCard {...promptComposer} text={text(inj.text)} injectionId={id} branches={branches}
        provider={inj.provider} model={inj.model} agentIds={inj.agent_ids} attachedDocuments={inj.attached_documents} />
    );
  };

  const shownGroups = groups.length ? groups : shownLive ? [{ injection: null, turns: [] }] : [];
  return (
    <div className={`rt-transcript${participantIds.length > 1 ? '' : ' rt-single'}`} data-testid="round-table" data-task={taskId}>
      {participantIds.length > 1 && (
        <div className="rt-header">
          <div><strong>Round Table</strong> · {participantIds.length} agents · moderator {name(moderatorId)}</div>
          <div className="rt-chips">
            {participantIds.map((id) => {
              const isMod = id === moderatorId;
              const speaking = id === current;
              return (
                <span key={id} className={`rt-chip${isMod ? ' rt-mod' : ''}${speaking ? ' rt-speaking' : ''}`} title={`${name(id)} · ${id}`} data-agent={id}>
                  {isMod ? '★ ' : ''}{name(id)}{speaking ? ' · speaking' : ''}
                </span>
              );
            })}
          </div>
        </div>
      )}
      {queued > 0 && (
        <div className="rt-queued-notice">
          {queued} steering {queued === 1 ? 'message' : 'messages'} queued — will be injected at the next turn boundary.
        </div>
      )}
      {empty && (
        <div className="rt-empty">
          {isRunning
            ? current ? `${name(current)} is preparing their first turn…` : 'Round table starting — moderator selecting first speaker…'
            : 'No turns recorded yet.'}
        </div>
      )}
      {shownGroups.map((g, gi) => {
        const last = gi === shownGroups.length - 1;
        return (
          <div key={gi} className={`rt-group${last ? ' rt-last' : ''}`} ref={last ? props.latestGroupRef : undefined} data-group={gi}>
            {g.injection && <div className="rt-pinned">{card(g.injection)}</div>}
            {g.turns.map(renderTurn)}
            {last && liveView}
          </div>
        );
      })}
    </div>
  );
}
