// States of the Agents app, Lab, Pulse and Monetary the look check opens so
// that it reads the colours they show only then.
import { API_BASE_OVERRIDE_KEY } from '../../src/api/constants';
import { CLICK, clickButton, DESKTOP, type PopUp, standinControl, type Step, TICK } from './lookSteps';


// ---- Pulse: the new cron trigger's form ---------------------------------------------------------

const CREATE_AREA = '[data-tutorial="panel:create-area"][style*="block"]';
const CRON = `${CREATE_AREA} .cron-field`;
/** A schedule with every column set, so each value is drawn in its column's hue. */
const CRON_VALUES = ['30', '9', '15', '6', '1-5'];
const CRON_COLUMNS = ['minute', 'hour', 'dom', 'month', 'dow'];

/** Types each column's value as a user does: enter it, type, leave it (which commits it). */
const FILL_CRON: Step = [`${TICK}
  const field = document.querySelector(args[0]);
  if (!field) return false;
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  for (const [i, value] of args[1].entries()) {
    const input = field.querySelectorAll('.cron-column input')[i];
    input.focus();
    await tick();
    set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await tick();
    input.blur();
    await tick();
  }
  return field.querySelector('.cron-composed')?.textContent === args[1].join(' ');`, [CRON, CRON_VALUES]];

/** Enters column i; done once the column shows it holds the focus (its background raised, unlike the others). */
const focusCron = (i: number): Step => [`${TICK}
  const inputs = document.querySelectorAll(args[0]);
  const input = inputs[args[1]];
  if (!input) return false;
  if (document.activeElement !== input) input.focus();
  await tick();
  const raised = (el) => getComputedStyle(el.closest('.cron-column')).backgroundColor;
  return document.activeElement === input && raised(input) !== raised(inputs[(args[1] + 1) % inputs.length]);`,
[`${CRON} .cron-column input`, i]];

/** Leaves the form; its discard question, when it asks, is answered as a user who meant to leave. */
const DISCARD_FORM: Step = [`const lose = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Lose all progress');
  if (lose) {
    lose.click();
    return true;
  }
  return !document.querySelector(args[0]);`, [`${CREATE_AREA} .instance-form`]];

/** The code a user types into the new trigger's "Runs Expression": a comment, keywords, a class, strings, numbers. */
const EXPRESSION = `# Flag the digest's late entries
class Report:
    def late(self, rows, days=3):
        return [r for r in rows if r["age"] > days]  # "age" in days`;
const EXPRESSION_FIELD = `${CREATE_AREA} [data-field="runsExpression"] .code-block-field`;

/**
 * Types the code into the field's editor as a user does, a line at a time: Enter (the editor's own key, which
 * indents the new line), then the line's text past that indentation. The focus stays there (the editor stays
 * open). Typed again from the start when what the editor holds is not the code.
 */
const TYPE_EXPRESSION: Step = [`${TICK}
  const content = document.querySelector(args[0] + ' .cm-content');
  if (!content) return false;
  content.focus();
  await tick();
  const want = args[1].split('\\n');
  const lines = () => [...content.querySelectorAll('.cm-line')].map((l) => l.textContent);
  const same = () => lines().map((l) => l.trim()).join('\\n') === want.map((l) => l.trim()).join('\\n');
  const key = (k) => content.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  if (!same()) {
    document.execCommand('selectAll');
    await tick();
    for (const [i, line] of want.entries()) {
      if (i > 0) {
        key('Enter');
        await tick();
        if (lines().length <= i) document.execCommand('insertParagraph');
      }
      const indent = lines()[i]?.length ?? 0;
      document.execCommand('insertText', false, line.slice(Math.min(indent, line.length - line.trimStart().length)));
      await tick();
    }
  }
  content.closest('.code-block-field').scrollIntoView({ block: 'center' });
  return same();`, [EXPRESSION_FIELD, EXPRESSION]];

// The form opens once and stays open from one column's focus to the next, then the code is typed into its
// expression field; that last state leaves it.
const CRON_STATES: PopUp[] = [
  ...CRON_COLUMNS.map((column, i): PopUp => ({
    name: `cron-${column}`,
    app: 'pulse',
    open: [
      ...(i === 0 ? [[CLICK, ['button[title="Create a new cron trigger instance"]']] as Step, FILL_CRON] : []),
      focusCron(i),
    ],
    // the focused column's label takes the column's hue
    shows: `${CRON} .cron-column:nth-child(${i + 1}):focus-within > span`,
    close: [],
  })),
  {
    name: 'cron-expression',
    app: 'pulse',
    open: [TYPE_EXPRESSION],
    // the type name drawn in the type colour
    shows: `${EXPRESSION_FIELD} .cm-content[contenteditable="true"]:focus`,
    close: [['document.activeElement?.blur(); return true;', []], clickButton('Show results'), DISCARD_FORM],
    gone: `${CREATE_AREA} .instance-form`,
  },
];

// ---- Pulse: a paused trigger ----------------------------------------------------------------------

/** The paused cron trigger of the look stack selected: its row, and its header with the "Disabled" badge. */
const PAUSED_STATES: PopUp[] = [{
  name: 'pulse-paused',
  app: 'pulse',
  open: [[CLICK, ['.pulse-trigger-row[data-key="CronTrigger:ct-paused"] .pulse-trigger-name']]],
  shows: '.pulse-trigger-row[data-key="CronTrigger:ct-paused"][data-selected="true"][data-enabled="false"]',
  close: [],
}];

// ---- Monetary: the rates provider and the money leaves failing ----------------------------------

const MONETARY = '.app-layer[data-app-id="monetary"]';
/** Presses "Update Rates" and announces an edited money leaf, so both the rates and the records load again. */
const RELOAD_MONETARY = `const button = [...document.querySelectorAll(args[0] + ' .mon-bar button')].find((b) => b.textContent.trim() === 'Update Rates');
  if (!button || button.disabled) return false;
  const reload = () => {
    button.click();
    window.dispatchEvent(new CustomEvent('instance-edited', { detail: { leafValues: { amount: { ofBranch: 'MoneyValue', values: [] } } } }));
  };`;
/** The stand-in answers the next rates request and the next data request as failures (test controls). */
const MONETARY_FAILURES = [
  { path: '/api/apps/monetary/fx/rates', method: 'GET', status: 200, count: 1,
    body: { ok: false, rates: null, error: 'Rates provider unreachable' } },
  { path: '/api/apps/monetary/data', method: 'GET', status: 200, count: 1, body: { ok: false } },
];

const MONETARY_STATES: PopUp[] = [{
  name: 'monetary-faults',
  app: 'monetary',
  open: [[`${RELOAD_MONETARY}
    ${standinControl(1)}
    for (const script of args[2]) await control('script', script);
    reload();
    return true;`, [MONETARY, API_BASE_OVERRIDE_KEY, MONETARY_FAILURES]]],
  shows: `${MONETARY} .mon-warning ~ .mon-data-error`,
  close: [[`${RELOAD_MONETARY}
    reload();
    return true;`, [MONETARY]]],
  gone: `${MONETARY} .mon-warning, ${MONETARY} .mon-data-error`,
}];

// ---- Agents: a live round table with every chip, a JSON result and live tool blocks -------------

/** The chat `seedAgentsLook` creates for these states; its moderator's run shows them all and stays live. */
export const TRANSCRIPT_CHAT = {
  conv_id: 'look-transcript', title: 'Look: ledger review', agent_ids: ['ui_rt_look', 'ui_helper'], moderator_id: 'ui_rt_look',
  initial_message: 'Why does the March ledger not match the bank statement?',
};
const CHAT_VIEW = `[data-testid="chat-view"][data-chat="${TRANSCRIPT_CHAT.conv_id}"]`;
const TRANSCRIPT_ROW = `.cl-row[data-chat="${TRANSCRIPT_CHAT.conv_id}"]`;

/** Starts the chat's run from its composer the first time; later visits find it still live. */
const START_RUN: Step = [`${TICK}
  const [view, row, first, message] = args;
  if (!document.querySelector(view)?.textContent.includes(first)) return false;
  if (document.querySelector(view + ' .tx-turn[data-turn="6"]')) return true;
  if (document.querySelector(row + ' .cl-dot[title="running"]')) return false;
  const el = document.querySelector(view + ' [data-testid="table-composer"] .ast-composer-editor');
  if (!el) return false;
  el.focus();
  el.textContent = message;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  await tick();
  el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
  await tick();
  el.blur();
  return true;`, [CHAT_VIEW, TRANSCRIPT_ROW, TRANSCRIPT_CHAT.initial_message, 'Check the payroll account first.']];

/**
 * Scrolls the transcript so that the element starts just under the prompt pinned over its turns, or
 * further when the transcript's end would then lie under the composer floating over the view's foot:
 * no line may lie there. A state folds what it does not look at, so what it does look at fits.
 */
const scrollChatTo = (selector: string): Step => [`const [target, view] = args;
  const el = document.querySelector(target);
  const s = document.querySelector(view + ' .chat-scroll');
  const end = document.querySelector(view + ' [data-testid="round-table"]');
  const composer = document.querySelector(view + ' .chat-composer-float');
  if (!el || !s || !end || !composer) return false;
  const pinned = s.querySelector('.rt-last .rt-pinned');
  const toTarget = el.getBoundingClientRect().top - s.getBoundingClientRect().top - (pinned ? pinned.offsetHeight : 0) - 8;
  const toEnd = end.getBoundingClientRect().bottom - composer.getBoundingClientRect().top + 8;
  s.scrollTop += Math.max(toTarget, toEnd);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return true;`, [selector, CHAT_VIEW]];

/** Opens or folds a toggle (anything with aria-expanded) to the state asked. */
const expand = (selector: string, open: boolean): Step => [`const el = document.querySelector(args[0]);
  if (!el) return false;
  if (el.getAttribute('aria-expanded') !== args[1]) el.click();
  return true;`, [selector, String(open)]];

/** The live turn's tool list, and its browser block once the first frame came (the run's last event). */
const LIVE_TOOLS = `${CHAT_VIEW} .tx-turn[data-turn="6"] .tx-tools-summary`;
const LIVE_READY = `${CHAT_VIEW} .tx-live-browser .tx-browser-frame`;
const JSON_TURN = `${CHAT_VIEW} .tx-turn[data-turn="4"]`;
/** The melody's notes reach the page in browser mode only: the desktop program never relays them. */
const NOTE_CHIPS = ['note: T', 'note: A', 'note: R'];
const DIRECTIVE_CHIPS = ['nav: [address]', 'nav: [stop]'];

const TRANSCRIPT_STATES: PopUp[] = [
  // the turns' bylines: Think, Act and Resolve notes (browser mode), then the address and stop directives
  { name: 'transcript-chips', app: 'workflows', shows: `${CHAT_VIEW} .tx-chip[title="nav: [address]"]`,
    open: [[CLICK, [`${TRANSCRIPT_ROW} .cl-open`]], START_RUN, expand(LIVE_TOOLS, true),
      [`const [view, notes, directives, live] = args;
        const desktop = (() => { ${DESKTOP} })();
        const wanted = desktop ? directives : [...notes, ...directives];
        return wanted.every((t) => document.querySelector(view + ' .tx-chip[title="' + t + '"]')) && !!document.querySelector(live);`,
        [CHAT_VIEW, NOTE_CHIPS, DIRECTIVE_CHIPS, LIVE_READY]],
      expand(LIVE_TOOLS, false), scrollChatTo(`${CHAT_VIEW} .tx-turn[data-turn="1"]`)],
    close: [] },
  // the ledger tool's call unfolded: its arguments and its answer as a JSON tree
  { name: 'transcript-json', app: 'workflows', shows: `${JSON_TURN} .jt-tree .jt-string`,
    open: [expand(`${JSON_TURN} .tx-tool-head`, true), [`const details = document.querySelector(args[0]);
      if (!details) return false;
      details.open = true;
      return true;`, [`${JSON_TURN} details.tx-args`]], scrollChatTo(JSON_TURN)],
    close: [expand(`${JSON_TURN} .tx-tool-head`, false)], gone: `${JSON_TURN} .jt-tree` },
  // the live turn's code block (stdout, and stderr in amber) and browser block
  { name: 'transcript-live', app: 'workflows', shows: `${CHAT_VIEW} .tx-live-code .tx-stream-stderr`,
    open: [expand(LIVE_TOOLS, true), scrollChatTo(`${CHAT_VIEW} .tx-turn[data-turn="6"]`)],
    // the chat the shell's own states left selected is selected again
    close: [[CLICK, ['.cl-row[data-chat="look-files"] .cl-open']]], gone: `${TRANSCRIPT_ROW}.cl-selected` },
];

// ---- Lab: a cell that wrote to stderr and a cell that failed ------------------------------------

const LAB_CELLS = [
  'import sys\nprint("3 rows have no date; they were skipped", file=sys.stderr)\nprint("loaded 42 rows")',
  'totals = {"north": 42}\ntotals["south"]',
];
const LAB_STATES: PopUp[] = [{
  name: 'lab-stderr-error',
  app: 'notebook',
  shows: '.lab .lab-cell[data-status="error"] .lab-output-error',
  open: [[`${TICK}
    const add = [...document.querySelectorAll('.lab .lab-add button')].find((b) => b.textContent.trim() === 'Code');
    if (!add) return false;
    const cells = () => [...document.querySelectorAll('.lab .lab-cell')];
    const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
    for (const code of args[0]) {
      const before = cells().length;
      add.click();
      for (let i = 0; i < 100 && cells().length === before; i++) await tick();
      const area = cells()[cells().length - 1].querySelector('textarea');
      set.call(area, code);
      area.dispatchEvent(new Event('input', { bubbles: true }));
      await tick();
      area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', ctrlKey: true, bubbles: true, cancelable: true }));
      await tick();
    }
    return true;`, [LAB_CELLS]],
  [`if (!document.querySelector('.lab .lab-stderr') || !document.querySelector('.lab .lab-output-error')) return false;
    const area = document.querySelector('.lab .lab-cells');
    area.scrollTop = area.scrollHeight;
    return true;`, []]],
  // the notebook is left as the chart's state found it: the two cells go again
  close: [[`${TICK}
    for (const cell of [...document.querySelectorAll('.lab .lab-cell')]) {
      if (!args[0].includes(cell.querySelector('textarea')?.value)) continue;
      cell.querySelector('button[aria-label="Delete cell"]').click();
      await tick();
    }
    return true;`, [LAB_CELLS]]],
  gone: '.lab .lab-stderr, .lab .lab-output-error',
}];

export const AGENT_LOOK_STATES: PopUp[] = [...TRANSCRIPT_STATES, ...LAB_STATES, ...PAUSED_STATES, ...CRON_STATES, ...MONETARY_STATES];
