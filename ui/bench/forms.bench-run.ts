// Prints figures (not a test): in Chromium, a generated form of 200 fields of
// mixed kinds (first render and paint; one keystroke in a plain field to the
// next frame, and how many field blocks changed for it). The results list
// over 10,000 instances has its own run: results.bench-run.ts.
// Run by hand:
//   npx vitest run --config bench/vitest.config.ts bench/forms.bench-run.ts
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from 'vite';
import { it } from 'vitest';
import { launchChromium } from '../e2e/support/browser';
import { startPageServer } from '../e2e/support/pageServer';
import { uiRoot } from '../e2e/support/tools';

const ROUNDS = Number(process.env.BENCH_ROUNDS || 3);
const f = (x: number, d = 1) => x.toFixed(d);

it('a form of 200 fields in Chromium', async () => {
  const outDir = mkdtempSync(join(tmpdir(), 'corvane-bench-forms-'));
  const nodeEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  await build({
    root: uiRoot,
    mode: 'production',
    configFile: join(uiRoot, 'vite.config.ts'),
    logLevel: 'error',
    build: { outDir, emptyOutDir: true, rollupOptions: { input: { bench: join(uiRoot, 'bench', 'forms-bench.html') } } },
  }).finally(() => {
    process.env.NODE_ENV = nodeEnv;
  });
  const server = await startPageServer(outDir);
  const browser = await launchChromium();
  try {
    console.log('round | form: first render ms, to paint ms | keystroke→frame ms p50 p95 max, blocks changed');
    for (let round = 0; round < ROUNDS; round++) {
      const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
      await page.goto(`${server.origin}/bench/forms-bench.html`);
      await page.waitForFunction(() => window.formsBenchReady === true, undefined, { timeout: 120_000 });
      const r = await page.evaluate(() => window.runFormsBench());
      console.log([
        String(round + 1),
        `${f(r.firstRender)} ${f(r.firstPaint)}`,
        `${f(r.keystroke.p50)} ${f(r.keystroke.p95)} ${f(r.keystroke.max)}, ${r.blocksPerKeystroke}`,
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
    runFormsBench(): Promise<{
      firstRender: number; firstPaint: number;
      keystroke: { p50: number; p95: number; max: number }; blocksPerKeystroke: number; commits: number;
    }>;
    formsBenchReady: boolean;
  }
}
