// One agent-run action carried out in the page (Chromium or the real window)
// through the harness's `agents` module, with every run event of the task
// recorded as the page's listeners hear it. The same script serves both
// modes, so both are judged by the same record.
import type { Page } from 'playwright-core';
import { runInPage, type ScriptSession } from './windowPage';

export interface RunAction {
  op: 'dispatch' | 'continue' | 'cancel' | 'workflow';
  /** The agent request (dispatch, continue), {task_id} (cancel) or {workflow_id} (workflow). */
  params: Record<string, unknown>;
  /** The task whose events are recorded (the params' task_id when absent). */
  taskId?: string;
  /** Set the page's API base first. */
  base?: string;
  /** Cancel the task once this many "agent:token" events arrived. */
  cancelAfterTokens?: number;
  /** Do not wait for the task to end (the op itself is the whole check). */
  noWait?: boolean;
}

export type RecordedEvent = [string, Record<string, unknown>];

export interface RunRecord {
  events: RecordedEvent[];
  result: unknown;
  error: string | null;
  cancel: unknown;
  ends: number;
  timedOut: boolean;
}

/** Page script: args [action, timeoutMs]. */
export const RUN_ACTION_SCRIPT = `
  const [action, timeoutMs] = args;
  const { agents, api } = window.corvane;
  if (action.base) api.setApiBaseUrl(action.base);
  const taskId = action.taskId || action.params.task_id;
  const names = [...agents.AGENT_EVENT_NAMES, 'task:dispatched', 'task:completed', 'task:failed', 'session:started'];
  const events = [];
  let ends = 0;
  let tokens = 0;
  let onEnd, onTokens;
  const ended = new Promise((r) => { onEnd = r; });
  const tokensSeen = new Promise((r) => { onTokens = r; });
  const removers = await Promise.all(names.map((name) => agents.listenAppEvent(name, (e) => {
    const p = e.payload;
    if (!p || typeof p !== 'object' || p.task_id !== taskId) return;
    events.push([name, p]);
    if (name === 'agent:token' && ++tokens >= (action.cancelAfterTokens || Infinity)) onTokens();
    if (name === 'task:completed' || name === 'task:failed') { ends += 1; onEnd(); }
  })));
  // Hears its own marker after everything emitted before it: the shell delivers in order.
  const flush = async () => {
    const id = Math.random().toString(36).slice(2);
    let heard;
    const got = new Promise((r) => { heard = r; });
    const remove = await agents.listenAppEvent('e2e:flush', (e) => { if (e.payload && e.payload.id === id) heard(); });
    await agents.emitAppEvent('e2e:flush', { id });
    await got;
    remove();
  };
  let result = null, error = null, cancel = null, timedOut = false;
  try {
    if (action.op === 'dispatch') agents.dispatchAgentTask(action.params);
    else if (action.op === 'continue') result = await agents.continueAgentTask(action.params);
    else if (action.op === 'cancel') cancel = await agents.cancelAgentTask(action.params);
    else if (action.op === 'workflow') result = await agents.dispatchWorkflowRun(action.params.workflow_id);
    if (action.cancelAfterTokens) {
      await tokensSeen;
      cancel = await agents.cancelAgentTask({ task_id: taskId });
    }
  } catch (err) {
    error = String(err && err.message || err);
  }
  if (!error && !action.noWait) {
    timedOut = await Promise.race([ended.then(() => false), new Promise((r) => setTimeout(() => r(true), timeoutMs))]);
  }
  await flush();
  for (const remove of removers) remove();
  return { events, result, error, cancel, ends, timedOut };`;

export const RUN_TIMEOUT_MS = 30_000;

/** Runs the action in a Chromium page. */
export function runActionInBrowser(page: Page, action: RunAction): Promise<RunRecord> {
  return page.evaluate(async ([body, args]) => {
    const AsyncFunction = Object.getPrototypeOf(async () => undefined).constructor as new (...a: string[]) => (a: unknown) => Promise<RunRecord>;
    return new AsyncFunction('args', body)(args);
  }, [RUN_ACTION_SCRIPT, [action, RUN_TIMEOUT_MS]] as const);
}

/** Runs the action in the real window's app page. */
export function runActionInWindow(session: ScriptSession, action: RunAction): Promise<RunRecord> {
  return runInPage<RunRecord>(session, RUN_ACTION_SCRIPT, [action, RUN_TIMEOUT_MS], RUN_TIMEOUT_MS + 30_000);
}

/** The order in which the stand-in's "ui_all" run sends its events (besides an unknown one and "done"). */
export const UI_ALL_ORDER = [
  'session_meta', 'token', 'token_reset', 'tool_call_start', 'tool_call_args_delta', 'tool_call_progress',
  'tool_call_result', 'round_complete', 'injection', 'delegation_start', 'delegation_token', 'delegation_tool_start',
  'delegation_tool_result', 'delegation_round', 'delegation_end', 'delegation_approval_requested',
  'approval_requested', 'user_input_requested', 'round_table_started', 'turn_started', 'turn_complete',
  'turn_retracted', 'moderator_decision', 'human_injection', 'participants_changed', 'transcript_summarized',
  'synthesis_started', 'round_table_paused', 'score', 'note_start', 'error',
];


const SHORT_NAMES: Record<string, string> = {
  round_complete: 'agent:round',
  tool_call_start: 'agent:tool_start',
  tool_call_args_delta: 'agent:tool_args_delta',
  tool_call_progress: 'agent:tool_progress',
  tool_call_result: 'agent:tool_result',
};

/** The interface event a backend event raises (written out here, not taken from the module under test). */
export const interfaceName = (backend: string) => SHORT_NAMES[backend] ?? `agent:${backend}`;
export const eventNames = (events: RecordedEvent[]) => events.map(([n]) => n);
export const payloadsOf = (events: RecordedEvent[], name: string) => events.filter(([n]) => n === name).map(([, p]) => p);
