// The run history of a trigger as read from its rounds: one point per round
// that records an expression evaluation, statistics, histogram bins and the
// throughput buckets that show ticks the backend missed.

import type { RoundRecord } from './analyticsModel';

export interface RunPoint {
  index: number;
  runName: string;
  ts: number;
  durationMs: number;
  bytes: number;
  isError: boolean;
  hour: number;
}

export function runPoints(rounds: readonly RoundRecord[]): RunPoint[] {
  const points: Omit<RunPoint, 'index'>[] = [];
  rounds.forEach((round, position) => {
    const call = Array.isArray(round?.tool_calls) ? round.tool_calls[0] : undefined;
    if (!call || call.name !== 'expression') return;
    let ts = typeof call.started_at === 'number' && call.started_at > 0 ? call.started_at : NaN;
    if (!Number.isFinite(ts)) ts = round.timestamp ? Date.parse(round.timestamp) : NaN;
    if (!Number.isFinite(ts)) return;
    const args = call.args as { run_name?: unknown } | undefined;
    points.push({
      runName: args && typeof args.run_name === 'string' ? args.run_name : `round_${position + 1}`,
      ts,
      durationMs: typeof call.duration_ms === 'number' ? call.duration_ms : 0,
      bytes: typeof call.bytes === 'number' ? call.bytes : 0,
      isError: !!call.is_error,
      hour: new Date(ts).getHours(),
    });
  });
  return points.sort((a, b) => a.ts - b.ts).map((p, i) => ({ ...p, index: i + 1 }));
}

/** The element at ⌊n·q⌋ (clamped) of the ascending values; 0 when there are none. */
export function quantile(sorted: readonly number[], q: number): number {
  if (sorted.length === 0) return 0;
  const i = Math.min(sorted.length - 1, Math.max(0, Math.floor(sorted.length * q)));
  return sorted[i];
}

export interface RunStats {
  total: number;
  errors: number;
  successes: number;
  errorRate: number;
  avg: number;
  p50: number;
  p95: number;
  max: number;
  bytes: number;
  span: number;
}

export function runStats(points: readonly RunPoint[]): RunStats {
  const n = points.length;
  const errors = points.filter((p) => p.isError).length;
  const durations = points.map((p) => p.durationMs).sort((a, b) => a - b);
  return {
    total: n,
    errors,
    successes: n - errors,
    errorRate: n ? errors / n : 0,
    avg: n ? durations.reduce((s, d) => s + d, 0) / n : 0,
    p50: quantile(durations, 0.5),
    p95: quantile(durations, 0.95),
    max: n ? durations[n - 1] : 0,
    bytes: points.reduce((s, p) => s + p.bytes, 0),
    span: n > 1 ? points[n - 1].ts - points[0].ts : 0,
  };
}

/** "<s>s", "<m>m", "<h>h" or "<d>d" (one decimal below 10 for hours and days). */
export function spanText(ms: number): string {
  const s = ms / 1000;
  if (s < 60) return `${Math.round(s)}s`;
  const m = s / 60;
  if (m < 60) return `${Math.round(m)}m`;
  const h = m / 60;
  if (h < 24) return h < 10 ? `${h.toFixed(1)}h` : `${Math.round(h)}h`;
  const d = h / 24;
  return d < 10 ? `${d.toFixed(1)}d` : `${Math.round(d)}d`;
}

export interface Histogram {
  bins: number;
  range: number;
  binWidth: number;
  counts: number[];
  /** bin indexes that carry a label under them */
  labelled: number[];
}

export function durationHistogram(points: readonly RunPoint[], max: number): Histogram {
  const bins = Math.min(30, Math.max(6, Math.round(Math.sqrt(points.length))));
  const range = Math.max(max, 1);
  const binWidth = range / bins;
  const counts = new Array<number>(bins).fill(0);
  for (const p of points) counts[Math.min(bins - 1, Math.floor(p.durationMs / binWidth))] += 1;
  const every = Math.ceil(bins / 6);
  const labelled = counts.map((_, i) => i).filter((i) => i === 0 || i === bins - 1 || bins <= 8 || i % every === 0);
  return { bins, range, binWidth, counts, labelled };
}

export interface BucketUnit {
  minutes: number;
  singular: string;
  plural: string;
}

export const BUCKET_UNITS: readonly BucketUnit[] = [
  { minutes: 1, singular: 'minute', plural: 'minutes' },
  { minutes: 5, singular: '5 min', plural: '5-min blocks' },
  { minutes: 15, singular: '15 min', plural: '15-min blocks' },
  { minutes: 60, singular: 'hour', plural: 'hours' },
  { minutes: 360, singular: '6-hour block', plural: '6-hour blocks' },
  { minutes: 1440, singular: 'day', plural: 'days' },
  { minutes: 10080, singular: 'week', plural: 'weeks' },
];

export interface Buckets {
  t0: number;
  widthMs: number;
  unit: BucketUnit;
  counts: number[];
}

export function bucketRuns(points: readonly RunPoint[]): Buckets {
  const t0 = points.length ? points[0].ts : 0;
  const span = Math.max(1, points.length ? points[points.length - 1].ts - t0 : 0);
  const target = span / 30;
  const unit = BUCKET_UNITS.find((u) => u.minutes * 60_000 >= target) ?? BUCKET_UNITS[BUCKET_UNITS.length - 1];
  const widthMs = unit.minutes * 60_000;
  const count = Math.max(1, Math.ceil(span / widthMs) + 1);
  const counts = new Array<number>(count).fill(0);
  for (const p of points) counts[Math.min(count - 1, Math.floor((p.ts - t0) / widthMs))] += 1;
  return { t0, widthMs, unit, counts };
}

export type BucketClass = 'healthy' | 'degraded' | 'down';

export interface Throughput {
  peak: number;
  mean: number;
  threshold: number;
  classes: BucketClass[];
  healthy: number;
  degraded: number;
  down: number;
}

export function throughputHealth(counts: readonly number[]): Throughput {
  const peak = counts.reduce((m, c) => Math.max(m, c), 0);
  const nonEmpty = counts.filter((c) => c > 0);
  const threshold = 0.8 * peak;
  const classes = counts.map<BucketClass>((c) => (c === 0 ? 'down' : c < threshold ? 'degraded' : 'healthy'));
  return {
    peak,
    mean: nonEmpty.length ? nonEmpty.reduce((s, c) => s + c, 0) / nonEmpty.length : 0,
    threshold,
    classes,
    healthy: classes.filter((c) => c === 'healthy').length,
    degraded: classes.filter((c) => c === 'degraded').length,
    down: classes.filter((c) => c === 'down').length,
  };
}
