// The client of the backend's multi-agent chat routes, and the two compound
// operations that turn a prepared chat run into a round-table agent task.
// Every failure is an error "<context>: <detail>", where the detail is the
// backend's own `detail` when it sent one.

import { answerError, getApiBaseUrl, getAuthToken, getStaffId } from '../api';
import { dispatchAgentTask } from '../agents/runClient';
import { listenAppEvent, type AppEventRemover } from '../bridge';
import { isScopeEnded, scopedFetch } from '../state/sessionScope';

/**
 * Headers of every chat request, which always names its store, "default" too.
 * A chat is no store's data, but what a request touches is: a run, its files,
 * the records a message mentions. Its store is the caller's to give: that of
 * the user's action (taken when the user acts), or of the run or message the
 * request is about, never the store shown when the request happens to go out.
 */
export function chatHeaders(store: string): Record<string, string> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  const token = getAuthToken();
  if (token) headers.Authorization = `Bearer ${token}`;
  const staff = getStaffId();
  if (staff) headers['X-Staff-Id'] = staff;
  const named = typeof store === 'string' ? store.trim() : '';
  if (named) headers['X-Zentha-Store'] = named;
  return headers;
}

/**
 * A 2xx answer's JSON; otherwise an error "<context>: <detail>". A read that
 * a sign-out, a switch or a newer choice ended stays that end: it is neither
 * a failure nor an empty answer.
 */
export async function readChatAnswer<T = unknown>(response: Response, context: string): Promise<T> {
  let text = '';
  try {
    text = await response.text();
  } catch (err) {
    if (isScopeEnded(err)) throw err;
  }
  if (response.ok) return (text ? JSON.parse(text) : null) as T;
  throw answerError(context, response, text);
}

async function chatRequest<T = unknown>(method: string, path: string, context: string, store: string, body?: unknown): Promise<T> {
  let response: Response;
  try {
    response = await scopedFetch(`${getApiBaseUrl()}${path}`, {
      method,
      headers: chatHeaders(store),
      ...(body !== undefined ? { body: JSON.stringify(body) } : {}),
    });
  } catch (err) {
    if (isScopeEnded(err)) throw err;
    throw new Error(`${context}: ${err instanceof Error ? err.message : String(err)}`);
  }
  return readChatAnswer<T>(response, context);
}

const enc = encodeURIComponent;
const chatPath = (id: string, rest = '') => `/apps/chats/${enc(id)}${rest}`;

export interface MentionSearchAnswer {
  instances?: unknown[];
  instance_types?: unknown[];
  leaf_types?: unknown[];
  [field: string]: unknown;
}

export interface ChatSummary {
  conv_id: string;
  title?: string;
  agent_ids?: string[];
  agent_status?: string;
  last_active?: string;
  [field: string]: unknown;
}

export interface Chat extends ChatSummary {
  title_user_edited?: boolean;
  moderator_id?: string;
  current_run?: unknown;
  instance_id?: string | null;
  transcript?: unknown[];
  moderator_decisions?: unknown[];
  human_injections?: unknown[];
  final?: unknown;
}

export interface CreateChatRequest {
  title: string;
  agent_ids: string[];
  moderator_id: string;
  initial_message: string;
  opener_provider?: string;
  opener_model?: string;
  attached_documents?: string[];
}

export interface MessageOptions {
  provider?: string;
  model?: string;
  agent_ids?: string[];
  attached_documents?: string[];
}

/** A chat run prepared by the backend, ready to start. */
export interface PreparedChatRun {
  task_id: string;
  agent_id: string;
  session_dir: string;
  agent_ids: string[];
  moderator_id: string;
  resume: boolean;
  instance_id?: string;
  [field: string]: unknown;
}

export interface ChatAnswerBody {
  answers: Record<string, { selected_ids: string[]; custom_text?: string }>;
  cancelled: boolean;
}

export interface ResumeInfo {
  task_id: string;
  agent_id: string;
  session_dir: string;
  from_round: number;
  injection?: string | null;
}

export interface QuestionAnswerResult {
  resume?: ResumeInfo | null;
  redispatch?: unknown;
  [field: string]: unknown;
}

/** The optional message fields: provider and model when non-empty, lists when they hold something. */
function messageFields(options: MessageOptions = {}): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (options.provider) out.provider = options.provider;
  if (options.model) out.model = options.model;
  if (Array.isArray(options.agent_ids) && options.agent_ids.length) out.agent_ids = options.agent_ids;
  if (Array.isArray(options.attached_documents) && options.attached_documents.length) {
    out.attached_documents = options.attached_documents;
  }
  return out;
}

/** Searches the records of `store`, where the message being written goes. */
export function searchMentions(query: string, limit: number, store: string): Promise<MentionSearchAnswer> {
  return chatRequest('GET', `/apps/chats/mention-search?q=${enc(query)}&limit=${enc(String(limit))}`,
    'Failed to search mentions', store);
}

export async function listChats(store: string): Promise<ChatSummary[]> {
  const answer = await chatRequest<{ chats?: ChatSummary[] } | null>('GET', '/apps/chats', 'Failed to list chats', store);
  return Array.isArray(answer?.chats) ? answer.chats : [];
}

export async function createChat(request: CreateChatRequest, store: string): Promise<Chat> {
  const body: Record<string, unknown> = {
    title: request.title,
    agent_ids: request.agent_ids,
    moderator_id: request.moderator_id,
    initial_message: request.initial_message,
  };
  const provider = request.opener_provider?.trim();
  const model = request.opener_model?.trim();
  if (provider) body.opener_provider = provider;
  if (model) body.opener_model = model;
  if (Array.isArray(request.attached_documents) && request.attached_documents.length) {
    body.attached_documents = request.attached_documents;
  }
  const answer = await chatRequest<{ chat: Chat }>('POST', '/apps/chats', 'Failed to create chat', store, body);
  return answer.chat;
}

export async function getChat(id: string, store: string): Promise<Chat> {
  const answer = await chatRequest<{ chat: Chat }>('GET', chatPath(id), 'Failed to get chat', store);
  return answer.chat;
}

export async function archiveChat(id: string, store: string): Promise<void> {
  await chatRequest('POST', chatPath(id, '/archive'), 'Failed to archive chat', store);
}

export function injectChatMessage(
  id: string, text: string, mentions: unknown[] = [], options: MessageOptions = {}, store: string,
): Promise<unknown> {
  return chatRequest('POST', chatPath(id, '/inject'), 'Failed to inject chat message', store,
    { text, mentions, ...messageFields(options) });
}

export function updateParticipants(id: string, operations: unknown[], store: string): Promise<unknown> {
  return chatRequest('PATCH', chatPath(id, '/participants'), 'Failed to update participants', store, { operations });
}

export function prepareChatDispatch(id: string, store: string): Promise<PreparedChatRun> {
  return chatRequest('POST', chatPath(id, '/dispatch'), 'Failed to prepare chat dispatch', store);
}

export async function cancelChat(id: string, store: string): Promise<void> {
  await chatRequest('POST', chatPath(id, '/cancel'), 'Failed to cancel chat', store);
}

export function answerChatQuestion(id: string, answer: ChatAnswerBody, store: string): Promise<QuestionAnswerResult> {
  return chatRequest('POST', chatPath(id, '/answer-question'), 'Failed to answer chat question', store, answer);
}

export function answerWorkflowQuestion(task: string, answer: ChatAnswerBody, store: string): Promise<QuestionAnswerResult> {
  return chatRequest('POST', `/apps/workflows/${enc(task)}/answer-question`, 'Failed to answer question', store, answer);
}

export function branchChat(
  id: string, fromInjectionId: string, text: string, mentions: unknown[] = [], options: MessageOptions = {}, store: string,
): Promise<PreparedChatRun> {
  return chatRequest('POST', chatPath(id, '/branch'), 'Failed to branch chat', store,
    { from_injection_id: fromInjectionId, text, mentions, ...messageFields(options) });
}

export function listChatBranches(id: string, store: string): Promise<{ by_injection?: Record<string, unknown[]> }> {
  return chatRequest('GET', chatPath(id, '/branches'), 'Failed to list chat branches', store);
}

export function setActiveBranch(id: string, runName: string, store: string): Promise<unknown> {
  return chatRequest('POST', chatPath(id, '/active-branch'), 'Failed to switch active branch', store, { run_name: runName });
}

/**
 * Prepares the chat's run and starts it without waiting; the run reports
 * through agent events. Preparation and run belong to `options.store`, taken
 * by the caller when the user acted, whatever is shown by the time the
 * preparation answers.
 */
export async function dispatchChatRoundTable(
  id: string, options: { agentMode?: boolean; maxTurns?: number; store: string },
): Promise<PreparedChatRun> {
  const store = options.store;
  const prepared = await prepareChatDispatch(id, store);
  const agentMode = options.agentMode === true;
  dispatchAgentTask({
    task_id: prepared.task_id,
    agent_id: prepared.agent_id,
    session_dir: prepared.session_dir,
    mode: 'round_table',
    chat_mode: true,
    agent_mode: agentMode,
    agent_ids: prepared.agent_ids,
    moderator_id: prepared.moderator_id,
    resume: prepared.resume,
    instance_id: prepared.instance_id ?? undefined,
    max_turns: options.maxTurns ?? (agentMode ? 20 : 12),
    store_id: store,
  });
  return prepared;
}

/** Branches the chat at an earlier prompt and starts the new branch's run, both in `store`. */
export async function branchAndDispatch(
  id: string, fromInjectionId: string, text: string, mentions: unknown[] = [], options: MessageOptions = {}, store: string,
): Promise<PreparedChatRun> {
  const answer = await branchChat(id, fromInjectionId, text, mentions, options, store);
  dispatchAgentTask({
    task_id: answer.task_id,
    agent_id: answer.agent_id,
    session_dir: answer.session_dir,
    mode: 'round_table',
    chat_mode: true,
    agent_ids: answer.agent_ids,
    moderator_id: answer.moderator_id,
    resume: answer.resume,
    max_turns: 12,
    store_id: store,
  });
  return answer;
}

export function onParticipantsChanged(handler: (payload: unknown) => void): Promise<AppEventRemover> {
  return listenAppEvent('agent:participants_changed', (event) => handler(event.payload));
}
