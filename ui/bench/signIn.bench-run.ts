// Prints figures (not a test):
//   - the boot chunk of the production build (as `npm run build` writes ui/dist,
//     here into a temporary folder): what index.html loads before the first
//     paint (entry script, its module preloads, style sheets), raw and
//     Brotli-compressed, and whether chart, PDF, map, mathematics or editor
//     code is among it;
//   - cold start to the painted sign-in screen in headless Chromium over
//     loopback, against the real daemon with the stand-in ready: a fresh
//     browser context per round (no cache, no session storage), from
//     navigation start to the first frame painted after the sign-in form
//     appeared.
// Run by hand:
//   npx vitest run --config bench/vitest.config.ts bench/signIn.bench-run.ts
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { brotliCompressSync, constants as zlib } from 'node:zlib';
import { build } from 'vite';
import { it } from 'vitest';
import { API_BASE_OVERRIDE_KEY } from '../src/api/constants';
import { launchChromium } from '../e2e/support/browser';
import { startDaemonStack } from '../e2e/support/daemonStack';
import { startPageServer } from '../e2e/support/pageServer';
import { uiRoot } from '../e2e/support/tools';
import { inProductionMode } from './benchBuild';

const ROUNDS = Number(process.env.BENCH_ROUNDS || 15);

// Code that must stay out of the boot chunk, by a text each library's bundle carries.
const HEAVY: [string, RegExp][] = [
  ['chart (vega)', /vega-lite|vega-embed|\bvega\b.*\bversion\b/],
  ['PDF (pdf.js)', /pdfjs|PDFDocumentProxy|GlobalWorkerOptions/],
  ['map (leaflet)', /leaflet|L\.TileLayer|tileLayer\(/],
  ['mathematics (katex)', /katex|KaTeX/],
  ['editor (codemirror)', /codemirror|@codemirror|cm-editor/],
];

const brotli = (buf: Buffer) =>
  brotliCompressSync(buf, { params: { [zlib.BROTLI_PARAM_QUALITY]: 11, [zlib.BROTLI_PARAM_SIZE_HINT]: buf.length } }).length;

const kb = (n: number) => `${(n / 1024).toFixed(1)} KB`;

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

function bootChunk(dist: string) {
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  const files = new Set<string>();
  for (const m of html.matchAll(/(?:src|href)="(\/assets\/[^"]+\.(?:js|css))"/g)) files.add(m[1]);
  let raw = 0;
  let compressed = 0;
  const found: string[] = [];
  const rows: string[] = [];
  for (const f of files) {
    const buf = readFileSync(join(dist, f));
    const br = brotli(buf);
    raw += buf.length;
    compressed += br;
    rows.push(`  ${f}: ${kb(buf.length)} raw, ${kb(br)} Brotli`);
    const text = buf.toString('utf8');
    for (const [what, re] of HEAVY) if (re.test(text) && !found.includes(what)) found.push(what);
  }
  return { raw, compressed, rows, found };
}

it('boot chunk size and cold start to the painted sign-in screen', async () => {
  const dist = mkdtempSync(join(tmpdir(), 'corvane-bench-dist-'));
  const started: { close(): Promise<void> }[] = [];
  try {
    await inProductionMode(() => build({
      root: uiRoot, mode: 'production', configFile: join(uiRoot, 'vite.config.ts'), logLevel: 'error',
      build: { outDir: dist, emptyOutDir: true },
    }));
    const chunk = bootChunk(dist);
    console.log('boot chunk of the production build (what index.html loads before the first paint):');
    for (const r of chunk.rows) console.log(r);
    console.log(`  total: ${kb(chunk.raw)} raw, ${kb(chunk.compressed)} Brotli (quality 11); goal at most 400 KB`);
    console.log(`  heavy code in it: ${chunk.found.length ? chunk.found.join(', ') : 'none'}`);

    const server = await startPageServer(dist);
    started.unshift(server);
    const stack = await startDaemonStack({ origins: [server.origin] });
    started.unshift({ close: () => stack.stop() });
    const browser = await launchChromium();
    started.unshift(browser);
    const times: { painted: number; dcl: number }[] = [];
    for (let round = 0; round < ROUNDS + 1; round++) {
      const context = await browser.newContext({ colorScheme: 'light' });
      await context.addInitScript(([key, value]) => {
        localStorage.setItem(key, value);
        // the first frame after the sign-in form is in the document
        const w = window as unknown as { __signInPainted?: number };
        const seen = () => {
          if (w.__signInPainted !== undefined || !document.querySelector('[data-boot-screen="sign-in"] form')) return false;
          requestAnimationFrame(() => setTimeout(() => { w.__signInPainted ??= performance.now(); }, 0));
          return true;
        };
        new MutationObserver((_, obs) => { if (seen()) obs.disconnect(); })
          .observe(document, { childList: true, subtree: true });
      }, [API_BASE_OVERRIDE_KEY, stack.apiBase] as const);
      const page = await context.newPage();
      await page.goto(`${server.origin}/`);
      await page.waitForFunction(() => (window as unknown as { __signInPainted?: number }).__signInPainted !== undefined,
        undefined, { timeout: 60_000 });
      const t = await page.evaluate(() => ({
        painted: (window as unknown as { __signInPainted: number }).__signInPainted,
        dcl: (performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming).domContentLoadedEventEnd,
      }));
      await context.close();
      if (round > 0) times.push(t); // the first round warms the daemon and the stand-in
    }
    const painted = times.map((t) => t.painted);
    console.log(`cold start to the painted sign-in screen, headless Chromium over loopback, ${ROUNDS} rounds:`);
    console.log(`  median ${median(painted).toFixed(0)} ms, min ${Math.min(...painted).toFixed(0)} ms, max ${Math.max(...painted).toFixed(0)} ms (goal 1500 ms)`);
    console.log(`  DOMContentLoaded median ${median(times.map((t) => t.dcl)).toFixed(0)} ms`);
  } finally {
    // what was started, last first; the build's folder goes whatever failed
    for (const part of started) await part.close().catch(() => {});
    rmSync(dist, { recursive: true, force: true });
  }
});
