// A markdown turn in Chromium: how a finished turn with a link, mathematics and
// a code block looks (screenshot kept), a link click opening a new window
// that has no way back to the page, and a foreign image that loads nothing
// until its link is clicked.
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { artifactPath, launchChromium, openTestPage } from './support/browser';
import { beaconUrl, expectedImageFacts, imageFactsScript, imageMarkdown, serveArtifactChart, startForeignHost } from './support/markdownImages';
import { startPageServer, type PageServer } from './support/pageServer';
import { testBundleDir } from './support/testBuild';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('markdown in Chromium', browserRequirement({ daemon: false }));

const turn = (target: string) => [
  '## Findings',
  '',
  `The summary is in [the report](${target}); the energy is $E = mc^2$ and`,
  '',
  '$$',
  '\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}',
  '$$',
  '',
  '| metric | value |',
  '|---|---|',
  '| rows | ~~10~~ 12 |',
  '',
  '```python',
  'def total(xs):',
  '    return sum(x * 2 for x in xs)  # doubled',
  '```',
  '',
  'Raw <b>tags</b> stay text. [Set up](corvane://assistant-configure-api-instance)',
].join('\n');

describe.skipIf(skip)('markdown in Chromium', () => {
  let server: PageServer;
  let browser: Browser;
  beforeAll(async () => {
    server = await startPageServer(testBundleDir());
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  async function openTurn(ctx: Parameters<typeof openTestPage>[1], isLive: boolean) {
    const tp = await openTestPage(browser, ctx, { colorScheme: 'dark' });
    await tp.page.goto(`${server.origin}/e2e/harness.html`);
    await tp.page.waitForFunction(() => window.corvaneHarnessReady === true, undefined, { timeout: 30_000 });
    const target = `${server.origin}/opened-from-markdown`;
    await tp.page.evaluate(([content, live]) => window.corvaneMarkdown.mountMarkdown(content, live), [turn(target), isLive] as const);
    await tp.page.waitForSelector('#md-host .ast-md', { timeout: 30_000 });
    return { ...tp, target };
  }

  it('a finished turn shows typeset maths, a highlighted block under its header and links', async (ctx) => {
    const { page, target } = await openTurn(ctx, true);
    // live: the fence is plain, no header yet
    expect(await page.locator('.ast-code-header').count()).toBe(0);
    expect(await page.locator('pre code .token').count()).toBe(0);

    // the turn ends: the same text, finished
    await page.evaluate((content) => window.corvaneMarkdown.mountMarkdown(content, false), turn(target));
    await page.waitForSelector('.ast-code-header', { timeout: 30_000 });
    await page.evaluate(() => document.fonts.ready);

    const facts = await page.evaluate(() => {
      const box = (sel: string) => {
        const r = document.querySelector(sel)?.getBoundingClientRect();
        return r ? { w: Math.round(r.width), h: Math.round(r.height) } : null;
      };
      // the highlighter colours tokens inline and keeps only the class "token"
      const colour = (text: string) => {
        const el = [...document.querySelectorAll('pre code span.token')].find((s) => s.textContent === text);
        return el ? getComputedStyle(el).color : null;
      };
      const links = [...document.querySelectorAll('.ast-md a')].map((a) => ({ text: a.textContent, href: a.getAttribute('href'), target: a.getAttribute('target'), rel: a.getAttribute('rel') }));
      return {
        header: document.querySelector('.ast-code-header')?.textContent,
        keyword: colour('def'),
        comment: colour('# doubled'),
        codeBackground: getComputedStyle(document.querySelector('pre code')!).backgroundColor,
        codeFont: getComputedStyle(document.querySelector('pre code')!).fontFamily,
        inlineMath: box('p .katex .katex-html'),
        displayMath: box('.katex-display .katex-html'),
        katexFont: getComputedStyle(document.querySelector('.katex')!).fontFamily,
        mathSource: document.querySelector('p .katex annotation')?.textContent,
        tableCells: document.querySelectorAll('.ast-md th, .ast-md td').length,
        struck: document.querySelector('.ast-md del')?.textContent,
        rawTags: document.querySelectorAll('.ast-md b').length,
        links,
      };
    });
    const file = artifactPath('markdown-turn.png');
    await page.locator('#md-host').screenshot({ path: file });
    console.info(`[e2e] markdown turn: ${file}`);

    expect(facts.header).toBe('pythonCopy');
    expect(facts.keyword).toBe('rgb(198, 120, 221)'); // One Dark's keyword colour
    expect(facts.comment).not.toBe(facts.keyword);
    expect(facts.codeBackground).toBe('rgba(0, 0, 0, 0)');
    expect(facts.codeFont).toMatch(/Menlo|monospace/);
    expect(facts.mathSource).toBe('E = mc^2');
    expect(facts.katexFont).toContain('KaTeX_Main');
    expect(facts.inlineMath!.w).toBeGreaterThan(20);
    expect(facts.displayMath!.h).toBeGreaterThan(facts.inlineMath!.h);
    expect(facts.tableCells).toBe(4);
    expect(facts.struck).toBe('10');
    expect(facts.rawTags).toBe(0);
    expect(facts.links).toEqual([
      { text: 'the report', href: target, target: '_blank', rel: 'noreferrer' },
      { text: 'Set up', href: '#', target: null, rel: 'noreferrer' },
    ]);
  });

  it('a link click opens a new window without opener; the set-up link stays put', async (ctx) => {
    const { page, context, target } = await openTurn(ctx, false);
    const before = page.url();
    await page.getByText('Set up').click();
    expect(page.url()).toBe(before);
    expect(context.pages()).toHaveLength(1);

    const [popup] = await Promise.all([
      context.waitForEvent('page', { timeout: 30_000 }),
      page.getByText('the report').click(),
    ]);
    await popup.waitForLoadState();
    expect(popup.url()).toBe(target);
    expect(await popup.evaluate(() => [window.opener, document.referrer])).toEqual([null, '']);
    expect(page.url()).toBe(before);
    expect(context.pages()).toHaveLength(2);
  });

  it('a foreign image loads nothing and shows as a link to the opener; data: and app images show', async (ctx) => {
    const foreign = await startForeignHost();
    try {
      const tp = await openTestPage(browser, ctx, { colorScheme: 'dark' });
      const { page, context } = tp;
      await page.goto(`${server.origin}/e2e/harness.html`);
      await page.waitForFunction(() => window.corvaneHarnessReady === true, undefined, { timeout: 30_000 });
      const appImage = serveArtifactChart(server);
      const beacon = beaconUrl(foreign);
      await page.evaluate(([base, content]) => {
        window.corvane.api.setApiBaseUrl(base);
        window.corvaneMarkdown.mountMarkdown(content, false);
      }, [`${server.origin}/api`, imageMarkdown(beacon, appImage)] as const);
      const facts = () => page.evaluate(`(() => {${imageFactsScript('#md-host')}})()`);
      await page.waitForFunction(() => [...document.querySelectorAll('#md-host img')].every((i) => (i as HTMLImageElement).complete),
        undefined, { timeout: 30_000 });
      expect(await facts()).toEqual(expectedImageFacts(beacon, appImage));
      await page.locator('#md-host').screenshot({ path: artifactPath('markdown-images.png') });
      expect(foreign.requests).toEqual([]);

      const [popup] = await Promise.all([
        context.waitForEvent('page', { timeout: 30_000 }),
        page.locator('#md-host .ast-img-link').click(),
      ]);
      await popup.waitForLoadState();
      expect(popup.url()).toBe(beacon);
      expect(foreign.requests).toEqual(['/beacon.png']);
    } finally {
      await foreign.close();
    }
  });
});
