// The Lab in Chromium against the real daemon and the stand-in's kernel,
// signed in as the sample account: a Vega-Lite chart draws and a click on its
// bar names the instance, an interval drawn over March keeps the month's rows,
// and kernel HTML runs in a frame sandboxed with "allow-scripts" only, whose
// script cannot read the page's storage and whose 2,000 px document shows 800 px high.
import type { Page } from 'playwright-core';
import { describe, expect, it, type TestContext } from 'vitest';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { openDataApp } from './support/dataApps';
import { waitFor } from './support/daemonStack';
import { CHART_CELL, CHART_EMBED_LEAKS, HTML_CELL, USERMETA_CHART_CELL } from './support/labCells';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('the Lab in Chromium', browserRequirement());
const WAIT = { timeout: 30_000 };

// Rows inside March 2024, outside it, and one without a date; the axis shows March only
// (the points outside are clipped, or the fitted plot would shrink to hold them).
const RANGE_CELL = `vega_lite({
  "width": 400, "height": 200,
  "data": {"values": [
    {"instance_type": "Person", "instance_id": "p1", "day": "2024-03-02", "n": 1},
    {"instance_type": "Person", "instance_id": "p2", "day": "2024-03-15", "n": 2},
    {"instance_type": "Company", "instance_id": "c1", "day": "2024-03-30", "n": 3},
    {"instance_type": "Person", "instance_id": "p3", "day": "2024-02-10", "n": 4},
    {"instance_type": "Person", "instance_id": "p4", "day": "2024-04-20", "n": 5},
    {"instance_type": "Person", "instance_id": "p5", "n": 6}
  ]},
  "params": [{"name": "brush", "select": {"type": "interval", "encodings": ["x"]}}],
  "mark": {"type": "point", "clip": True},
  "encoding": {
    "x": {"field": "day", "type": "temporal", "scale": {"domain": [
      {"year": 2024, "month": 3, "date": 1}, {"year": 2024, "month": 3, "date": 31, "hours": 23, "minutes": 59}]}},
    "y": {"field": "n", "type": "quantitative"}
  }
})`;

/** Types a cell's code into the last editor and runs it; resolves when that cell is done. */
async function runLastCell(page: Page, code: string): Promise<void> {
  const cells = page.locator('.lab-cell');
  const index = (await cells.count()) - 1;
  const area = cells.nth(index).locator('textarea');
  await area.fill(code);
  await area.press('Control+Enter');
  const cell = `.lab-cells > .lab-cell:nth-child(${index + 1})`;
  await page.locator(`${cell}[data-status="done"], ${cell}[data-status="error"]`).waitFor(WAIT);
  if (await page.locator(`${cell}[data-status="error"]`).count()) {
    throw new Error(`the cell failed: ${await page.locator(`${cell} .lab-output`).textContent()}`);
  }
}

describe.skipIf(skip)('the Lab in Chromium', () => {
  const suite = useBrowserSuite();

  async function openLab(ctx: TestContext): Promise<Page> {
    const page = await openDataApp(suite, ctx, 'notebook');
    await page.locator('.lab-kernel-dot.up').waitFor(WAIT);
    await page.evaluate(() => {
      const w = window as unknown as { projected: unknown[]; probes: unknown[] };
      w.projected = [];
      w.probes = [];
      window.addEventListener('d3graph:instances', (e) => w.projected.push((e as CustomEvent).detail));
      window.addEventListener('message', (e) => {
        const probe = (e.data as { labProbe?: unknown } | null)?.labProbe;
        if (probe) w.probes.push(probe);
      });
    });
    return page;
  }

  it('draws a chart whose bar, clicked, names its instance', async (ctx) => {
    const page = await openLab(ctx);
    await runLastCell(page, CHART_CELL);
    const canvas = page.locator('.lab-chart-canvas canvas');
    await canvas.waitFor(WAIT);
    const box = (await canvas.boundingBox())!;
    expect(box.width).toBeGreaterThan(100);
    // one category: its bar fills most of the plot, right of the y axis and above the x axis
    await page.mouse.click(box.x + box.width * 0.6, box.y + box.height * 0.45);
    await waitFor('the chart click', () => page.evaluate(() =>
      window.corvaneDataApps.calls.some((c) => c.name === 'onValueSelect')), 15_000);
    expect(await page.evaluate(() => window.corvaneDataApps.calls.filter((c) => c.name === 'onValueSelect').map((c) => c.args)))
      .toEqual([['Person', 'p1']]);
    const calls = await suite.stack.calls('/api/apps/notebook/execute');
    expect(calls.map((c) => [c.headers.authorization?.startsWith('Bearer '), c.headers['content-type']]))
      .toEqual([[true, 'application/json']]);
    await page.screenshot({ path: artifactPath('labChart.png') });
  });

  it('a chart spec cannot switch the actions menu on, and its source header never reaches the page', async (ctx) => {
    const page = await openLab(ctx);
    const apiBase = await page.evaluate(() => localStorage.getItem('corvanedApiBase'));
    await runLastCell(page, USERMETA_CHART_CELL);
    const canvas = page.locator('.lab-chart-canvas canvas');
    await canvas.waitFor(WAIT);
    expect((await canvas.boundingBox())!.width).toBeGreaterThan(100);
    expect(await page.evaluate(`(() => {${CHART_EMBED_LEAKS}})()`)).toEqual({ menu: 0, header: false, apiBase });
    // a click over where the menu's button would sit opens nothing either
    const box = (await page.locator('.lab-chart-canvas').boundingBox())!;
    await page.mouse.click(box.x + box.width - 8, box.y + 8);
    expect(await page.evaluate(`(() => {${CHART_EMBED_LEAKS}})()`)).toEqual({ menu: 0, header: false, apiBase });
    expect((await suite.stack.calls('/api/apps/notebook/execute')).length).toBe(1);
  });

  it('an interval drawn over the whole March axis keeps the month\'s rows', async (ctx) => {
    const page = await openLab(ctx);
    await runLastCell(page, RANGE_CELL);
    const canvas = page.locator('.lab-chart-canvas canvas');
    await canvas.waitFor(WAIT);
    const box = (await canvas.boundingBox())!;
    // from left of the plot (the axis) to past its right edge: the brush clamps to the whole domain
    const y = box.y + box.height * 0.4;
    await page.mouse.move(box.x + 45, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.5, y, { steps: 5 });
    await page.mouse.move(box.x + box.width - 1, y, { steps: 5 });
    await page.mouse.up();
    const last = () => page.evaluate(() => {
      const p = (window as unknown as { projected: { instances: { instanceId: string }[]; source: string }[] }).projected;
      return p.length ? p[p.length - 1] : null;
    });
    await waitFor('the selection', async () => (await last())?.instances.length === 3, 15_000);
    const detail = (await last())!;
    expect(detail.source).toBe('notebook');
    expect(detail.instances.map((i) => i.instanceId)).toEqual(['p1', 'p2', 'c1']);
    await page.screenshot({ path: artifactPath('labRange.png') });
  });

  it('kernel HTML runs sandboxed with "allow-scripts" only, cannot read storage, and shows at most 800 px', async (ctx) => {
    const page = await openLab(ctx);
    await runLastCell(page, HTML_CELL);
    const frame = page.locator('iframe.lab-html-frame');
    await frame.waitFor(WAIT);
    expect(await frame.getAttribute('sandbox')).toBe('allow-scripts');
    await waitFor('the frame probe', () => page.evaluate(() => (window as unknown as { probes: unknown[] }).probes.length > 0), 15_000);
    const probe = await page.evaluate(() => (window as unknown as { probes: Record<string, string>[] }).probes[0]);
    expect(probe.parentStorage).toMatch(/^blocked:/);
    expect(probe.ownStorage).toMatch(/^blocked:/);
    expect(probe.parentIpc).toMatch(/^blocked:/);
    expect(probe.cookie).toMatch(/^(blocked:|read:$)/);
    expect(await page.evaluate(() => localStorage.getItem('authToken'))).toBeTruthy(); // there was something to read
    await waitFor('the reported height', async () => (await frame.boundingBox())?.height === 800, 15_000);
    await page.screenshot({ path: artifactPath('labHtml.png') });
  });
});
