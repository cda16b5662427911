// The card with which the user answers an agent's question, in a chat or a
// workflow run. An answer that resumes the run continues it here; a chat that
// must start over is dispatched again.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { continueAgentTask } from '../../agents/runClient';
import { clearUserInputRequest } from '../../agents/runState';
import { useRunStoreId } from '../../agents/useRunStoreId';
import { isScopeEnded } from '../../state/sessionScope';
import {
  answerChatQuestion,
  answerWorkflowQuestion,
  dispatchChatRoundTable,
  type ChatAnswerBody,
  type QuestionAnswerResult,
} from '../chatClient';

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

export interface QuestionOption {
  id: string;
  label: string;
}

export interface Question {
  id: string;
  prompt: string;
  options: QuestionOption[];
  multi_select: boolean;
  allow_custom: boolean;
}

export interface QuestionRequest {
  task_id: string;
  fc_id?: unknown;
  intro?: unknown;
  questions?: unknown;
  question?: unknown;
  options?: unknown;
  multi_select?: unknown;
  allow_custom?: unknown;
}

function options(list: unknown): QuestionOption[] {
  return (Array.isArray(list) ? list : []).map((o, i) => {
    if (isObject(o)) return { id: text(o.id) || String(i), label: text(o.label) || text(o.id) };
    return { id: String(o), label: String(o) };
  });
}

/** The request's questions: its list when it has one, else its single question. */
export function questionsOf(request: QuestionRequest): Question[] {
  if (Array.isArray(request.questions) && request.questions.length) {
    return request.questions.filter(isObject).map((q, i) => ({
      id: text(q.id) || `q${i + 1}`,
      prompt: text(q.prompt),
      options: options(q.options),
      multi_select: q.multi_select === true,
      allow_custom: q.allow_custom !== false,
    }));
  }
  if (typeof request.question === 'string') {
    return [{ id: 'q', prompt: request.question, options: options(request.options), multi_select: request.multi_select === true, allow_custom: request.allow_custom !== false }];
  }
  return [];
}

interface AnswerState {
  selected: string[];
  custom: boolean;
  customText: string;
}

const empty = (): AnswerState => ({ selected: [], custom: false, customText: '' });

export function isAnswered(s: AnswerState | undefined): boolean {
  return !!s && (s.selected.length > 0 || (s.custom && s.customText.trim() !== ''));
}

export function answerBody(questions: Question[], state: Record<string, AnswerState>): ChatAnswerBody {
  const answers: ChatAnswerBody['answers'] = {};
  for (const q of questions) {
    const s = state[q.id] ?? empty();
    const entry: { selected_ids: string[]; custom_text?: string } = { selected_ids: [...s.selected] };
    if (s.custom && s.customText.trim()) entry.custom_text = s.customText.trim();
    answers[q.id] = entry;
  }
  return { answers, cancelled: false };
}

export interface QuestionCardProps {
  request: QuestionRequest;
  mode: 'chat' | 'workflow';
  resourceId: string;
  onAnswered?: () => void;
}

export function QuestionCard({ request, mode, resourceId, onAnswered }: QuestionCardProps) {
  const questions = useMemo(() => questionsOf(request), [request]);
  const idsKey = `${String(request.fc_id)}|${questions.map((q) => q.id).join(',')}`;
  const [state, setState] = useState<Record<string, AnswerState>>({});
  const [busy, setBusy] = useState<'submit' | 'cancel' | null>(null);
  const [error, setError] = useState('');
  const rootRef = useRef<HTMLDivElement | null>(null);
  const runStoreId = useRunStoreId(request.task_id);

  useEffect(() => {
    setState({});
    setError('');
  }, [idsKey]);
  useEffect(() => {
    rootRef.current?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
  }, [request.fc_id]);

  const update = (id: string, fn: (s: AnswerState) => AnswerState) => setState((all) => ({ ...all, [id]: fn(all[id] ?? empty()) }));
  const pick = (q: Question, optionId: string) => update(q.id, (s) => (q.multi_select
    ? { ...s, selected: s.selected.includes(optionId) ? s.selected.filter((x) => x !== optionId) : [...s.selected, optionId] }
    : { ...s, selected: [optionId], custom: false }));
  const pickCustom = (q: Question) => update(q.id, (s) => (q.multi_select ? { ...s, custom: !s.custom } : { ...s, selected: [], custom: true }));

  const canSubmit = busy === null && questions.length > 0 && questions.every((q) => isAnswered(state[q.id]));

  const send = async (body: ChatAnswerBody, kind: 'submit' | 'cancel') => {
    setBusy(kind);
    setError('');
    try {
      // the answer, and the run it resumes or starts again, belong to the store the run began in, not the one shown now
      const store = await runStoreId();
      clearUserInputRequest(request.task_id);
      const answer: QuestionAnswerResult = mode === 'chat'
        ? await answerChatQuestion(resourceId, body, store)
        : await answerWorkflowQuestion(resourceId, body, store);
      if (answer && isObject(answer.resume)) {
        const r = answer.resume;
        void continueAgentTask({
          task_id: r.task_id, agent_id: r.agent_id, session_dir: r.session_dir, from_round: r.from_round,
          injection: r.injection ?? null, store_id: store,
        }).catch(() => undefined);
      } else if (mode === 'chat' && answer && answer.redispatch) {
        await dispatchChatRoundTable(resourceId, { store });
      }
      setBusy(null);
      onAnswered?.();
    } catch (err) {
      if (!isScopeEnded(err)) setError(err instanceof Error ? err.message : String(err));
      setBusy(null);
    }
  };

  const rowKey = (fn: () => void) => (e: KeyboardEvent) => {
    if (e.key === ' ' || e.key === 'Enter') {
      e.preventDefault();
      fn();
    }
  };

  return (
    <div ref={rootRef} className="rt-question" data-testid="question-card">
      {text(request.intro).trim() && <div className="rt-question-intro">{text(request.intro)}</div>}
      {questions.map((q, qi) => {
        const s = state[q.id] ?? empty();
        const role = q.multi_select ? 'checkbox' : 'radio';
        return (
          <fieldset key={q.id} className="rt-question-item" data-question={q.id}>
            <legend>{questions.length > 1 ? `${qi + 1}. ` : ''}{q.prompt}</legend>
            {q.options.map((o) => (
              <div key={o.id} role={role} aria-checked={s.selected.includes(o.id)} tabIndex={0}
                onClick={() => pick(q, o.id)} onKeyDown={rowKey(() => pick(q, o.id))}>
                <span className="rt-mark">{s.selected.includes(o.id) ? '●' : '○'}</span> {o.label}
              </div>
            ))}
            {q.allow_custom && (
              <div role={role} aria-checked={s.custom} tabIndex={0} onClick={() => pickCustom(q)} onKeyDown={rowKey(() => pickCustom(q))}>
                <span className="rt-mark">{s.custom ? '●' : '○'}</span> Other (specify)…
              </div>
            )}
            {s.custom && (
              <textarea autoFocus placeholder="Type your answer" value={s.customText}
                onChange={(e) => { const v = e.target.value; update(q.id, (x) => ({ ...x, customText: v })); }} />
            )}
          </fieldset>
        );
      })}
      {error && <div className="rt-error" style={{ color: 'var(--danger-text)' }}>{error}</div>}
      <div className="rt-card-foot">
        <button type="button" disabled={!canSubmit} onClick={() => void send(answerBody(questions, state), 'submit')}>
          {busy === 'submit' ? 'Submitting…' : 'Submit'}
        </button>
        <button type="button" disabled={busy !== null} onClick={() => void send({ cancelled: true, answers: {} }, 'cancel')}>
          {busy === 'cancel' ? 'Cancelling…' : 'Cancel'}
        </button>
      </div>
    </div>
  );
}
