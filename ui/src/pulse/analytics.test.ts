import { describe, expect, it } from 'vitest';
import { moreToolsText, roundChartLayout, roundMetrics, toolAggregates, totalsOf, type RoundRecord } from './analyticsModel';
import { bucketRuns, durationHistogram, quantile, runPoints, runStats, spanText, throughputHealth } from './historyModel';
import { runDurationText } from './runFormat';

const H = 3_600_000;
const T0 = Date.UTC(2026, 0, 1);

const exprRound = (ts: number, durationMs: number, extra: Record<string, unknown> = {}): RoundRecord => ({
  tool_calls: [{ name: 'expression', started_at: ts, duration_ms: durationMs, ...extra }],
});

describe('roundChartLayout', () => {
  // Each row: rounds, width, the labelled columns.
  const LABELS: [number, number, number[]][] = [
    [30, 600, [0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 29]],
    [12, 600, [...Array(12).keys()]],
    [13, 600, [0, 2, 4, 6, 8, 10, 12]],
    [1, 600, [0]],
  ];
  it.each(LABELS)('%i rounds label %j', (n, width, want) => {
    expect(roundChartLayout(n, width).labelled).toEqual(want);
  });

  it('columns share the inner width with 4 px gaps, at least 6 px wide', () => {
    const l = roundChartLayout(3, 600);
    expect(l.colWidth).toBeCloseTo((564 - 8) / 3);
    expect(l.colX(2)).toBeCloseTo(28 + 2 * (l.colWidth + 4));
    expect(roundChartLayout(200, 600).colWidth).toBe(6);
    expect(roundChartLayout(2, 50).colWidth).toBe(28); // inner width at least 60
    expect([l.top, l.baseline, l.height]).toEqual([6, 84, 100]);
  });
});

describe('session metrics', () => {
  it('cached above prompt counts no fresh input; absent usage counts 0', () => {
    const m = roundMetrics([{ round: 1, usage: { prompt_tokens: 100, cached_input_tokens: 150, completion_tokens: 5 } }, { round: 2 }]);
    expect(m.map((r) => [r.prompt, r.cached, r.completion])).toEqual([[0, 150, 5], [0, 0, 0]]);
  });

  it('cost by model is summed per model, dearest first; the cache share is rounded', () => {
    const t = totalsOf(roundMetrics([
      { usage: { prompt_tokens: 300, cached_input_tokens: 100, model: 'a' }, cost_estimate: { usd_total: 0.01 } },
      { usage: { prompt_tokens: 100, model: 'b' }, cost_estimate: { usd_total: 0.03 } },
      { usage: { prompt_tokens: 100, model: 'a' }, cost_estimate: { usd_total: 0.01 } },
      { usage: { model: 'c' } },
    ]));
    expect(t.costByModel).toEqual([['b', 0.03], ['a', 0.02]]);
    expect(t.cachePct).toBe(Math.round((100 / 500) * 100));
  });

  it('eleven tools list eight and "+ 3 more tools"', () => {
    const rounds: RoundRecord[] = [{ tool_calls: Array.from({ length: 11 }, (_, i) => ({ name: `t${i}`, duration_ms: i })) }];
    const tools = toolAggregates(rounds);
    expect(tools[0].name).toBe('t10');
    expect(moreToolsText(tools.length)).toBe('+ 3 more tools');
    expect(moreToolsText(9)).toBe('+ 1 more tool');
    expect(moreToolsText(8)).toBeNull();
  });

  // Each row: milliseconds and the footer's duration text.
  const DURATIONS: [number, string][] = [[999, '999ms'], [1000, '1s'], [59_940, '59.9s'], [61_000, '1m 1s'], [125_400, '2m 5s']];
  it.each(DURATIONS)('%i ms reads %s', (ms, want) => expect(runDurationText(ms)).toBe(want));
});

describe('run history', () => {
  it('only rounds whose first call is "expression" and that have a time qualify, sorted and numbered', () => {
    const points = runPoints([
      exprRound(T0 + 2000, 5, { args: { run_name: 'run_2' } }),
      { tool_calls: [{ name: 'search' }, { name: 'expression', started_at: T0 }] },
      { timestamp: '2026-01-01T00:00:01Z', tool_calls: [{ name: 'expression', is_error: true }] },
      { timestamp: 'never', tool_calls: [{ name: 'expression' }] },
      {},
    ]);
    expect(points.map((p) => [p.index, p.runName, p.isError])).toEqual([[1, 'round_3', true], [2, 'run_2', false]]);
  });

  // Each row: durations, q, the quantile (the element at ⌊n·q⌋).
  const QUANTILES: [number[], number, number][] = [
    [[], 0.5, 0], [[7], 0.95, 7], [[1, 2, 3, 4], 0.5, 3], [Array.from({ length: 20 }, (_, i) => i + 1), 0.95, 20],
    [Array.from({ length: 100 }, (_, i) => i), 0.95, 95],
  ];
  it.each(QUANTILES)('quantile of %j at %d is %d', (values, q, want) => expect(quantile(values, q)).toBe(want));

  it('statistics of a single run: span 0', () => {
    const s = runStats(runPoints([exprRound(T0, 1500)]));
    expect([s.total, s.span, s.p50, s.p95, s.max, s.errorRate]).toEqual([1, 0, 1500, 1500, 1500, 0]);
  });

  it('40 runs over 10 hours: hour buckets, 11 of them', () => {
    const points = runPoints(Array.from({ length: 40 }, (_, i) => exprRound(T0 + (i * 10 * H) / 39, 100)));
    const b = bucketRuns(points);
    expect([b.unit.singular, b.widthMs, b.counts.length]).toEqual(['hour', H, 11]);
    expect(b.counts.reduce((s, c) => s + c, 0)).toBe(40);
  });

  // Each row: span, the bucket width chosen.
  const UNITS: [number, string][] = [[0, 'minute'], [30 * 60_000, 'minute'], [31 * 60_000, '5 min'], [7 * 24 * H, '6-hour block'], [400 * 24 * H, 'week']];
  it.each(UNITS)('a span of %i ms buckets by %s', (span, unit) => {
    expect(bucketRuns(runPoints([exprRound(T0, 1), exprRound(T0 + span, 1)])).unit.singular).toBe(unit);
  });

  it('buckets 5, 4, 3, 0: 2 healthy, 1 degraded at 60 % of peak, 1 down', () => {
    const t = throughputHealth([5, 4, 3, 0]);
    expect(t.classes).toEqual(['healthy', 'healthy', 'degraded', 'down']);
    expect([t.healthy, t.degraded, t.down, t.peak, Math.round(t.threshold)]).toEqual([2, 1, 1, 5, 4]);
    expect(Math.round((3 / t.peak) * 100)).toBe(60);
    expect(t.mean).toBe(4);
  });

  it('100 runs make 10 bins labelled 0, 2, 4, 6, 8 and 9', () => {
    const points = runPoints(Array.from({ length: 100 }, (_, i) => exprRound(T0 + i * 1000, i * 10)));
    const h = durationHistogram(points, runStats(points).max);
    expect([h.bins, h.labelled]).toEqual([10, [0, 2, 4, 6, 8, 9]]);
    expect(h.counts.reduce((s, c) => s + c, 0)).toBe(100);
    expect(h.counts[9]).toBe(10); // 900..990, the max clamped into the last bin
  });

  // Each row: span in ms and its text.
  const SPANS: [number, string][] = [[59_000, '59s'], [90 * 60_000, '1.5h'], [5 * 60_000, '5m'], [36 * H, '1.5d'], [12 * H, '12h']];
  it.each(SPANS)('a span of %i ms reads %s', (ms, want) => expect(spanText(ms)).toBe(want));
});
