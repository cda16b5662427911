// The one entry for starting, continuing and cancelling agent tasks. In the
// desktop window the program runs the task and raises its events app-wide; in
// a plain browser page the client posts to the backend itself, reads the
// event stream and raises the same events on the page's bus, so every
// listener works unchanged in both modes.

import {
  getApiBaseUrl,
  getAuthToken,
  getStaffId,
  resolveTimeZone,
} from '../api';
import { beginStoreAction } from '../api/requestLayer';
import { emitAppEvent, isDesktopShell, shellGlobal, type DispatchTaskParams } from '../bridge';
import { TASK_COMPLETED, TASK_DISPATCHED, TASK_FAILED } from './runEvents';
import {
  mapAgentStreamEvent,
  raiseAppEvent,
  readAgentEventStream,
  type AgentRunIdentity,
  type AgentStreamEvent,
} from './runStream';
import { isScopeEnded, registerSessionCache, scopedFetch } from '../state/sessionScope';
import { storeName, writeStore } from '../api/storeEvents';
import { agentRunStore, storeOfRun } from './runState';

export type { DispatchTaskParams };

export interface ContinueAgentParams {
  task_id: string;
  agent_id: string;
  session_dir: string;
  from_round: number;
  injection?: string | null;
  session_id?: string;
  store_id?: string;
  user_timezone?: string;
}

export interface CancelDispatchParams {
  task_id: string;
  /** The store of the task's run, when the caller knows it; else the page's record of the run, else the backend's. */
  store_id?: string;
}

export interface DispatchResult {
  task_id: string;
  status: string;
  deliverable_id: string | null;
  total_rounds: number | null;
  error: string | null;
}

export interface CancelDispatchResult {
  task_id: string;
  cancelled_local: boolean;
  cancelled_backend: boolean;
}

export const CANCELLED_BY_USER = 'Cancelled by user';

/** Browser runs in flight: task id -> the abort handle of its request. */
export const runControllers = new Map<string, AbortController>();
registerSessionCache('agents.runControllers', 'session', () => {
  for (const controller of runControllers.values()) controller.abort();
  runControllers.clear();
}, () => runControllers.size);

function withTimeZone<T extends { user_timezone?: string }>(params: T): T {
  const record: Record<string, unknown> = { user_timezone: resolveTimeZone() };
  for (const [key, value] of Object.entries(params ?? {})) if (value !== undefined) record[key] = value;
  return record as T;
}

function shellInvoke<T>(cmd: string, params: unknown): Promise<T> {
  const shell = shellGlobal();
  if (!shell) return Promise.reject(new Error(`${cmd} needs the desktop shell`));
  try {
    return shell.invoke(cmd, { params }) as Promise<T>;
  } catch (err) {
    return Promise.reject(err);
  }
}

/** The message of a failed invocation: its message, else its text, else "dispatch failed". */
function invocationMessage(err: unknown): string {
  if (err && typeof err === 'object' && typeof (err as { message?: unknown }).message === 'string'
    && (err as { message: string }).message) {
    return (err as { message: string }).message;
  }
  if (typeof err === 'string' && err) return err;
  if (err !== null && err !== undefined && typeof err !== 'object') {
    const text = String(err);
    if (text) return text;
  }
  return 'dispatch failed';
}

async function emitInOrder(events: [string, unknown][]): Promise<void> {
  for (const [name, payload] of events) {
    try {
      await emitAppEvent(name, payload);
    } catch (err) {
      console.warn(`[agents] raising ${name} failed:`, err);
    }
  }
}

/**
 * The id of the store a task's run goes to, taken once where the run starts:
 * the one the run names; else, in a browser page, the store of the work it is
 * started in (its requests name it), and in the desktop window the default
 * store (the program sends none).
 */
function runStoreId(storeId?: string | null): string {
  return isDesktopShell() ? storeName(storeId) : writeStore(storeId);
}

/** The headers of the page's own run requests; a run always names its store. */
export function agentRunHeaders(storeId: string): Record<string, string> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  const token = getAuthToken();
  if (token) headers.Authorization = `Bearer ${token}`;
  const staff = getStaffId();
  if (staff) headers['X-Staff-Id'] = staff;
  const store = storeName(storeId);
  if (store !== 'default') headers['X-Zentha-Store'] = store;
  headers['X-Timezone'] = resolveTimeZone();
  return headers;
}

/** A run's store the backend could not tell: its continuation is refused, and nothing of it is sent. */
export class RunStoreUnknownError extends Error {
  readonly task: string;

  constructor(task: string, why: string) {
    super(`Could not tell the workspace of this run (${why}); nothing was sent. Try again once the backend answers.`);
    this.name = 'RunStoreUnknownError';
    this.task = task;
  }
}

/**
 * The store the backend runs the task in, for a run this page did not start
 * (a page loaded while the run waited): GET /apps/workflows/<task>/status,
 * whose `store` names it; null when the backend knows no run of the task (it
 * names no store, or knows no such task). The task is known by its id in any
 * store, so the question names none. It ends with the session only: a run's
 * store is no store's data, and a switch leaves it as it was. Fails with
 * RunStoreUnknownError when the backend cannot answer.
 */
export async function askRunStoreId(task: string): Promise<string | null> {
  const headers: Record<string, string> = {};
  const token = getAuthToken();
  if (token) headers.Authorization = `Bearer ${token}`;
  let response: Response;
  try {
    response = await scopedFetch(`${getApiBaseUrl()}/apps/workflows/${encodeURIComponent(task)}/status`, { headers });
  } catch (err) {
    if (isScopeEnded(err)) throw err;
    throw new RunStoreUnknownError(task, err instanceof Error && err.message ? err.message : String(err));
  }
  let body: unknown = null;
  try {
    body = await response.json();
  } catch (err) {
    if (isScopeEnded(err)) throw err;
  }
  if (response.status === 404) return null;
  if (!response.ok) {
    const detail = body && typeof body === 'object' ? (body as { detail?: unknown }).detail : undefined;
    throw new RunStoreUnknownError(task, typeof detail === 'string' && detail ? `${response.status} ${detail}` : `HTTP ${response.status}`);
  }
  const store = body && typeof body === 'object' ? (body as { store?: unknown }).store : undefined;
  return typeof store === 'string' && store.trim() ? storeName(store) : null;
}

interface BrowserRun {
  identity: AgentRunIdentity;
  url: string;
  body: Record<string, unknown>;
  storeId: string;
  dispatched: Record<string, unknown>;
}

/** One browser run from registration to its single closing event. */
async function runInPage(run: BrowserRun): Promise<DispatchResult> {
  const taskId = run.identity.task_id;
  const controller = new AbortController();
  runControllers.set(taskId, controller);
  raiseAppEvent(TASK_DISPATCHED, run.dispatched);

  let status = 'failed';
  let deliverableId: string | null = null;
  let totalRounds: number | null = null;
  let error: string | null = null;

  const onEvent = (event: AgentStreamEvent) => {
    mapAgentStreamEvent(event, run.identity);
    if (event.event === 'done') {
      const d = (event.data && typeof event.data === 'object' ? event.data : {}) as Record<string, unknown>;
      status = typeof d.status === 'string' ? d.status : 'failed';
      totalRounds = typeof d.total_rounds === 'number' ? d.total_rounds : null;
      error = typeof d.error === 'string' ? d.error : null;
      deliverableId = typeof d.output_instance_id === 'string' ? d.output_instance_id : null;
      if (status !== 'completed' && error) raiseAppEvent('agent:error', { task_id: taskId, message: error });
    } else if (event.event === 'error') {
      const d = event.data as { message?: unknown } | null;
      error = d && typeof d.message === 'string' ? d.message : 'Unknown error';
    }
  };

  try {
    const response = await scopedFetch(run.url, {
      method: 'POST',
      headers: agentRunHeaders(run.storeId),
      body: JSON.stringify(run.body),
      signal: controller.signal,
    });
    if (!response.ok) {
      const text = await response.text().catch(() => '');
      throw new Error(`${response.status} ${text}`);
    }
    await readAgentEventStream(response.body, onEvent, controller.signal);
  } catch (err) {
    if (controller.signal.aborted) {
      status = 'cancelled';
      error = CANCELLED_BY_USER;
    } else {
      status = 'failed';
      error = String(err);
    }
    raiseAppEvent('agent:error', { task_id: taskId, message: error });
  } finally {
    // A newer run of the same task may have taken the slot meanwhile.
    if (runControllers.get(taskId) === controller) runControllers.delete(taskId);
  }

  raiseAppEvent(status === 'completed' ? TASK_COMPLETED : TASK_FAILED, {
    task_id: taskId,
    status,
    deliverable_id: deliverableId,
  });
  return { task_id: taskId, status, deliverable_id: deliverableId, total_rounds: totalRounds, error };
}

/** Starts a task and returns at once; its progress and end arrive as events. */
export function dispatchAgentTask(params: DispatchTaskParams): void {
  const record = withTimeZone(params);
  const taskId = record.task_id;
  const store = runStoreId(record.store_id);
  agentRunStore.admit(taskId, store);
  if (isDesktopShell()) {
    shellInvoke('dispatch_task', record).catch(async (err: unknown) => {
      // One after the other, so that every listener hears the error before the end.
      await emitInOrder([
        ['agent:error', { task_id: taskId, message: invocationMessage(err) }],
        [TASK_FAILED, { task_id: taskId, status: 'failed', deliverable_id: null }],
      ]);
    });
    return;
  }
  void runInPage(browserDispatch(record, store)).catch((err: unknown) => console.warn('[agents] run failed:', err));
}

function browserDispatch(record: DispatchTaskParams, storeId: string): BrowserRun {
  const base = getApiBaseUrl();
  const agentIds = Array.isArray(record.agent_ids) ? record.agent_ids : [];
  const sessionId = `ses-web-${record.task_id}-${Date.now()}`;
  const identity = { task_id: record.task_id, agent_id: record.agent_id, session_id: sessionId };
  const dispatched = { task_id: record.task_id, agent_id: record.agent_id, session_id: sessionId };
  if (record.mode === 'round_table') {
    const body: Record<string, unknown> = {
      task_id: record.task_id,
      agent_ids: agentIds,
      moderator_id: record.moderator_id || agentIds[0] || record.agent_id,
      session_dir: record.session_dir ?? '',
      max_turns: record.max_turns ?? 12,
      resume: record.resume ?? false,
      chat_mode: record.chat_mode ?? false,
      agent_mode: record.agent_mode ?? false,
    };
    if (typeof record.instance_id === 'string' && record.instance_id) body.instance_id = record.instance_id;
    return { identity, dispatched, url: `${base}/apps/agent/round-table`, body, storeId };
  }
  const body = {
    task_id: record.task_id,
    agent_id: record.agent_id,
    session_dir: record.session_dir ?? '',
    delegation_depth: record.delegation_depth ?? 0,
    parent_session_id: record.parent_session_id ?? null,
    visited_agent_ids: record.visited_agent_ids ?? [],
    max_rounds: record.max_rounds ?? 8,
  };
  return { identity, dispatched, url: `${base}/apps/agent/execute`, body, storeId };
}

/** Continues a task from a round; resolves to the run's outcome. */
export function continueAgentTask(params: ContinueAgentParams): Promise<DispatchResult> {
  const record = withTimeZone(params);
  const store = runStoreId(record.store_id);
  agentRunStore.admit(record.task_id, store);
  if (isDesktopShell()) return shellInvoke<DispatchResult>('continue_agent', record);
  const sessionId = record.session_id ?? '';
  return runInPage({
    identity: { task_id: record.task_id, agent_id: record.agent_id, session_id: sessionId },
    dispatched: {
      task_id: record.task_id,
      agent_id: record.agent_id,
      session_id: sessionId,
      continued_from_round: record.from_round,
    },
    url: `${getApiBaseUrl()}/apps/agent/continue`,
    body: {
      task_id: record.task_id,
      agent_id: record.agent_id,
      session_id: sessionId,
      session_dir: record.session_dir,
      from_round: record.from_round,
      injection: record.injection ?? null,
    },
    storeId: store,
  });
}

/**
 * Stops a task: its own request in the page (browser mode) and the backend's
 * run. The cancel names the run's store: the one given, else the one the page
 * started the run in, else the one the backend answers for the task. A task
 * whose store the backend cannot tell is still asked to stop, in the store
 * shown when the user stopped it.
 */
export async function cancelAgentTask(params: CancelDispatchParams): Promise<CancelDispatchResult> {
  const taskId = params.task_id;
  if (isDesktopShell()) return shellInvoke<CancelDispatchResult>('cancel_dispatch', { task_id: taskId });
  const controller = runControllers.get(taskId);
  controller?.abort();
  const given = typeof params.store_id === 'string' && params.store_id.trim() ? params.store_id : storeOfRun(taskId);
  // taken at the user's stop, before any await
  const acting = given ?? beginStoreAction().store;
  let cancelledBackend = false;
  try {
    const store = given ?? (await askRunStoreId(taskId).catch((err: unknown) => {
      if (isScopeEnded(err)) throw err;
      return null;
    })) ?? acting;
    const response = await scopedFetch(`${getApiBaseUrl()}/apps/workflows/${encodeURIComponent(taskId)}/cancel`, {
      method: 'POST',
      headers: agentRunHeaders(store),
    });
    cancelledBackend = response.ok;
    await response.text().catch(() => '');
  } catch {
    cancelledBackend = false;
  }
  return { task_id: taskId, cancelled_local: controller !== undefined, cancelled_backend: cancelledBackend };
}
