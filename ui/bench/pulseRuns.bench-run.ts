// @vitest-environment happy-dom
// A trigger with 500 runs re-listed at every poll with one run changed, drawn
// as memoised run cards: cards re-rendered per poll and the time of applying a
// listing (parsed answer to stored list), for the run store, which keeps the
// objects of unchanged runs, and for a store that builds new objects from
// every listing. Prints one row each; asserts nothing about the figures.
//   npx vitest run --config bench/vitest.config.ts bench/pulseRuns.bench-run.ts
import { act, cleanup, render } from '@testing-library/react';
import { createElement, Fragment, memo } from 'react';
import { it } from 'vitest';
import { PulseRunStore, triggerKey, type PulseRun } from '../src/pulse/pulseRunStore';
import { RunCardImpl, type RunCardProps } from '../src/pulse/RunList';

const RUNS = 500;
const POLLS = 40;
const KEY = triggerKey('CronTrigger', 'bench');

function backendRuns(): PulseRun[] {
  return Array.from({ length: RUNS }, (_, i) => ({
    run_name: `run_${i + 1}`, run_number: i + 1, status: 'succeeded', source: 'cron',
    started_at: new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString(), completed_at: null, duration_ms: 1000 + i,
    error: null, artifacts: ['a.md'], total_file_count: 1, input: { expressions: ['1+1'] }, result: { stdout: `run ${i}`, result: i },
  }));
}

/** The backend's answer at poll n: since the poll before, exactly one run changed (its duration). */
function listing(backend: PulseRun[], poll: number): string {
  if (poll > 0) backend[(poll * 7) % RUNS].duration_ms = 50_000 + poll;
  return JSON.stringify({ runs: backend });
}

/** The comparison: every listing replaces the list and every run by the freshly parsed objects. */
class RebuildingStore {
  runs: readonly PulseRun[] = [];
  apply(runs: PulseRun[]): void {
    this.runs = runs.map((r) => ({ ...r }));
  }
}

const pct = (xs: number[], q: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))];

async function measure(name: string, apply: (runs: PulseRun[]) => void, current: () => readonly PulseRun[]) {
  let rendered = 0;
  // RunCard is RunCardImpl under memo's shallow comparison; this one also counts its renders.
  const Card = memo((props: RunCardProps) => {
    rendered += 1;
    return createElement(RunCardImpl, props);
  });
  const view = () => createElement(Fragment, null, [...current()].reverse().map((run) =>
    createElement(Card, { key: run.run_name, run, triggerType: 'CronTrigger', triggerId: 'bench', pulseBase: 'http://127.0.0.1:9/api',
      canReplay: false, defaultExpanded: false })));
  const backend = backendRuns();
  apply(JSON.parse(listing(backend, 0)).runs);
  const { rerender } = render(view());
  const applyMs: number[] = [];
  const renders: number[] = [];
  for (let poll = 1; poll <= POLLS; poll += 1) {
    const answer = JSON.parse(listing(backend, poll)).runs as PulseRun[];
    const t0 = performance.now();
    apply(answer);
    applyMs.push(performance.now() - t0);
    rendered = 0;
    await act(async () => {
      rerender(view());
    });
    renders.push(rendered);
  }
  cleanup();
  const avg = renders.reduce((s, r) => s + r, 0) / renders.length;
  console.info(`[bench] ${name.padEnd(28)} cards re-rendered per poll: ${avg.toFixed(1)} (min ${Math.min(...renders)}, max ${Math.max(...renders)}); `
    + `apply a ${RUNS}-run listing: median ${pct(applyMs, 0.5).toFixed(3)} ms, p95 ${pct(applyMs, 0.95).toFixed(3)} ms`);
}

it('500 runs, one changed per poll: run store vs rebuilding store', async () => {
  const store = new PulseRunStore({ listRuns: async () => ({ runs: [] }), testRun: async () => null });
  await measure('run store (kept objects)', (runs) => store.applyListing(KEY, runs), () => store.getSnapshot().runsByTrigger[KEY] ?? []);
  const naive = new RebuildingStore();
  await measure('rebuilding store', (runs) => naive.apply(runs), () => naive.runs);
});
