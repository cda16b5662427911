// Benchmarks measure what users run: React's production code. vitest runs
// with NODE_ENV "test", which would build the development code into the page,
// so every bench build runs with NODE_ENV "production" for its duration.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from 'vite';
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

/** Builds the bench page bench/<page> into a new temporary folder and returns that folder. */
export async function buildBenchPage(page: string): Promise<string> {
  const outDir = mkdtempSync(join(tmpdir(), `corvane-bench-${page.replace(/\W+/g, '-')}`));
  await inProductionMode(() => build({
    root: uiRoot,
    mode: 'production',
    configFile: join(uiRoot, 'vite.config.ts'),
    logLevel: 'error',
    build: { outDir, emptyOutDir: true, rollupOptions: { input: { bench: join(uiRoot, 'bench', page) } } },
  }));
  return outDir;
}
