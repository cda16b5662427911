// The look check over the signed-in shell, shared by the Chromium suite and
// the real-window suite: every app's main screen and its pop-ups and dialogs,
// in both themes, at each size, read by one script evaluated in the page
// (lookCheck.page.js). The suites differ only in the driver they hand over.
import { readFileSync } from 'node:fs';
import { waitFor } from './daemonStack';
import { CHART_CELL } from './labCells';
import { composerRoomFaults } from './composerRoom';
import { CLEAR_EDITOR, CLICK, clickButton, ESCAPE, EXISTS, PASTE_INTO, type PopUp, type Step } from './lookSteps';
import { pageSettled } from './pageWork';
import { AGENT_LOOK_STATES, TRANSCRIPT_CHAT } from './lookAgentStates';
import { FORM_LOOK_STATES, LEAVES_TYPE_SELECTED, LOOK_CODE_FILE } from './lookFormStates';

/** The in-page check: a function expression taking its options. */
export const LOOK_SCRIPT = readFileSync(new URL('./lookCheck.page.js', import.meta.url), 'utf8')
  .replace(/^(\s*\/\/.*\n)+/, '').trim().replace(/;$/, '');

/** Controls that must lie inside the viewport and be hit at their centre. */
export const LOOK_CONTROLS = ['.shell-top-bar button', '.shell-top-bar input', '.shell-bottom-bar button', '[role="tab"]',
  '.shell-utility-bar button', '.shell-utility-bar input', '.pulse-trigger-row button'];

/** Parts of rows that must show whole, with a size of their own, wherever the row shows. */
export const LOOK_PARTS = ['.leaves-type-header > *', '.leaves-leaf-header > *'];

export const LOOK_SIZES: [number, number][] = [[1512, 982], [1280, 800]];

export const LOOK_THEMES = ['light', 'dark'] as const;

/** A size and zoom visited for reach and layout: its apps, and states opened there, in the theme the tour
 *  left, or in each of `themes`. */
export interface ReachPass {
  width: number;
  height: number;
  zoomSteps: number;
  apps: string[];
  themes?: readonly (typeof LOOK_THEMES)[number][];
  states?: PopUp[];
}

/** Where reach and layout are in doubt: the window's smallest size, in both themes, with a type row of the
 *  narrow leaves panel highlighted; and the app's own zoom at 120 % at both sizes (Ctrl+= twice, as a user zooms). */
export const REACH_PASSES: ReachPass[] = [
  { width: 1024, height: 720, zoomSteps: 0, apps: ['workflows'], themes: LOOK_THEMES, states: [LEAVES_TYPE_SELECTED] },
  { width: 1512, height: 982, zoomSteps: 2, apps: ['workflows'] },
  { width: 1280, height: 800, zoomSteps: 2, apps: ['workflows'] },
];

export interface LookDriver {
  /** Runs an async function body in the page; `args` is its argument list. */
  run<T>(body: string, args?: unknown[]): Promise<T>;
  /** Makes the page's viewport this size. */
  resize(width: number, height: number): Promise<void>;
  screenshot(name: string): Promise<void>;
  /** Moves the pointer to the viewport point, and presses there when `click`. */
  pointer(x: number, y: number, click?: boolean): Promise<void>;
  /** What the suite does outside the page for "hook:<name>" steps (lookSteps.ts). */
  hooks?: Record<string, (...args: unknown[]) => Promise<unknown>>;
}

export interface LookResult {
  faults: string[];
  checked: number;
  viewport: [number, number];
}

/**
 * Reads the page once the update banner's passing status has gone: "Up to date"
 * stands over the corner for a few seconds after each update check (at start and
 * then every few minutes, in the window only) and is meant to cover what is there.
 * A failed update is read with the page: it is a state the tour opens.
 */
export async function runLookCheck(driver: LookDriver, controls: string[] = LOOK_CONTROLS, parts: string[] = LOOK_PARTS): Promise<LookResult> {
  await waitFor('the update banner to pass', () => driver.run<boolean>(
    `return !document.querySelector('[data-testid="update-banner"]:not([data-status="error"])');`), 30_000, 200);
  return readAgain(() => driver.run<LookResult>(`return (${LOOK_SCRIPT})(args[0]);`, [{ controls, parts }]));
}

/**
 * Asks a script that only reads the page once more when the window's driver
 * answered it with "Could not parse script result", which WebKitWebDriver
 * now and then does on a loaded machine; the page itself is not at fault.
 */
async function readAgain<T>(read: () => Promise<T>): Promise<T> {
  try {
    return await read();
  } catch (err) {
    if (!String(err).includes('Could not parse script result')) throw err;
    return read();
  }
}

const tooltipsShown = (driver: LookDriver) => driver.run<string[]>(`return (${LOOK_SCRIPT})({ only: 'tooltips' });`);


/** What the Agents app's tour is given to look at: a chat whose run left files and whose prompt holds
 *  a path and a link, a chat the backend still runs, and the chat whose live run the transcript states show. */
export const LOOK_CHATS = {
  files: { conv_id: 'look-files', title: 'Look: files and chips', agent_ids: ['ui_rt_chat', 'ui_helper'], moderator_id: 'ui_rt_chat',
    initial_message: 'Compare /srv/reports/q3-plan.md with https://example.org/plans before Friday.' },
  running: { conv_id: 'look-running', title: 'Look: a running chat', agent_ids: ['ui_rt_chat'], moderator_id: 'ui_rt_chat',
    initial_message: 'Keep an eye on the archive.' },
  transcript: TRANSCRIPT_CHAT,
};
const LOOK_PASTE = 'Also read ./notes/risks.md and https://example.org/budget';

/**
 * Seeds the stand-in with `LOOK_CHATS` before the page signs in (the Agents app reads its list when it
 * first shows): the first chat's round table run to its end, so it has a run and files; the second
 * dispatched, which the stand-in keeps running; the third only created (first, so it lists last), as
 * its run must stream to the page, which starts it.
 */
export async function seedAgentsLook(apiBase: string): Promise<void> {
  const post = async (path: string, body: unknown) => {
    const res = await fetch(`${apiBase}/${path}`, { method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body), signal: AbortSignal.timeout(30_000) });
    const text = await res.text();
    if (!res.ok) throw new Error(`seeding ${path}: ${res.status} ${text}`);
    return text;
  };
  const { files, running, transcript } = LOOK_CHATS;
  await post('apps/chats', transcript);
  await post('apps/chats', files);
  // the whole stream is read: the chat records its run when the stream ends
  await post('apps/agent/round-table', { task_id: `chat-${files.conv_id}`, agent_id: files.moderator_id,
    moderator_id: files.moderator_id, agent_ids: files.agent_ids, chat_mode: true, agent_mode: true });
  await post('apps/chats', running);
  await post(`apps/chats/${running.conv_id}/dispatch`, {});
}

const BASE_POPUPS: PopUp[] = [
  { name: 'agent-picker', app: 'workflows', open: [[CLICK, ['[data-testid="agent-picker"]']]], shows: '[role="listbox"][aria-label="Agents"]',
    close: [[CLICK, ['[data-testid="agent-picker"]']]] },
  { name: 'model-picker', app: 'workflows', open: [[CLICK, ['[data-testid="model-picker"]']]], shows: '[role="listbox"][aria-label="Models"]',
    close: [[CLICK, ['[data-testid="model-picker"]']]] },
  { name: 'sort-menu', app: 'workflows', open: [clickButton('Change results sorting')], shows: '[aria-label="Results sorting options"]' },
  { name: 'shortcuts', app: 'workflows', open: [clickButton('Show keyboard shortcuts')], shows: '[aria-modal="true"]' },
  { name: 'new-workspace', app: 'workflows', open: [clickButton('New workspace')], shows: '.new-workspace-dialog',
    close: [clickButton('Cancel')] },
  { name: 'command-menu', app: 'workflows', shows: '[cmdk-root]',
    open: [[`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', code: 'KeyK', ctrlKey: true, bubbles: true, cancelable: true })); return true;`, []]] },
  { name: 'create-panel', app: 'workflows', open: [clickButton('Enter create mode')], shows: '.instance-form',
    close: [clickButton('Show results')], gone: '[data-tutorial="panel:create-area"][style*="block"] .instance-form' },
  { name: 'discard-dialog', app: 'workflows', shows: '.discard-dialog',
    // typed once the type's fields are drawn: a form still loading its description has none, and loading resets what it has
    open: [clickButton('Enter create mode'), [`const fields = document.querySelector('[data-tutorial="panel:create-area"][style*="block"] .instance-form [data-tutorial="create:fields"]');
      const f = fields && fields.querySelector('input:not([type="hidden"]):not([readonly]), textarea');
      if (!f) return false;
      const proto = f instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(f, 'Look check ' + Date.now());
      f.dispatchEvent(new Event('input', { bubbles: true }));
      return true;`, []], clickButton('Show results')],
    close: [clickButton('Lose all progress')] },
  { name: 'ai-panel', app: 'workflows', open: [clickButton('AI assistant')], shows: '[aria-pressed="true"][title="AI assistant"]',
    close: [clickButton('Show results')] },
  { name: 'leaves-open', app: 'workflows', shows: '.leaves-instance-row',
    open: [[`const h = [...document.querySelectorAll('.leaves-type-header')].sort((a, b) =>
        Number(b.querySelector('.leaves-count')?.textContent) - Number(a.querySelector('.leaves-count')?.textContent))[0];
      if (!h) return false;
      if (h.getAttribute('data-expanded') !== 'true') h.click();
      return true;`, []], [`const row = document.querySelector('.leaves-instance-row');
      if (!row) return false;
      // scrolled a little, so rows pass under the sticky headers
      let p = row.parentElement;
      while (p && !(p.scrollHeight > p.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(p).overflowY))) p = p.parentElement;
      if (p) p.scrollTop = 40;
      return true;`, []]],
    close: [[`const h = document.querySelector('.leaves-type-header[data-expanded="true"]');
      if (h) h.click();
      return true;`, []]] },
  // The chat seeded by `seedAgentsLook`: its files (deliverables in the accent), its prompt card's
  // chips, and the running chat's dot in the list beside it. It stays selected for what follows.
  { name: 'chat-files', app: 'workflows', shows: '.sf-deliverables .sf-row',
    open: [[CLICK, [`.cl-row[data-chat="${LOOK_CHATS.files.conv_id}"] .cl-open`]], [`return !!document.querySelector('.rt-injection .ast-mention-chip')
      && !!document.querySelector(args[0]);`, [`.cl-row[data-chat="${LOOK_CHATS.running.conv_id}"] .cl-dot[title="running"]`]]],
    close: [] },
  { name: 'deliverable-preview', app: 'workflows', shows: '.fp-kind-deliverable',
    open: [[CLICK, ['.sf-deliverables .sf-row[data-file="report.md"] .sf-name']]], close: [[CLICK, ['.fp-back']]] },
  // a code file of the run's artifacts: the highlighter's colours in the theme's, and the line numbers
  { name: 'code-preview', app: 'workflows', shows: '.fp-code[data-language="python"] .token',
    open: [[CLICK, [`.sf-artifacts .sf-row[data-file="${LOOK_CODE_FILE}"] .sf-name`]],
      [`return document.querySelector('.fp-name')?.textContent === args[0];`, [LOOK_CODE_FILE]]],
    close: [[CLICK, ['.fp-back']]] },
  { name: 'composer-chips', app: 'workflows', shows: '[data-testid="table-composer"] .ast-mention-chip[data-chip-type="url"]',
    open: [[PASTE_INTO, ['[data-testid="table-composer"] .ast-composer-editor', LOOK_PASTE]]],
    close: [[CLEAR_EDITOR, ['[data-testid="table-composer"] .ast-composer-editor']]] },
  { name: 'lab-chart', app: 'notebook', shows: '.lab-chart-canvas canvas',
    open: [[`const cells = document.querySelectorAll('.lab-cell');
      if (!cells.length) return false;
      const area = cells[cells.length - 1].querySelector('textarea');
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, args[0]);
      area.dispatchEvent(new Event('input', { bubbles: true }));
      area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', ctrlKey: true, bubbles: true, cancelable: true }));
      return true;`, [CHART_CELL]]],
    close: [] },
];

/** Every pop-up and state the tour opens: the shell's own, then the states that show the
 *  transcript's, Lab's, Pulse's and Monetary's colours, then the fields', cards' and screens'. */
const POPUPS: PopUp[] = [...BASE_POPUPS, ...AGENT_LOOK_STATES, ...FORM_LOOK_STATES];

/** Controls whose tooltips must go once the pointer left them: [app, selector]. The theme button is
 *  pressed twice, so the theme ends as it began. */
const TOOLTIP_CONTROLS: [string, string][] = [
  ['d3graph', '[data-tutorial="controls:depth-inc"]'],
  ['d3graph', '[data-tutorial="controls:depth-dec"]'],
  ['d3graph', '[data-tutorial="controls:theme-toggle"]'],
  ['d3graph', '[data-tutorial="controls:theme-toggle"]'],
];

export interface TourOptions {
  /** Screenshot names begin with this ("look-chromium", "look-window"). */
  prefix: string;
  sizes?: [number, number][];
  /** App ids in the order visited; the launcher's by default. */
  apps?: string[];
  log?: (line: string) => void;
}

/**
 * Visits every app and pop-up at every size in both themes, runs the check on
 * each, screenshots each app and pop-up at the first size, and presses and
 * leaves the tooltip controls. Answers every fault, each prefixed by where.
 */
export async function lookTour(driver: LookDriver, opts: TourOptions): Promise<string[]> {
  const faults: string[] = [];
  const tour = tourSteps(driver, opts.log, faults);
  const apps = opts.apps ?? await tour.run<string[]>(
    `return [...document.querySelectorAll('[data-app-tile]')].filter((b) => b.getAttribute('aria-disabled') !== 'true').map((b) => b.getAttribute('data-app-tile'));`);
  for (const [si, [width, height]] of (opts.sizes ?? LOOK_SIZES).entries()) {
    await driver.resize(width, height);
    for (const theme of LOOK_THEMES) {
      await tour.theme(theme);
      const size = `${width}x${height}`;
      for (const app of apps) {
        await tour.openApp(app);
        await tour.check(`${size} ${theme} ${app}`);
        if (si === 0) await driver.screenshot(`${opts.prefix}-${theme}-${app}.png`);
        for (const pop of POPUPS.filter((p) => p.app === app)) {
          await tour.visit(pop, `${size} ${theme}`, si === 0 ? `${opts.prefix}-${theme}-${pop.name}.png` : undefined);
        }
      }
    }
  }
  return faults;
}

/** What the tours do in the page: settle it, switch the theme, open an app, check, take steps, visit a state. */
function tourSteps(driver: LookDriver, log: (line: string) => void = () => undefined, faults: string[]) {
  const run = <T>(body: string, args: unknown[] = []) => driver.run<T>(body, args);
  const settle = (held: string[] = []) => pageSettled((body, args) => readAgain(() => run(body, args)), 'the page', held);
  const check = async (where: string) => {
    const result = await runLookCheck(driver);
    log(`${where}: ${result.checked} texts, ${result.faults.length} faults${result.faults.map((f) => `\n    ${f}`).join('')}`);
    for (const f of result.faults) faults.push(`${where}: ${f}`);
  };
  // the page settles between steps; after the last one the caller waits for what it needs, then settles once
  const steps = async (list: Step[], held: string[] = []) => {
    for (const [i, [body, args]] of list.entries()) {
      if (i > 0) await settle(held);
      const hook = /^hook:(\w+)$/.exec(body)?.[1];
      if (hook) {
        if (!driver.hooks?.[hook]) throw new Error(`the suite has no hook ${hook}`);
        await driver.hooks[hook](...args);
        continue;
      }
      await waitFor(`a step of ${body.slice(0, 60)}`, () => run(body, args), 15_000, 200);
    }
  };
  return {
    run,
    settle,
    check,
    steps,
    theme: async (theme: string) => {
      await run(`window.dispatchEvent(new CustomEvent('corvane:theme-toggle', { detail: { mode: args[0] } }));`, [theme]);
      await waitFor(`the ${theme} theme`, () => run<boolean>('return document.documentElement.getAttribute("data-theme") === args[0];', [theme]), 15_000, 100);
    },
    openApp: async (id: string) => {
      await waitFor(`the ${id} tile`, () => run(CLICK, [`[data-app-tile="${id}"]`]), 30_000, 200);
      await waitFor(`the ${id} app`, () => run(EXISTS, [`.app-layer[data-app-id="${id}"][data-app-active="true"]`]), 30_000, 100);
      await settle();
    },
    /** Opens a state, checks it (`where` and its name say where), keeps it as the screenshot `shot` when given, closes it. */
    visit: async (pop: PopUp, where: string, shot?: string) => {
      if (pop.when && !(await run<boolean>(pop.when))) {
        log(`${where} ${pop.name}: not shown by this page`);
        return;
      }
      await steps(pop.open, pop.holds);
      await waitFor(`the ${pop.name}`, () => run(EXISTS, [pop.shows]), 30_000, 200);
      await settle(pop.holds);
      await check(`${where} ${pop.name}`);
      if (shot) await driver.screenshot(shot);
      await steps(pop.close ?? [[ESCAPE, []]], pop.holds);
      if (pop.close?.length !== 0) await waitFor(`the ${pop.name} closed`, async () => !(await run(EXISTS, [pop.gone ?? pop.shows])), 15_000, 200);
    },
  };
}

const zoomKey = (key: string): [string, unknown[]] => [
  `window.dispatchEvent(new KeyboardEvent('keydown', { key: args[0], ctrlKey: true, bubbles: true, cancelable: true })); return true;`, [key]];

/**
 * The reach passes: each size and zoom, its apps checked whole (controls in
 * reach, no text over text or under a bar or rail) and kept as a screenshot,
 * then the pass's states; in each theme the pass names, else in the theme the
 * tour left. The zoom is back at 100 % afterwards.
 */
export async function reachTour(driver: LookDriver, opts: TourOptions, passes = REACH_PASSES): Promise<string[]> {
  const faults: string[] = [];
  const tour = tourSteps(driver, opts.log, faults);
  const { run } = tour;
  for (const pass of passes) {
    await driver.resize(pass.width, pass.height);
    await run(...zoomKey('0'));
    for (let i = 0; i < pass.zoomSteps; i++) await run(...zoomKey('='));
    const zoom = Math.round(100 + 10 * pass.zoomSteps);
    await waitFor(`the page at ${zoom} %`, () => run<boolean>(
      'return Math.round(100 * Number(document.documentElement.style.zoom || 1)) === args[0];', [zoom]), 15_000, 100);
    for (const theme of pass.themes ?? [null]) {
      if (theme) await tour.theme(theme);
      const where = `${pass.width}x${pass.height} at ${zoom} %${theme ? ` ${theme}` : ''}`;
      const shot = `${opts.prefix}-reach-${pass.width}x${pass.height}-${zoom}${theme ? `-${theme}` : ''}`;
      for (const app of pass.apps) {
        await tour.openApp(app);
        await tour.check(`${where} ${app}`);
        await driver.screenshot(`${shot}-${app}.png`);
        for (const pop of (pass.states ?? []).filter((p) => p.app === app)) await tour.visit(pop, where, `${shot}-${pop.name}.png`);
      }
    }
  }
  await run(...zoomKey('0'));
  return faults;
}

/** Presses each tooltip control with the pointer, moves away, and answers the tooltips still shown 1 s later. */
export async function tooltipTour(driver: LookDriver): Promise<string[]> {
  const faults: string[] = [];
  for (const [app, selector] of TOOLTIP_CONTROLS) {
    await waitFor(`the ${app} tile`, () => driver.run(CLICK, [`[data-app-tile="${app}"]`]), 30_000, 200);
    const box = await waitFor(`the control ${selector}`, () => driver.run<{ x: number; y: number } | null>(`
      const el = [...document.querySelectorAll(args[0])].find((e) => e.getClientRects().length > 0);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`, [selector]), 30_000, 200);
    const { x, y } = box!;
    await driver.pointer(x, y);
    await driver.pointer(x, y, true);
    // somewhere without a control: the middle of the top bar's empty stretch
    const away = await driver.run<{ x: number; y: number }>(`
      const b = document.querySelector('.shell-brand').getBoundingClientRect();
      return { x: Math.round(b.right + 40), y: Math.round(b.top + b.height / 2) };`);
    await driver.pointer(away.x, away.y);
    const left = Date.now();
    let shown: string[] = [];
    do {
      shown = await tooltipsShown(driver);
      if (!shown.length) break;
      await new Promise((r) => setTimeout(r, 100));
    } while (Date.now() - left < 15_000); // a last guard: the tooltip hides 70 ms after the pointer leaves
    if (shown.length) faults.push(`after pressing ${selector} in ${app}, the tooltip ${JSON.stringify(shown)} stays`);
  }
  return faults;
}

/** The whole check for one suite: the tour, then the tooltips; prints its progress and how long it took. */
export async function lookFaults(driver: LookDriver, prefix: string, reach = REACH_PASSES): Promise<string[]> {
  const started = Date.now();
  const log = (line: string) => console.log(`[look] ${line}`);
  const faults = await lookTour(driver, { prefix, log });
  faults.push(...await reachTour(driver, { prefix, log }, reach));
  faults.push(...await tooltipTour(driver));
  faults.push(...await composerRoomFaults(driver, prefix, LOOK_CHATS.files.conv_id));
  log(`${prefix} took ${Math.round((Date.now() - started) / 1000)} s`);
  return faults;
}
