// The look check's own rules on small pages in Chromium: what it must answer
// as a fault and what it must let pass, so a tour that finds nothing means
// nothing was there to find.
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, openTestPage } from './support/browser';
import { LOOK_SCRIPT, type LookResult } from './support/lookCheck';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('the look check\'s rules in Chromium', browserRequirement({ daemon: false }));

const cut = (width: number, text: string) =>
  `<span style="display:block;width:${width}px;overflow:hidden;text-overflow:ellipsis;white-space:nowrap">${text}</span>`;

describe.skipIf(skip)('the look check\'s rules', () => {
  let browser: Browser;
  beforeAll(async () => {
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
  });

  it.for([
    ['a name cut to one character', cut(22, 'Nightly digest'), /"Nightly digest" in span is cut to [01] character/],
    ['a name cut to two characters', cut(30, 'Nightly digest'), /"Nightly digest" in span is cut to 2 characters/],
    ['a name inside a row\'s cut cell', `<div style="display:flex;width:60px"><span style="flex:1;min-width:0;overflow:hidden;text-overflow:ellipsis;white-space:nowrap"><b>Weekly</b> report</span><span>· 3 runs</span></div>`,
      /"Weekly report" in span is cut to [012] character/],
    ['a name with room to be read', cut(90, 'Nightly digest'), null],
    ['a short text in a narrow box', cut(22, 'Hi'), null],
    ['a box that clips without an ellipsis', `<span style="display:block;width:22px;overflow:hidden;white-space:nowrap">Nightly digest</span>`, null],
  ] as [string, string, RegExp | null][])('%s', async ([, body, fault], ctx) => {
    const { page } = await openTestPage(browser, ctx);
    await page.setContent(`<body style="margin:20px;font:14px sans-serif;background:#fff;color:#111">${body}</body>`);
    const result = await page.evaluate(`(${LOOK_SCRIPT})({})`) as LookResult;
    const cuts = result.faults.filter((f) => f.includes(' is cut to '));
    if (fault) expect(cuts).toEqual([expect.stringMatching(fault)]);
    else expect(cuts).toEqual([]);
  });

  const row = (width: number, extra = '') => `<div style="display:flex;gap:6px;width:${width}px;overflow:hidden;${extra}">
    <span style="flex:none">Order hook · 3 runs</span><button class="ctl">▷</button></div>`;
  it.for([
    ['a row\'s last button cut by its panel', row(150), /control button\.ctl is cut at the side/],
    ['a row with room for its buttons', row(260), null],
    ['a row scrolled part way out of its list, top and bottom only', `<div style="height:20px;overflow:hidden">${row(260, 'margin-top:-8px')}</div>`, null],
  ] as [string, string, RegExp | null][])('%s', async ([, body, fault], ctx) => {
    const { page } = await openTestPage(browser, ctx);
    await page.setContent(`<body style="margin:20px;font:14px sans-serif;background:#fff;color:#111">${body}</body>`);
    const result = await page.evaluate(`(${LOOK_SCRIPT})({ controls: ['.ctl'] })`) as LookResult;
    const controls = result.faults.filter((f) => f.startsWith('control '));
    if (fault) expect(controls).toEqual([expect.stringMatching(fault)]);
    else expect(controls).toEqual([]);
  });
});
