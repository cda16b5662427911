// Prints figures (not a test): in Chromium with production React, the results
// list over 10,000 instances scrolled from top to end, 55 cards mounted per
// step: time to the end, frames, frame gaps over 16 ms and their spread.
// Run by hand:
//   npx vitest run --config bench/vitest.config.ts bench/results.bench-run.ts
import { rmSync } from 'node:fs';
import { it } from 'vitest';
import { launchChromium } from '../e2e/support/browser';
import { startPageServer } from '../e2e/support/pageServer';
import { buildBenchPage } from './benchBuild';

const ROUNDS = Number(process.env.BENCH_ROUNDS || 3);
const f = (x: number, d = 1) => x.toFixed(d);

it('a results list of 10,000 instances scrolled end to end in Chromium', async () => {
  const outDir = await buildBenchPage('results-bench.html');
  const server = await startPageServer(outDir);
  const browser = await launchChromium();
  try {
    console.log('round | to the end ms | frames | over 16 ms | gap ms p50 p95 max | cards');
    for (let round = 0; round < ROUNDS; round++) {
      const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
      await page.goto(`${server.origin}/bench/results-bench.html`);
      await page.waitForFunction(() => window.resultsBenchReady === true, undefined, { timeout: 120_000 });
      const r = await page.evaluate(() => window.runResultsBench());
      console.log([
        String(round + 1), f(r.scroll.ms, 0), String(r.scroll.frames), String(r.scroll.over16),
        `${f(r.scroll.p50)} ${f(r.scroll.p95)} ${f(r.scroll.max)}`, String(r.cards),
      ].join(' | '));
      await page.close();
    }
  } finally {
    await browser.close();
    await server.close();
    rmSync(outDir, { recursive: true, force: true });
  }
});

declare global {
  interface Window {
    runResultsBench(): Promise<{
      scroll: { ms: number; frames: number; over16: number; p50: number; p95: number; max: number };
      cards: number;
    }>;
    resultsBenchReady: boolean;
  }
}
