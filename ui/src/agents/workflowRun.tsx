// Preparing a workflow run on the backend and starting it, and the prompt that
// offers one right after an instance with agent assignees was created.

import { useRef, useState, type MouseEvent, type ReactElement } from 'react';
import { answerError, getApiBaseUrl, resolveTimeZone } from '../api';
import { beginStoreAction } from '../api/requestLayer';
import { chatHeaders } from '../chats/chatClient';
import { extractCreatedId } from '../forms/extractCreatedId';
import { dispatchWindowEvent } from '../state/windowEvents';
import { dispatchAgentTask } from './runClient';
import { scopedFetch } from '../state/sessionScope';

/** The backend's preparation of a workflow run. */
export interface WorkflowRunPrep {
  task_id: string;
  agent_id: string;
  session_dir: string;
  mode?: string;
  agent_ids?: string[];
  moderator_id?: string | null;
  [field: string]: unknown;
}

export const OPEN_APP_EVENT = 'app:open-app';
export const WORKFLOW_PROMPT_MS = 12_000;

/** Headers of the preparation request: those of a chat request in `store` and the user's time zone. */
export function workflowRunHeaders(store: string): Record<string, string> {
  return { ...chatHeaders(store), 'X-Timezone': resolveTimeZone() };
}

async function preparationFailure(response: Response): Promise<Error> {
  return answerError('Failed to prepare workflow run', response, await response.text().catch(() => ''));
}

/**
 * Prepares the workflow's run on the backend and starts it, both in `store`
 * (when none is given, the store shown when this is called: the user's action
 * that starts the run).
 */
export async function dispatchWorkflowRun(workflowId: string, apiBase: string = getApiBaseUrl(),
  store: string = beginStoreAction().store): Promise<{ prep: WorkflowRunPrep }> {
  // the run belongs to the store it was started in, though the preparation may answer after a switch
  const response = await scopedFetch(`${apiBase}/apps/workflows/${encodeURIComponent(workflowId)}/dispatch`, {
    method: 'POST',
    headers: workflowRunHeaders(store),
  });
  if (!response.ok) throw await preparationFailure(response);
  const prep = (await response.json()) as WorkflowRunPrep;
  const agents = Array.isArray(prep.agent_ids) ? prep.agent_ids : [];
  if (prep.mode === 'round_table' && agents.length >= 2) {
    dispatchAgentTask({
      task_id: prep.task_id,
      agent_id: prep.agent_id,
      session_dir: prep.session_dir,
      mode: 'round_table',
      agent_ids: agents,
      moderator_id: prep.moderator_id || agents[0],
      max_turns: 30,
      store_id: store,
    });
  } else {
    dispatchAgentTask({ task_id: prep.task_id, agent_id: prep.agent_id, session_dir: prep.session_dir, store_id: store });
  }
  return { prep };
}

/** How many agents the saved values assign (field `hasAgentAssignee`). */
export function countAgentAssignees(values: Record<string, unknown> | null | undefined): number {
  const field = values?.hasAgentAssignee;
  const blank = (v: unknown) => v === null || v === undefined || (typeof v === 'string' && v.trim() === '');
  if (Array.isArray(field)) return field.filter((v) => !blank(v)).length;
  return blank(field) ? 0 : 1;
}

function createdInstanceId(created: unknown): string | undefined {
  const id = extractCreatedId(created);
  if (id !== undefined) return id;
  if (created && typeof created === 'object') {
    const record = created as { id?: unknown; ID?: unknown };
    for (const v of [record.id, record.ID]) if ((typeof v === 'string' && v.trim()) || typeof v === 'number') return String(v);
  }
  return undefined;
}

type PromptState = 'offer' | 'busy' | 'dispatched' | 'skipped';

const TEXTS: Record<PromptState, string> = {
  offer: 'Dispatch a workflow run now, or skip and run it later from Workflows.',
  busy: 'Dispatch a workflow run now, or skip and run it later from Workflows.',
  dispatched: 'Workflow run dispatched. Opening Workflows…',
  skipped: 'Skipped. You can run it later from Workflows.',
};

export interface WorkflowRunPromptProps {
  instanceId: string;
  subject: string;
  /** The API base the run is prepared at; the current one when absent. */
  apiBase?: string;
  /** The store the workflow's record was saved in, where its run belongs; the one shown at "Run now" when absent. */
  store?: string;
}

/** The prompt inside the success notification. */
export function WorkflowRunPrompt({ instanceId, subject, apiBase, store }: WorkflowRunPromptProps): ReactElement {
  const [state, setState] = useState<PromptState>('offer');
  const chosen = useRef(false);
  const stop = (e: MouseEvent) => e.stopPropagation();

  const runNow = () => {
    if (chosen.current) return;
    chosen.current = true;
    setState('busy');
    dispatchWorkflowRun(instanceId, apiBase ?? getApiBaseUrl(), store ?? beginStoreAction().store).then(
      () => {
        setState('dispatched');
        dispatchWindowEvent(OPEN_APP_EVENT, { app: 'workflows', taskId: instanceId });
      },
      () => {
        chosen.current = false;
        setState('offer');
      },
    );
  };
  const skip = () => {
    if (chosen.current) return;
    chosen.current = true;
    setState('skipped');
  };

  const busy = state === 'busy';
  const showButtons = state === 'offer' || busy;
  return (
    <div className="workflow-run-prompt" data-testid="workflow-run-prompt" onClick={stop} onMouseDown={stop} onPointerDown={stop}>
      <div style={{ fontWeight: 700 }}>{`Saved ${instanceId} · ${subject}`}</div>
      <div>{TEXTS[state]}</div>
      {showButtons && (
        <div style={{ display: 'flex', gap: 8, marginTop: 6 }}>
          <button type="button" disabled={busy} onClick={runNow}>{busy ? 'Starting…' : 'Run now'}</button>
          <button type="button" disabled={busy} onClick={skip}>Skip</button>
        </div>
      )}
    </div>
  );
}

/** What the prompt is shown in: a success notification held for 12 s. */
export interface WorkflowRunNotification {
  kind: 'success';
  duration: number;
  /** The first line as text, for notifiers that show text only. */
  message: string;
  content: ReactElement;
}

export type WorkflowRunNotifier = (notification: WorkflowRunNotification) => void;

/**
 * After an instance was created (in `store`): offers a workflow run when the
 * saved values assign agents. Returns whether the prompt was shown.
 */
export function offerWorkflowRun(created: unknown, values: Record<string, unknown> | null | undefined,
  notify: WorkflowRunNotifier, store?: string): boolean {
  const count = countAgentAssignees(values);
  if (count < 1) return false;
  const id = createdInstanceId(created);
  if (!id) return false;
  const subject = count === 1 ? '1 agent assigned' : `${count} agents assigned · round-table`;
  notify({
    kind: 'success',
    duration: WORKFLOW_PROMPT_MS,
    message: `Saved ${id} · ${subject}`,
    content: <WorkflowRunPrompt instanceId={id} subject={subject} store={store} />,
  });
  return true;
}
