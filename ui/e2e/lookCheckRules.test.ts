// The look check's own rules on small pages in Chromium: what it must answer
// as a fault and what it must let pass, so a tour that finds nothing means
// nothing was there to find.
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it, type TestContext } from 'vitest';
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

  /** The check's answer on a small page of `body`. */
  async function look(ctx: TestContext, body: string, opts: Record<string, unknown> = {}): Promise<LookResult> {
    const { page } = await openTestPage(browser, ctx);
    await page.setContent(`<body style="margin:20px;font:14px sans-serif;background:#fff;color:#111">${body}</body>`);
    return await page.evaluate(`(${LOOK_SCRIPT})(${JSON.stringify(opts)})`) as LookResult;
  }

  it.for([
    ['a name cut to one character', cut(22, 'Nightly digest'), /"Nightly digest" in span is cut to [01] character/],
    ['a name cut to two characters', cut(30, 'Nightly digest'), /"Nightly digest" in span is cut to 2 characters/],
    ['a name inside a row\'s cut cell', `<div style="display:flex;width:60px"><span style="flex:1;min-width:0;overflow:hidden;text-overflow:ellipsis;white-space:nowrap"><b>Weekly</b> report</span><span>· 3 runs</span></div>`,
      /"Weekly report" in span is cut to [012] character/],
    ['a name with room to be read', cut(90, 'Nightly digest'), null],
    ['a short text in a narrow box', cut(22, 'Hi'), null],
    ['a box that clips without an ellipsis', `<span style="display:block;width:22px;overflow:hidden;white-space:nowrap">Nightly digest</span>`, null],
  ] as [string, string, RegExp | null][])('%s', async ([, body, fault], ctx) => {
    const cuts = (await look(ctx, body)).faults.filter((f) => f.includes(' is cut to '));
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
    const controls = (await look(ctx, body, { controls: ['.ctl'] })).faults.filter((f) => f.startsWith('control '));
    if (fault) expect(controls).toEqual([expect.stringMatching(fault)]);
    else expect(controls).toEqual([]);
  });

  // a group header of a narrow panel: chevron, label, count; the panel scrolled to the end of the row, as it does
  // to bring a long label into view
  const header = (label: string, extra = '') => `<div class="panel" style="width:150px;height:60px;overflow:auto">
    <div class="hdr" style="display:flex;align-items:center;gap:6px;${extra}">
      <svg width="12" height="12" viewBox="0 0 12 12" style="flex:none"><path d="M4 2l4 4-4 4" stroke="#111" fill="none"/></svg>
      <span style="${label}">WebhookTrigger</span><span style="margin-left:auto;flex:none">12</span></div></div>
    <script>document.querySelector('.panel').scrollLeft = 1000</script>`;
  it.for([
    ['a label that cannot shrink pushes the count out of the panel', header('flex:none;font-size:20px'),
      [/^part svg of div\.hdr is cut at the side/, /^part span of div\.hdr is cut at the side/]],
    ['a label that shrinks with an ellipsis keeps them', header('flex:0 1 auto;min-width:0;overflow:hidden;text-overflow:ellipsis;white-space:nowrap;font-size:20px'), []],
    ['a part squeezed to nothing', header('', 'width:150px').replace('style="flex:none"', 'style="flex:none;width:0"'),
      [/^part svg of div\.hdr is squeezed to nothing/]],
    ['an icon in a zoomed page is no part its own box cuts', `<div style="zoom:1.2">${header('flex:0 1 auto;min-width:0;overflow:hidden;text-overflow:ellipsis;white-space:nowrap')}</div>`, []],
    ['a row below the panel\'s height is not read', `<div style="height:20px;overflow:hidden"><div style="height:40px"></div>${header('flex:none;font-size:20px')}</div>`, []],
  ] as [string, string, RegExp[]][])('%s', async ([, body, wanted], ctx) => {
    const found = (await look(ctx, body, { parts: ['.hdr > *'] })).faults.filter((f) => f.startsWith('part '));
    expect(found).toEqual(wanted.map((w) => expect.stringMatching(w)));
  });

  // a field's value is no text node: it is read in the field's colour against what is painted behind the field
  const grey = 'color:#c8c8c8;background:#fff;border:1px solid #767676';
  it.for([
    ['a light-grey value in a white input', `<input value="Ada Moreno" style="${grey}">`,
      /^text "Ada Moreno" in input: contrast 1\.\d\d \(#c8c8c8 on #ffffff\), needs 4\.5$/],
    ['a dark value in a white input', '<input value="Ada Moreno" style="color:#222;background:#fff">', null],
    ['a light value in a see-through input on a dark panel',
      '<div style="background:#1a1a1a;padding:8px"><input value="Ada Moreno" style="color:#eee;background:transparent"></div>', null],
    ['a dark value in a see-through input on a dark panel',
      '<div style="background:#1a1a1a;padding:8px"><input value="Ada Moreno" style="color:#444;background:transparent"></div>',
      /^text "Ada Moreno" in input: contrast 1\.\d\d \(#444444 on #1a1a1a\)/],
    ['a large light value, read at 3:1', '<input value="Ada Moreno" style="font-size:26px;color:#8a8a8a;background:#fff">', null],
    ['a light-grey text area value', `<textarea style="${grey}">Notes for Friday</textarea>`, /^text "Notes for Friday" in textarea: contrast/],
    ['a drop-down\'s chosen option in light grey', `<select style="${grey}"><option>First</option><option selected>Second choice</option></select>`,
      /^text "Second choice" in select: contrast/],
    ['a light-grey placeholder of an empty input',
      '<style>input::placeholder { color: #d0d0d0 }</style><input placeholder="Search people" style="color:#222;background:#fff">',
      /^placeholder "Search people" in input: contrast/],
    ['a password, not written out', `<input type="password" value="hunter2-secret" style="${grey}">`, /^text "•{8}" in input: contrast/],
    ['a disabled field, not read', `<input disabled value="Ada Moreno" style="${grey}">`, null, 0],
  ] as [string, string, RegExp | null, number?][])('%s', async ([, body, fault, read = 1], ctx) => {
    const result = await look(ctx, body);
    const low = result.faults.filter((f) => f.includes(': contrast '));
    if (fault) expect(low).toEqual([expect.stringMatching(fault)]);
    else expect(low).toEqual([]);
    expect(result.checked).toBe(read);
  });

  // a closed disclosure's content is not on screen: only its summary is read
  it.for([
    ['a closed disclosure', '<details><summary>args</summary><span style="color:#eee">{"hidden": true}</span></details>', 1],
    ['an open disclosure', '<details open><summary>args</summary><span style="color:#222">{"shown": true}</span></details>', 2],
  ] as [string, string, number][])('%s', async ([, body, read], ctx) => {
    const result = await look(ctx, body);
    expect(result.faults).toEqual([]);
    expect(result.checked).toBe(read);
  });
});
