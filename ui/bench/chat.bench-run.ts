// Prints figures (not a test): the chat view in Chromium, production React,
// over a chat of 500 finished turns and 2,000 prompts. Opening it: the merge
// of the stored records alone, then render and commit, then the first frame.
// Streaming: a live turn growing by one update per frame (300 updates) while
// the 500 turns are shown: commit time per update and frame spacing. One row
// with the view's memoisation, one with fresh copies of the records on every
// update (memoisation off), rounds interleaved.
// Run by hand:
//   npx vitest run --config bench/vitest.config.ts bench/chat.bench-run.ts
import { it } from 'vitest';
import { benchRounds, fixed as f, withBenchPage } from './benchPage';

const ROUNDS = benchRounds();

it('chat view: opening 500 turns and 2,000 prompts, and a streaming turn, memoisation on and off', () => withBenchPage('chat-bench.html', async (bench) => {
  console.log(`${ROUNDS} rounds, memoisation on and off interleaved; figures are per round`);
  console.log('memo | shown turns prompts | merge ms | open: commit ms, first frame ms | stream commit ms p50 p95 max | frame ms p50 p95 max (>16.7 ms of n)');
  for (let round = 0; round < ROUNDS; round++) {
    for (const memo of [true, false]) {
      const r = await bench.measure('', 'chatBenchReady', (page) => page.evaluate((m) => window.runChatBench(m), memo));
      console.log([
        memo ? 'on ' : 'off',
        `${r.shownTurns} ${r.shownPrompts}`,
        f(r.mergeMs),
        `${f(r.openMs)} ${f(r.firstFrameMs)}`,
        `${f(r.commit.p50, 2)} ${f(r.commit.p95, 2)} ${f(r.commit.max, 2)}`,
        `${f(r.frame.p50)} ${f(r.frame.p95)} ${f(r.frame.max)} (${r.frame.over16} of ${r.frame.n})`,
      ].join(' | '));
    }
  }
}));

interface Spread { n: number; p50: number; p95: number; max: number; over16: number }

declare global {
  interface Window {
    runChatBench(memo: boolean): Promise<{
      mergeMs: number; openMs: number; firstFrameMs: number; shownTurns: number; shownPrompts: number; commit: Spread; frame: Spread;
    }>;
    chatBenchReady: boolean;
  }
}
