// Prints figures (not a test): the leaves panel and the instance cards in
// Chromium over a made-up store of 20,000 instances and 100,000 leaf values,
// with the nested-instance cache telling its subscribers once per frame and,
// in the same run, at every change. Per row: a filter keystroke in the leaves
// panel to paint; opening 200 expanded result cards whose 400 references
// load together (to all shown); 300 nested loads ending back to back (to all
// shown): DOM commits, cache notifications (most in one frame), frames and
// the longest main-thread task.
// Run by hand:
//   npx vitest run --config bench/vitest.config.ts bench/workspace.bench-run.ts
import { it } from 'vitest';
import { benchRounds, fixed as f, withBenchPage } from './benchPage';

const ROUNDS = benchRounds();

it('leaves filter and instance cards over 20,000 instances, per-frame batching on and off', () => withBenchPage('workspace-bench.html', async (bench) => {
  console.log(`${ROUNDS} rounds, on and off interleaved; figures are per round`);
  console.log('batching | keystroke→paint ms p50 p95 max (render p50) longest task | 200 cards: ms commits notif (max/frame) frames longest task'
    + ' | 300 loads at once: ms commits notif (max/frame) frames longest task');
  for (let round = 0; round < ROUNDS; round++) {
    for (const batching of [true, false]) {
      const r = await bench.measure(`?batching=${batching ? 'on' : 'off'}`, 'workspaceBenchReady',
        (page) => page.evaluate(() => window.runWorkspaceBench()));
      if (round === 0 && batching) console.log(`store: ${r.instances} instances, ${r.leafValues} leaf values`);
      console.log([
        batching ? 'on ' : 'off',
        `${f(r.filter.toPaint.p50)} ${f(r.filter.toPaint.p95)} ${f(r.filter.toPaint.max)} (${f(r.filter.render.p50)}) ${f(r.filter.longestTask, 0)}`,
        `${f(r.open.settledMs, 0)} ${r.open.commits} ${r.open.notifications} (${r.open.maxPerFrame}) ${r.open.frames} ${f(r.open.longestTask, 0)}`,
        `${f(r.burst.settledMs, 0)} ${r.burst.commits} ${r.burst.notifications} (${r.burst.maxPerFrame}) ${r.burst.frames} ${f(r.burst.longestTask, 0)}`,
      ].join(' | '));
    }
  }
}));

interface Spread { n: number; p50: number; p95: number; max: number }
interface Burst { settledMs: number; commits: number; notifications: number; frames: number; maxPerFrame: number; longestTask: number }

declare global {
  interface Window {
    runWorkspaceBench(): Promise<{
      batching: boolean;
      instances: number;
      leafValues: number;
      filter: { toPaint: Spread; render: Spread; longestTask: number };
      open: Burst & { requests: number };
      burst: Burst & { loads: number };
    }>;
    workspaceBenchReady: boolean;
  }
}
