// What the analytics views compute from round records; nothing here draws.

export interface ToolCallRecord {
  name?: string;
  args?: unknown;
  result?: unknown;
  is_error?: boolean;
  duration_ms?: number;
  bytes?: number;
  started_at?: number | string;
  ended_at?: number | string;
}

export interface RoundRecord {
  round?: number;
  timestamp?: string;
  thought?: string;
  tool_calls?: ToolCallRecord[];
  usage?: { prompt_tokens?: number; completion_tokens?: number; cached_input_tokens?: number; model?: string } | null;
  cost_estimate?: { usd_total?: number } | null;
}

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export interface RoundMetrics {
  round: number;
  cached: number;
  prompt: number;
  completion: number;
  costUsd: number;
  toolMs: number;
  toolCount: number;
  toolErrors: number;
  toolBytes: number;
  model: string;
}

export function roundMetrics(rounds: readonly RoundRecord[]): RoundMetrics[] {
  return rounds.map((r) => {
    const calls = Array.isArray(r.tool_calls) ? r.tool_calls : [];
    const cached = num(r.usage?.cached_input_tokens);
    return {
      round: num(r.round),
      cached,
      prompt: Math.max(0, num(r.usage?.prompt_tokens) - cached),
      completion: num(r.usage?.completion_tokens),
      costUsd: num(r.cost_estimate?.usd_total),
      toolMs: calls.reduce((s, c) => s + num(c?.duration_ms), 0),
      toolCount: calls.length,
      toolErrors: calls.filter((c) => c?.is_error).length,
      toolBytes: calls.reduce((s, c) => s + num(c?.bytes), 0),
      model: typeof r.usage?.model === 'string' ? r.usage.model : '',
    };
  });
}

export interface Totals {
  prompt: number;
  cached: number;
  completion: number;
  cost: number;
  toolMs: number;
  toolCount: number;
  toolErrors: number;
  toolBytes: number;
  tokens: number;
  cachePct: number;
  costByModel: [string, number][];
}

export function totalsOf(metrics: readonly RoundMetrics[]): Totals {
  const sum = (f: (m: RoundMetrics) => number) => metrics.reduce((s, m) => s + f(m), 0);
  const prompt = sum((m) => m.prompt);
  const cached = sum((m) => m.cached);
  const completion = sum((m) => m.completion);
  const byModel = new Map<string, number>();
  for (const m of metrics) if (m.model && m.costUsd > 0) byModel.set(m.model, (byModel.get(m.model) ?? 0) + m.costUsd);
  return {
    prompt,
    cached,
    completion,
    cost: sum((m) => m.costUsd),
    toolMs: sum((m) => m.toolMs),
    toolCount: sum((m) => m.toolCount),
    toolErrors: sum((m) => m.toolErrors),
    toolBytes: sum((m) => m.toolBytes),
    tokens: prompt + cached + completion,
    cachePct: prompt + cached > 0 ? Math.round((cached / (prompt + cached)) * 100) : 0,
    costByModel: [...byModel.entries()].sort((a, b) => b[1] - a[1]),
  };
}

export interface ToolAggregate {
  name: string;
  calls: number;
  errors: number;
  ms: number;
  bytes: number;
}

export function toolAggregates(rounds: readonly RoundRecord[]): ToolAggregate[] {
  const byName = new Map<string, ToolAggregate>();
  for (const r of rounds) {
    for (const c of Array.isArray(r.tool_calls) ? r.tool_calls : []) {
      const name = String(c?.name ?? '');
      const a = byName.get(name) ?? { name, calls: 0, errors: 0, ms: 0, bytes: 0 };
      a.calls += 1;
      if (c?.is_error) a.errors += 1;
      a.ms += num(c?.duration_ms);
      a.bytes += num(c?.bytes);
      byName.set(name, a);
    }
  }
  return [...byName.values()].sort((a, b) => b.ms - a.ms);
}

export const TOP_TOOLS = 8;

/** "+ <n> more tool(s)" under the breakdown, or null when every tool is listed. */
export function moreToolsText(count: number): string | null {
  const more = count - TOP_TOOLS;
  if (more <= 0) return null;
  return `+ ${more} more tool${more === 1 ? '' : 's'}`;
}

export interface RoundChartLayout {
  width: number;
  height: number;
  top: number;
  baseline: number;
  left: number;
  colWidth: number;
  colX: (i: number) => number;
  /** indexes of the columns that carry an x label */
  labelled: number[];
}

/** Geometry of the per-round charts for n rounds in a container `width` wide (600 until measured). */
export function roundChartLayout(n: number, width = 600): RoundChartLayout {
  const left = 28;
  const gap = 4;
  const inner = Math.max(60, width - 36);
  const colWidth = Math.max(6, (inner - gap * (n - 1)) / Math.max(1, n));
  const every = Math.max(1, Math.ceil(n / 12));
  const labelled: number[] = [];
  for (let i = 0; i < n; i += 1) if (i % every === 0 || i === n - 1) labelled.push(i);
  return { width, height: 100, top: 6, baseline: 84, left, colWidth, colX: (i) => left + i * (colWidth + gap), labelled };
}

export const STATUS_COLOURS: Record<string, string> = {
  queued: 'var(--pulse-grey)',
  running: 'var(--pulse-blue)',
  paused: 'var(--pulse-amber)',
  awaiting_approval: 'var(--pulse-amber)',
  completed: 'var(--pulse-green)',
  failed: 'var(--pulse-red)',
  cancelled: 'var(--pulse-grey)',
  interrupted: 'var(--pulse-purple)',
};
