// How a trigger has been running, read from the rounds that record its
// expression evaluations: success rate, durations, throughput health (where
// the scheduler fired but the backend missed ticks), output size, hours.

import { memo, useMemo, type ReactNode } from 'react';
import { formatBytes, formatDuration, grouped } from '../agents/transcript/format';
import type { RoundRecord } from './analyticsModel';
import {
  bucketRuns, durationHistogram, runPoints, runStats, spanText, throughputHealth, type Buckets, type RunPoint, type RunStats,
} from './historyModel';
import { ChartFrame, Swatch } from './RunAnalyticsView';
import { plural } from './runFormat';
import { useMeasuredWidth } from './useMeasuredWidth';

// Tokens that differ by theme: SVG paint takes them through style, where var() is ordinary CSS.
const C = { ok: 'var(--pulse-green)', fail: 'var(--pulse-red)', duration: 'var(--pulse-cyan)', throughput: 'var(--pulse-blue)',
  bytes: 'var(--pulse-purple)', hour: 'var(--pulse-amber)', p95: 'var(--pulse-yellow)', degraded: 'var(--pulse-slate)',
  degradedText: 'var(--pulse-slate-text)' };

const pad2 = (n: number) => String(n).padStart(2, '0');
const when = (ts: number) => new Date(ts).toLocaleString();

interface Frame {
  width: number;
  height: number;
  left: number;
  right: number;
  top: number;
  bottom: number;
}

const plotW = (f: Frame) => Math.max(1, f.width - f.left - f.right);
const plotH = (f: Frame) => Math.max(1, f.height - f.top - f.bottom);
/** x of point i of n spaced evenly (a single point in the middle). */
const spacedX = (f: Frame, i: number, n: number) => (n <= 1 ? f.left + plotW(f) / 2 : f.left + (i / (n - 1)) * plotW(f));

function Svg({ frame, children }: { frame: Frame; children: ReactNode }) {
  return (
    <svg width={frame.width} height={frame.height} style={{ display: 'block' }} fontSize={9} fill="currentColor">
      {children}
    </svg>
  );
}

function statCards(s: RunStats): { label: string; value: string; sub?: string; tooltip: string; colour?: string }[] {
  const rate = (1 - s.errorRate) * 100;
  const cards = [{
    label: 'Success rate', value: `${s.errorRate === 0 ? rate.toFixed(0) : rate.toFixed(1)}%`,
    sub: `${grouped(s.successes)} / ${grouped(s.total)}`,
    tooltip: [`Successes: ${s.successes}`, `Failures:  ${s.errors}`, `Total:     ${s.total}`].join('\n'),
    colour: s.errorRate === 0 ? C.ok : s.errorRate > 0.1 ? C.fail : undefined,
  }];
  if (s.errors > 0) {
    cards.push({ label: 'Failures', value: grouped(s.errors), sub: `${(s.errorRate * 100).toFixed(1)}% of runs`, tooltip: '', colour: C.fail });
  }
  const d = (ms: number) => formatDuration(Math.round(ms));
  cards.push({ label: 'Avg duration', value: d(s.avg), sub: `p50 ${d(s.p50)} · p95 ${d(s.p95)}`,
    tooltip: [`Average:  ${d(s.avg)}`, `p50:      ${d(s.p50)}`, `p95:      ${d(s.p95)}`, `max:      ${d(s.max)}`].join('\n'), colour: undefined });
  if (s.bytes > 0) {
    cards.push({ label: 'Output', value: formatBytes(s.bytes), sub: `${formatBytes(Math.round(s.bytes / Math.max(1, s.total)))}/run`, tooltip: '', colour: undefined });
  }
  return cards;
}

function DurationPerRun({ points, stats, width }: { points: RunPoint[]; stats: RunStats; width: number }) {
  const f: Frame = { width, height: 120, left: 36, right: 8, top: 8, bottom: 16 };
  const top = Math.max(1, stats.max, 1.2 * stats.p95);
  const y = (v: number) => f.top + plotH(f) - (v / top) * plotH(f);
  const guides = [...new Set([0, stats.p50, stats.p95, stats.max].map(Math.round))].filter((v) => v <= top).sort((a, b) => a - b);
  const line = points.map((p, i) => `${spacedX(f, i, points.length)},${y(p.durationMs)}`).join(' ');
  return (
    <Svg frame={f}>
      {guides.map((g) => (
        <g key={g}>
          <line x1={f.left} x2={f.width - f.right} y1={y(g)} y2={y(g)} stroke="currentColor" strokeOpacity={0.2} strokeDasharray="3 3" />
          <text x={f.left - 3} y={y(g) + 3} textAnchor="end">{formatDuration(g)}</text>
        </g>
      ))}
      <polyline points={line} fill="none" style={{ stroke: C.duration }} strokeOpacity={0.6} strokeWidth={1} />
      {points.map((p, i) => (
        <circle key={i} data-testid="pulse-duration-dot" cx={spacedX(f, i, points.length)} cy={y(p.durationMs)} r={p.isError ? 2.4 : 1.6} style={{ fill: p.isError ? C.fail : C.duration }}>
          <title>{`${p.runName} · ${formatDuration(p.durationMs)}${p.isError ? ' · FAILED' : ''}\n${when(p.ts)}`}</title>
        </circle>
      ))}
    </Svg>
  );
}

function DurationDistribution({ points, stats, width }: { points: RunPoint[]; stats: RunStats; width: number }) {
  const f: Frame = { width, height: 120, left: 36, right: 8, top: 8, bottom: 16 };
  const h = durationHistogram(points, stats.max);
  const fullest = Math.max(1, ...h.counts);
  const slot = plotW(f) / h.bins;
  const marker = (v: number) => f.left + Math.min(1, Math.max(0, v / h.range)) * plotW(f);
  return (
    <Svg frame={f}>
      {h.counts.map((c, i) => {
        const bh = (c / fullest) * plotH(f);
        const start = Math.round(i * h.binWidth);
        const end = Math.round((i + 1) * h.binWidth);
        return (
          <g key={i}>
            <rect x={f.left + i * slot + 1} y={f.top + plotH(f) - bh} width={Math.max(1, slot - 2)} height={bh} style={{ fill: C.duration }}>
              <title>{`${plural(c, 'run')} · ${formatDuration(start)}–${formatDuration(end)}`}</title>
            </rect>
            {h.labelled.includes(i) && (
              <text data-testid="pulse-bin-label" x={f.left + i * slot + slot / 2} y={f.height - 4} textAnchor="middle">
                {i === 0 ? '0' : i === h.bins - 1 ? formatDuration(h.range) : formatDuration(start)}
              </text>
            )}
          </g>
        );
      })}
      {([['p50', stats.p50, C.duration], ['p95', stats.p95, C.p95], ['max', stats.max, C.fail]] as const).map(([label, v, colour]) => (
        <g key={label}>
          <line x1={marker(v)} x2={marker(v)} y1={f.top} y2={f.top + plotH(f)} fill="none" style={{ stroke: colour }} strokeDasharray="3 2" />
          {/* the label sits over the bars, which are drawn in the same hue as p50's: a plate of the page keeps it readable */}
          <rect x={marker(v) - label.length * 3 - 2} y={f.top - 2} width={label.length * 6 + 4} height={11} style={{ fill: 'var(--bg)' }} />
          <text x={marker(v)} y={f.top + 6} textAnchor="middle" style={{ fill: colour }}>{label}</text>
        </g>
      ))}
    </Svg>
  );
}

function bucketLabel(b: Buckets, i: number): string {
  const d = new Date(b.t0 + i * b.widthMs);
  if (b.widthMs < 3_600_000) return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
  if (b.widthMs < 86_400_000) return `${pad2(d.getHours())}:00`;
  return d.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

export interface ThroughputChartProps {
  buckets: Buckets;
  width: number;
}

export function ThroughputChart({ buckets, width }: ThroughputChartProps) {
  const t = useMemo(() => throughputHealth(buckets.counts), [buckets]);
  const unit = buckets.unit;
  const f: Frame = { width, height: 110, left: 36, right: 8, top: 10, bottom: 16 };
  const top = Math.max(1, t.peak);
  const y = (v: number) => f.top + plotH(f) - (v / top) * plotH(f);
  const n = buckets.counts.length;
  const slot = plotW(f) / n;
  const every = Math.ceil(n / 6);
  const meanText = t.mean < 10 ? t.mean.toFixed(1) : String(Math.round(t.mean));
  const tooltip = [
    `Each bar covers one ${unit.singular}.`,
    `Peak: ${t.peak} runs / ${unit.singular} (used as the expected cadence).`,
    `Healthy  (≥80% of peak): ${t.healthy}`,
    `Degraded (1..79% of peak): ${t.degraded}   ← daemon fired but backend missed most ticks`,
    `Down     (0 runs): ${t.down}`,
    `Mean over non-empty ${unit.plural}: ${t.mean.toFixed(1)} runs/${unit.singular}.`,
  ].join('\n');
  return (
    <ChartFrame
      title="Throughput"
      legend={<>
        <Swatch colour={C.throughput} label={`healthy ≥${Math.round(t.threshold)}`} />
        <Swatch colour={C.degraded} label="degraded" />
        <Swatch colour={C.fail} label="down" />
        <Swatch colour={C.throughput} label={`peak ${grouped(t.peak)} / ${unit.singular}`} line />
      </>}
    >
      <div className="pulse-figures" title={tooltip} data-testid="pulse-throughput-figures">
        <span>{`PEAK ${t.peak} / ${unit.singular}`}</span>
        <span>{`AVG ${meanText} / ${unit.singular}`}</span>
        <span style={{ color: C.throughput }}>{`${t.healthy} healthy`}</span>
        {t.degraded > 0 && <span style={{ color: C.degradedText }}>{`${t.degraded} degraded`}</span>}
        {t.down > 0 && <span style={{ color: C.fail }}>{`${t.down} down`}</span>}
      </div>
      <Svg frame={f}>
        {[0, Math.round(top / 2), top].map((g, k) => (
          <g key={k}>
            <line x1={f.left} x2={f.width - f.right} y1={y(g)} y2={y(g)} stroke="currentColor" strokeOpacity={k === 2 ? 0.4 : 0.15} strokeDasharray={k === 2 ? '4 2' : '2 3'} />
            <text x={f.left - 3} y={y(g) + 3} textAnchor="end">{grouped(g)}</text>
          </g>
        ))}
        {buckets.counts.map((c, i) => {
          const cls = t.classes[i];
          const x = f.left + i * slot + 1;
          const w = Math.max(1, slot - 2);
          const start = new Date(buckets.t0 + i * buckets.widthMs).toLocaleString();
          const tip = `${plural(c, 'run')} · ${start} (+1 ${unit.singular})\n${cls}${cls === 'degraded' ? ` · ${Math.round((c / t.peak) * 100)}% of peak` : ''}`;
          return (
            <g key={i} data-testid="pulse-bucket" data-class={cls}>
              {cls === 'down'
                ? <rect x={x} y={f.top + plotH(f) - 2} width={w} height={2} style={{ fill: C.fail }} fillOpacity={0.6}><title>{tip}</title></rect>
                : <rect x={x} y={y(c)} width={w} height={f.top + plotH(f) - y(c)} style={{ fill: cls === 'healthy' ? C.throughput : C.degraded }}><title>{tip}</title></rect>}
              {(n <= 10 || i === 0 || i === n - 1 || i % every === 0) && (
                <text x={x + w / 2} y={f.height - 4} textAnchor="middle">{bucketLabel(buckets, i)}</text>
              )}
            </g>
          );
        })}
      </Svg>
    </ChartFrame>
  );
}

function OutputPerRun({ points, width }: { points: RunPoint[]; width: number }) {
  const f: Frame = { width, height: 100, left: 44, right: 8, top: 8, bottom: 16 };
  const max = Math.max(1, ...points.map((p) => p.bytes));
  const y = (v: number) => f.top + plotH(f) - (v / max) * plotH(f);
  return (
    <Svg frame={f}>
      <text x={f.left - 3} y={f.top + 6} textAnchor="end">{formatBytes(max)}</text>
      <text x={f.left - 3} y={f.top + plotH(f)} textAnchor="end">0</text>
      <polyline points={points.map((p, i) => `${spacedX(f, i, points.length)},${y(p.bytes)}`).join(' ')} fill="none" style={{ stroke: C.bytes }} strokeWidth={1} />
      {points.map((p, i) => (
        <circle key={i} cx={spacedX(f, i, points.length)} cy={y(p.bytes)} r={1.4} style={{ fill: C.bytes }}>
          <title>{`${p.runName} · ${formatBytes(p.bytes)}\n${when(p.ts)}`}</title>
        </circle>
      ))}
    </Svg>
  );
}

function HourOfDay({ points, width }: { points: RunPoint[]; width: number }) {
  const f: Frame = { width, height: 80, left: 24, right: 8, top: 8, bottom: 14 };
  const counts = new Array<number>(24).fill(0);
  for (const p of points) counts[p.hour] += 1;
  const busiest = Math.max(1, ...counts);
  const slot = plotW(f) / 24;
  return (
    <Svg frame={f}>
      {counts.map((c, h) => {
        const bh = (c / busiest) * plotH(f);
        return (
          <g key={h}>
            <rect x={f.left + h * slot + 1} y={f.top + plotH(f) - bh} width={Math.max(1, slot - 2)} height={bh} style={{ fill: C.hour }} fillOpacity={0.3 + 0.7 * (c / busiest)}>
              <title>{`${plural(c, 'run')} · ${pad2(h)}:00–${pad2(h)}:59`}</title>
            </rect>
            {(h % 3 === 0 || h === 23) && <text x={f.left + h * slot + slot / 2} y={f.height - 3} textAnchor="middle">{pad2(h)}</text>}
          </g>
        );
      })}
    </Svg>
  );
}

function RunHistoryAnalyticsImpl({ rounds }: { rounds: readonly RoundRecord[] }) {
  const [ref, width] = useMeasuredWidth(800);
  const points = useMemo(() => runPoints(rounds), [rounds]);
  const stats = useMemo(() => runStats(points), [points]);
  const buckets = useMemo(() => (stats.span > 0 ? bucketRuns(points) : null), [points, stats.span]);
  if (points.length === 0) return null;
  return (
    <div className="pulse-history" data-testid="pulse-run-history" ref={ref}>
      <div className="pulse-section-title">
        Run History Analytics <span className="pulse-muted">{plural(stats.total, 'run')}{stats.span > 0 ? ` · over ${spanText(stats.span)}` : ''}</span>
      </div>
      <div className="pulse-cards" style={{ gridTemplateColumns: 'repeat(auto-fit, minmax(160px, 1fr))' }}>
        {statCards(stats).map((c) => (
          <div key={c.label} className="pulse-stat" title={c.tooltip || undefined} data-testid="pulse-stat" data-label={c.label}>
            <div className="pulse-muted">{c.label}</div>
            <div className="pulse-stat-value" style={c.colour ? { color: c.colour } : undefined}>{c.value}</div>
            {c.sub && <div className="pulse-muted">{c.sub}</div>}
          </div>
        ))}
      </div>
      <ChartFrame title="Duration per run" legend={<Swatch colour={C.duration} label="ms wall-clock" />}>
        <DurationPerRun points={points} stats={stats} width={width} />
      </ChartFrame>
      <ChartFrame title="Duration distribution" legend={<>
        <Swatch colour={C.duration} label={`p50 ${formatDuration(Math.round(stats.p50))}`} />
        <Swatch colour={C.p95} label={`p95 ${formatDuration(Math.round(stats.p95))}`} line />
        <Swatch colour={C.fail} label={`max ${formatDuration(Math.round(stats.max))}`} line />
      </>}>
        <DurationDistribution points={points} stats={stats} width={width} />
      </ChartFrame>
      {buckets && <ThroughputChart buckets={buckets} width={width} />}
      {stats.bytes > 0 && (
        <ChartFrame title="Output size per run" legend={<Swatch colour={C.bytes} label="bytes returned" />}>
          <OutputPerRun points={points} width={width} />
        </ChartFrame>
      )}
      <ChartFrame title="Hour-of-day distribution" legend={<Swatch colour={C.hour} label="runs per hour (local)" />}>
        <HourOfDay points={points} width={width} />
      </ChartFrame>
    </div>
  );
}

export const RunHistoryAnalytics = memo(RunHistoryAnalyticsImpl);
