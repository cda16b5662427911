// The Calendar app in Chromium against the real daemon and the stand-in, over
// the sample store plus events, a task, a 29 February birthday and date
// leaves, in a zone west and one east of UTC: a New York evening meeting and
// a three-day event land on their local days, the navigator moves between
// views, and the calendar's keys stay with the active app.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it, type TestContext } from 'vitest';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { objectType, openDataApp, sampleStackWith, type LeafRow } from './support/dataApps';
import { waitFor } from './support/daemonStack';
import { browserRequirement, skipUnless, uiRoot } from './support/tools';

const skip = skipUnless('the Calendar app in Chromium', browserRequirement());
const WAIT = { timeout: 30_000 };

const CALENDAR_ROWS: LeafRow[] = [
  ['event', 'e1', 'title', 'text', 'Board dinner'],
  ['event', 'e1', 'onDate', 'Date', '2025-03-10'],
  ['event', 'e1', 'atTime', 'text', '9:30 PM America/New_York'],
  ['event', 'e1', 'hasDuration', 'text', '1:30'],
  ['event', 'e2', 'title', 'text', 'Offsite'],
  ['event', 'e2', 'hasStartDate', 'Date', '2025-03-12'],
  ['event', 'e2', 'hasEndDate', 'Date', '2025-03-14'],
  ['event', 'e3', 'title', 'text', 'Vendor call'],
  ['event', 'e3', 'onDate', 'Date', '2025-03-13'],
  ['event', 'e3', 'atTime', 'text', '10:00'],
  ['event', 'e3', 'zone', 'Timezone', 'Europe/London'],
  ['task', 't1', 'hasToDoList', 'text', 'File the report'],
  ['task', 't1', 'hasDueDate', 'Date', '2025-03-11'],
  ['task', 't1', 'assignedTo', 'text', 'S-1001'],
  ['task', 't1', 'assignedTo', 'text', 'S-1002'],
  ['person_instance', 'p1', 'hasDOB', 'Date', '1996-02-29'],
  ['milestone', 'm1', 'due', 'Date', '2025-03-15'],
  ['milestone', 'm1', 'reviewedAt', 'DateTime', '2025-03-09T23:30:00Z'],
  ['milestone', 'm1', 'due', 'Date', 'sometime soon'],
];

function stackOptions() {
  return sampleStackWith(CALENDAR_ROWS, (ontology) => {
    ontology.objects.event = objectType('Event', [['title', 'text'], ['onDate', 'Date'], ['atTime', 'text'],
      ['hasDuration', 'text'], ['hasStartDate', 'Date'], ['hasEndDate', 'Date'], ['zone', 'Timezone']]);
    ontology.objects.task = objectType('Task', [['hasToDoList', 'text'], ['hasDueDate', 'Date'], ['assignedTo', 'text', 0]]);
    ontology.objects.milestone = objectType('Milestone', [['due', 'Date', 0], ['reviewedAt', 'DateTime']]);
    const person = ontology.objects.person_instance as { petiole: Record<string, unknown> };
    person.petiole.hasDOB = { ofBranch: 'Date', cardinality: 1 };
  });
}

describe.skipIf(skip)('the Calendar app in Chromium', () => {
  const suite = useBrowserSuite({ stack: skip ? {} : stackOptions() });

  async function openCalendar(ctx: TestContext, timezoneId: string): Promise<Page> {
    const page = await openDataApp(suite, ctx, 'calendar', { timezoneId });
    await page.getByLabel('Calendar date navigator').waitFor(WAIT);
    await waitFor('the instances', async () => (await suite.stack.calls('/api/instances-all-with-timestamps')).length > 0);
    return page;
  }

  async function navigate(page: Page, text: string) {
    const nav = page.getByLabel('Calendar date navigator');
    await nav.fill(text);
    await nav.press('Enter');
    await nav.blur(); // the calendar's keys are not taken from a text field
  }
  const view = (page: Page) => page.locator('.calendar-app').getAttribute('data-view');

  for (const [zone, dinnerDay, dinnerTime] of [
    ['America/New_York', '2025-03-10', '9:30 PM'],
    ['Asia/Tokyo', '2025-03-11', '10:30 AM'],
  ]) it(`in ${zone} the New York evening meeting and the three-day event land on their local days`, async (ctx) => {
    const page = await openCalendar(ctx, zone);
    await navigate(page, '2025-03-12');
    expect(await view(page)).toBe('day');
    await page.locator('body').press('w');
    expect(await view(page)).toBe('week');
    const dinner = page.locator(`.cal-week-col[data-day="${dinnerDay}"] .cal-chip[data-item-id="Event:e1"]`);
    await dinner.waitFor(WAIT);
    expect(await dinner.locator('.cal-chip-time').textContent()).toBe(dinnerTime);
    const offsite = page.locator('.cal-chip[data-item-id="Event:e2"]');
    expect(await offsite.locator('.cal-chip-part').allTextContents()).toEqual(['1/3', '2/3', '3/3']);
    expect(await offsite.nth(1).getAttribute('title')).toBe('Offsite · day 2 of 3');
    expect(await page.locator('.cal-chip[data-item-id="Task:t1"] .cal-chip-assignees').textContent()).toBe('S-1001, S-1002');
    // 10:00 in London is 06:00 in New York and 19:00 in Tokyo, the same day
    expect(await page.locator('.cal-week-col[data-day="2025-03-13"] .cal-chip[data-item-id="Event:e3"] .cal-chip-time').textContent())
      .toBe(zone === 'Asia/Tokyo' ? '7:00 PM' : '6:00 AM');
    // a DateTime leaf at 23:30 UTC on 9 March is 10 March in Tokyo and still 9 March in New York
    const reviewDay = zone === 'Asia/Tokyo' ? '2025-03-10' : '2025-03-09';
    await page.locator(`.cal-week-col[data-day="${reviewDay}"] .cal-chip[data-item-id="Milestone:m1:reviewedAt:0"]`).waitFor(WAIT);

    await page.locator('body').press('m');
    await page.locator('.cal-cell[data-day="2025-03-10"] .cal-daynum').waitFor(WAIT);
    const file = artifactPath(`calendarApp-${zone.replace('/', '-')}.png`);
    await page.screenshot({ path: file });
    console.info(`[e2e] screenshot: ${file}`);
  });

  it('the navigator moves between views, and birthdays of 29 February come only in leap years', async (ctx) => {
    const page = await openCalendar(ctx, 'America/New_York');
    await page.getByLabel('Year view').click();
    await navigate(page, '2028');
    await page.locator('.cal-mini-day[data-day="2028-02-29"][data-has-items]').waitFor(WAIT);
    await navigate(page, 'march');
    expect(await view(page)).toBe('month');
    const year = new Date().getFullYear();
    expect(await page.getByLabel('Calendar date navigator').inputValue()).toBe(
      await page.evaluate((y) => new Date(y, 2, 1).toLocaleDateString(undefined, { month: 'long', year: 'numeric' }), year));
    const label = await page.getByLabel('Calendar date navigator').inputValue();
    await navigate(page, '13/45/2020');
    expect(await page.getByLabel('Calendar date navigator').inputValue()).toBe(label);
    await page.getByLabel('Year view').click();
    await navigate(page, '2027');
    await page.locator('.cal-mini-day[data-day="2027-02-28"]').waitFor(WAIT);
    expect(await page.locator('.cal-mini-day[data-day^="2027-02"][data-has-items]').count()).toBe(0);
  });

  it('the selected chip is framed in the strong text colour of each theme', async (ctx) => {
    const page = await openCalendar(ctx, 'America/New_York');
    // the harness page carries no style sheet of the interface: the design tokens as the app page has them
    await page.addStyleTag({ content: readFileSync(join(uiRoot, 'src', 'theme', 'tokens.css'), 'utf8') });
    await navigate(page, '2025-03-12');
    await page.locator('body').press('w');
    const chip = page.locator('.cal-chip[data-item-id="Event:e2"]').first();
    await chip.waitFor(WAIT);
    const unselected = await chip.evaluate((e) => getComputedStyle(e).borderTopColor);
    await chip.click();
    for (const theme of ['dark', 'light']) {
      const { stroke, text } = await chip.evaluate((e, t) => {
        document.documentElement.setAttribute('data-theme', t);
        const probe = document.createElement('span');
        probe.style.color = 'var(--text)';
        document.body.appendChild(probe);
        const text = getComputedStyle(probe).color;
        probe.remove();
        return { stroke: getComputedStyle(e).borderTopColor, text };
      }, theme);
      expect(stroke, theme).toBe(text);
      expect(stroke, theme).not.toBe(unselected);
    }
    await page.screenshot({ path: artifactPath('calendarApp-selected-light.png') });
  });

  it('a three-day event\'s segments, a task\'s chip and a neutral item\'s block read on their fills in both themes', async (ctx) => {
    const page = await openCalendar(ctx, 'America/New_York');
    await page.addStyleTag({ content: readFileSync(join(uiRoot, 'src', 'theme', 'tokens.css'), 'utf8') });
    // the text against its item's fill, each laid over the page as the item's own opacity and a see-through fill show them
    const ratios = (selector: string, theme: string) => page.evaluate(async ([css, t]) => {
      document.documentElement.setAttribute('data-theme', t);
      // the neutral look is chosen for the theme: let the calendar draw again
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const rgba = (c: string) => (c.match(/[\d.]+/g) ?? []).map(Number);
      const probe = document.createElement('span');
      probe.style.color = 'var(--bg)';
      document.body.appendChild(probe);
      const under = rgba(getComputedStyle(probe).color);
      probe.remove();
      const lum = (c: number[]) => c.map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
        .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
      return [...document.querySelectorAll<HTMLElement>(css)].map((item) => {
        const style = getComputedStyle(item);
        const seen = ([r, g, b, a = 1]: number[], alpha: number) => [r, g, b].map((v, i) => v * a * alpha + under[i] * (1 - a * alpha));
        const opacity = Number(style.opacity);
        const [hi, lo] = [lum(seen(rgba(style.color), opacity)), lum(seen(rgba(style.backgroundColor), opacity))].sort((x, y) => y - x);
        return `${item.dataset.itemId} ${item.dataset.segment ?? 'block'} ${((hi + 0.05) / (lo + 0.05)).toFixed(2)}`;
      });
    }, [selector, theme] as const);
    const check = async (selector: string, count: number) => {
      for (const theme of ['dark', 'light']) {
        const lines = await ratios(selector, theme);
        expect(lines, theme).toHaveLength(count);
        for (const line of lines) expect(Number(line.split(' ')[2]), `${theme}: ${line}`).toBeGreaterThanOrEqual(4.5);
      }
    };
    await navigate(page, '2025-03-12');
    await page.locator('body').press('w');
    await page.locator('.cal-chip[data-item-id="Event:e2"]').nth(2).waitFor(WAIT);
    await check('.cal-chip[data-item-id="Event:e2"], .cal-chip[data-item-id="Task:t1"]', 4);
    // 23:30 UTC on 9 March is an evening hour in New York: a block in the day view
    await navigate(page, '2025-03-09');
    await page.locator('body').press('d');
    await page.locator('.cal-block[data-item-id="Milestone:m1:reviewedAt:0"]').waitFor(WAIT);
    await check('.cal-block', 1);
  });

  it('while another app is active, M changes nothing and keeps its default', async (ctx) => {
    const page = await openCalendar(ctx, 'America/New_York');
    await page.locator('body').press('y');
    expect(await view(page)).toBe('year');
    await page.evaluate(() => {
      window.corvaneDataApps.setActive(false);
      const w = window as unknown as { prevented: boolean[] };
      w.prevented = [];
      window.addEventListener('keydown', (e) => w.prevented.push(e.defaultPrevented));
    });
    await page.locator('body').press('m');
    await page.locator('body').press('ArrowRight');
    expect(await view(page)).toBe('year');
    expect(await page.evaluate(() => (window as unknown as { prevented: boolean[] }).prevented)).toEqual([false, false]);
    await page.evaluate(() => window.corvaneDataApps.setActive(true));
    await page.locator('body').press('m');
    expect(await view(page)).toBe('month');
  });
});
