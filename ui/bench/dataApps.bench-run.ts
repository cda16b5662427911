// Prints figures (not a test): the data apps in Chromium with production
// React over made-up stores. Monetary with 100,000 money records: the span
// buttons (click to paint) and scrolling the transaction list 3 rows per
// frame (frame intervals, frames over 16.8 ms, longest task). Maps with
// 10,000 located entries: mount to the markers drawn, and a mouse pan (frame
// intervals). Calendar with 5,000 items in the current month: mount to the
// month drawn, and coming back to that month (click to paint).
// Run by hand:
//   npx vitest run --config bench/vitest.config.ts bench/dataApps.bench-run.ts
import { it } from 'vitest';
import { benchRounds, fixed as f, withBenchPage } from './benchPage';

const ROUNDS = benchRounds();

interface Spread { n: number; p50: number; p95: number; max: number }
type Frames = Spread & { over16: number; longestTask: number };
const frameText = (r: Frames) => `frames ${r.n}: p50 ${f(r.p50)} p95 ${f(r.p95)} max ${f(r.max)} ms, ${r.over16} over 16.8 ms, longest task ${f(r.longestTask, 0)} ms`;

it('Monetary, Maps and Calendar over large stores', () => withBenchPage('dataApps-bench.html', async (bench) => {
  console.log(`${ROUNDS} rounds; each app in a fresh page`);
  for (let round = 0; round < ROUNDS; round++) {
    for (const app of ['monetary', 'maps', 'calendar']) {
      await bench.measure(`?app=${app}`, 'dataAppsBenchReady', async (page) => {
        const r = (await page.evaluate(() => window.runDataAppsBench())) as Record<string, never>;
        if (app === 'monetary') {
          const w = r.windowChange as Spread;
          console.log(`monetary ${r.records} records | first render ${f(r.firstRender, 0)} ms | window change p50 ${f(w.p50)} max ${f(w.max)} ms | list scroll ${frameText(r.scroll)}`);
        } else if (app === 'maps') {
          const box = (await page.locator('.leaflet-container').boundingBox())!;
          await page.evaluate(() => window.benchRecord.start());
          await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
          await page.mouse.down();
          for (let i = 1; i <= 60; i++) await page.mouse.move(box.x + box.width / 2 - i * 6, box.y + box.height / 2 - i * 3);
          await page.mouse.up();
          const pan = (await page.evaluate(() => window.benchRecord.stop())) as Frames;
          console.log(`maps ${r.located} located entries | first render to markers ${f(r.firstRender, 0)} ms | pan ${frameText(pan)}`);
        } else {
          const m = r.monthRender as Spread;
          console.log(`calendar ${r.items} items in the month | first render ${f(r.firstRender, 0)} ms | month view render p50 ${f(m.p50)} max ${f(m.max)} ms`);
        }
      });
    }
  }
}));

declare global {
  interface Window {
    runDataAppsBench(): Promise<unknown>;
    dataAppsBenchReady: boolean;
    benchRecord: { start(): void; stop(): Promise<unknown> };
  }
}
