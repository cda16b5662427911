// Prints figures (not a test): in Chromium with production React, the results
// list over 10,000 instances scrolled from top to end, 55 cards mounted per
// step: time to the end, frames, frame gaps over 16 ms and their spread.
// Run by hand:
//   npx vitest run --config bench/vitest.config.ts bench/results.bench-run.ts
import { it } from 'vitest';
import { benchRounds, fixed as f, withBenchPage } from './benchPage';

const ROUNDS = benchRounds();

it('a results list of 10,000 instances scrolled end to end in Chromium', () => withBenchPage('results-bench.html', async (bench) => {
  console.log('round | to the end ms | frames | over 16 ms | gap ms p50 p95 max | cards');
  for (let round = 0; round < ROUNDS; round++) {
    const r = await bench.measure('', 'resultsBenchReady', (page) => page.evaluate(() => window.runResultsBench()));
    console.log([
      String(round + 1), f(r.scroll.ms, 0), String(r.scroll.frames), String(r.scroll.over16),
      `${f(r.scroll.p50)} ${f(r.scroll.p95)} ${f(r.scroll.max)}`, String(r.cards),
    ].join(' | '));
  }
}));

declare global {
  interface Window {
    runResultsBench(): Promise<{
      scroll: { ms: number; frames: number; over16: number; p50: number; p95: number; max: number };
      cards: number;
    }>;
    resultsBenchReady: boolean;
  }
}
