// Pages other than the app's own, in Chromium against the real daemon and the
// stand-in: an agent's HTML file opened as a page of its own (the preview's
// "open in new tab") runs no script, while the previews still draw HTML, SVG,
// images and PDFs; a page of a foreign origin gets no bridged socket while the
// app's page does; and a page whose host name was pointed at 127.0.0.1 (DNS
// rebinding) reads nothing from the daemon.
import { cpSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type Page } from 'playwright-core';
import { PDFDocument, rgb } from 'pdf-lib';
import { beforeAll, describe, expect, it } from 'vitest';
import { artifactPath, CHROMIUM_ARGS } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { within } from './support/daemonStack';
import { startPageServer } from './support/pageServer';
import { browserRequirement, chromiumPath, repoRoot, skipUnless } from './support/tools';

const FILES = mkdtempSync(join(tmpdir(), 'corvane-page-safety-'));
const FOREIGN = mkdtempSync(join(tmpdir(), 'corvane-foreign-page-'));
const TASK = 'ui-safety';
const WAIT = { timeout: 30_000 };

// Its script would replace the text and read the graph as the daemon's origin.
const HTML = '<!doctype html><html><body style="font: 24px sans-serif"><p id="static">static text</p>'
  + '<script>document.getElementById("static").textContent = "script ran";'
  + 'fetch("/api/graph/instance_types");</script></body></html>';
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><rect width="40" height="30" fill="#1a4"/>'
  + '<script>document.documentElement.setAttribute("data-ran", "1")</script></svg>';

beforeAll(async () => {
  cpSync(join(repoRoot, 'crv', 'backend', 'fixtures', 'session_files', '_shared'), join(FILES, TASK), { recursive: true });
  writeFileSync(join(FILES, TASK, 'artifacts', 'page.html'), HTML);
  writeFileSync(join(FILES, TASK, 'artifacts', 'drawing.svg'), SVG);
  const doc = await PDFDocument.create();
  doc.addPage([300, 200]).drawRectangle({ x: 20, y: 20, width: 260, height: 160, color: rgb(0.1, 0.3, 0.7) });
  writeFileSync(join(FILES, TASK, 'deliverables', 'report.pdf'), await doc.save());
  writeFileSync(join(FOREIGN, 'index.html'), '<!doctype html><title>another site</title><p>another site</p>');
});

const skip = skipUnless('page and origin safety in Chromium', browserRequirement());

/** Opens a WebSocket from the page; answers "echo:<text>" once the echo came back, or "closed:<code>". */
const socketOutcome = (page: Page, url: string) => within(`the echo or the close of a socket to ${url}`, page.evaluate((u) => new Promise<string>((resolve) => {
  const ws = new WebSocket(u);
  ws.onopen = () => ws.send('hi');
  ws.onmessage = (e) => {
    resolve(`echo:${String(e.data)}`);
    ws.close(1000);
  };
  ws.onclose = (e) => resolve(`closed:${e.code}`);
}), url));

describe.skipIf(skip)('page and origin safety (browser mode)', () => {
  const suite = useBrowserSuite({ stack: { env: { CRV_STANDIN_SESSION_FILES: FILES } } });
  const fileUrl = (kind: string, name: string) =>
    `${suite.stack.apiBase}/apps/workflows/${TASK}/files/${kind}/${encodeURIComponent(name)}?run=r1`;

  it('an HTML file opened as a page of its own runs no script', async (ctx) => {
    const { page, context } = await suite.open(ctx, { path: '', expectedErrors: [/Blocked script execution/] });
    const graphReads: string[] = [];
    context.on('request', (r) => { if (r.url().includes('/api/graph/')) graphReads.push(r.url()); });

    const response = await page.goto(fileUrl('artifacts', 'page.html'));
    expect(response?.status()).toBe(200);
    expect(response?.headers()['content-security-policy']).toBe('sandbox');
    expect(response?.headers()['x-content-type-options']).toBe('nosniff');
    expect(await page.locator('#static').textContent(WAIT)).toBe('static text');
    const file = artifactPath('page-safety-html-opened.png');
    await page.screenshot({ path: file });
    console.info(`[e2e] screenshot: ${file}`);

    // The same document at the same address without the daemon's header runs
    // its script: the check above could have seen it.
    const control = `${suite.stack.base}/api/control.html`;
    await page.route(control, (route) => route.fulfill({ status: 200, contentType: 'text/html', body: HTML }));
    await page.goto(control);
    await expect.poll(() => page.locator('#static').textContent(), WAIT).toBe('script ran');
    await expect.poll(() => graphReads.length, WAIT).toBe(1);
  });

  it('the previews still draw HTML, SVG, images and PDFs', async (ctx) => {
    const { page } = await suite.open(ctx, { expectedErrors: [/Blocked script execution/] });
    const files = [['artifacts', 'page.html'], ['artifacts', 'drawing.svg'], ['artifacts', 'chart.png'],
      ['deliverables', 'report.pdf']];
    await page.evaluate((list) => window.corvanePreview.mountPreview(list, 0),
      files.map(([kind, name]) => ({ kind, name, url: fileUrl(kind, name) })));

    const frame = page.frameLocator('iframe.fp-frame');
    expect(await frame.locator('#static').textContent(WAIT)).toBe('static text');
    const box = await page.locator('iframe.fp-frame').boundingBox();
    expect(box!.width).toBeGreaterThan(400);
    expect(box!.height).toBeGreaterThan(300);
    let file = artifactPath('page-safety-html-preview.png');
    await page.screenshot({ path: file });
    console.info(`[e2e] screenshot: ${file}`);

    const img = page.locator('.fp-image img');
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => img.evaluate((el) => (el as HTMLImageElement).naturalWidth), WAIT).toBe(40);
    file = artifactPath('page-safety-svg-preview.png');
    await page.screenshot({ path: file });
    console.info(`[e2e] screenshot: ${file}`);
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => img.evaluate((el) => (el as HTMLImageElement).naturalWidth), WAIT).toBe(48);

    await page.keyboard.press('ArrowRight');
    await expect.poll(() => page.locator('.fp-pdf-page canvas').count(), WAIT).toBe(1);
    await expect.poll(() => page.locator('.fp-pdf-page canvas').evaluate((el) => {
      const canvas = el as HTMLCanvasElement;
      const { data } = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height);
      let inked = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i + 2] > 100 && data[i] < 60) inked++;
      return inked / (data.length / 4);
    }), WAIT).toBeGreaterThan(0.3);
    file = artifactPath('page-safety-pdf-preview.png');
    await page.screenshot({ path: file });
    console.info(`[e2e] screenshot: ${file}`);

    // each of them came through the daemon with both headers
    for (const [kind, name] of files) {
      const answer = await fetch(fileUrl(kind, name));
      expect([name, answer.status, answer.headers.get('content-security-policy'),
        answer.headers.get('x-content-type-options')]).toEqual([name, 200, 'sandbox', 'nosniff']);
    }
  });

  it('a page of a foreign origin gets no bridged socket; the app page does', async (ctx) => {
    const wsUrl = `${suite.stack.base.replace('http://', 'ws://')}/api/ws/echo`;
    const foreign = await startPageServer(FOREIGN);
    try {
      const { page } = await suite.open(ctx, { path: '', expectedErrors: [/Unexpected response code: 403/] });
      await page.goto(`${foreign.origin}/`);
      expect(await socketOutcome(page, wsUrl)).toBe('closed:1006');
      expect(await suite.stack.calls('/api/ws/echo')).toEqual([]);
    } finally {
      await foreign.close();
    }
    const { page } = await suite.open(ctx);
    expect(await socketOutcome(page, wsUrl)).toBe('echo:hi');
    const calls = await suite.stack.calls('/api/ws/echo');
    expect(calls.map((c) => c.headers.origin)).toEqual([suite.server.origin]);
  });

  it('a page whose name was pointed at the daemon reads nothing from it', async () => {
    // Chromium resolves the made-up name to loopback, as a rebinding DNS server would.
    const browser = await chromium.launch({ executablePath: chromiumPath,
      args: [...CHROMIUM_ARGS, '--host-resolver-rules=MAP rebound.test 127.0.0.1'] });
    try {
      const page = await browser.newPage();
      const rebound = await page.goto(`http://rebound.test:${suite.stack.port}/api/graph/instance_types`);
      expect(rebound?.status()).toBe(421);
      expect(Object.keys(JSON.parse(await rebound!.text()))).toEqual(['detail']);
      const own = await page.goto(`http://localhost:${suite.stack.port}/api/graph/instance_types`);
      expect(own?.status()).toBe(200);
    } finally {
      await browser.close();
    }
  });
});
