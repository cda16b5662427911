// A walk down a long Pulse run list, shared by the browser and the window
// tests: the list is scrolled a view at a time to its end (the sentinel adds
// older runs as it comes near), and at every step each card in view is read
// in the page (its name, status dot and duration laid out and not skipped by
// the browser) and looked for in a screenshot (the dot painted in its colour,
// ink where the name and duration are). A card slot the browser keeps
// skipping while it is in view shows as a blank gap, which only the picture
// tells.
import { expect } from 'vitest';
import { decodePng } from './png';
import { pulseStackOptions } from './pulseStack';

export const LONG_TRIGGER = 'ct-digest';
export const LONG_RUNS = 500;
/** The placeholder height of a card the browser has not drawn yet. */
export const SLOT_PLACEHOLDER = 44;
const HEADER_MARGIN = 60;

export const longRunsStack = () => pulseStackOptions({ fixtureRuns: { [LONG_TRIGGER]: LONG_RUNS } });

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface CardInView {
  run: string;
  /** the card's header lies whole inside the list's visible area */
  whole: boolean;
  card: Box;
  name: Box;
  nameText: string;
  dot: Box;
  /** the dot's computed background, "rgb(r, g, b)" */
  dotColour: string;
  expected: string;
  duration: Box;
  durationText: string;
  /** the browser draws the card (it is not skipped as off-screen content) */
  drawn: boolean;
}

export interface StepReport {
  top: number;
  atEnd: boolean;
  cards: number;
  olderButton: string | null;
  inView: CardInView[];
  /** with args[1]: every slot's computed content-visibility and intrinsic size, distinct values */
  slotRules?: string[];
  /** with args[1]: the last slot when it lies two views or more below, its height and whether the browser skips its card */
  farSlot?: { height: number; skipped: boolean } | null;
  /** the list's visible area, in the page's CSS pixels */
  view: Box;
  /** the page's width in CSS pixels */
  pageWidth: number;
}

/** A screenshot and the part of the page it shows, in CSS pixels (left, top and width; the whole page when absent). */
export interface Shot {
  png: Buffer;
  part?: { x: number; y: number; w: number };
}

/**
 * The body of an async page function (its arguments in `args`): scrolls the
 * run list down by args[0] pixels (0: stays), lets the list settle, and
 * answers a StepReport, with the slots' rules when args[1] is true.
 */
export const STEP_BODY = `
  const list = document.querySelector('[data-testid="pulse-run-list"]');
  if (!list) throw new Error('no run list');
  const scroller = list.closest('.pulse-scroll');
  const end = () => scroller.scrollHeight - scroller.clientHeight;
  if (args[0]) scroller.scrollTop = Math.min(scroller.scrollTop + args[0], end());
  // The sentinel may add cards a frame or two after the scroll, and the engine
  // decides whether a new card is near the view at the next frame's update:
  // read once a whole frame has passed with the list unchanged.
  const frame = () => new Promise((done) => requestAnimationFrame(done));
  await frame();
  for (let count = list.children.length, i = 0; i < 30; i++) {
    await frame();
    await frame();
    if (list.children.length === count) break;
    count = list.children.length;
  }
  const view = scroller.getBoundingClientRect();
  const box = (el) => {
    const r = el ? el.getBoundingClientRect() : { x: 0, y: 0, width: 0, height: 0 };
    return { x: r.x, y: r.y, w: r.width, h: r.height };
  };
  // the dot's colour as written (a token) drawn on a probe, as the page computes it
  const drawn = (c) => {
    const probe = document.createElement('span');
    probe.style.backgroundColor = c;
    document.body.append(probe);
    const v = getComputedStyle(probe).backgroundColor;
    probe.remove();
    return v;
  };
  const slots = [...list.querySelectorAll(':scope > .pulse-card-slot')];
  const inView = [];
  for (const slot of slots) {
    const r = slot.getBoundingClientRect();
    if (r.bottom <= view.top || r.top >= view.bottom) continue;
    const card = slot.querySelector('[data-testid="pulse-run-card"]');
    const head = card && card.querySelector('.pulse-card-head').getBoundingClientRect();
    const name = card && card.querySelector('.pulse-run-name');
    const dot = card && card.querySelector('[data-testid="pulse-run-dot"]');
    const duration = card && card.querySelector('[data-testid="pulse-run-duration"]');
    inView.push({
      run: card ? card.getAttribute('data-run') : '',
      whole: !!head && head.top >= view.top && head.bottom <= view.bottom,
      card: box(card), name: box(name), nameText: name ? name.textContent : '',
      dot: box(dot), dotColour: dot ? getComputedStyle(dot).backgroundColor : '',
      expected: dot ? drawn(dot.getAttribute('data-colour')) : '',
      duration: box(duration), durationText: duration ? duration.textContent : '',
      drawn: !!name && name.checkVisibility({ contentVisibilityAuto: true }),
    });
  }
  const older = [...list.querySelectorAll('.pulse-more button')].map((b) => b.textContent)[0] ?? null;
  const report = { top: scroller.scrollTop, atEnd: scroller.scrollTop >= end() - 1, cards: slots.length, olderButton: older,
    inView, view: box(scroller), pageWidth: window.innerWidth };
  if (!args[1]) return report;
  const rules = new Set(slots.map((s) => {
    const style = getComputedStyle(s);
    return style.contentVisibility + ' / ' + style.containIntrinsicSize;
  }));
  const last = slots[slots.length - 1];
  const lastBox = last.getBoundingClientRect();
  const farSlot = lastBox.top > view.bottom + 2 * view.height
    ? { height: lastBox.height, skipped: !last.firstElementChild.checkVisibility({ contentVisibilityAuto: true }) }
    : null;
  return { ...report, slotRules: [...rules], farSlot };`;

/** A page script for Playwright's evaluate: STEP_BODY run on these arguments. */
export const stepScript = (...args: unknown[]) => `(async (...args) => { ${STEP_BODY} })(...${JSON.stringify(args)})`;

type Picture = ReturnType<typeof decodePng> & { x: number; y: number; scale: number };

function pixel(pic: Picture, x: number, y: number): [number, number, number] {
  const px = Math.round((x - pic.x) * pic.scale);
  const py = Math.round((y - pic.y) * pic.scale);
  if (px < 0 || py < 0 || px >= pic.width || py >= pic.height) throw new Error(`(${x}, ${y}) lies outside the screenshot`);
  const at = (py * pic.width + px) * pic.channels;
  return [pic.pixels[at], pic.pixels[at + 1], pic.pixels[at + 2]];
}

/** How many distinct colours the box holds, over every other pixel. */
function colours(pic: Picture, b: Box): number {
  const seen = new Set<number>();
  for (let y = b.y + 1; y < b.y + b.h - 1; y += 1) {
    for (let x = b.x + 1; x < b.x + b.w - 1; x += 2) {
      const [r, g, bl] = pixel(pic, x, y);
      seen.add((r << 16) | (g << 8) | bl);
    }
  }
  return seen.size;
}

/** What is wrong with the cards in view: in the page's report, and in the screenshot for the cards seen whole. */
export function cardFaults(report: StepReport, { png, part }: Shot): string[] {
  const decoded = decodePng(png);
  const { x, y, w } = part ?? { x: 0, y: 0, w: report.pageWidth };
  const pic = { ...decoded, x, y, scale: decoded.width / w };
  const faults: string[] = [];
  for (const c of report.inView) {
    const say = (what: string) => faults.push(`${c.run || '(no card)'} at ${Math.round(c.card.y)}: ${what}`);
    if (!c.run) {
      say('a slot in view holds no card');
      continue;
    }
    if (!c.drawn) say('the browser skips a card in view');
    if (c.card.w <= 0 || c.card.h <= 0) say(`card box ${JSON.stringify(c.card)}`);
    if (c.nameText !== c.run || c.name.w <= 0 || c.name.h <= 0) say(`name "${c.nameText}" in ${JSON.stringify(c.name)}`);
    if (c.dot.w < 6 || c.dot.h < 6 || c.dotColour !== c.expected) say(`dot ${c.dotColour} (${c.expected} expected) in ${JSON.stringify(c.dot)}`);
    if (!/^\d+(\.\d)?(ms|s)$/.test(c.durationText) || c.duration.w <= 0) say(`duration "${c.durationText}"`);
    if (!c.whole) continue;
    const painted = `rgb(${pixel(pic, c.dot.x + c.dot.w / 2, c.dot.y + c.dot.h / 2).join(', ')})`;
    if (painted !== c.expected) say(`the dot is painted ${painted}, not ${c.expected}`);
    // text ink: glyphs and their smoothing give a handful of colours, a bare surface one
    if (colours(pic, c.name) < 3) say('no ink where the name is');
    if (colours(pic, c.duration) < 3) say('no ink where the duration is');
  }
  return faults;
}

export interface Walk {
  steps: number;
  /** the runs whose header was seen whole in view, in the order met */
  seen: string[];
  faults: string[];
  /** the reports of the first and the last step */
  first: StepReport;
  last: StepReport;
  /** the longest a step took to answer, in ms */
  slowestStep: number;
  /** the time spent in the page's steps, and in taking and reading the screenshots, in ms */
  stepsMs: number;
  shotsMs: number;
  /** how many steps were looked at again because the cards had moved */
  relooks: number;
}

/** Whether the cards in view stand elsewhere in `after` than in `before`. */
function moved(before: StepReport, after: StepReport): boolean {
  const at = (r: StepReport) => r.inView.map((c) => `${c.run}@${Math.round(c.card.y)}`).join(' ');
  return at(before) !== at(after);
}

/**
 * Walks the list from where it stands to its end through `step` (the page
 * script with a scroll of that many pixels) and `shot` (a screenshot of the
 * page as it stands), a view less a margin at a time: every card header
 * (shorter than the margin) lies whole in view at one step or another. Ends
 * when the list is at its end with no older runs left, or at the first step
 * with faults, or fails when the end does not grow for `stallMs`.
 */
export async function walkRunList(step: (px: number, rules: boolean) => Promise<StepReport>, shot: (view: Box) => Promise<Shot>,
  stallMs = 20_000): Promise<Walk> {
  const seen = new Set<string>();
  const faults: string[] = [];
  let slowestStep = 0;
  let stepsMs = 0;
  let shotsMs = 0;
  let relooks = 0;
  let steps = 0;
  let stalledSince = 0;
  let first: StepReport | null = null;
  let report: StepReport;
  for (;;) {
    const started = Date.now();
    report = await step(first ? first.view.h - HEADER_MARGIN : 0, !first);
    const stepped = Date.now();
    slowestStep = Math.max(slowestStep, stepped - started);
    stepsMs += stepped - started;
    first ??= report;
    steps += 1;
    let found = cardFaults(report, await shot(report.view));
    if (found.length) {
      // a card above that grew (the newest one loads its agents' data) moves the rest between the
      // page's reading and the picture: read and look again then, and only then
      const again = await step(0, false);
      if (moved(report, again)) {
        relooks += 1;
        report = again;
        found = cardFaults(report, await shot(report.view));
      }
    }
    shotsMs += Date.now() - stepped;
    faults.push(...found.map((f) => `step ${steps} (scroll ${Math.round(report.top)}): ${f}`));
    // the last picture stays the faulty one
    if (found.length) break;
    for (const c of report.inView) if (c.whole) seen.add(c.run);
    if (report.atEnd && report.olderButton === null) break;
    if (!report.atEnd) stalledSince = 0;
    else if (!stalledSince) stalledSince = Date.now();
    else if (Date.now() - stalledSince > stallMs) {
      throw new Error(`the list stayed at its end with ${report.cards} cards and "${report.olderButton}" for ${stallMs / 1000} s`);
    }
  }
  return { steps, seen: [...seen], faults, first: first!, last: report, slowestStep, stepsMs, shotsMs, relooks };
}

/** What a walk from the top of the long trigger's list must show: the slot rule, its placeholder, and every card drawn. */
export function expectWholeWalk(walk: Walk): void {
  console.info(`[e2e] ${walk.steps} steps, the slowest answered in ${walk.slowestStep} ms; `
    + `${walk.stepsMs} ms in the steps, ${walk.shotsMs} ms taking and reading screenshots; ${walk.relooks} looked at again`);
  expect(walk.first.slotRules).toEqual([`auto / auto ${SLOT_PLACEHOLDER}px`]);
  // the first 50 reach far below the view: the last is skipped, at its placeholder height
  expect(walk.first.farSlot).toEqual({ height: SLOT_PLACEHOLDER, skipped: true });
  expect(walk.faults).toEqual([]);
  expect(walk.last.cards).toBe(LONG_RUNS);
  expect(new Set(walk.seen).size).toBe(LONG_RUNS);
  expect(walk.seen.at(-1)).toBe('run_1');
}
