// The backend requests of a write approval. They carry the bearer token when
// one is held, and the task id always travels as one encoded path segment, so
// an id such as "../x" cannot point the request at another route.

import { getApiBaseUrl, getAuthToken, getStaffId } from '../api';
import { readChatAnswer } from '../chats/chatClient';
import { isScopeEnded, scopedFetch } from '../state/sessionScope';

export interface WriteAnswer {
  is_error?: boolean;
  result?: unknown;
  instance_id?: string | null;
  model_name?: string | null;
  object_key?: string | null;
  version?: number | null;
}

export interface ApproveBody {
  decision_note: string;
  adjusted_args?: unknown;
  deferred_decisions?: { decision: string; adjusted_args: unknown }[];
}

export interface ResumeAnswer {
  resume?: { task_id: string; agent_id: string; session_dir: string; from_round: number; injection?: string | null } | null;
}

/** `store`: the store of the task's run, which a decision belongs to whatever store is shown. */
export function approvalHeaders(json = true, store?: string): Record<string, string> {
  const headers: Record<string, string> = json ? { 'Content-Type': 'application/json' } : {};
  const token = getAuthToken();
  if (token) headers.Authorization = `Bearer ${token}`;
  const staff = getStaffId();
  if (json && staff) headers['X-Staff-Id'] = staff;
  if (store) headers['X-Zentha-Store'] = store;
  return headers;
}

export const workflowUrl = (task: string, action: string) => `${getApiBaseUrl()}/apps/workflows/${encodeURIComponent(task)}/${action}`;

/**
 * The writes the backend already carried out for this task; empty on any
 * failure. A read that a sign-out or a newer choice ended is no empty answer:
 * it rejects with that end.
 */
export async function fetchPreExecuted(task: string): Promise<Record<string, WriteAnswer>> {
  try {
    const response = await scopedFetch(workflowUrl(task, 'pre-executed'), { headers: approvalHeaders(false) });
    if (!response.ok) return {};
    const body = (await response.json()) as { entries?: unknown };
    return body && typeof body.entries === 'object' && body.entries !== null ? (body.entries as Record<string, WriteAnswer>) : {};
  } catch (err) {
    if (isScopeEnded(err)) throw err;
    return {};
  }
}

/** The status and parsed answer of one write (an unparsable answer counts as empty). */
export async function approveOne(task: string, body: { fc_id: string; tool_name: string; tool_args: unknown }, store?: string): Promise<{ status: number; ok: boolean; answer: WriteAnswer }> {
  const response = await scopedFetch(workflowUrl(task, 'approve-one'), { method: 'POST', headers: approvalHeaders(true, store), body: JSON.stringify(body) });
  let answer: WriteAnswer = {};
  try {
    const parsed = (await response.json()) as unknown;
    if (parsed && typeof parsed === 'object') answer = parsed as WriteAnswer;
  } catch (err) {
    if (isScopeEnded(err)) throw err;
    // an unparsable answer counts as empty
  }
  return { status: response.status, ok: response.ok, answer };
}

async function post<T>(task: string, action: string, body: unknown, context: string, store?: string): Promise<T> {
  let response: Response;
  try {
    response = await scopedFetch(workflowUrl(task, action), { method: 'POST', headers: approvalHeaders(true, store), body: JSON.stringify(body) });
  } catch (err) {
    if (isScopeEnded(err)) throw err;
    throw new Error(`${context}: ${err instanceof Error ? err.message : String(err)}`);
  }
  return readChatAnswer<T>(response, context);
}

export const approveTask = (task: string, body: ApproveBody, store?: string) =>
  post<ResumeAnswer>(task, 'approve', body, 'Approval failed', store);
export const rejectTask = (task: string, store?: string) => post<unknown>(task, 'reject', { decision_note: '' }, 'Rejection failed', store);
