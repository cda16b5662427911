// The file preview in Chromium over session files the stand-in serves through
// the real daemon: every kind gets its viewer, a PDF written here by an
// independent writer is drawn by PDF.js (its worker loaded from the page's own
// origin), the PDF keys act except while a text field has focus, and Escape
// typed into an input keeps the preview open. A markdown file's foreign image
// loads nothing from its host; its data: and session-file images show.
import { cpSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { PDFDocument, rgb, StandardFonts } from 'pdf-lib';
import { beforeAll, describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { beaconUrl, expectedImageFacts, imageFactsScript, imageMarkdown, startForeignHost } from './support/markdownImages';
import { browserRequirement, repoRoot, skipUnless } from './support/tools';

const FILES = mkdtempSync(join(tmpdir(), 'corvane-session-files-'));
const TASK = 'ui-files';

/** A portrait page with a dark block and a line of text, then a landscape page. */
async function writePdf(path: string): Promise<void> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const first = doc.addPage([400, 500]);
  first.drawRectangle({ x: 40, y: 300, width: 320, height: 150, color: rgb(0.1, 0.3, 0.7) });
  first.drawText('Quarterly report', { x: 40, y: 250, size: 24, font, color: rgb(0, 0, 0) });
  const second = doc.addPage([600, 300]);
  second.drawText('Page two', { x: 40, y: 150, size: 18, font });
  writeFileSync(path, await doc.save());
}

beforeAll(async () => {
  cpSync(join(repoRoot, 'crv', 'backend', 'fixtures', 'session_files', '_shared'), join(FILES, TASK), { recursive: true });
  await writePdf(join(FILES, TASK, 'deliverables', 'report.pdf'));
  const rows = Array.from({ length: 10002 }, (_, i) => `${i},v${i}`).join('\n');
  writeFileSync(join(FILES, TASK, 'artifacts', 'big.csv'), `n,v\n${rows}\n`);
});

const skip = skipUnless('file previews in Chromium', browserRequirement());

describe.skipIf(skip)('file preview (browser mode)', () => {
  const suite = useBrowserSuite({ stack: { env: { CRV_STANDIN_SESSION_FILES: FILES } } });
  const fileUrl = (kind: string, name: string) =>
    `${suite.stack.apiBase}/apps/workflows/${TASK}/files/${kind}/${encodeURIComponent(name)}?run=r1`;
  const show = (page: Page, files: [string, string][], start = 0) =>
    page.evaluate(([list, at]) => window.corvanePreview.mountPreview(list, at),
      [files.map(([kind, name]) => ({ kind, name, url: fileUrl(kind, name) })), start] as const);
  const text = (page: Page, sel: string) => page.locator(sel).first().innerText({ timeout: 30_000 });

  /** Share of pixels of the first page's canvas that are not near-white. */
  const inkedShare = (page: Page) => page.evaluate(() => {
    const canvas = document.querySelector('.fp-pdf-page canvas') as HTMLCanvasElement | null;
    if (!canvas || !canvas.width) return 0;
    const { data } = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height);
    let inked = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i + 3] > 0 && (data[i] < 200 || data[i + 1] < 200 || data[i + 2] < 200)) inked++;
    return inked / (data.length / 4);
  });
  const pdfState = (page: Page) => page.locator('.fp-pdf').evaluate((el) => ({
    scale: Number(el.getAttribute('data-scale')), rotation: el.getAttribute('data-rotation'), mode: el.getAttribute('data-mode'),
  }));

  it('every kind gets its viewer', async (ctx) => {
    const { page } = await suite.open(ctx);
    const files: [string, string][] = [['deliverables', 'report.md'], ['deliverables', 'summary.csv'],
      ['artifacts', 'analysis.py'], ['artifacts', 'chart.png'], ['deliverables', 'bundle.zip'], ['artifacts', 'blob.xyz']];
    await show(page, files);
    expect(await text(page, '.fp-markdown h1')).toBe('Quarterly report');
    expect(await page.locator('.fp-markdown table td').count()).toBe(4);
    expect(await text(page, '.fp-kind')).toBe('DELIVERABLES');
    expect(await text(page, '.fp-position')).toBe('1 of 6');
    await page.screenshot({ path: artifactPath('file-preview-markdown.png') });

    await page.keyboard.press('ArrowRight');
    expect(await text(page, '.fp-table-count')).toBe('2 rows × 3 cols');
    const cells = await page.locator('.fp-table tbody tr').evaluateAll((rows) =>
      rows.map((r) => [...r.querySelectorAll('td')].slice(1).map((td) => td.textContent)));
    // quoted delimiter, doubled quotes and a CRLF inside one field; the all-empty row is gone
    expect(cells).toEqual([['Smith, Ann', 'said "hi"\r\nthen left', '10'], ['Bob', 'plain', '7']]);

    await page.keyboard.press('ArrowRight');
    await page.locator('.fp-code[data-language="python"] .token').first().waitFor({ timeout: 30_000 });
    expect(await page.locator('.fp-code-gutter div').count()).toBe(7);

    await page.keyboard.press('ArrowRight');
    const img = page.locator('.fp-image img');
    await expect.poll(() => img.evaluate((el) => (el as HTMLImageElement).naturalWidth), { timeout: 30_000 }).toBe(48);

    await page.keyboard.press('ArrowRight');
    expect(await text(page, '.fp-binary p')).toBe("ZIP files can't be previewed in-pane. Open the file externally or download it to view.");
    const download = await page.getByText('Download', { exact: true }).getAttribute('href');
    const answer = await fetch(download!);
    expect([answer.status, answer.headers.get('content-disposition')]).toEqual([200, "attachment; filename*=UTF-8''bundle.zip"]);

    await page.keyboard.press('ArrowRight');
    expect(await page.locator('iframe.fp-frame').getAttribute('sandbox')).toBe('allow-same-origin allow-popups');
    expect(await page.locator('.fp-next').isDisabled()).toBe(true);
    await page.keyboard.press('ArrowRight');
    expect(await page.evaluate(() => window.corvanePreview.events)).toEqual(['next', 'next', 'next', 'next', 'next']);
  });

  it('a PDF is drawn by PDF.js with its worker from the page origin; its keys act, but not in a text field', async (ctx) => {
    const { page } = await suite.open(ctx);
    const workers: string[] = [];
    page.on('request', (r) => { if (/pdf\.worker/.test(r.url())) workers.push(r.url()); });
    await show(page, [['deliverables', 'report.pdf']]);
    await expect.poll(() => text(page, '.fp-pdf-pages'), { timeout: 30_000 }).toBe('2 pg');
    await expect.poll(() => inkedShare(page), { timeout: 30_000 }).toBeGreaterThan(0.05);
    expect(await page.locator('.fp-pdf-page canvas').count()).toBe(2);
    expect(await page.locator('.fp-pdf').getAttribute('data-pdfjs-version')).toBe('5.4.296');
    expect(workers.length).toBeGreaterThan(0);
    expect(workers.every((u) => u.startsWith(suite.server.origin + '/'))).toBe(true);
    await page.screenshot({ path: artifactPath('file-preview-pdf.png') });

    // fit width: the pages' box less the 32 px margin, over the 400 pt page
    const fitted = (await pdfState(page)).scale;
    const boxWidth = await page.locator('.fp-pdf-pages-box').evaluate((el) => el.clientWidth);
    expect(boxWidth).toBeGreaterThan(850);
    expect(fitted).toBeCloseTo((boxWidth - 32) / 400, 3);
    await page.keyboard.press('+');
    await expect.poll(async () => (await pdfState(page)).scale).toBeCloseTo(fitted * 1.2, 3);
    expect((await pdfState(page)).mode).toBe('manual');
    await page.keyboard.press('-');
    await page.keyboard.press('-');
    await expect.poll(async () => (await pdfState(page)).scale).toBeCloseTo(fitted / 1.2, 3);
    await page.keyboard.press('r');
    await expect.poll(async () => (await pdfState(page)).rotation).toBe('90');
    await page.keyboard.press('0');
    await expect.poll(async () => (await pdfState(page)).mode).toBe('width');
    // turned, the 500 pt side is the width
    await expect.poll(() => text(page, '.fp-pdf-scale')).toBe(`${Math.round(((boxWidth - 32) / 500) * 100)}%`);

    // typed into an input, the same keys stay with the input, and Escape keeps the preview
    const before = await pdfState(page);
    await page.locator('#preview-input').click();
    await page.keyboard.type('+-0r');
    await page.keyboard.press('Escape');
    expect(await page.locator('#preview-input').inputValue()).toBe('+-0r');
    expect(await pdfState(page)).toEqual(before);
    expect(await page.locator('.fp-pdf').count()).toBe(1);

    await page.locator('.fp-header').click();
    await page.keyboard.press('Escape');
    await page.locator('#preview-closed').waitFor({ timeout: 30_000 });
    expect(await page.evaluate(() => window.corvanePreview.events)).toEqual(['close']);
  });

  it('a table of more than 10000 rows draws the first 10000 and says so', async (ctx) => {
    const { page } = await suite.open(ctx);
    await show(page, [['artifacts', 'big.csv']]);
    await expect.poll(() => text(page, '.fp-table-count'), { timeout: 30_000 }).toBe('10,002 rows × 2 cols');
    expect(await text(page, '.fp-table-cap')).toBe('showing first 10,000 rows');
    expect(await page.locator('.fp-table tbody tr').count()).toBe(10000);
  });

  it('a file that is gone shows the failure and keeps the header usable', async (ctx) => {
    // the browser and PDF.js report the missing files on the console
    const { page } = await suite.open(ctx, { expectedErrors: [/status of 404/, /Unexpected server response \(404\)/] });
    await show(page, [['deliverables', 'gone.md'], ['deliverables', 'gone.pdf']]);
    expect(await text(page, '.fp-status.fp-error')).toBe('Failed to load: HTTP 404');
    await page.locator('.fp-next').click();
    await expect.poll(() => text(page, '.fp-pdf .fp-status.fp-error'), { timeout: 30_000 }).toBe("Couldn't load this PDF.");
    expect(await text(page, '.fp-toolbar .fp-error')).toBe('Failed to load');
    expect(await page.locator('.fp-toolbar .fp-error').getAttribute('title')).toMatch(/404/);
  });

  it('a markdown file\'s foreign image loads nothing from its host; data: and session-file images show', async (ctx) => {
    const foreign = await startForeignHost();
    try {
      const { page } = await suite.open(ctx);
      await page.evaluate((base) => window.corvane.api.setApiBaseUrl(base), suite.stack.apiBase);
      const beacon = beaconUrl(foreign);
      const appImage = fileUrl('artifacts', 'chart.png');
      writeFileSync(join(FILES, TASK, 'deliverables', 'images.md'), imageMarkdown(beacon, appImage));
      await show(page, [['deliverables', 'images.md']]);
      await page.waitForFunction(() => {
        const imgs = [...document.querySelectorAll('.fp-markdown img')] as HTMLImageElement[];
        return imgs.length === 2 && imgs.every((i) => i.complete);
      }, undefined, { timeout: 30_000 });
      expect(await page.evaluate(`(() => {${imageFactsScript('.fp-markdown')}})()`)).toEqual(expectedImageFacts(beacon, appImage));
      await page.screenshot({ path: artifactPath('file-preview-markdown-images.png') });
      expect(foreign.requests).toEqual([]);
    } finally {
      await foreign.close();
    }
  });
});
