// Analytics of one run or of all runs of a trigger: a header with the way
// back, facts, the caller's extra panels and the session analytics drawn as
// vector charts over the recorded rounds.

import { memo, useMemo, type ReactNode } from 'react';
import { ArrowLeft } from 'lucide-react';
import { formatBytes, formatDuration, formatTokens, formatUsd, grouped } from '../agents/transcript/format';
import {
  STATUS_COLOURS, TOP_TOOLS, moreToolsText, roundChartLayout, roundMetrics, toolAggregates, totalsOf,
  type RoundMetrics, type RoundRecord,
} from './analyticsModel';
import { plural, runDurationText, startText } from './runFormat';
import { useMeasuredWidth } from './useMeasuredWidth';
import './pulse.css';

// Tokens that differ by theme: SVG paint takes them through style, where var() is ordinary CSS.
const C = { fresh: 'var(--pulse-blue)', cached: 'var(--pulse-green)', output: 'var(--pulse-purple)', cost: 'var(--pulse-amber)',
  tool: 'var(--pulse-cyan)', error: 'var(--pulse-red)' };

export interface RunAnalyticsViewProps {
  title: string;
  runNumber: number;
  rounds: readonly RoundRecord[];
  durationMs: number | null;
  startedAt: string | null;
  status?: string | null;
  onClose: () => void;
  onValueSelect?: (instanceType: string, instanceId: string) => void;
  extraPanels?: ReactNode;
}

export function RunAnalyticsView({ title, runNumber, rounds, durationMs, startedAt, status, onClose, extraPanels }: RunAnalyticsViewProps) {
  const colour = status ? STATUS_COLOURS[status] : undefined;
  return (
    <div className="pulse-analytics" data-testid="pulse-analytics">
      <div className="pulse-analytics-head">
        <button type="button" className="pulse-ghost" title="Back to chat" onClick={onClose}>
          <ArrowLeft size={12} aria-hidden="true" /> Back
        </button>
        <span className="pulse-muted">Analytics</span>
        <span className="pulse-analytics-title" title={title}>{title}</span>
        <span className="pulse-dot" style={{ background: colour ?? 'var(--pulse-grey)' }} />
        <span className="pulse-muted">{`v${runNumber}`}{status ? ` · ${status}` : ''}</span>
      </div>
      {(status || rounds.length > 0) && (
        <div className="pulse-facts">
          {status && (
            <span>
              Status{' '}
              <b data-testid="pulse-analytics-status" style={colour ? { color: colour } : undefined}>
                {status === 'awaiting_approval' ? 'BLOCKED — awaiting approval' : status}
              </b>
            </span>
          )}
          {rounds.length > 0 && <span>Rounds <b>{rounds.length}</b></span>}
        </div>
      )}
      {rounds.length === 0 ? (
        <div className="pulse-dashed">
          <div>{`No telemetry yet for v${runNumber}`}</div>
          <div className="pulse-muted">
            {status === 'queued'
              ? "This run hasn't started executing yet."
              : 'This run completed before analytics telemetry was wired in, or the rounds file is missing.'}
          </div>
        </div>
      ) : (
        <>
          {extraPanels}
          <SessionAnalytics rounds={rounds} durationMs={durationMs} />
        </>
      )}
      {startedAt && (
        <div className="pulse-facts pulse-muted">
          <span>{`Started: ${startText(startedAt)}`}</span>
          {typeof durationMs === 'number' && durationMs > 0 && <span>{`Duration: ${runDurationText(durationMs)}`}</span>}
          <span>{`Rounds: ${rounds.length}`}</span>
        </div>
      )}
    </div>
  );
}

interface Card {
  label: string;
  value: string;
  sub?: string;
  tooltip: string;
}

function StatCards({ cards, minWidth }: { cards: Card[]; minWidth: number }) {
  return (
    <div className="pulse-cards" style={{ gridTemplateColumns: `repeat(auto-fit, minmax(${minWidth}px, 1fr))` }}>
      {cards.map((c) => (
        <div key={c.label} className="pulse-stat" title={c.tooltip} data-testid="pulse-stat" data-label={c.label}>
          <div className="pulse-muted">{c.label}</div>
          <div className="pulse-stat-value">{c.value}</div>
          {c.sub && <div className="pulse-muted">{c.sub}</div>}
        </div>
      ))}
    </div>
  );
}

export function ChartFrame({ title, legend, children }: { title: string; legend: ReactNode; children: ReactNode }) {
  return (
    <div className="pulse-chart" data-testid="pulse-chart" data-title={title}>
      <div className="pulse-chart-title"><span>{title}</span><span className="pulse-legend">{legend}</span></div>
      {children}
    </div>
  );
}

export const Swatch = ({ colour, label, line }: { colour: string; label: string; line?: boolean }) => (
  <span>
    <i style={{ display: 'inline-block', width: line ? 10 : 8, height: line ? 2 : 8, background: colour }} />
    {label}
  </span>
);

function sessionCards(t: ReturnType<typeof totalsOf>): Card[] {
  const cards: Card[] = [];
  if (t.tokens > 0) {
    cards.push({
      label: 'Total tokens', value: formatTokens(t.tokens),
      sub: `${formatTokens(t.prompt + t.cached)}↑ / ${formatTokens(t.completion)}↓`,
      tooltip: [`Input: ${grouped(t.prompt + t.cached)} tok`, `  fresh: ${grouped(t.prompt)}`,
        `  cached: ${grouped(t.cached)} (${t.cachePct}%)`, `Output: ${grouped(t.completion)} tok`, `Total: ${grouped(t.tokens)} tok`].join('\n'),
    });
    if (t.cached > 0) {
      cards.push({
        label: 'Cache hit', value: `${t.cachePct}%`, sub: `${formatTokens(t.cached)} cached`,
        tooltip: `Of ${grouped(t.prompt + t.cached)} input tokens, ${grouped(t.cached)} were served from the prompt cache.\nCached input is billed at ~10% of the fresh input rate (provider-dependent).`,
      });
    }
  }
  if (t.cost > 0) {
    const models = t.costByModel;
    const lines = ['Static-table estimate (not invoiced).'];
    if (models.length) {
      lines.push('Provider discounts, batch credits, and tier pricing all move the real number.', '', 'By model:',
        ...models.map(([m, c]) => `${m}: ${formatUsd(c)}`));
    }
    cards.push({ label: 'Cost (est.)', value: `~${formatUsd(t.cost)}`,
      sub: models.length === 1 ? models[0][0] : models.length > 1 ? `${models.length} models` : undefined, tooltip: lines.join('\n') });
  }
  if (t.toolCount > 0) {
    const tip = [plural(t.toolCount, 'call')];
    if (t.toolMs > 0) tip.push(`${formatDuration(t.toolMs)} total wall-clock`);
    if (t.toolBytes > 0) tip.push(`${formatBytes(t.toolBytes)} returned`);
    cards.push({ label: 'Tool calls', value: grouped(t.toolCount),
      sub: t.toolErrors > 0 ? plural(t.toolErrors, 'error') : undefined, tooltip: tip.join('\n') });
    if (t.toolMs > 0) {
      cards.push({ label: 'Tool time', value: formatDuration(t.toolMs),
        sub: t.toolBytes > 0 ? formatBytes(t.toolBytes) : undefined, tooltip: `${formatDuration(t.toolMs)} executing tools` });
    }
  }
  return cards;
}

function RoundAxes({ layout, n, top, labelOf }: { layout: ReturnType<typeof roundChartLayout>; n: number; top: string; labelOf: (i: number) => string }) {
  return (
    <g fontSize={9} fill="currentColor">
      <text x={layout.left - 4} y={layout.top + 8} textAnchor="end">{top}</text>
      <text x={layout.left - 4} y={layout.baseline} textAnchor="end">0</text>
      <line x1={layout.left} x2={layout.width - 8} y1={layout.baseline} y2={layout.baseline} stroke="currentColor" strokeOpacity={0.3} />
      {layout.labelled.filter((i) => i < n).map((i) => (
        <text key={i} data-testid="pulse-x-label" x={layout.colX(i) + layout.colWidth / 2} y={layout.height - 4} textAnchor="middle">{labelOf(i)}</text>
      ))}
    </g>
  );
}

function RoundChart({ metrics, width, kind }: { metrics: RoundMetrics[]; width: number; kind: 'tokens' | 'cost' | 'tools' }) {
  const n = metrics.length;
  const layout = roundChartLayout(n, width);
  const plotH = layout.baseline - layout.top;
  const label = (i: number) => String(metrics[i].round);
  let top = '';
  const shapes: ReactNode[] = [];
  if (kind === 'tokens') {
    const max = Math.max(1, ...metrics.map((m) => m.prompt + m.cached + m.completion));
    top = formatTokens(max);
    metrics.forEach((m, i) => {
      let y = layout.baseline;
      const tip = [`Round ${m.round}`, `fresh input: ${grouped(m.prompt)} tok`];
      if (m.cached > 0) tip.push(`cached input: ${grouped(m.cached)} tok (${Math.round((m.cached / (m.prompt + m.cached)) * 100)}%)`);
      tip.push(`output: ${grouped(m.completion)} tok`, `total: ${grouped(m.prompt + m.cached + m.completion)} tok`);
      if (m.model) tip.push(`model: ${m.model}`);
      const segs: [number, string][] = [[m.cached, C.cached], [m.prompt, C.fresh], [m.completion, C.output]];
      shapes.push(
        <g key={i}><title>{tip.join('\n')}</title>
          {segs.filter(([v]) => v > 0).map(([v, colour], k) => {
            const h = (v / max) * plotH;
            y -= h;
            return <rect key={k} x={layout.colX(i)} y={y} width={layout.colWidth} height={h} style={{ fill: colour }} />;
          })}
        </g>,
      );
    });
  } else if (kind === 'cost') {
    const maxRound = Math.max(1e-9, ...metrics.map((m) => m.costUsd));
    const total = Math.max(1e-9, metrics.reduce((s, m) => s + m.costUsd, 0));
    top = `~${formatUsd(total)}`;
    let running = 0;
    const pts: [number, number][] = [];
    metrics.forEach((m, i) => {
      running += m.costUsd;
      const h = (m.costUsd / maxRound) * plotH * 0.7;
      const cx = layout.colX(i) + layout.colWidth / 2;
      const cy = layout.baseline - (running / total) * plotH;
      pts.push([cx, cy]);
      const tip = [`Round ${m.round}`, `this round: ~${formatUsd(m.costUsd)}`, `cumulative: ~${formatUsd(running)}`];
      if (m.model) tip.push(`model: ${m.model}`);
      shapes.push(<g key={i}><title>{tip.join('\n')}</title>
        <rect x={layout.colX(i)} y={layout.baseline - h} width={layout.colWidth} height={h} style={{ fill: C.cost }} fillOpacity={0.6} />
        <circle cx={cx} cy={cy} r={2} style={{ fill: C.cost }} /></g>);
    });
    if (pts.length) {
      const line = pts.map(([x, y]) => `${x},${y}`).join(' ');
      shapes.push(<polygon key="area" points={`${pts[0][0]},${layout.baseline} ${line} ${pts[pts.length - 1][0]},${layout.baseline}`} style={{ fill: C.cost }} fillOpacity={0.08} />);
      shapes.push(<polyline key="line" points={line} fill="none" style={{ stroke: C.cost }} strokeWidth={1.5} />);
    }
  } else {
    const max = Math.max(1, ...metrics.map((m) => m.toolMs));
    top = formatDuration(max);
    metrics.forEach((m, i) => {
      const h = (m.toolMs / max) * plotH;
      const tip = [`Round ${m.round}`, `${plural(m.toolCount, 'call')} · ${formatDuration(m.toolMs)} wall-clock`];
      if (m.toolBytes) tip.push(`${formatBytes(m.toolBytes)} returned`);
      if (m.toolErrors) tip.push(plural(m.toolErrors, 'error'));
      shapes.push(<g key={i}><title>{tip.join('\n')}</title>
        <rect x={layout.colX(i)} y={layout.baseline - h} width={layout.colWidth} height={h} style={{ fill: m.toolErrors ? C.error : C.tool }} /></g>);
    });
  }
  return (
    <svg width="100%" height={layout.height} viewBox={`0 0 ${layout.width} ${layout.height}`} preserveAspectRatio="none">
      <RoundAxes layout={layout} n={n} top={top} labelOf={label} />
      {shapes}
    </svg>
  );
}

export interface SessionAnalyticsProps {
  rounds: readonly RoundRecord[];
  durationMs: number | null;
}

function SessionAnalyticsImpl({ rounds, durationMs }: SessionAnalyticsProps) {
  const [ref, width] = useMeasuredWidth(600);
  const metrics = useMemo(() => roundMetrics(rounds), [rounds]);
  const totals = useMemo(() => totalsOf(metrics), [metrics]);
  const tools = useMemo(() => toolAggregates(rounds), [rounds]);
  if (rounds.length === 0) return null;
  const cards = sessionCards(totals);
  const more = moreToolsText(tools.length);
  return (
    <div className="pulse-session" data-testid="pulse-session-analytics" ref={ref}>
      <div className="pulse-section-title">
        Session Analytics <span className="pulse-muted">{plural(rounds.length, 'round')}
          {typeof durationMs === 'number' && durationMs > 0 ? ` · ${formatDuration(durationMs)}` : ''}</span>
      </div>
      {cards.length > 0 && <StatCards cards={cards} minWidth={140} />}
      {totals.tokens > 0 && (
        <ChartFrame title="Tokens per round" legend={<><Swatch colour={C.fresh} label="fresh input" /><Swatch colour={C.cached} label="cached input" /><Swatch colour={C.output} label="output" /></>}>
          <RoundChart metrics={metrics} width={width} kind="tokens" />
        </ChartFrame>
      )}
      {totals.cost > 0 && (
        <ChartFrame title="Cost trajectory" legend={<><Swatch colour={C.cost} label="per round" /><Swatch colour={C.cost} label="cumulative" line /></>}>
          <RoundChart metrics={metrics} width={width} kind="cost" />
        </ChartFrame>
      )}
      {totals.toolCount > 0 && totals.toolMs > 0 && (
        <ChartFrame title="Tool wall-clock per round" legend={<Swatch colour={C.tool} label="ms executing tools" />}>
          <RoundChart metrics={metrics} width={width} kind="tools" />
        </ChartFrame>
      )}
      {totals.toolCount > 0 && (
        <ChartFrame title="Tool breakdown" legend={null}>
          <table className="pulse-table" data-testid="pulse-tool-breakdown">
            <thead><tr><th style={{ textAlign: 'left' }}>tool</th><th style={{ textAlign: 'right' }}>calls</th><th style={{ textAlign: 'right' }}>time</th><th style={{ textAlign: 'right' }}>share</th></tr></thead>
            <tbody>
              {tools.slice(0, TOP_TOOLS).map((t) => {
                const share = totals.toolMs > 0 ? (t.ms / totals.toolMs) * 100 : 0;
                return (
                  <tr key={t.name} data-testid="pulse-tool-row">
                    <td>{t.name}{t.errors > 0 && <span className="pulse-red">{` ${t.errors} err`}</span>}</td>
                    <td style={{ textAlign: 'right' }}>{t.calls}</td>
                    <td style={{ textAlign: 'right' }}>{t.ms > 0 ? formatDuration(t.ms) : '—'}</td>
                    <td style={{ textAlign: 'right' }} className="pulse-share">
                      <span className="pulse-share-bar" style={{ width: `${Math.min(100, Math.max(2, share))}%` }} />
                      {`${Math.round(share)}%`}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
          {more && <div className="pulse-muted" data-testid="pulse-more-tools">{more}</div>}
        </ChartFrame>
      )}
    </div>
  );
}

export const SessionAnalytics = memo(SessionAnalyticsImpl);
