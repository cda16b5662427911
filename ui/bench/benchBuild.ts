// Benchmarks measure what users run: React's production code. vitest runs
// with NODE_ENV "test", which would build the development code into the page,
// so every bench build runs with NODE_ENV "production" for its duration.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build, type Plugin } from 'vite';
import { uiRoot } from '../e2e/support/tools';

export async function inProductionMode<T>(work: () => Promise<T>): Promise<T> {
  const nodeEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  try {
    return await work();
  } finally {
    process.env.NODE_ENV = nodeEnv;
  }
}

/** Pages whose root lays its content out in a row; the others scroll it. */
const ROW_PAGES = new Set(['chat', 'dataApps', 'workspace']);

/**
 * Every bench page is the same document around its own module: bench/<name>-bench.html
 * holds bench/<name>BenchPage.tsx in a 900 px root. It is written here rather than kept
 * as one file per page.
 */
function benchPageHtml(page: string): string {
  const name = /^(\w+)-bench\.html$/.exec(page)?.[1];
  if (!name) throw new Error(`not a bench page: ${page}`);
  const layout = ROW_PAGES.has(name) ? 'display: flex' : 'overflow: auto';
  return `<!doctype html>
<html lang="en">
  <head><meta charset="UTF-8" /><title>${name} benchmark</title></head>
  <body>
    <div id="root" style="height: 900px; ${layout}"></div>
    <script type="module" src="./${name}BenchPage.tsx"></script>
  </body>
</html>
`;
}

/** Serves the written page to the build as if it stood at `file`. */
function benchPagePlugin(file: string, html: string): Plugin {
  return {
    name: 'corvane-bench-page',
    enforce: 'pre',
    resolveId: (id) => (id === file ? file : null),
    load: (id) => (id === file ? html : null),
  };
}

/** Builds the bench page bench/<page> (e.g. "chat-bench.html") into a new temporary folder and returns that folder. */
export async function buildBenchPage(page: string): Promise<string> {
  const file = join(uiRoot, 'bench', page);
  const html = benchPageHtml(page);
  const outDir = mkdtempSync(join(tmpdir(), `corvane-bench-${page.replace(/\W+/g, '-')}`));
  await inProductionMode(() => build({
    root: uiRoot,
    mode: 'production',
    configFile: join(uiRoot, 'vite.config.ts'),
    logLevel: 'error',
    plugins: [benchPagePlugin(file, html)],
    build: { outDir, emptyOutDir: true, rollupOptions: { input: { bench: file } } },
  }));
  return outDir;
}
