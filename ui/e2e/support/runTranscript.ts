// A "ui_all" run seen through the page's agent run store and the transcript
// drawn from it (e2e/transcriptHarness.tsx), the same way in Chromium and in
// the real window: what the store must end holding, and a page script that
// waits for the transcript to show the whole run and reads it back.
import type { Page } from 'playwright-core';
import { runInPage, type ScriptSession } from './windowPage';

export const TRANSCRIPT_TASK = 'ui-tx-all';
export const TRANSCRIPT_AGENT = 'ui_all';

const CALL = { name: 'execute_lab_code', arguments: { code: '1+1' }, result: '{"stdout": "2\\n"}', is_error: false, duration_ms: 12, bytes: 17 };

/** What the store keeps of the run once it ended, in every mode (no clock times, no melody). */
export const UI_ALL_STATE = {
  rounds: [{ round: 1, thought: 'Computed.', tool_calls: [CALL], usage: { input_tokens: 120, output_tokens: 40 }, cost_estimate: 0.0012 }],
  // the run's end clears what was live
  streaming: '',
  pendingTools: [],
  roundStarted: false,
  delegations: [{
    child_task_id: `${TRANSCRIPT_TASK}-child`, delegated_to: 'ui_helper', task_title: 'Check totals', status: 'completed',
    streamingText: '', pendingTool: null, rounds: [{ round: 1, thought: 'Totals agree.', tool_calls: [] }],
    // asked after the child ended, and kept: the parent's end does not touch its children
    pendingApproval: {
      approval_request_id: 'apr-child', action_description: 'Write a note', tool_name: 'zentha_write',
      tool_args: { object_key: 'document' }, risk_level: 'low', agent_thought: 'A note helps.', fc_id: 'fc-child',
    },
  }],
  injections: [{ afterRound: 1, text: 'Also check the totals.' }],
  approvalRequest: null,
  approvalDecision: null,
  userInputRequest: null,
  rtTurns: [
    { turn: 1, speaker_id: 'ui_helper', speaker_role: 'participant', speaker_name: 'Helper', thought: 'My view.', tool_calls: [],
      status: 'completed', is_synthesis: false, is_summary: null, usage: { input_tokens: 30, output_tokens: 12 }, cost_estimate: 0.0003,
      engine_round: 1 },
    { turn: 1, speaker_id: 'moderator', speaker_role: 'moderator', speaker_name: null, thought: 'So far: one view.', tool_calls: [],
      status: 'summary', is_synthesis: null, is_summary: true, usage: null, cost_estimate: null, engine_round: null },
  ],
  rtDecisions: [{ after_turn: 1, next_speaker: TRANSCRIPT_AGENT, reasoning: 'Summarise.', terminate: false }],
  rtInjections: [{ injection_id: 'inj-1', text: 'Be brief.', provider: 'stand-in', model: 'm', agent_ids: [TRANSCRIPT_AGENT], injected_by: 'S-1001' }],
  rtLiveTurn: null,
  rtCurrentSpeaker: TRANSCRIPT_AGENT,
  rtParticipantNames: { [TRANSCRIPT_AGENT]: 'Moderator', ui_helper: 'Helper' },
  rtTurnNotes: null,
};

export interface TranscriptTurn {
  speaker: string;
  role: string;
  thought: string;
  tools: string[];
  liveCode: string[];
  stdout: string[];
}

export interface TranscriptView {
  turns: TranscriptTurn[];
  timedOut: boolean;
}

/** Page script: args [task, turns wanted, timeoutMs]; waits until the transcript shows that many turns and no live one. */
const READ_TRANSCRIPT_SCRIPT = `
  const [task, want, timeoutMs] = args;
  const read = () => [...document.querySelectorAll('.e2e-transcript[data-task="' + task + '"] .tx-turn')].map((el) => {
    const all = (sel) => [...el.querySelectorAll(sel)].map((n) => n.textContent);
    return {
      speaker: all('.tx-speaker').join(' '),
      role: all('.tx-role').join(' '),
      thought: all('.tx-thought').join(' ').trim(),
      tools: all('.tx-tool-name'),
      liveCode: all('.tx-live-source'),
      stdout: all('.tx-stream-stdout .tx-stream-text').map((t) => t.replace('\\u258d', '')),
    };
  });
  const done = (turns) => turns.length === want && !turns.some((t) => t.role.includes('· live'));
  const until = Date.now() + timeoutMs;
  let turns = read();
  while (!done(turns) && Date.now() < until) {
    await new Promise((r) => setTimeout(r, 50));
    turns = read();
  }
  return { turns, timedOut: !done(turns) };`;

/** Mounts the transcript of the run's task in the page (before the run starts). */
export const MOUNT_SCRIPT = 'await window.corvaneTranscript.mountRunTranscript(args[0], args[1]); return true;';
/** Reads the store's digest of the task. */
export const DIGEST_SCRIPT = 'return window.corvaneTranscript.runStoreDigest(args[0]);';

export interface StoreDigest {
  state: Record<string, unknown>;
  melody: { melody: unknown; note: unknown };
}

type Run = <T>(body: string, args: unknown[], timeoutMs?: number) => Promise<T>;

function inBrowser(page: Page): Run {
  return <T>(body: string, args: unknown[]) => page.evaluate(async ([b, a]) => {
    const AsyncFunction = Object.getPrototypeOf(async () => undefined).constructor as new (...x: string[]) => (x: unknown) => Promise<unknown>;
    return new AsyncFunction('args', b)(a);
  }, [body, args] as const) as Promise<T>;
}

function inWindow(session: ScriptSession): Run {
  return <T>(body: string, args: unknown[], timeoutMs = 30_000) => runInPage<T>(session, body, args, timeoutMs);
}

export interface TranscriptPage {
  mount(): Promise<void>;
  digest(): Promise<StoreDigest>;
  /** Waits (30 s at most) for `turns` finished turns. */
  read(turns: number): Promise<TranscriptView>;
}

export function transcriptPage(target: { page: Page } | { session: ScriptSession },
  { task, agent } = { task: TRANSCRIPT_TASK, agent: TRANSCRIPT_AGENT }): TranscriptPage {
  const run = 'page' in target ? inBrowser(target.page) : inWindow(target.session);
  return {
    mount: async () => {
      await run(MOUNT_SCRIPT, [task, agent]);
    },
    digest: () => run<StoreDigest>(DIGEST_SCRIPT, [task]),
    read: (turns) => run<TranscriptView>(READ_TRANSCRIPT_SCRIPT, [task, turns, 30_000], 60_000),
  };
}

/** The transcript every mode shows for the ended run: the round, the two round-table turns, the code tool as it ran. */
export const UI_ALL_TRANSCRIPT: TranscriptTurn[] = [
  { speaker: TRANSCRIPT_AGENT, role: '', thought: 'Computed.', tools: ['Run Code'], liveCode: [], stdout: [] },
  { speaker: 'Helper', role: '', thought: 'My view.', tools: [], liveCode: [], stdout: [] },
  { speaker: 'Transcript Summary', role: '', thought: 'So far: one view.', tools: [], liveCode: [], stdout: [] },
  { speaker: TRANSCRIPT_AGENT, role: '· while the code ran', thought: '', tools: [], liveCode: ['1+1'], stdout: ['2\n'] },
];
