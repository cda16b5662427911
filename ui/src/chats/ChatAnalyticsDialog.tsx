// The whole chat as one aggregate turn: tokens, cost, tools and the models
// that answered, over every agent turn of the live run and the stored chat.

import { useEffect } from 'react';
import { TurnAnalytics, type TurnRecord } from '../agents/transcript';
import { toTurnRecord, type RoundTableTurn } from './roundTable';
import { mergeChatTurns } from './chatMerge';

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

function mostFrequent(values: string[]): string | undefined {
  const counts = new Map<string, number>();
  for (const v of values) counts.set(v, (counts.get(v) ?? 0) + 1);
  let best: string | undefined;
  let most = 0;
  for (const [v, n] of counts) if (n > most) [best, most] = [v, n];
  return best;
}

/** The aggregate turn of a chat and how many turns it sums up. */
export function chatAggregate(liveTurns: readonly unknown[], transcript: unknown): { turn: TurnRecord; count: number } {
  const turns = mergeChatTurns(liveTurns, transcript);
  const spoken = turns.filter((t) => t.is_human !== true);
  let prompt = 0; let cached = 0; let completion = 0;
  let usdIn = 0; let usdCached = 0; let usdOut = 0; let usdTotal = 0;
  const models: string[] = [];
  const providers: string[] = [];
  const calls: TurnRecord['tool_calls'] = [];
  for (const t of spoken) {
    const usage = isObject(t.usage) ? t.usage : {};
    prompt += num(usage.prompt_tokens);
    cached += num(usage.cached_input_tokens);
    completion += num(usage.completion_tokens);
    if (typeof usage.model === 'string' && usage.model) models.push(usage.model);
    if (typeof usage.provider === 'string' && usage.provider) providers.push(usage.provider);
    const cost = isObject(t.cost_estimate) ? t.cost_estimate : {};
    usdIn += num(cost.usd_input);
    usdCached += num(cost.usd_cached);
    usdOut += num(cost.usd_output);
    usdTotal += num(cost.usd_total);
    calls.push(...toTurnRecord(t as RoundTableTurn, {}).tool_calls);
  }
  const first = turns[0];
  const last = turns[turns.length - 1];
  const model = mostFrequent(models);
  const turn: TurnRecord = {
    turn: 0, speaker_id: 'chat', speaker_role: 'aggregate',
    started_at: typeof first?.started_at === 'string' ? first.started_at : '',
    ended_at: typeof last?.ended_at === 'string' ? last.ended_at : '',
    thought: '', tool_calls: calls,
  };
  if (prompt + cached + completion > 0) {
    turn.usage = { prompt_tokens: prompt, cached_input_tokens: cached, completion_tokens: completion, total_tokens: prompt + completion, model };
    (turn.usage as Json).provider = mostFrequent(providers);
  }
  if (usdTotal > 0) {
    turn.cost_estimate = { usd_input: usdIn, usd_cached: usdCached, usd_output: usdOut, usd_total: usdTotal, model, source: 'static-table' };
  }
  return { turn, count: turns.length };
}

export interface ChatAnalyticsDialogProps {
  title?: string;
  liveTurns: readonly unknown[];
  transcript: unknown;
  onClose: () => void;
}

export function ChatAnalyticsDialog({ title, liveTurns, transcript, onClose }: ChatAnalyticsDialogProps) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  const { turn, count } = chatAggregate(liveTurns, transcript);
  return (
    <div className="tx-dialog-backdrop" data-testid="chat-analytics" onClick={onClose}
      style={{ position: 'fixed', inset: 0, background: 'var(--overlay-backdrop)', display: 'flex', alignItems: 'center', justifyContent: 'center', zIndex: 1000 }}>
      <div role="dialog" aria-modal="true" aria-label="Chat analytics" className="tx-dialog" onClick={(e) => e.stopPropagation()}
        style={{ maxWidth: 'min(540px, 92vw)', maxHeight: 'min(620px, 84vh)', overflow: 'auto', background: 'var(--overlay-panel-bg)', border: '1px solid var(--overlay-panel-border)' }}>
        <header className="tx-dialog-head">
          <span className="tx-dialog-label">{title || 'Chat'}</span>
          <span>{count} {count === 1 ? 'turn' : 'turns'}</span>
          <button type="button" title="Close (ESC)" className="tx-esc" onClick={onClose}>ESC</button>
        </header>
        <TurnAnalytics turn={turn} />
      </div>
    </div>
  );
}
