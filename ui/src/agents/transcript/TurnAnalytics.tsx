import { useEffect, type ReactNode } from 'react';
import { formatBytes, formatDuration, formatTokens, formatUsd, grouped } from './format';
import type { TurnRecord } from './types';

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export interface TurnFigures {
  cached: number;
  fresh: number;
  output: number;
  input: number;
  total: number;
  cacheShare: number;
  toolMs: number;
  toolBytes: number;
  errors: number;
  turnMs: number | null;
  perTool: { name: string; calls: number; errors: number; ms: number; bytes: number }[];
}

export function turnFigures(turn: TurnRecord): TurnFigures {
  const usage = turn.usage ?? {};
  const cached = num(usage.cached_input_tokens);
  const fresh = Math.max(0, num(usage.prompt_tokens) - cached);
  const output = num(usage.completion_tokens);
  const input = fresh + cached;
  const calls = turn.tool_calls ?? [];
  const byName = new Map<string, TurnFigures['perTool'][number]>();
  for (const c of calls) {
    const row = byName.get(c.name) ?? { name: c.name, calls: 0, errors: 0, ms: 0, bytes: 0 };
    row.calls += 1;
    if (c.is_error) row.errors += 1;
    row.ms += num(c.duration_ms);
    row.bytes += num(c.bytes);
    byName.set(c.name, row);
  }
  const start = Date.parse(turn.started_at);
  const end = Date.parse(turn.ended_at);
  return {
    cached, fresh, output, input,
    total: input + output,
    cacheShare: input > 0 ? Math.round((cached / input) * 100) : 0,
    toolMs: calls.reduce((s, c) => s + num(c.duration_ms), 0),
    toolBytes: calls.reduce((s, c) => s + num(c.bytes), 0),
    errors: calls.filter((c) => c.is_error).length,
    turnMs: Number.isFinite(start) && Number.isFinite(end) && end > start ? end - start : null,
    perTool: [...byName.values()].sort((a, b) => b.ms - a.ms),
  };
}

/** Short month, day and a 12-hour time with seconds; "—" when absent, the text itself when unparsable. */
export function formatStamp(text: string | undefined): string {
  if (!text) return '—';
  const ms = Date.parse(text);
  if (!Number.isFinite(ms)) return text;
  return new Date(ms).toLocaleString('en-US', { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit', second: '2-digit', hour12: true });
}

function Tile({ label, value, sub, tip }: { label: string; value: string; sub?: string; tip?: string }) {
  return (
    <div className="tx-tile" title={tip} data-tile={label}>
      <div className="tx-tile-label">{label}</div>
      <div className="tx-tile-value">{value}</div>
      {sub && <div className="tx-tile-sub">{sub}</div>}
    </div>
  );
}

function StackedBar({ parts }: { parts: { value: number; fill: string; label: string }[] }) {
  const shown = parts.filter((p) => p.value > 0);
  const sum = shown.reduce((s, p) => s + p.value, 0);
  return (
    <div className="tx-bar" style={{ display: 'flex', height: 8, borderRadius: 4, overflow: 'hidden' }}>
      {shown.map((p) => (
        <div key={p.label} data-part={p.label} style={{ width: `${(p.value / sum) * 100}%`, background: p.fill }} />
      ))}
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="tx-section">
      <h4>{title}</h4>
      {children}
    </section>
  );
}

export function TurnAnalytics({ turn }: { turn: TurnRecord }) {
  const f = turnFigures(turn);
  const calls = turn.tool_calls ?? [];
  const cost = turn.cost_estimate ?? {};
  const usdTotal = num(cost.usd_total);
  const tiles: ReactNode[] = [];
  if (f.total > 0) {
    tiles.push(<Tile key="tok" label="Total tokens" value={formatTokens(f.total)} sub={`${formatTokens(f.input)}↑ / ${formatTokens(f.output)}↓`}
      tip={[`Input: ${grouped(f.input)} tok`, `  fresh: ${grouped(f.fresh)}`, `  cached: ${grouped(f.cached)} (${f.cacheShare}%)`,
        `Output: ${grouped(f.output)} tok`, `Total: ${grouped(f.total)} tok`].join('\n')} />);
    if (f.cached > 0) {
      tiles.push(<Tile key="cache" label="Cache hit" value={`${f.cacheShare}%`} sub={`${formatTokens(f.cached)} cached`}
        tip={`Of ${grouped(f.input)} input tokens, ${grouped(f.cached)} were served from the prompt cache.`} />);
    }
  }
  if (usdTotal > 0) {
    const lines = ['Static-table estimate (not invoiced).', '', `Input:  ${formatUsd(num(cost.usd_input))}`];
    if (num(cost.usd_cached) > 0) lines.push(`Cached: ${formatUsd(num(cost.usd_cached))}`);
    lines.push(`Output: ${formatUsd(num(cost.usd_output))}`, `Total:  ${formatUsd(usdTotal)}`);
    tiles.push(<Tile key="cost" label="Cost (est.)" value={`~${formatUsd(usdTotal)}`} sub={cost.model} tip={lines.join('\n')} />);
  }
  if (calls.length) {
    const tip = [plural(calls.length, 'call')];
    if (f.toolMs > 0) tip.push(`${formatDuration(f.toolMs)} total wall-clock`);
    if (f.toolBytes > 0) tip.push(`${formatBytes(f.toolBytes)} returned`);
    tiles.push(<Tile key="calls" label="Tool calls" value={grouped(calls.length)} sub={f.errors ? plural(f.errors, 'error') : undefined} tip={tip.join('\n')} />);
    if (f.toolMs > 0) {
      tiles.push(<Tile key="ttime" label="Tool time" value={formatDuration(f.toolMs)} sub={f.toolBytes > 0 ? formatBytes(f.toolBytes) : undefined} />);
    }
  }
  if (f.turnMs !== null) {
    tiles.push(<Tile key="turn" label="Turn time" value={formatDuration(f.turnMs)}
      sub={f.toolMs > 0 ? `${Math.round((f.toolMs / f.turnMs) * 100)}% in tools` : undefined}
      tip={['Wall-clock from speaker_started → speaker_ended.',
        f.toolMs > 0 ? `${formatDuration(f.toolMs)} of that was tool execution; the remainder is LLM time.` : 'No tool calls — entirely LLM time.'].join('\n')} />);
  }
  if (!tiles.length && !calls.length) return <div className="tx-analytics tx-empty">No analytics for this turn</div>;

  const freshUsd = Math.max(0, num(cost.usd_input) - num(cost.usd_cached));
  const usage = turn.usage ?? {};
  return (
    <div className="tx-analytics">
      <div className="tx-tiles" style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(120px, 1fr))', gap: 8 }}>{tiles}</div>
      {f.total > 0 && (
        <Section title="Token mix">
          <StackedBar parts={[
            { value: f.fresh, fill: 'var(--info-mark)', label: 'fresh' },
            { value: f.cached, fill: 'var(--success-mark)', label: 'cached' },
            { value: f.output, fill: 'var(--usage-output-mark)', label: 'output' },
          ]} />
          <div className="tx-legend">
            <span>fresh {formatTokens(f.fresh)}</span> <span>cached {formatTokens(f.cached)}</span> <span>output {formatTokens(f.output)}</span>
          </div>
        </Section>
      )}
      {usdTotal > 0 && (
        <Section title="Cost breakdown">
          <StackedBar parts={[
            { value: freshUsd, fill: 'var(--info-mark)', label: 'fresh in' },
            { value: num(cost.usd_cached), fill: 'var(--success-mark)', label: 'cached in' },
            { value: num(cost.usd_output), fill: 'var(--usage-output-mark)', label: 'output' },
          ]} />
          <div className="tx-legend">
            <span>fresh in {formatUsd(freshUsd)}</span>
            {num(cost.usd_cached) > 0 && <> <span>cached in {formatUsd(num(cost.usd_cached))}</span></>}
            {' '}<span>output {formatUsd(num(cost.usd_output))}</span>
          </div>
          <div className="tx-footnote">{cost.source} · estimate, not invoiced</div>
        </Section>
      )}
      {calls.length > 0 && (
        <Section title="Tool breakdown">
          <table className="tx-tool-table">
            <thead><tr><th>tool</th><th>calls</th><th>time</th><th>bytes</th><th>share</th></tr></thead>
            <tbody>
              {f.perTool.slice(0, 12).map((row) => {
                const share = f.toolMs > 0 ? Math.round((row.ms / f.toolMs) * 100) : 0;
                return (
                  <tr key={row.name}>
                    <td>{row.name}{row.errors > 0 && <span style={{ color: 'var(--danger-text)' }}> {row.errors} err</span>}</td>
                    <td>{row.calls}</td>
                    <td>{row.ms > 0 ? formatDuration(row.ms) : '—'}</td>
                    <td>{row.bytes > 0 ? formatBytes(row.bytes) : '—'}</td>
                    <td>
                      {share}%
                      <div style={{ width: `${Math.min(100, Math.max(2, share))}%`, height: 4, background: 'var(--tool-time-mark)' }} />
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
          {f.perTool.length > 12 && <div className="tx-more">+ {plural(f.perTool.length - 12, 'more tool')}</div>}
        </Section>
      )}
      <Section title="Run details">
        <dl className="tx-details">
          <dt>Model</dt><dd>{cost.model || usage.model || '—'}</dd>
          <dt>Speaker ID</dt><dd>{turn.speaker_id}</dd>
          <dt>Started</dt><dd>{formatStamp(turn.started_at)}</dd>
          <dt>Ended</dt><dd>{formatStamp(turn.ended_at)}</dd>
          {turn.status && <><dt>Status</dt><dd>{turn.status}</dd></>}
          {usage.total_tokens !== undefined && <><dt>Total tok</dt><dd>{grouped(num(usage.total_tokens))}</dd></>}
        </dl>
      </Section>
    </div>
  );
}

export interface TurnDetailDialogProps {
  open: boolean;
  onClose: () => void;
  turn: TurnRecord;
  label: string;
  accentColor: string;
  isModerator?: boolean;
  roleSuffix?: string;
}

export function TurnDetailDialog({ open, onClose, turn, label, accentColor, isModerator, roleSuffix }: TurnDetailDialogProps) {
  useEffect(() => {
    if (!open) return undefined;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, onClose]);
  if (!open) return null;
  const failed = (turn.tool_calls ?? []).some((c) => c.is_error);
  return (
    <div className="tx-dialog-backdrop" onClick={onClose} style={{ position: 'fixed', inset: 0, background: 'var(--overlay-backdrop)', display: 'flex', alignItems: 'center', justifyContent: 'center', zIndex: 1000 }}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={`${label} turn ${turn.turn}`}
        className="tx-dialog"
        onClick={(e) => e.stopPropagation()}
        style={{ maxWidth: 'min(540px, 92vw)', maxHeight: 'min(620px, 84vh)', overflow: 'auto', background: 'var(--overlay-panel-bg)', border: '1px solid var(--overlay-panel-border)' }}
      >
        <header className="tx-dialog-head">
          <span className="tx-square" style={{ width: 10, height: 10, background: accentColor, display: 'inline-block' }} />
          <span className="tx-dialog-label">{label.toUpperCase()}</span>
          <span>TURN {turn.turn}</span>
          {roleSuffix && <span className="tx-chip">{roleSuffix}</span>}
          {turn.is_synthesis && <span className="tx-chip" style={{ color: 'var(--success-text)' }}>Final</span>}
          {isModerator && <span className="tx-chip" style={{ color: 'var(--accent-text)' }}>Moderator</span>}
          {failed && <span className="tx-chip" style={{ color: 'var(--danger-text)' }}>Error</span>}
          <button type="button" aria-label="Close" className="tx-esc" onClick={onClose}>ESC</button>
        </header>
        <TurnAnalytics turn={turn} />
      </div>
    </div>
  );
}
