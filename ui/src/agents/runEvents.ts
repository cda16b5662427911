// The names of the run events the interface raises and hears, and one
// subscription helper per name. Every listener hears them through the app event
// bus, so a helper works the same whether the desktop program relays the run
// or the page streams it itself.

import { listenAppEvent, type AppEventRemover } from '../bridge';

/** Backend stream event name -> the interface event it raises ("done" raises none). */
export const AGENT_EVENT_MAP: Readonly<Record<string, string>> = Object.freeze({
  session_meta: 'agent:session_meta',
  token: 'agent:token',
  token_reset: 'agent:token_reset',
  tool_call_start: 'agent:tool_start',
  tool_call_args_delta: 'agent:tool_args_delta',
  tool_call_progress: 'agent:tool_progress',
  tool_call_result: 'agent:tool_result',
  round_complete: 'agent:round',
  injection: 'agent:injection',
  delegation_start: 'agent:delegation_start',
  delegation_token: 'agent:delegation_token',
  delegation_tool_start: 'agent:delegation_tool_start',
  delegation_tool_result: 'agent:delegation_tool_result',
  delegation_round: 'agent:delegation_round',
  delegation_end: 'agent:delegation_end',
  delegation_approval_requested: 'agent:delegation_approval_requested',
  approval_requested: 'agent:approval_requested',
  user_input_requested: 'agent:user_input_requested',
  round_table_started: 'agent:round_table_started',
  turn_started: 'agent:turn_started',
  turn_complete: 'agent:turn_complete',
  turn_retracted: 'agent:turn_retracted',
  moderator_decision: 'agent:moderator_decision',
  human_injection: 'agent:human_injection',
  participants_changed: 'agent:participants_changed',
  transcript_summarized: 'agent:transcript_summarized',
  synthesis_started: 'agent:synthesis_started',
  round_table_paused: 'agent:round_table_paused',
  score: 'agent:score',
  note_start: 'agent:note_start',
  error: 'agent:error',
});

/** The 31 "agent:" event names, in the order of the map. */
export const AGENT_EVENT_NAMES: readonly string[] = Object.freeze(Object.values(AGENT_EVENT_MAP));

/** Raised only when the page streams a run itself; the desktop relay drops them. */
export const BROWSER_ONLY_AGENT_EVENTS: readonly string[] = Object.freeze([
  'agent:turn_retracted',
  'agent:score',
  'agent:note_start',
]);

export const TASK_DISPATCHED = 'task:dispatched';
export const TASK_COMPLETED = 'task:completed';
export const TASK_FAILED = 'task:failed';
export const SESSION_STARTED = 'session:started';

/** A run event's payload: the backend's record (with `_seq` when streamed) or the client's own. */
export type AgentEventPayload = Record<string, unknown> & { task_id?: string; _seq?: number };

export interface TaskEndPayload {
  task_id: string;
  status: string;
  deliverable_id: string | null;
  error?: string | null;
}

export interface AgentErrorPayload {
  task_id: string;
  message?: string;
  [field: string]: unknown;
}

export type Subscription<T> = (handler: (payload: T) => void) => Promise<AppEventRemover>;

function subscription<T = AgentEventPayload>(name: string): Subscription<T> {
  return (handler) => listenAppEvent<T>(name, (event) => handler(event.payload));
}

export const onTaskCompleted = subscription<TaskEndPayload>(TASK_COMPLETED);
export const onTaskFailed = subscription<TaskEndPayload>(TASK_FAILED);
export const onAgentSessionMeta = subscription('agent:session_meta');
export const onAgentToken = subscription('agent:token');
export const onAgentTokenReset = subscription('agent:token_reset');
export const onAgentToolStart = subscription('agent:tool_start');
export const onAgentToolArgsDelta = subscription('agent:tool_args_delta');
export const onAgentToolProgress = subscription('agent:tool_progress');
export const onAgentToolResult = subscription('agent:tool_result');
export const onAgentRound = subscription('agent:round');
export const onAgentInjection = subscription('agent:injection');
export const onAgentDelegationStart = subscription('agent:delegation_start');
export const onAgentDelegationToken = subscription('agent:delegation_token');
export const onAgentDelegationToolStart = subscription('agent:delegation_tool_start');
export const onAgentDelegationToolResult = subscription('agent:delegation_tool_result');
export const onAgentDelegationRound = subscription('agent:delegation_round');
export const onAgentDelegationEnd = subscription('agent:delegation_end');
export const onAgentDelegationApprovalRequested = subscription('agent:delegation_approval_requested');
export const onAgentApprovalRequested = subscription('agent:approval_requested');
export const onAgentUserInputRequested = subscription('agent:user_input_requested');
export const onAgentRoundTableStarted = subscription('agent:round_table_started');
export const onAgentTurnStarted = subscription('agent:turn_started');
export const onAgentTurnComplete = subscription('agent:turn_complete');
export const onAgentTurnRetracted = subscription('agent:turn_retracted');
export const onAgentModeratorDecision = subscription('agent:moderator_decision');
export const onAgentHumanInjection = subscription('agent:human_injection');
export const onAgentParticipantsChanged = subscription('agent:participants_changed');
export const onAgentTranscriptSummarized = subscription('agent:transcript_summarized');
export const onAgentSynthesisStarted = subscription('agent:synthesis_started');
export const onAgentRoundTablePaused = subscription('agent:round_table_paused');
export const onAgentScore = subscription('agent:score');
export const onAgentNoteStart = subscription('agent:note_start');
export const onAgentError = subscription<AgentErrorPayload>('agent:error');

/** Every helper by the event it hears (for callers that pick a name at run time, and for tests). */
export const SUBSCRIPTIONS: Readonly<Record<string, Subscription<unknown>>> = Object.freeze({
  [TASK_COMPLETED]: onTaskCompleted,
  [TASK_FAILED]: onTaskFailed,
  'agent:session_meta': onAgentSessionMeta,
  'agent:token': onAgentToken,
  'agent:token_reset': onAgentTokenReset,
  'agent:tool_start': onAgentToolStart,
  'agent:tool_args_delta': onAgentToolArgsDelta,
  'agent:tool_progress': onAgentToolProgress,
  'agent:tool_result': onAgentToolResult,
  'agent:round': onAgentRound,
  'agent:injection': onAgentInjection,
  'agent:delegation_start': onAgentDelegationStart,
  'agent:delegation_token': onAgentDelegationToken,
  'agent:delegation_tool_start': onAgentDelegationToolStart,
  'agent:delegation_tool_result': onAgentDelegationToolResult,
  'agent:delegation_round': onAgentDelegationRound,
  'agent:delegation_end': onAgentDelegationEnd,
  'agent:delegation_approval_requested': onAgentDelegationApprovalRequested,
  'agent:approval_requested': onAgentApprovalRequested,
  'agent:user_input_requested': onAgentUserInputRequested,
  'agent:round_table_started': onAgentRoundTableStarted,
  'agent:turn_started': onAgentTurnStarted,
  'agent:turn_complete': onAgentTurnComplete,
  'agent:turn_retracted': onAgentTurnRetracted,
  'agent:moderator_decision': onAgentModeratorDecision,
  'agent:human_injection': onAgentHumanInjection,
  'agent:participants_changed': onAgentParticipantsChanged,
  'agent:transcript_summarized': onAgentTranscriptSummarized,
  'agent:synthesis_started': onAgentSynthesisStarted,
  'agent:round_table_paused': onAgentRoundTablePaused,
  'agent:score': onAgentScore,
  'agent:note_start': onAgentNoteStart,
  'agent:error': onAgentError,
});
