// Prints figures (not a test): the agent run store feeding a transcript of 100
// finished turns in Chromium, with 5,000 token events at full speed and 200
// stdout chunks of a running tool arriving through the app event bus, in
// batches of BENCH_BATCH events per task (10 by default, like a stream read
// that holds several events). One row with per-frame coalescing, one without:
// store notifications per animation frame, frame spacing, main-thread time per
// event (event handling plus the renders it causes) and the re-render of the
// grown (about 20 KB) live turn from notification to commit.
// Run by hand:
//   npx vitest run --config bench/vitest.config.ts bench/transcript.bench-run.ts
import { it } from 'vitest';
import { benchRounds, fixed, withBenchPage } from './benchPage';

const ROUNDS = benchRounds();
const BATCH = Number(process.env.BENCH_BATCH || 10);

const f = (x: number, d = 2) => fixed(x, d);

it('transcript under a streaming burst, per-frame coalescing on and off', () => withBenchPage('transcript-bench.html', async (bench) => {
  console.log(`batch ${BATCH} events per task; ${ROUNDS} rounds, on and off interleaved; figures are per round`);
  console.log('coalesce | notif | notif/frame mean max (frames >1) | frame ms p50 p95 max (>20ms) | burst ms | main ms/event | live turn KB | live render ms p50 p95 max');
  for (let round = 0; round < ROUNDS; round++) {
    for (const coalesce of [true, false]) {
      const r = await bench.measure(`?batch=${BATCH}`, 'transcriptBenchReady',
        (page) => page.evaluate((c) => window.runTranscriptBench(c), coalesce), { width: 1200, height: 900 });
      console.log([
        coalesce ? 'on ' : 'off',
        r.notifications,
        `${f(r.notificationsPerFrame.mean)} ${r.notificationsPerFrame.max} (${r.notificationsPerFrame.framesOverOne} of ${r.notificationsPerFrame.n})`,
        `${f(r.frameMs.p50, 1)} ${f(r.frameMs.p95, 1)} ${f(r.frameMs.max, 1)} (${r.frameMs.over20} of ${r.frameMs.n})`,
        f(r.wallMs, 0),
        f(r.mainThreadMsPerEvent, 3),
        f(r.liveTurnBytes / 1024, 1),
        `${f(r.liveTurnRenderMs.p50)} ${f(r.liveTurnRenderMs.p95)} ${f(r.liveTurnRenderMs.max)}`,
      ].join(' | '));
    }
  }
}));

declare global {
  interface Window {
    runTranscriptBench(coalesce: boolean): Promise<{
      notifications: number;
      notificationsPerFrame: { mean: number; max: number; n: number; framesOverOne: number };
      frameMs: { p50: number; p95: number; max: number; n: number; over20: number };
      wallMs: number;
      mainThreadMsPerEvent: number;
      liveTurnBytes: number;
      liveTurnRenderMs: { p50: number; p95: number; max: number };
    }>;
    transcriptBenchReady: boolean;
  }
}
