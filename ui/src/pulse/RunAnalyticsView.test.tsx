// @vitest-environment happy-dom
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { RoundRecord } from './analyticsModel';
import { RunAnalyticsView, SessionAnalytics } from './RunAnalyticsView';
import { RunHistoryAnalytics, ThroughputChart } from './RunHistoryAnalytics';
import { BUCKET_UNITS } from './historyModel';

afterEach(cleanup);

const T0 = Date.UTC(2026, 0, 1);
const view = (props: Partial<Parameters<typeof RunAnalyticsView>[0]>) =>
  render(<RunAnalyticsView title="Digest · run_3" runNumber={3} rounds={[]} durationMs={null} startedAt={null} onClose={() => undefined} {...props} />);

describe('RunAnalyticsView', () => {
  it('"awaiting_approval" reads BLOCKED in amber', () => {
    view({ status: 'awaiting_approval', rounds: [{ round: 1 }] });
    const s = screen.getByTestId('pulse-analytics-status');
    expect(s.textContent).toBe('BLOCKED — awaiting approval');
    expect(s.style.color).toBe('var(--pulse-amber)');
  });

  // Each row: status, the second line of the empty panel.
  const EMPTY: [string | null, string][] = [
    ['queued', "This run hasn't started executing yet."],
    ['completed', 'This run completed before analytics telemetry was wired in, or the rounds file is missing.'],
  ];
  it.each(EMPTY)('no rounds with status %s', (status, line) => {
    view({ status });
    expect(screen.getByText('No telemetry yet for v3')).toBeTruthy();
    expect(screen.getByText(line)).toBeTruthy();
    expect(screen.queryByTestId('pulse-session-analytics')).toBeNull();
  });

  it('the footer gives start, duration and rounds', () => {
    view({ rounds: [{ round: 1 }], durationMs: 125_400, startedAt: 'not a date' });
    expect(screen.getByText('Started: not a date')).toBeTruthy();
    expect(screen.getByText('Duration: 2m 5s')).toBeTruthy();
    expect(screen.getByText('Rounds: 1')).toBeTruthy();
  });
});

describe('SessionAnalytics', () => {
  it('30 rounds label every third column and the last; eleven tools list eight and "+ 3 more tools"', () => {
    const rounds: RoundRecord[] = Array.from({ length: 30 }, (_, i) => ({
      round: i + 1,
      usage: { prompt_tokens: 100, completion_tokens: 20, cached_input_tokens: 10, model: 'm' },
      cost_estimate: { usd_total: 0.001 },
      tool_calls: i === 0 ? Array.from({ length: 11 }, (_, k) => ({ name: `tool${k}`, duration_ms: k + 1 })) : [],
    }));
    render(<SessionAnalytics rounds={rounds} durationMs={1000} />);
    const tokens = screen.getAllByTestId('pulse-chart').find((c) => c.dataset.title === 'Tokens per round')!;
    expect([...tokens.querySelectorAll('[data-testid="pulse-x-label"]')].map((t) => t.textContent))
      .toEqual(['1', '4', '7', '10', '13', '16', '19', '22', '25', '28', '30']);
    expect(screen.getAllByTestId('pulse-tool-row').length).toBe(8);
    expect(screen.getByTestId('pulse-more-tools').textContent).toBe('+ 3 more tools');
    const cost = screen.getAllByTestId('pulse-stat').find((c) => c.dataset.label === 'Cost (est.)')!;
    expect(cost.textContent).toContain('m'); // one model: its name as the sub-line
  });

  it('rounds without usage show no token card or chart', () => {
    render(<SessionAnalytics rounds={[{ round: 1, tool_calls: [{ name: 'a', duration_ms: 5 }] }]} durationMs={null} />);
    expect(screen.getAllByTestId('pulse-stat').map((c) => c.dataset.label)).toEqual(['Tool calls', 'Tool time']);
    expect(screen.getAllByTestId('pulse-chart').map((c) => c.dataset.title)).toEqual(['Tool wall-clock per round', 'Tool breakdown']);
  });
});

describe('RunHistoryAnalytics', () => {
  const expr = (ts: number, ms: number, isError = false): RoundRecord => ({ tool_calls: [{ name: 'expression', started_at: ts, duration_ms: ms, is_error: isError }] });

  it('nothing without qualifying rounds; a single run has no throughput and no "over"', () => {
    const { container } = render(<RunHistoryAnalytics rounds={[{ tool_calls: [{ name: 'search' }] }]} />);
    expect(container.innerHTML).toBe('');
    cleanup();
    render(<RunHistoryAnalytics rounds={[expr(T0, 100)]} />);
    expect(screen.getByText('1 run')).toBeTruthy();
    expect(screen.getAllByTestId('pulse-chart').map((c) => c.dataset.title)).not.toContain('Throughput');
    const dot = screen.getByTestId('pulse-duration-dot');
    expect(Number(dot.getAttribute('cx'))).toBe(36 + (800 - 44) / 2);
  });

  // Each row: errors among 20 runs, the success card's text and colour.
  const RATES: [number, string, string][] = [[0, '100%', 'var(--pulse-green)'], [1, '95.0%', ''], [3, '85.0%', 'var(--pulse-red)']];
  it.each(RATES)('%i failures of 20: success rate %s', (errors, text, colour) => {
    render(<RunHistoryAnalytics rounds={Array.from({ length: 20 }, (_, i) => expr(T0 + i * 60_000, 100, i < errors))} />);
    const card = screen.getAllByTestId('pulse-stat').find((c) => c.dataset.label === 'Success rate')!;
    const value = card.querySelector('.pulse-stat-value') as HTMLElement;
    expect([value.textContent, value.style.color]).toEqual([text, colour]);
  });

  it('the throughput chart classes 5, 4, 3, 0 as healthy, healthy, degraded, down', () => {
    render(<ThroughputChart buckets={{ t0: T0, widthMs: 3_600_000, unit: BUCKET_UNITS[3], counts: [5, 4, 3, 0] }} width={400} />);
    expect(screen.getAllByTestId('pulse-bucket').map((b) => b.dataset.class)).toEqual(['healthy', 'healthy', 'degraded', 'down']);
    expect(screen.getByText('healthy ≥4')).toBeTruthy();
    expect(screen.getByTestId('pulse-throughput-figures').textContent).toBe('PEAK 5 / hourAVG 4.0 / hour2 healthy1 degraded1 down');
    expect(screen.getAllByTestId('pulse-bucket')[2].querySelector('title')!.textContent).toContain('degraded · 60% of peak');
  });
});
