// States of fields, instance cards, the leaves panel, the connection screens
// and the update banner the look check opens so that it reads the colours
// they show only then; and the stack both look suites start, which holds them.
import { cpSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { API_BASE_OVERRIDE_KEY } from '../../src/api/constants';
import type { StackOptions } from './daemonStack';
import { objectType, sampleStackWith, type LeafRow } from './dataApps';
import { CLICK, clickButton, DESKTOP, type PopUp, standinControl, type Step, TICK } from './lookSteps';
import { pulseTriggerRows } from './pulseStack';
import { repoRoot } from './tools';
import type { UpdateFeed } from './updateFeed';

const SET_VALUE = `const setValue = (el, value) => {
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  };`;
const ACTIVE = '.app-layer[data-app-active="true"]';

// ---- the payment fields ---------------------------------------------------------------------------

/** The form type the look suites add to the sample ontology: a card of each brand and the other payment fields. */
const PAYMENT_TYPE = 'Payment';
/** A number of each brand, and the label it shows beside the field. */
const CARDS: [string, string, string][] = [
  ['visa', '4111111111111111', 'VISA'],
  ['mastercard', '5555555555554444', 'MC'],
  ['amex', '378282246310005', 'AMEX'],
  ['discover', '6011111111111117', 'DISC'],
  ['jcb', '3530111333300000', 'JCB'],
  ['diners', '30569309025904', 'DINE'],
];
/** The other payment fields, each with a value that shows its colour: an expired card, a rate past 20 %, a VIN with a letter it may not hold. */
const OTHER_VALUES: [string, string][] = [['expires', '0120'], ['cvv', '123'], ['rate', '24.5'], ['vin', '1HGCM82633I004352']];

/** The paused triggers of the Pulse fixture, a cron and a webhook one, which Pulse lists beside the sample's. */
const PAUSED_TRIGGERS = ['ct-paused', 'wh-muted'];

/** The code file among the run's artifacts whose preview the tour opens: a comment, keywords, a class, strings, numbers. */
export const LOOK_CODE_FILE = 'reconcile.py';
const LOOK_CODE = `# Reconciles the March ledger with the bank statement.
import csv
from decimal import Decimal

LIMIT = Decimal("0.01")  # differences below a cent are rounding


class Reconciliation:
    """Entries of the ledger that the statement does not show."""

    def __init__(self, path: str, year: int = 2026):
        self.path = path
        self.year = year

    def missing(self, statement: set[str]) -> list[dict]:
        with open(self.path, newline="") as f:
            rows = list(csv.DictReader(f))
        return [r for r in rows if r["ref"] not in statement and Decimal(r["amount"]) > LIMIT]
`;

/** A type with a code field, and the saved query the tour edits: its code has a comment, keywords, a class, a
 *  method, strings, numbers and a boolean. */
const QUERY_TYPE = 'SavedQuery';
const QUERY_ID = 'sq-late';
const QUERY_CODE = `# Written for "the digest's late entries"
class LateEntries:
    def rows(self, ledger, days=3):
        return [r for r in ledger if r["age"] > days and r.get("open", True)]`;
/** What the empty code field of a new saved query shows. */
const QUERY_PLACEHOLDER = 'The rows to find, as a Python expression over the ledger';

/**
 * The stack both look suites start: the sample store with the paused triggers and a saved query, the sample
 * ontology with the "Payment" and "SavedQuery" types, the stand-in's test controls, and the shared session files
 * with `LOOK_CODE_FILE` among the artifacts.
 */
export function lookStack(): Omit<StackOptions, 'origins'> {
  const files = mkdtempSync(join(tmpdir(), 'corvane-look-files-'));
  cpSync(join(repoRoot, 'crv', 'backend', 'fixtures', 'session_files', '_shared'), join(files, '_shared'), { recursive: true });
  writeFileSync(join(files, '_shared', 'artifacts', LOOK_CODE_FILE), LOOK_CODE);
  const paused = pulseTriggerRows().filter(([, id]) => PAUSED_TRIGGERS.includes(id));
  const saved: LeafRow[] = [['saved_query', QUERY_ID, 'hasName', 'text', 'Late entries'],
    ['saved_query', QUERY_ID, 'query', 'ZenthaExpression', QUERY_CODE]];
  const { store, ontology } = sampleStackWith([...paused, ...saved], (doc) => {
    doc.objects.payment = {
      ...(objectType(PAYMENT_TYPE, [
        ...CARDS.map(([name]): [string, string] => [name, 'CardNumber']),
        ['expires', 'ExpirationDate'], ['cvv', 'CVV'], ['rate', 'InterestRate'], ['vin', 'VehicleVin'],
      ]) as object),
      id_prefix: 'PAY',
      description: 'A card of each brand, its expiry and code, a rate and a vehicle',
    };
    const query = objectType(QUERY_TYPE, [['hasName', 'text'], ['query', 'ZenthaExpression']]) as { petiole: Record<string, object> };
    query.petiole.query = { ...query.petiole.query, input_placeholder: QUERY_PLACEHOLDER };
    doc.objects.saved_query = { ...query, id_prefix: 'SQ', description: 'A query kept to run again' };
  });
  return { env: { CRV_STANDIN_TEST_ROUTES: '1', CRV_STANDIN_SESSION_FILES: files }, store, ontology };
}

const CREATE_AREA = '[data-tutorial="panel:create-area"][style*="block"]';
const CREATE_FORM = `${CREATE_AREA} .instance-form`;

/** Chooses a type in the create form's type picker; the type it showed first is kept in the page for `TYPE_BACK`. */
const chooseType = (type: string | null): Step => [`${TICK}
  const header = document.querySelector(args[0] + ' .instance-type-header');
  if (!header) return false;
  if (window.__lookCreateType === undefined) window.__lookCreateType = header.value;
  const type = args[1] ?? window.__lookCreateType;
  if (header.value === type) return true;
  if (header.getAttribute('aria-expanded') !== 'true') header.click();
  await tick();
  const option = [...document.querySelectorAll(args[0] + ' [role="option"]')].find((o) => o.querySelector('div')?.textContent === type);
  if (!option) return false;
  option.click();
  return true;`, [CREATE_FORM, type]];

/** Answers the discard question (the form's or the shell's) as a user who meant to switch, and waits for the type the form showed first. */
const TYPE_BACK: Step = [`const discard = [...document.querySelectorAll('.discard-dialog button')]
    .find((b) => ['Discard Changes', 'Discard & Switch'].includes(b.textContent.trim()));
  if (discard) discard.click();
  if (document.querySelector(args[0] + ' .instance-type-header')?.value !== window.__lookCreateType) return false;
  delete window.__lookCreateType;
  return true;`, [CREATE_FORM]];

/** Types each card's number as a user does: the hidden number takes the focus and shows its editor, which takes the digits. */
const FILL_PAYMENT: Step = [`${TICK} ${SET_VALUE}
  const field = (name) => document.querySelector(args[0] + ' [data-field="' + name + '"]');
  if (!field(args[1][0][0])) return false;
  for (const [name, value] of args[1]) {
    const shown = field(name).querySelector('input');
    shown.focus();
    await tick();
    const input = field(name).querySelector('input:not([readonly])');
    if (!input) return false;
    setValue(input, value);
    await tick();
    input.blur();
  }
  return true;`, [CREATE_FORM, [...CARDS.map(([name, digits]) => [name, digits]), ...OTHER_VALUES]]];

/** Answers the shell's question on leaving create mode, when it asks, as a user who meant to leave. */
const LEAVE_FORM: Step = [`const lose = [...document.querySelectorAll('.discard-dialog button')].find((b) => b.textContent.trim() === 'Lose all progress');
  if (lose) lose.click();
  return !document.querySelector(args[0]);`, [CREATE_FORM]];

const scrollForm = (to: 'top' | 'bottom'): Step => [`const panel = document.querySelector(args[0])?.closest('.create-panel');
  if (!panel) return false;
  panel.scrollTop = args[1] === 'top' ? 0 : panel.scrollHeight;
  return true;`, [CREATE_FORM, to]];

// The form opens once: its cards first, then, scrolled down, the other payment fields; the second leaves it.
const PAYMENT_STATES: PopUp[] = [
  { name: 'payment-card-brands', app: 'workflows',
    open: [clickButton('Enter create mode'), chooseType(PAYMENT_TYPE), FILL_PAYMENT, scrollForm('top'),
      // every brand's label beside its number
      [`return args[1].every(([name, , badge]) => document.querySelector(args[0] + ' [data-field="' + name + '"] .card-brand')?.textContent === badge);`,
        [CREATE_FORM, CARDS]]],
    shows: `${CREATE_FORM} [data-field="diners"] .card-brand`,
    close: [] },
  { name: 'payment-fields', app: 'workflows',
    open: [scrollForm('bottom'), [`return document.querySelector(args[0] + ' [data-field="expires"] .expiry-status')?.textContent === 'expired';`, [CREATE_FORM]]],
    shows: `${CREATE_FORM} [data-field="vin"] input`,
    // back to the type the form showed first, and to the results
    close: [chooseType(null), TYPE_BACK, clickButton('Show results'), LEAVE_FORM],
    gone: `${CREATE_FORM}, .discard-dialog` },
];

// ---- an instance card above the user's clearance ------------------------------------------------

/**
 * Has the stand-in answer the page's next question about the user's clearance with `level` (test
 * controls; the user's own clearance when null), then has the shell refresh, which asks it again;
 * done once the answer has arrived.
 */
const askClearance = (level: number | null): Step[] => [[`
  const base = localStorage.getItem(args[0]) || await window.__CORVANE_IPC__.invoke('get_backend_api_base');
  if (args[1] !== null) {
    const res = await fetch(base + '/_test/script', { method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ path: '/api/apps/clearance_admin/my-clearance', method: 'GET', status: 200,
        body: { clearance_level: args[1] }, count: 1 }) });
    if (!res.ok) throw new Error('the stand-in refused a script: ' + res.status + ' ' + await res.text());
  }
  performance.clearResourceTimings();
  window.dispatchEvent(new CustomEvent('corvane:refresh', { detail: {} }));
  return true;`, [API_BASE_OVERRIDE_KEY, level]],
[`return performance.getEntriesByType('resource').some((e) => e.name.includes('/apps/clearance_admin/my-clearance') && e.responseEnd > 0);`, []]];

const clickTypeLabel = (type: string): Step => [`const label = [...document.querySelectorAll('.leaves-type-label')].find((e) => e.textContent.trim() === args[0]);
  if (!label) return false;
  label.click();
  return true;`, [type]];

/** Keeps in the page the type the results project (their type header), for `RESULTS_BACK`. */
const KEEP_RESULTS: Step = [`const header = document.querySelector('.results-group-header[data-kind="type"]');
  window.__lookResultsType = header ? header.title.replace(/^type::/, '') : null;
  return true;`, []];

/**
 * Projects again the type the results projected before (or, when the leaves list no such type, the
 * first type it lists but "Document"), so that no card that needs a higher clearance stays: the page
 * keeps the references it found hidden at clearance 2 as hidden until it loads anew, and a projection
 * merely cleared comes back with the graph's root.
 */
const RESULTS_BACK: Step[] = [[`const labels = [...document.querySelectorAll('.leaves-type-label')];
  const label = labels.find((e) => e.textContent.trim() === window.__lookResultsType) ?? labels.find((e) => e.textContent.trim() !== 'Document');
  if (!label) return false;
  window.__lookResultsType = label.textContent.trim();
  label.click();
  return true;`, []],
[`if (document.querySelector('.results-group-header[data-kind="type"]')?.title !== 'type::' + window.__lookResultsType
    || document.querySelector('.instance-card .clearance-badge')) return false;
  delete window.__lookResultsType;
  return true;`, []]];

// Only the desktop page learns that a referenced instance is hidden from the user (it reads the
// daemon's graph and cuts it to the user's clearance); a browser page is answered by the backend,
// which leaves such references out. Document "d1" names authors of clearance 3 and 4.
const CLEARANCE_STATES: PopUp[] = [{
  name: 'card-clearance-required',
  app: 'workflows',
  when: DESKTOP,
  open: [KEEP_RESULTS, ...askClearance(2), clickButton('Show results'), clickTypeLabel('Document'),
    [`const badge = document.querySelector('.instance-card .clearance-badge');
      if (!badge) return false;
      badge.scrollIntoView({ block: 'center' });
      return true;`, []]],
  shows: '.instance-card .clearance-badge',
  // the user's own clearance again, then the results' type as it was
  close: [...askClearance(null), ...RESULTS_BACK],
}];

// ---- the connection settings -----------------------------------------------------------------------

const SETTINGS = '.app-layer[data-app-id="settings"][data-app-active="true"] .connection-settings';
const PROBE = `${SETTINGS} [data-testid="probe-result"]`;
/** Nothing listens on the discard port: a probe of it fails at once. */
const UNREACHABLE = 'http://127.0.0.1:9';

/** Opens Settings from the active app's rail; the mode and address it shows are kept in the page for `leaveSettings`. */
const openSettings: Step[] = [[CLICK, [`${ACTIVE} [data-tutorial="controls:settings"]`]], [`const form = document.querySelector(args[0]);
  if (!form) return false;
  if (!window.__lookConnection) {
    window.__lookConnection = { mode: form.querySelector('input[name="connection-mode"]:checked')?.value, url: form.querySelector('input[name="url"]')?.value };
  }
  return true;`, [SETTINGS]]];

/** Probes `url` (the address shown when null) in remote mode and waits for the answer. */
const probe = (url: string | null, reachable: boolean): Step[] => [[`${TICK} ${SET_VALUE}
  const form = document.querySelector(args[0]);
  const remote = form.querySelector('input[name="connection-mode"][value="remote"]');
  if (!remote.checked) remote.click();
  await tick();
  const input = form.querySelector('input[name="url"]');
  if (!input) return false;
  if (args[1] !== null && input.value !== args[1]) setValue(input, args[1]);
  await tick();
  const test = [...form.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Test');
  if (!test || test.disabled) return false;
  test.click();
  return true;`, [SETTINGS, url]],
[`const line = document.querySelector(args[0]);
  return !!line && line.textContent.startsWith('Reachable') === args[1];`, [PROBE, reachable]]];

/** Puts back the mode and address Settings showed, and goes back to the app it was opened from. */
const leaveSettings = (app: string): Step[] => [[`${TICK} ${SET_VALUE}
  const form = document.querySelector(args[0]);
  const was = window.__lookConnection;
  const input = form.querySelector('input[name="url"]');
  if (input && input.value !== was.url) setValue(input, was.url ?? '');
  await tick();
  form.querySelector('input[name="connection-mode"][value="' + was.mode + '"]')?.click();
  delete window.__lookConnection;
  return true;`, [SETTINGS]], [CLICK, [`[data-app-tile="${app}"]`]]];

const CONNECTION_STATES: PopUp[] = [
  { name: 'connection-unreachable', app: 'feed', open: [...openSettings, ...probe(UNREACHABLE, false)], shows: PROBE,
    close: leaveSettings('feed'), gone: SETTINGS },
  // the address the window is connected to answers
  { name: 'connection-reachable', app: 'feed', when: DESKTOP, open: [...openSettings, ...probe(null, true)], shows: PROBE,
    close: leaveSettings('feed'), gone: SETTINGS },
];

// ---- the update banner --------------------------------------------------------------------------

const BANNER = '[data-testid="update-banner"]';

/**
 * The window suite's "updateFeed" hook: 'refused' offers a newer release signed with a key that is
 * not the program's (found, downloaded, then refused: the banner shows the failure); 'none' offers
 * an older one, so a check finds nothing.
 */
export function updateFeedHook(feed: UpdateFeed): (...args: unknown[]) => Promise<void> {
  let refused: { url: string; signature: string } | null = null;
  return async (mode) => {
    if (mode === 'refused') {
      // signed once: the signing tool makes its key afresh only where none is
      refused ??= feed.foreignSignedArtefact('99.0.0');
      feed.publish('99.0.0', refused.url, refused.signature);
    } else {
      feed.publish('0.0.1', `${feed.base}/files/none.bin`, '');
    }
  };
}

// A browser page has no updater, so no banner. In the window the feed offers a newer release whose
// signature the program refuses; the banner shows the failure for a few seconds. (A release it
// accepts, which would show "Restart", needs the program's own signing key, which tests never hold.)
const UPDATE_STATES: PopUp[] = [{
  name: 'update-failed',
  app: 'feed',
  when: DESKTOP,
  open: [['hook:updateFeed', ['refused']], [CLICK, ['.version-chip']]],
  shows: `${BANNER}[data-status="error"]`,
  close: [['hook:updateFeed', ['none']]],
  gone: BANNER,
}];

// ---- a code field while its form saves --------------------------------------------------------------

const QUERY_DIALOG = `[role="dialog"][aria-label="Edit ${QUERY_TYPE} ${QUERY_ID}"]`;
const QUERY_FIELD = `${QUERY_DIALOG} [data-field="query"] .code-block-field`;
const QUERY_READ_ONLY = `${QUERY_FIELD} .cm-content[contenteditable="false"] .cm-line`;
/** How long the dialog may take to close once its save is answered. */
const CLOSE_WAIT_MS = 20_000;

/** Has the stand-in hold the next save of an edit until the look is done, under a name of this showing's own. */
const HOLD_SAVE: Step = [`${standinControl(0)}
  window.__lookSaveHold = 'look-save-' + Date.now() + '-' + Math.random();
  await control('script', { path: '/api/instances/edit', method: 'POST', hold: window.__lookSaveHold, count: 1 });
  return true;`, [API_BASE_OVERRIDE_KEY]];

/** Lets the held save be answered as the route would. */
const RELEASE_SAVE: Step = [`${standinControl(0)}
  await control('release', { hold: window.__lookSaveHold });
  return true;`, [API_BASE_OVERRIDE_KEY]];

/** Saves the dialog's form as a user does: the button arms, a second press saves. Done once the form is saving. */
const SAVE_EDIT: Step = [`${TICK}
  const save = document.querySelector(args[0] + ' .submit-bar-submit');
  if (!save) return false;
  save.click();
  await tick();
  if (!document.querySelector(args[1])) save.click();
  await tick();
  return !!document.querySelector(args[1]);`, [QUERY_DIALOG, QUERY_READ_ONLY]];

/** The saved query's edit dialog while it saves: its code field read-only, the code receded but readable. */
const READ_ONLY_STATES: PopUp[] = [{
  name: 'code-field-read-only',
  app: 'workflows',
  open: [KEEP_RESULTS, clickTypeLabel(QUERY_TYPE),
    [CLICK, [`.instance-card[data-instance-key="${QUERY_TYPE}-${QUERY_ID}"] button[title="Edit"]`]],
    [`return !!document.querySelector(args[0]);`, [`${QUERY_FIELD} .cm-content[contenteditable="true"] .cm-line`]],
    HOLD_SAVE, SAVE_EDIT],
  shows: QUERY_READ_ONLY,
  close: [
    // still saving once looked at, or the look was at something else
    [`if (!document.querySelector(args[0])) throw new Error('the save was answered before the look check was done');
      return true;`, [QUERY_READ_ONLY]],
    // the save answered, the dialog closes itself
    RELEASE_SAVE,
    [`for (let i = 0; i < args[1] / 250 && document.querySelector(args[0]); i++) await new Promise((r) => setTimeout(r, 250));
      return !document.querySelector(args[0]);`, [QUERY_DIALOG, CLOSE_WAIT_MS]],
    // its toast dismissed with a click, so that it covers nothing the tour looks at next
    [`const toast = [...document.querySelectorAll('[data-toast-stack] [role="status"]')].find((t) => t.textContent.includes(args[0]));
      toast?.click();
      return !toast;`, [QUERY_ID]],
    ...RESULTS_BACK],
  gone: QUERY_DIALOG,
  holds: ['/api/instances/edit'],
}];

// ---- an empty code field ------------------------------------------------------------------------

/** A new saved query: its code field empty, showing its placeholder on the code's fill. */
const PLACEHOLDER_STATES: PopUp[] = [{
  name: 'code-field-placeholder',
  app: 'workflows',
  open: [clickButton('Enter create mode'), chooseType(QUERY_TYPE), scrollForm('top'),
    // the form puts the focus in its first field, whose suggestions may open over the code field: a user
    // presses outside them
    [`document.activeElement?.blur();
      document.querySelector(args[0])?.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      return !document.querySelector(args[0] + ' [role="listbox"][data-field-list]');`, [CREATE_FORM]],
    [`return document.querySelector(args[0])?.textContent === args[1];`, [`${CREATE_FORM} [data-field="query"] .cm-placeholder`, QUERY_PLACEHOLDER]]],
  shows: `${CREATE_FORM} [data-field="query"] .cm-placeholder`,
  close: [chooseType(null), TYPE_BACK, clickButton('Show results'), LEAVE_FORM],
  gone: `${CREATE_FORM}, .discard-dialog`,
}];

export const FORM_LOOK_STATES: PopUp[] = [...PAYMENT_STATES, ...PLACEHOLDER_STATES, ...CLEARANCE_STATES, ...CONNECTION_STATES,
  ...UPDATE_STATES, ...READ_ONLY_STATES];

// ---- the leaves panel in a narrow column ------------------------------------------------------------

/**
 * The type row with the longest name chosen as the results' root, so that it shows highlighted, and the
 * panel scrolls it into view: its chevron, icon and count must show beside its name (the look check's
 * parts). The row is marked for the tour while it looks.
 */
export const LEAVES_TYPE_SELECTED: PopUp = {
  name: 'leaves-type-selected',
  app: 'workflows',
  open: [KEEP_RESULTS, [`const labels = [...document.querySelectorAll('.leaves-type-label')];
    const label = labels.sort((a, b) => b.textContent.trim().length - a.textContent.trim().length)[0];
    if (!label) return false;
    label.closest('.leaves-type-header').setAttribute('data-look', 'chosen');
    label.click();
    return true;`, []]],
  shows: '.leaves-type-header[data-look="chosen"][data-selected="true"]',
  close: [...RESULTS_BACK, [`document.querySelector('[data-look="chosen"]')?.removeAttribute('data-look');
    return true;`, []]],
  gone: '[data-look="chosen"]',
};
