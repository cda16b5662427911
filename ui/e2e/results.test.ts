// The results list in Chromium against the real daemon and its stand-in
// backend: a traversal from an instance shows the levels and predecessors of
// the daemon's own traversal of the sample store, a pinned instance becomes
// the one latest record, and a selection scrolls a far card into view. Any
// request off loopback fails the test.
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it, type TestContext } from 'vitest';
import { artifactPath } from './support/browser';
import { signIn, useBrowserSuite } from './support/browserSuite';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('the results list in Chromium', browserRequirement());
const WAIT = { timeout: 30_000 };

interface Traversal {
  levels: Record<string, number>;
  edges: [string, string][];
}

describe.skipIf(skip)('the results list in Chromium', () => {
  const suite = useBrowserSuite();
  let root = { type: '', id: '', key: '' };

  async function daemon<T>(path: string, body?: unknown): Promise<T> {
    const res = await fetch(`${suite.stack.apiBase}/graph/${path}`, body === undefined ? {} : {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`${path}: ${res.status} ${await res.text()}`);
    return (await res.json()) as T;
  }

  beforeAll(async () => {
    if (skip) return;
    // The best-connected instance of the sample store, so the traversal has levels 1 and 2.
    const graph = await daemon<{ links: { source: string; target: string }[] }>('nodes_links?store_id=default');
    const degree = new Map<string, number>();
    for (const l of graph.links) for (const end of [l.source, l.target]) degree.set(end, (degree.get(end) ?? 0) + 1);
    const [key] = [...degree.entries()].sort((a, b) => b[1] - a[1])[0];
    const at = key.indexOf('-');
    root = { type: key.slice(0, at), id: key.slice(at + 1), key };
  });

  async function openResults(ctx: TestContext, opts: { fromD3Graph?: boolean } = {}): Promise<Page> {
    const { page } = await suite.open(ctx);
    await signIn(page, suite.stack.apiBase);
    await page.evaluate((o) => window.corvaneForms.mountResults(o), opts);
    return page;
  }

  it('a traversal from an instance shows the daemon\'s levels and predecessors on the cards', async (ctx) => {
    const page = await openResults(ctx, { fromD3Graph: true });
    await page.evaluate((r) => window.corvaneForms.runTraversal(r.type, r.id, 2), root);
    await expect.poll(() => page.locator('.result-item[data-level="1"]').count(), WAIT).toBeGreaterThan(0);
    const shown = await page.locator('.result-item').evaluateAll((els) => els.map((el) => ({
      key: el.getAttribute('data-key') ?? '',
      level: Number(el.getAttribute('data-level')),
      lvl: el.textContent?.match(/LVL (\d+)/)?.[1] ?? null,
      via: el.querySelector('[title^="Traversed via "]')?.getAttribute('title')?.slice('Traversed via '.length) ?? null,
    })));
    const truth = await daemon<Traversal>('traverse_levels', { store_id: 'default', startKey: root.key, algo: 'dfs', maxDepth: 2 });
    expect(shown[0]).toMatchObject({ key: root.key, level: 0, lvl: '0', via: null });
    for (const card of shown) {
      expect(truth.levels[card.key], card.key).toBe(card.level);
      expect(card.lvl).toBe(String(card.level));
      if (card.level > 0) {
        // the predecessor is a neighbour one level up, joined by one of the daemon's edges
        expect(card.via, card.key).not.toBeNull();
        expect(truth.levels[card.via!]).toBe(card.level - 1);
        expect(truth.edges.some(([a, b]) => (a === card.via && b === card.key) || (b === card.via && a === card.key))).toBe(true);
      }
    }
    expect(Math.max(...shown.map((c) => c.level))).toBeLessThanOrEqual(2);
    const cookie = await page.evaluate(() => window.corvane.endpoints.getTraversalCookie());
    expect(cookie).toMatchObject({ rootKey: `${root.type}:${root.id}`, traversal: { algo: 'dfs' } });
    await page.screenshot({ path: artifactPath('results-traversal.png') });
  });

  it('"corvane:pin-instance" makes the results the one latest record', async (ctx) => {
    const page = await openResults(ctx);
    await page.evaluate(() => window.corvaneForms.showResults(Array.from({ length: 20 }, (_, i) => ({
      instanceType: 'Site', instanceId: `S-${i}`, leafValues: { name: { ofBranch: 'text', values: [`Site ${i}`] } },
    }))));
    await expect.poll(() => page.locator('.result-item').count(), WAIT).toBe(20);
    await page.evaluate((r) => window.dispatchEvent(new CustomEvent('corvane:pin-instance', { detail: { instanceType: r.type, instanceId: r.id } })), root);
    await expect.poll(() => page.locator('.result-item').evaluateAll((els) => els.map((e) => e.getAttribute('data-key'))), WAIT).toEqual([root.key]);
  });

  it('"hl:instance-select" scrolls a far card into view', async (ctx) => {
    const page = await openResults(ctx);
    await page.evaluate(() => window.corvaneForms.showResults(Array.from({ length: 120 }, (_, i) => ({
      instanceType: 'Site', instanceId: `S-${i}`, leafValues: { name: { ofBranch: 'text', values: [`Site ${i}`] } },
    }))));
    await expect.poll(() => page.locator('.result-item').count(), WAIT).toBe(55);
    const inView = () => page.evaluate(() => {
      const list = document.querySelector('.instance-results')!.getBoundingClientRect();
      const card = document.querySelector('.result-item[data-key="Site-S-50"]')!.getBoundingClientRect();
      return card.top >= list.top && card.bottom <= list.bottom;
    });
    expect(await inView()).toBe(false);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('hl:instance-select', { detail: { key: 'Site-S-50' } })));
    await expect.poll(inView, WAIT).toBe(true);
  });
});
