// What the Chromium bench runners share: their page built with production
// React, served on loopback, one Chromium for the whole run, and a fresh page
// per measurement that is read once its ready flag is up.
import { rmSync } from 'node:fs';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from '../e2e/support/browser';
import { startPageServer } from '../e2e/support/pageServer';
import { buildBenchPage } from './benchBuild';

/** BENCH_ROUNDS when set, else the runner's own count. */
export const benchRounds = (fallback = 3) => Number(process.env.BENCH_ROUNDS || fallback);

/** A figure with `digits` decimals. */
export const fixed = (x: number, digits = 1) => x.toFixed(digits);

export interface BenchPage {
  browser: Browser;
  origin: string;
  /**
   * Opens the bench page (with `query` after its address) in a fresh page,
   * waits until `window[readyFlag]` is true, runs `measure` on it and closes it.
   */
  measure<T>(query: string, readyFlag: string, measure: (page: Page) => Promise<T>,
    viewport?: { width: number; height: number }): Promise<T>;
}

/** Builds bench/<page>, serves it and starts Chromium for `work`; ends all of them and removes the build after. */
export async function withBenchPage(page: string, work: (bench: BenchPage) => Promise<void>): Promise<void> {
  const outDir = await buildBenchPage(page);
  const server = await startPageServer(outDir);
  const browser = await launchChromium();
  const bench: BenchPage = {
    browser,
    origin: server.origin,
    async measure(query, readyFlag, measure, viewport = { width: 1280, height: 900 }) {
      const tab = await browser.newPage({ viewport });
      try {
        await tab.goto(`${server.origin}/bench/${page}${query}`);
        await tab.waitForFunction((flag) => (window as unknown as Record<string, unknown>)[flag] === true, readyFlag,
          { timeout: 120_000 });
        return await measure(tab);
      } finally {
        await tab.close();
      }
    },
  };
  try {
    await work(bench);
  } finally {
    await browser.close();
    await server.close();
    rmSync(outDir, { recursive: true, force: true });
  }
}
