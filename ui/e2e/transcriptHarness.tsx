// A run transcript for the agent-run page tests: it reads the page's agent run
// store as views do (its snapshot through React's external-store hook) and
// draws every round, round-table turn and live tool with SpeakerTurn. The run
// ends with no tool in flight, so the code tool is also kept as it looked while
// it ran (the first store change that shows its code and output) and drawn as a
// live turn. Styles are injected here so the view looks the same on the app
// page of the real window, which does not load the harness page's styles.
import { createElement, useSyncExternalStore } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { agentRunStore, startAgentRunStore, type AgentRunSnapshot } from '../src/agents/runState';
import { SpeakerTurn, type PendingTool, type ToolCall, type TurnRecord } from '../src/agents/transcript';
import transcriptCss from '../src/agents/transcript/transcript.css?inline';
import tokensCss from '../src/theme/tokens.css?inline';

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === 'string' ? v : '');

function toolCalls(list: unknown): ToolCall[] {
  return (Array.isArray(list) ? list : []).filter(isObject).map((c) => ({
    name: text(c.name),
    args: isObject(c.arguments) ? c.arguments : {},
    result: text(c.result),
    is_error: c.is_error === true,
    ...(typeof c.duration_ms === 'number' ? { duration_ms: c.duration_ms } : {}),
    ...(typeof c.bytes === 'number' ? { bytes: c.bytes } : {}),
  }));
}

/** The turns of a task: its rounds (spoken by the agent), then its round-table turns. */
function turnsOf(snap: AgentRunSnapshot, task: string, agent: string): TurnRecord[] {
  const rounds = (snap.rounds[task] ?? []).map((r): TurnRecord => ({
    turn: Number(r.round), speaker_id: agent, speaker_role: 'agent', started_at: r.timestamp, ended_at: r.timestamp,
    thought: text(r.thought), tool_calls: toolCalls(r.tool_calls),
  }));
  const table = (snap.rtTurns[task] ?? []).map((t): TurnRecord => ({
    turn: Number(t.turn), speaker_id: text(t.speaker_id), speaker_role: text(t.speaker_role), speaker_name: t.speaker_name,
    started_at: t.started_at, ended_at: t.ended_at, thought: t.thought, tool_calls: toolCalls(t.tool_calls),
    status: text(t.status), is_summary: t.is_summary, is_synthesis: t.is_synthesis,
  }));
  return [...rounds, ...table];
}

interface LiveMoment {
  thought: string;
  tools: PendingTool[];
}
const liveMoments = new Map<string, LiveMoment>();

function RunTranscript({ task, agent }: { task: string; agent: string }) {
  const snap = useSyncExternalStore(agentRunStore.subscribe, agentRunStore.getSnapshot);
  const turns = turnsOf(snap, task, agent);
  const pending = snap.pendingTools[task] ?? [];
  const streaming = snap.streaming[task] ?? '';
  const moment = liveMoments.get(task);
  const liveTurn = (id: string, thought: string, tools: PendingTool[]) => createElement(SpeakerTurn, {
    key: id, turn: { turn: turns.length + 1, speaker_id: agent, speaker_role: 'agent', started_at: '', ended_at: '', thought, tool_calls: [] },
    isStreaming: true, pendingTools: tools, taskId: task, roleSuffix: id === 'moment' ? '· while the code ran' : '· live',
  });
  return createElement('div', { className: 'e2e-transcript', 'data-task': task },
    ...turns.map((turn, i) => createElement(SpeakerTurn, {
      key: `t${i}`, turn, isModerator: turn.speaker_role === 'moderator', taskId: task,
    })),
    moment ? liveTurn('moment', moment.thought, moment.tools) : null,
    streaming || pending.length ? liveTurn('live', streaming, pending) : null);
}

let root: Root | null = null;

/** Starts the page's run store and shows the transcript of one task (before its run starts). */
async function mountRunTranscript(task: string, agent: string): Promise<void> {
  await startAgentRunStore();
  liveMoments.delete(task);
  // Registered before the view's own subscription, so the view's next render sees the moment.
  agentRunStore.subscribe(() => {
    if (liveMoments.has(task)) return;
    const snap = agentRunStore.getSnapshot();
    const tools = snap.pendingTools[task] ?? [];
    if (tools.some((t) => text(t.args.code) && t.stdout_buffer)) {
      liveMoments.set(task, { thought: snap.streaming[task] ?? '', tools: tools.map((t) => ({ ...t })) });
    }
  });
  if (!root) {
    for (const [id, css] of [['e2e-tokens-css', tokensCss], ['e2e-transcript-css', transcriptCss]]) {
      const style = document.createElement('style');
      style.id = id;
      style.textContent = css;
      document.head.appendChild(style);
    }
    const host = document.createElement('div');
    host.id = 'transcript-host';
    host.style.cssText = 'position:fixed;left:0;top:0;bottom:0;z-index:2147483000;width:720px;overflow:auto;padding:16px;'
      + 'background:var(--bg);color:var(--text);font-family:var(--font-sans);font-size:13px';
    document.body.appendChild(host);
    root = createRoot(host);
  }
  root.render(createElement(RunTranscript, { task, agent }));
}

/**
 * What the store holds for a task, without clock times or anything else that
 * differs between two runs of the same scenario, split into the state every
 * mode must agree on and the melody, which only browser mode hears.
 */
function runStoreDigest(task: string): { state: Json; melody: Json } {
  const s = agentRunStore.getSnapshot();
  const pick = (o: unknown, keys: string[]) => (isObject(o) ? Object.fromEntries(keys.map((k) => [k, o[k] ?? null])) : null);
  const live = s.rtLiveTurn[task];
  return {
    state: {
      rounds: (s.rounds[task] ?? []).map((r) => pick(r, ['round', 'thought', 'tool_calls', 'usage', 'cost_estimate'])),
      streaming: s.streaming[task] ?? null,
      pendingTools: (s.pendingTools[task] ?? []).map((t) => t.id),
      roundStarted: task in s.roundStartedAt,
      delegations: (s.delegations[task] ?? []).map((d) => ({
        ...pick(d, ['child_task_id', 'delegated_to', 'task_title', 'status', 'streamingText', 'pendingTool', 'pendingApproval']),
        rounds: d.rounds.map((r) => pick(r, ['round', 'thought', 'tool_calls'])),
      })),
      injections: (s.injections[task] ?? []).map((i) => pick(i, ['afterRound', 'text'])),
      approvalRequest: pick(s.approvalRequests[task], ['approval_request_id', 'tool_name']),
      approvalDecision: pick(s.approvalDecisions[task], ['decision', 'toolName']),
      userInputRequest: pick(s.userInputRequests[task], ['fc_id', 'question']),
      rtTurns: (s.rtTurns[task] ?? []).map((t) => pick(t, ['turn', 'speaker_id', 'speaker_role', 'speaker_name', 'thought',
        'tool_calls', 'status', 'is_synthesis', 'is_summary', 'usage', 'cost_estimate', 'engine_round'])),
      rtDecisions: s.rtDecisions[task] ?? null,
      rtInjections: (s.rtInjections[task] ?? []).map((i) => pick(i, ['injection_id', 'text', 'provider', 'model', 'agent_ids', 'injected_by'])),
      rtLiveTurn: live ? pick(live, ['turn', 'speaker_id', 'speaker_role', 'thought']) : null,
      rtCurrentSpeaker: s.rtCurrentSpeaker[task] ?? null,
      rtParticipantNames: s.rtParticipantNames[task] ?? null,
      rtTurnNotes: s.rtTurnNotes[task] ?? null,
    },
    melody: { melody: s.rtLiveMelody[task] ?? null, note: s.rtLiveMelodyNote[task] ?? null },
  };
}

const transcriptModules = { mountRunTranscript, runStoreDigest };

declare global {
  interface Window {
    corvaneTranscript: typeof transcriptModules;
  }
}
window.corvaneTranscript = transcriptModules;
