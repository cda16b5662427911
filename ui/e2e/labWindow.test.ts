// The Lab in the real corvane-os window (desktop mode) against the real daemon
// and the stand-in's kernel, signed in first: a chart draws, and kernel HTML in
// its "allow-scripts" frame reaches neither the shell's IPC object nor the
// page's storage, while the page itself holds both.
import { beforeAll, describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { waitFor } from './support/daemonStack';
import { useHarnessWindow } from './support/harnessWindow';
import { CHART_CELL, CHART_EMBED_LEAKS, HTML_CELL, USERMETA_CHART_CELL } from './support/labCells';
import { skipUnless } from './support/tools';
import { automationRequirement, runInPage, signInInPage } from './support/windowPage';

const skip = skipUnless('the Lab in the real window', automationRequirement());

describe.skipIf(skip)('the Lab in the real window', () => {

  const win = useHarnessWindow('window-lab-last.png', { styleSheets: false });

  beforeAll(async () => {
    await signInInPage(win.session, win.stack.apiBase);
    await runInPage(win.session, `
      window.labProbes = [];

      window.addEventListener('message', (e) => {
        if (e.data && e.data.labProbe) window.labProbes.push(e.data.labProbe);
      });
      window.corvaneDataApps.mountApp('notebook');`, [win.stack.apiBase]);
    await waitFor('the kernel', () => win.session.execute<boolean>(`return !!document.querySelector('.lab-kernel-dot.up')`), 60_000, 200);
  }, 300_000);

  /** Writes the code into the last cell's editor, runs it with the run button, waits for it to finish. */
  async function runLastCell(code: string): Promise<void> {
    const index = await runInPage<number>(win.session, `
      const areas = document.querySelectorAll('.lab-cell textarea');
      const area = areas[areas.length - 1];
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, args[0]);
      area.dispatchEvent(new Event('input', { bubbles: true }));
      return areas.length;`, [code]);
    const cell = `.lab-cells > .lab-cell:nth-child(${index})`;
    await win.session.click(await win.session.findElement(`${cell} button[title="Run cell (Ctrl+Enter)"]`));
    const status = await waitFor('the cell to finish', async () => {
      const s = await win.session.execute<string | null>(`return document.querySelector(arguments[0])?.dataset.status ?? null`, [cell]);
      return s === 'done' || s === 'error' ? s : null;
    }, 60_000, 200);
    if (status !== 'done') {
      throw new Error(`the cell failed: ${await win.session.execute<string>(`return document.querySelector(arguments[0]).textContent`, [cell])}`);
    }
  }

  it('draws a chart', async () => {
    await runLastCell(CHART_CELL);
    const size = await waitFor('the chart canvas', () => win.session.execute<[number, number] | null>(`
      const c = document.querySelector('.lab-chart-canvas canvas');
      return c && c.width > 0 ? [c.getBoundingClientRect().width, c.getBoundingClientRect().height] : null;`), 30_000, 200);
    expect(size![0]).toBeGreaterThan(100);
    expect(size![1]).toBeGreaterThan(100);
    await win.session.screenshot(artifactPath('window-lab-chart.png'));
  });

  it('a chart spec cannot switch the actions menu on, and its source header never reaches the page', async () => {
    const apiBase = await win.session.execute<string | null>(`return localStorage.getItem('corvanedApiBase')`);
    await win.session.execute(`document.querySelector('.lab-add button').click()`);
    await runLastCell(USERMETA_CHART_CELL);
    await waitFor('the second chart', () => win.session.execute<boolean>(`
      const c = document.querySelectorAll('.lab-chart-canvas canvas');
      return c.length === 2 && c[1].width > 0;`), 30_000, 200);
    expect(await win.session.execute(CHART_EMBED_LEAKS)).toEqual({ menu: 0, header: false, apiBase });
  });

  it('kernel HTML reaches neither the IPC object nor the page\'s storage', async () => {
    await win.session.execute(`document.querySelector('.lab-add button').click()`);
    await runLastCell(HTML_CELL);
    expect(await win.session.execute<string>(`return document.querySelector('iframe.lab-html-frame').getAttribute('sandbox')`))
      .toBe('allow-scripts');
    const probe = await waitFor('the frame probe', () => win.session.execute<Record<string, string> | null>(
      `return window.labProbes[0] || null`), 30_000, 200);
    console.info(`[e2e] frame probe in the window: ${JSON.stringify(probe)}`);
    expect(probe!.parentStorage).toMatch(/^blocked:/);
    expect(probe!.ownStorage).toMatch(/^blocked:/);
    expect(probe!.parentIpc).toMatch(/^blocked:/);
    expect(probe!.ownIpc).toBe('read:undefined');

    // the page around it does hold what the frame could not reach
    expect(await win.session.execute<[string, boolean]>(
      `return [typeof window.__CORVANE_IPC__, !!localStorage.getItem('authToken')]`)).toEqual(['object', true]);
    await waitFor('the reported height', () => win.session.execute<boolean>(
      `return document.querySelector('iframe.lab-html-frame').getBoundingClientRect().height === 800`), 30_000, 200);
    await win.session.screenshot(artifactPath('window-lab-html.png'));
  });
});
