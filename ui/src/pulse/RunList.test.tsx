// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { memo } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { PulseRunStore, triggerKey, type PulseRun } from './pulseRunStore';
import { agentLabel, RoundCard, RunCard, RunCardImpl, RunList, type RunCardProps } from './RunList';

afterEach(cleanup);

const BASE = 'http://127.0.0.1:9/api';
const card = (run: PulseRun) =>
  render(<RunCard run={run} triggerType="CronTrigger" triggerId="ct1" pulseBase={BASE} canReplay={false} />);
const dot = () => screen.getByTestId('pulse-run-dot').dataset.colour;

describe('RunCard', () => {
  // Each row: the run, the dot's colour.
  const COLOURS: [string, PulseRun, string][] = [
    ['completed without error is grey', { run_name: 'run_1', status: 'completed' }, 'var(--pulse-grey)'],
    ['succeeded is green', { run_name: 'run_1', status: 'succeeded' }, 'var(--pulse-green)'],
    ['running is blue', { run_name: 'run_1', status: 'running' }, 'var(--pulse-blue)'],
    ['an error in the result makes it red', { run_name: 'run_1', status: 'succeeded', result: { error: 'x' } }, 'var(--pulse-red)'],
    ['failed is red', { run_name: 'run_1', status: 'failed' }, 'var(--pulse-red)'],
  ];
  it.each(COLOURS)('%s', (_name, run, colour) => {
    card(run);
    expect(dot()).toBe(colour);
  });

  it('a run with nothing to run shows the hint about runnable expressions', () => {
    card({ run_name: 'run_1', status: 'succeeded', input: {} });
    expect(screen.getByTestId('pulse-no-expressions').textContent).toBe(
      'Trigger has no runnable expressions and no agent assignees. Add a runsExpression leaf or attach an agent to make it executable.');
  });

  it('no hint while running, with an error, with agents or with a dispatch mode', () => {
    for (const run of [
      { run_name: 'a', status: 'running' },
      { run_name: 'b', status: 'succeeded', error: 'e' },
      { run_name: 'c', status: 'succeeded', agents: { x: { status: 'ok' } } },
      { run_name: 'd', status: 'succeeded', input: { dispatch_mode: 'parallel' } },
    ] as PulseRun[]) {
      card(run);
      expect(screen.queryByTestId('pulse-no-expressions')).toBeNull();
      cleanup();
    }
  });

  it('two expressions of a failed run: the first expanded, red, with the output; the second collapsed, green', () => {
    card({ run_name: 'run_2', status: 'failed', input: { expressions: ['print(1)\nx = 2', '  ', 'y'] },
      result: { stdout: 'out!', stderr: 'warn!', result: { a: 1 } } });
    const blocks = screen.getAllByTestId('pulse-expression');
    expect(blocks.map((b) => [b.dataset.expanded, b.dataset.failed])).toEqual([['true', 'true'], ['false', 'false']]);
    expect(blocks[0].textContent).toContain('print(1) …');
    const sections = [...blocks[0].querySelectorAll('[data-section]')].map((s) => [s.getAttribute('data-section'), s.querySelector('pre')!.textContent]);
    expect(sections).toEqual([['code', 'print(1)\nx = 2'], ['stdout', 'out!'], ['stderr', 'warn!'], ['result', '{\n  "a": 1\n}']]);
    fireEvent.keyDown(blocks[1].querySelector('[role="button"]')!, { key: 'Enter' });
    expect(blocks[1].querySelector('[data-section="stdout"]')).toBeNull();
    expect(blocks[1].querySelector('[data-section="code"]')!.textContent).toContain('y');
  });

  it('a webhook run with a null payload and no headers shows payload "null"; headers toggle', () => {
    card({ run_name: 'run_1', status: 'succeeded', input: { webhook_payload: null } });
    const delivery = screen.getByTestId('pulse-webhook-delivery');
    const outputs = () => [...delivery.querySelectorAll('[data-testid="pulse-output"]')].map((o) => [o.getAttribute('data-label'), o.querySelector('pre')!.textContent]);
    expect(outputs()).toEqual([['payload', 'null']]);
    fireEvent.click(screen.getByText('show headers'));
    expect(outputs()).toEqual([['headers', 'null'], ['payload', 'null']]);
    expect(screen.getByText('hide headers')).toBeTruthy();
  });

  it('collapsed it sums up expressions, artifacts and the error', () => {
    render(<RunCard run={{ run_name: 'run_3', status: 'failed', error: 'boom', artifacts: ['a.md'], input: { expressions: ['1', '2'] } }}
      triggerType="CronTrigger" triggerId="ct1" pulseBase={BASE} canReplay defaultExpanded={false} />);
    expect(screen.getByTestId('pulse-run-summary').textContent).toBe('2 expr · 1 art · error');
    fireEvent.click(screen.getByText('run_3'));
    expect(screen.getByTestId('pulse-run-error').textContent).toBe('boom');
    const link = screen.getByText('a.md').closest('a')!;
    expect(link.getAttribute('href')).toBe(`${BASE}/pulse/artifacts/CronTrigger/ct1/run_3/a.md`);
    expect(screen.getByText('Replay')).toBeTruthy();
  });

  it('round tables are labelled with their agents and moderator and live under "round_table"', () => {
    expect(agentLabel('rt', { mode: 'round_table', agent_ids: ['a', 'b', 'c'], moderator_id: 'm1' }))
      .toEqual({ label: 'round-table (3 agents, moderator m1)', dir: 'round_table' });
    expect(agentLabel('rt', { mode: 'round_table', agent_ids: ['a'] })).toEqual({ label: 'round-table (1 agents)', dir: 'round_table' });
    expect(agentLabel('a1', { mode: 'single' })).toEqual({ label: 'a1', dir: 'a1' });
  });

  it('a round cuts long arguments and results until clicked and marks failed calls', () => {
    const long = 'x'.repeat(500);
    render(<RoundCard taskId="pulse:t:run_1:a1" round={{ round: 2, thought: 't'.repeat(301),
      tool_calls: [{ name: 'search', args: { q: long }, result: long, is_error: true }] }} />);
    const call = screen.getByTestId('pulse-tool-call');
    expect(screen.getByText('ERROR')).toBeTruthy();
    expect(call.textContent).toContain(`${'x'.repeat(400)}...`);
    expect(screen.getByText(`${'t'.repeat(300)}...`)).toBeTruthy();
    fireEvent.click(call);
    expect(call.textContent).toContain(long);
    expect(screen.queryByText('Re-run')).toBeNull();
  });
});

const runs = (n: number): PulseRun[] =>
  Array.from({ length: n }, (_, i) => ({ run_name: `run_${i + 1}`, run_number: i + 1, status: 'succeeded', duration_ms: 10 }));

describe('RunList', () => {
  it('120 runs: 50 cards, "Show 50 more · 70 older runs", all after two additions', () => {
    render(<RunList runs={runs(120)} triggerType="CronTrigger" triggerId="ct1" pulseBase={BASE} />);
    const cards = () => screen.getAllByTestId('pulse-run-card').map((c) => c.dataset.run);
    expect(cards().length).toBe(50);
    expect(cards()[0]).toBe('run_120');
    fireEvent.click(screen.getByText('Show 50 more · 70 older runs'));
    fireEvent.click(screen.getByText('Show 20 more · 20 older runs'));
    expect(cards().length).toBe(120);
    expect(screen.queryByText(/older runs/)).toBeNull();
  });

  it('no runs: "No runs yet" and the hint', () => {
    render(<RunList runs={[]} triggerType="CronTrigger" triggerId="ct1" pulseBase={BASE} emptyHint="Run a manual test, or wait for the cron schedule." />);
    expect(screen.getByTestId('pulse-runs-empty').textContent).toBe('No runs yetRun a manual test, or wait for the cron schedule.');
  });

  it('the newest and failed runs start expanded', () => {
    const list = runs(4);
    list[1] = { ...list[1], status: 'failed' };
    render(<RunList runs={list} triggerType="CronTrigger" triggerId="ct1" pulseBase={BASE} />);
    expect(screen.getAllByTestId('pulse-run-card').map((c) => [c.dataset.run, !!c.querySelector('.pulse-card-body')]))
      .toEqual([['run_4', true], ['run_3', false], ['run_2', true], ['run_1', false]]);
  });

  it('re-listing from the store re-renders only the card of the run that changed', async () => {
    let answer = runs(30);
    const store = new PulseRunStore({ listRuns: async () => ({ runs: structuredClone(answer) }), testRun: async () => null });
    await store.loadTriggerRuns('CronTrigger', 'ct1');
    const rendered: string[] = [];
    // RunCard is RunCardImpl under memo's shallow comparison; this one also notes each render.
    const Probed = memo((props: RunCardProps) => {
      rendered.push(props.run.run_name!);
      return <RunCardImpl {...props} />;
    });
    const view = () => (
      <>
        {[...store.getSnapshot().runsByTrigger[triggerKey('CronTrigger', 'ct1')]].reverse().map((r) => (
          <Probed key={r.run_name} run={r} triggerType="CronTrigger" triggerId="ct1" pulseBase={BASE} canReplay={false} />
        ))}
      </>
    );
    const { rerender } = render(view());
    rendered.length = 0;
    answer = answer.map((r) => (r.run_name === 'run_7' ? { ...r, status: 'failed' } : r));
    await act(async () => {
      await store.loadTriggerRuns('CronTrigger', 'ct1');
    });
    rerender(view());
    expect(rendered).toEqual(['run_7']);
  });
});
