import { memo, useEffect, useState } from 'react';
import { recordTurnSources } from '../../sessions/webSources';
import { activateOnKey } from './hooks';
import { parseNavDirective } from './navDirective';
import { DirectiveChip, NavChip, NOTE_CHIPS } from './NavChip';
import { ThoughtBlock } from './ThoughtBlock';
import { ToolCallList } from './ToolCallList';
import { TurnDetailDialog } from './TurnAnalytics';
import type { NoteKey, PendingTool, TurnRecord } from './types';
import './transcript.css';

export interface SpeakerTurnProps {
  turn: TurnRecord;
  isModerator?: boolean;
  isCurrent?: boolean;
  isStreaming?: boolean;
  handoffName?: string | null;
  handoffTerminate?: boolean;
  pendingTools?: PendingTool[];
  taskId?: string;
  runNumber?: number | string | null;
  melodyNote?: NoteKey | null;
  roleSuffix?: string;
}

/** The colour that marks a turn: who spoke it, else whether a tool failed. */
export function turnColor(turn: TurnRecord, isModerator: boolean): string {
  if (turn.is_human) return 'var(--info-mark)';
  if (turn.is_synthesis) return 'var(--success-mark)';
  if (turn.is_summary) return 'var(--warning-mark)';
  if (isModerator) return 'var(--accent-mark)';
  if ((turn.tool_calls ?? []).some((c) => c.is_error)) return 'var(--danger-mark)';
  return 'var(--success-mark)';
}

export function turnLabel(turn: TurnRecord): string {
  if (turn.is_human) return 'You';
  if (turn.is_summary) return 'Transcript Summary';
  const name = (turn.speaker_name ?? '').trim();
  if (name) return name;
  const id = turn.speaker_id ?? '';
  if (!id) return '?';
  return id.length > 22 ? `${id.slice(0, 20)}…` : id;
}

function SpeakerTurnView({
  turn, isModerator = false, isCurrent = false, isStreaming = false, handoffName, handoffTerminate = false,
  pendingTools = [], taskId, runNumber, melodyNote, roleSuffix,
}: SpeakerTurnProps) {
  const [detailsOpen, setDetailsOpen] = useState(false);
  const plainSpeaker = !turn.is_human && !turn.is_summary && !turn.is_synthesis;
  const directive = plainSpeaker ? parseNavDirective(turn.thought) : null;
  const calls = turn.tool_calls ?? [];
  const pending = pendingTools ?? [];
  const failed = calls.some((c) => c.is_error);
  // a finished turn tells the session sidebar which web pages it read
  useEffect(() => {
    if (!isStreaming) recordTurnSources(taskId, calls);
  }, [isStreaming, taskId, calls]);

  // A finished "[stop]" with nothing to say and no tools is not a turn worth a row.
  if (!isStreaming && directive && !turn.is_human && !turn.is_summary && !directive.body.trim() && !calls.length && !pending.length) {
    return null;
  }

  const color = turnColor(turn, isModerator);
  const label = turnLabel(turn);
  const dimmed = !isModerator && !turn.is_human && !turn.is_synthesis && !failed && directive?.direction === 'stop';
  const thought = turn.thought ?? '';
  const composing = isStreaming && (!thought.trim() || thought === '…') && !calls.length && !pending.length;
  const openDetails = () => {
    if (!isStreaming) setDetailsOpen(true);
  };
  const showHandoff = handoffTerminate || !!(handoffName && handoffName.trim());

  return (
    <div className={`tx-turn${dimmed ? ' tx-dimmed' : ''}`} data-turn={turn.turn} data-speaker={turn.speaker_id}>
      {!turn.is_human && !turn.is_summary && (
        <div className="tx-byline">
          <span
            className={`tx-square${isStreaming || isCurrent ? ' tx-pulse' : ''}`}
            role="button"
            tabIndex={0}
            aria-label={`Open details for ${label} — turn ${turn.turn}`}
            style={{ width: 10, height: 10, background: color, display: 'inline-block' }}
            onClick={openDetails}
            onKeyDown={activateOnKey(openDetails)}
          />
          <span className="tx-speaker">{label}</span>
          {roleSuffix && <span className="tx-role">{roleSuffix}</span>}
          {turn.is_synthesis && <span className="tx-role">· synthesis</span>}
          {!turn.is_synthesis && isModerator && <span className="tx-role">· moderator</span>}
          {melodyNote && NOTE_CHIPS[melodyNote] ? (
            <NavChip label={NOTE_CHIPS[melodyNote].label} color={NOTE_CHIPS[melodyNote].color} title={`note: ${melodyNote}`} />
          ) : (
            directive && <DirectiveChip direction={directive.direction} />
          )}
          {showHandoff && <span className="tx-handoff">→ {handoffTerminate ? 'end' : handoffName}</span>}
        </div>
      )}
      {turn.is_human && <div className="tx-byline"><span className="tx-speaker">{label}</span></div>}
      {turn.is_summary && <div className="tx-byline"><span className="tx-speaker">{label}</span></div>}
      {composing ? (
        <div className="tx-composing" aria-label="Composing turn">
          <span className="tx-pulse-square" /><span className="tx-pulse-square" /><span className="tx-pulse-square" />
        </div>
      ) : (
        <>
          <ThoughtBlock thought={thought} isLive={isStreaming || pending.length > 0} engineRound={turn.engine_round} hideNavChip />
          <ToolCallList calls={calls} pendingTools={pending} isStreaming={isStreaming} hasThought={!!thought.trim()} taskId={taskId} runNumber={runNumber} />
        </>
      )}
      {detailsOpen && (
        <TurnDetailDialog open onClose={() => setDetailsOpen(false)} turn={turn} label={label} accentColor={color} isModerator={isModerator} roleSuffix={roleSuffix} />
      )}
    </div>
  );
}

// A transcript re-renders on every store change; finished turns whose records
// did not change skip the work.
export const SpeakerTurn = memo(SpeakerTurnView);
