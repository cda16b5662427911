// One user's walk through the shell, for the tests that hand one page from
// user to user (or from store to store) in Chromium and in the real window:
// signing in on the sign-in screen, opening leaf values in the leaves panel,
// signing out with the top bar's button, and reading back what the page shows
// (the result cards with their nested rows and badges, and the leaves panel's
// counts). Both engines drive it through `JourneyPage`, so a second user's view
// compares with a fresh page's step by step.
import { waitFor, type DaemonStack } from './daemonStack';
import { FOLLOW_PAGE, OPEN_REQUESTS, PAGE_PENDING } from './pageWork';

export type Account = readonly [staffId: string, password: string];

/** The stand-in's sample accounts and the clearance their users hold in the sample store. */
export const FIRST: Account = ['S-1001', 'corvane-demo'];
export const SECOND: Account = ['S-1002', 'second-demo'];
export const CLEARANCE: Record<string, number> = { 'S-1001': 5, 'S-1002': 2 };

/** What a test needs of a page, in either engine. */
export interface JourneyPage {
  /** Runs `body` as an async function in the page, `args` its argument list; its value comes back. */
  run<T>(body: string, args?: unknown[]): Promise<T>;
  /** Clicks the first element `css` matches, as a user does. */
  click(css: string): Promise<void>;
  /** Types `value` into the input `css` matches. */
  fill(css: string, value: string): Promise<void>;
}

export interface CardView {
  key: string;
  /** The classification badge: "U", "L1" … "L5". */
  level: string;
  /** Each nested row: its key and what its head reads (label, value, summary). */
  nested: string[];
  /** The "L<n>+ required" badges of references the user may not read. */
  blocked: string[];
  /** The name and social-security leaves as shown. */
  name: string;
  ssn: string;
  text: string;
}

export interface ShellView {
  cards: CardView[];
  /** The leaves panel: instance types and leaf types with the count beside each. */
  counts: Record<string, number>;
}

const VIEW = `
  const text = (el) => (el ? el.textContent : '').replace(/\\s+/g, ' ').trim();
  const leaf = (card, petiole) => text(card.querySelector('.leaf-row[data-petiole="' + petiole + '"] .leaf-value'));
  const cards = [...document.querySelectorAll('.instance-card')].map((card) => ({
    key: card.getAttribute('data-instance-key') || '',
    level: text(card.querySelector('.classification-badge')),
    nested: [...card.querySelectorAll('.nested-row')].map((row) => row.getAttribute('data-nested-key') + ' ' + text(row.querySelector('.nested-head'))),
    blocked: [...card.querySelectorAll('.clearance-badge')].map(text),
    name: leaf(card, 'name'),
    ssn: leaf(card, 'ssn'),
    text: text(card),
  }));
  const counts = {};
  for (const header of document.querySelectorAll('.leaves-type-header, .leaves-leaf-header')) {
    counts[text(header.querySelector('.leaves-type-label, .leaves-leaf-label'))] = Number(text(header.querySelector('.leaves-count')));
  }
  return { cards, counts };`;

export const readView = (p: JourneyPage) => p.run<ShellView>(VIEW);

const onScreen = (p: JourneyPage, name: string) =>
  p.run<boolean>('return !!document.querySelector(args[0]);', [`[data-boot-screen="${name}"]`]).catch(() => false);

/**
 * Waits until the view satisfies `ready` and the page is done with it: nothing on its way
 * (see `pageSettled`) and no card or nested row loading or waiting to load. Nested summaries
 * and the leaves panel fill in after the cards, each from a request of its own, so a view
 * read while the page still works is not the one it ends with. The page is followed from
 * the first `openValue` (or call here) on.
 */
export async function settledView(p: JourneyPage, what: string, ready: (v: ShellView) => boolean): Promise<ShellView> {
  let view: ShellView | null = null;
  await waitFor(what, async () => {
    const left = await p.run<string | null>(PAGE_PENDING);
    if (left) throw new Error(`the page still works: ${left}`);
    const now = await readView(p);
    view = now;
    // a nested row whose record is not asked for yet shows its value and "…"
    const loading = now.cards.some((c) => /Loading/.test(c.text) || c.nested.some((n) => n.endsWith(' …')));
    return ready(now) && !loading;
  }, 60_000, 50);
  return view!;
}

/** Signs `account` in on the sign-in screen and waits for the shell; the form may redraw while it settles, so it is filled again until the shell shows. */
export async function signInAs(p: JourneyPage, account: Account): Promise<void> {
  await waitFor('the sign-in screen', () => onScreen(p, 'sign-in'), 90_000, 200);
  await waitFor(`the shell for ${account[0]}`, async () => {
    if (await onScreen(p, 'shell')) return true;
    try {
      await p.fill('input[placeholder="e.g. my.username"]', account[0]);
      await p.fill('input[placeholder="••••••••"]', account[1]);
      await p.click('[data-boot-screen="sign-in"] button[type="submit"]');
    } catch {
      // the form was redrawn under the hand: the next round fills it again
    }
    return waitFor('the shell after signing in', () => onScreen(p, 'shell'), 10_000, 200).catch(() => false);
  }, 120_000, 500);
  // the backend reads the staff id without blanks about it, and the top bar names the user as the backend does
  const staffId = account[0].trim();
  await waitFor(`the staff id ${staffId} in the top bar`, async () => (await shownStaffId(p)) === staffId, 30_000, 200);
}

/** The staff id the top bar shows, as it reads (null when there is none). */
export const shownStaffId = (p: JourneyPage) =>
  p.run<string | null>(`const el = document.querySelector('.shell-staff-id'); return el ? el.textContent : null;`);

/** Signs out with the top bar's button and waits for the sign-in screen. */
export async function signOut(p: JourneyPage): Promise<void> {
  await p.click('button[aria-label="Sign out"]');
  await waitFor('the sign-in screen after signing out', () => onScreen(p, 'sign-in'), 30_000, 200);
}

/** The signed-in token the page holds. */
export const storedToken = (p: JourneyPage) => p.run<string | null>(`return localStorage.getItem('authToken');`);

/** Chooses `leafType` = `value` in the leaves panel and waits until the results are its answer and have settled. */
export async function openValue(p: JourneyPage, leafType: string, value: string): Promise<ShellView> {
  const header = `[data-nav-key="leafType:${leafType}"]`;
  await waitFor(`the leaf group ${leafType}`, () => p.run<boolean>('return !!document.querySelector(args[0]);', [header]), 30_000, 200);
  // everything the clicks set off is followed: a tab's first activity also renews its token
  await p.run(FOLLOW_PAGE);
  if (!(await p.run<boolean>('return document.querySelector(args[0]).getAttribute("data-expanded") === "true";', [header]))) {
    await p.click(header);
  }
  const row = `[data-nav-key="leaf:${leafType}:${value}"]`;
  await waitFor(`the value row ${value}`, () => p.run<boolean>('return !!document.querySelector(args[0]);', [row]), 30_000, 200);
  await p.click(row);
  const predecessor = `${leafType} = ${value}`;
  return settledView(p, `the results of ${predecessor}`, (v) => v.cards.length > 0
    && v.cards.every((c) => c.text.includes(predecessor)) && Object.keys(v.counts).length > 0);
}

export type JourneyViews = Record<string, ShellView>;

/** Opens each of `values` of `leafType` in turn, keeping the view of each. */
export async function openValues(p: JourneyPage, leafType: string, values: string[]): Promise<JourneyViews> {
  const views: JourneyViews = {};
  for (const value of values) views[`${leafType} = ${value}`] = await openValue(p, leafType, value);
  return views;
}

/** Cards above `clearance` in `views`, and the names and social-security values they show. */
export function aboveClearance(views: JourneyViews, clearance: number): { keys: string[]; values: string[] } {
  const keys = new Set<string>();
  const values = new Set<string>();
  for (const view of Object.values(views)) {
    for (const card of view.cards) {
      const level = /^L(\d)$/.exec(card.level);
      if (!level || Number(level[1]) <= clearance) continue;
      keys.add(card.key);
      for (const v of [card.name, card.ssn]) if (v) values.add(v);
    }
  }
  return { keys: [...keys].sort(), values: [...values].sort() };
}

/** Keys and texts of `views` that name anything in `secret`. */
export function leaks(views: JourneyViews, secret: { keys: string[]; values: string[] }): string[] {
  const found: string[] = [];
  for (const [step, view] of Object.entries(views)) {
    for (const card of view.cards) {
      if (secret.keys.includes(card.key)) found.push(`${step}: card ${card.key}`);
      for (const v of secret.values) if (card.text.includes(v)) found.push(`${step}: ${card.key} shows "${v}"`);
    }
  }
  return found;
}

/** Switches to the workspace `storeId` with its tab, and waits until the leaves panel shows `marker` of the new store. */
export async function switchStore(p: JourneyPage, storeId: string, marker: string): Promise<void> {
  await p.click(`[role="tab"][data-store="${storeId}"]`);
  await waitFor(`the workspace ${storeId}`, () => p.run<boolean>(
    `return !!document.querySelector('[data-boot-screen="shell"][data-store-id="' + args[0] + '"]') && !!document.querySelector(args[1]);`,
    [storeId, marker]), 30_000, 200);
}

export interface SentRequest {
  url: string;
  /** The Authorization header ('' when none). */
  auth: string;
}

/** The addresses of `sent` requests that carry `token`, in their header or their address. */
export const carrying = (sent: SentRequest[], token: string): string[] =>
  sent.filter((r) => r.auth.includes(token) || r.url.includes(token)).map((r) => r.url);

/** The number of the stand-in's latest call (0 when none). */
export async function lastCallSeq(stack: DaemonStack): Promise<number> {
  const calls = await stack.calls();
  return calls.length ? calls[calls.length - 1].seq : 0;
}

/** The paths of the stand-in's calls after `afterSeq` that carried `token`. */
export async function standinCallsCarrying(stack: DaemonStack, afterSeq: number, token: string): Promise<string[]> {
  return (await stack.calls())
    .filter((c) => c.seq > afterSeq && ((c.headers.authorization ?? '').includes(token) || c.query.includes(token)))
    .map((c) => `${c.method} ${c.path}`);
}

/** Waits until the page shows the boot screen `name`, whichever page (or tab) brought it about. */
export async function waitForScreen(p: JourneyPage, name: string): Promise<void> {
  await waitFor(`the ${name} screen`, () => onScreen(p, name), 30_000, 200);
}

/** Waits until the page shows the shell with `staffId` in the top bar. */
export async function waitForShellOf(p: JourneyPage, staffId: string): Promise<void> {
  await waitFor(`the shell for ${staffId}`, () => p.run<boolean>(
    `return !!document.querySelector('[data-boot-screen="shell"]') && (document.querySelector('.shell-staff-id') || {}).textContent === args[0];`,
    [staffId]), 60_000, 200);
}

/** The page's visible text, blanks folded. */
export const shownText = (p: JourneyPage) => p.run<string>(`return document.body.innerText.replace(/\\s+/g, ' ');`);

// ---- the Lab, and what the page draws over the shell -------------------------------------

/** What the Lab shows: the "Sessions" list's titles, and each cell's code and output. */
export interface NotebookView {
  sessions: string[];
  cells: { code: string; output: string }[];
}

/** A first visit to the Lab: one untitled notebook with one empty cell. */
export const FIRST_NOTEBOOK: NotebookView = { sessions: ['Untitled'], cells: [{ code: '', output: '' }] };

const NOTEBOOK = `return {
  sessions: [...document.querySelectorAll('.lab-session-open')].map((b) => b.textContent),
  cells: [...document.querySelectorAll('.lab-cell')].map((c) => ({
    code: (c.querySelector('textarea') || {}).value || '',
    output: ((c.querySelector('.lab-output') || {}).textContent || '').trim(),
  })),
};`;

/** Opens the Lab with its launcher tile and waits for its kernel; what it shows. */
export async function openLab(p: JourneyPage): Promise<NotebookView> {
  await p.click('[data-app-tile="notebook"]');
  await waitFor('the Lab and its kernel', () => p.run<boolean>(
    `return !!document.querySelector('.lab-kernel-dot.up') && !!document.querySelector('.lab-cell textarea');`), 60_000, 200);
  return p.run<NotebookView>(NOTEBOOK);
}

/**
 * Opens the Lab, writes `print("<note>")` into its last cell and runs it with
 * the cell's button, then goes back to the Agents app; the notebook as the run left it.
 */
export async function writeNotebook(p: JourneyPage, note: string): Promise<NotebookView> {
  await openLab(p);
  const count = await p.run<number>(`
    const areas = document.querySelectorAll('.lab-cell textarea');
    const area = areas[areas.length - 1];
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, args[0]);
    area.dispatchEvent(new Event('input', { bubbles: true }));
    return areas.length;`, [`print(${JSON.stringify(note)})`]);
  const cell = `.lab-cells > .lab-cell:nth-child(${count})`;
  await p.click(`${cell} button[title="Run cell (Ctrl+Enter)"]`);
  const status = await waitFor('the cell to run', () => p.run<string | null>(
    `const s = (document.querySelector(args[0]) || { dataset: {} }).dataset.status; return s === 'done' || s === 'error' ? s : null;`,
    [cell]), 60_000, 200);
  const notebook = await p.run<NotebookView>(NOTEBOOK);
  if (status !== 'done') throw new Error(`the cell failed: ${JSON.stringify(notebook)}`);
  await p.click('[data-app-tile="workflows"]');
  return notebook;
}

/** The page's tooltip (when shown) and toasts, as a user sees them. */
export interface Overlays {
  tooltip: string | null;
  toasts: string[];
}

export const NO_OVERLAYS: Overlays = { tooltip: null, toasts: [] };

export const shownOverlays = (p: JourneyPage) => p.run<Overlays>(`
  const tip = document.getElementById('global-ui-tooltip');
  const style = tip && getComputedStyle(tip);
  return {
    tooltip: style && style.visibility === 'visible' && Number(style.opacity) > 0 ? tip.textContent : null,
    toasts: [...document.querySelectorAll('[data-toast-stack] [role="status"]')].map((t) => t.textContent),
  };`);

/** The pointer and keys of a test's engine, for the steps a click would spoil. */
export interface JourneyHand {
  /** Moves the pointer to (x, y) of the viewport and leaves it there. */
  pointAt(x: number, y: number): Promise<void>;
  /** Presses Ctrl and `key` together. */
  ctrl(key: string): Promise<void>;
}

/**
 * Leaves the page in the middle of things: a toast of the create form just up
 * ("Create Instance" pressed twice on an empty Person form) and the pointer
 * resting on the first Person row of the leaves panel, the page's tooltip
 * showing its record. What shows then.
 */
export async function toastAndTooltip(p: JourneyPage, hand: JourneyHand): Promise<Overlays> {
  const header = '[data-nav-key="instanceType:Person"]';
  await waitFor('the Person group', () => p.run<boolean>('return !!document.querySelector(args[0]);', [header]), 30_000, 200);
  // scrolled clear of the sticky headers and bars over the panels, as a user scrolls to what they press
  const press = async (css: string) => {
    await p.run('document.querySelector(args[0]).scrollIntoView({ block: "center" }); return true;', [css]);
    await p.click(css);
  };
  // the type's name chooses it for the create form; the chevron opens its rows
  await press(`${header} .leaves-type-label`);
  if (!(await p.run<boolean>('return document.querySelector(args[0]).getAttribute("data-expanded") === "true";', [header]))) {
    await press(`${header} svg`);
  }
  await p.click('button[title="Enter create mode"]');
  const submit = '.instance-form .submit-bar-submit';
  await waitFor('the Person form', () => p.run<boolean>(
    `return (document.querySelector('[aria-label="Instance type"]') || {}).value === 'Person' && !!document.querySelector(args[0]);`,
    [submit]), 30_000, 200);
  await press(submit);
  await waitFor('the submit to ask again', () => p.run<boolean>(
    'return document.querySelector(args[0]).textContent.includes("Confirm");', [submit]), 10_000, 100);
  await press(submit);
  await waitFor('the toast', () => p.run<boolean>(`return !!document.querySelector('[data-toast-stack] [role="status"]');`), 10_000, 100);
  const row = await waitFor('the first Person row with its record', () => p.run<{ id: string; x: number; y: number } | null>(`
    const row = document.querySelector(args[0]).parentElement.querySelector('.leaves-instance-row');
    const cells = row && row.querySelector('.leaves-cells').textContent;
    if (!cells || cells.includes('...')) return null;
    row.scrollIntoView({ block: 'nearest' });
    const r = row.getBoundingClientRect();
    return { id: row.querySelector('.leaves-id').textContent, x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
  [header]), 30_000, 200);
  await hand.pointAt(row!.x, row!.y);
  await waitFor('the row\'s tooltip', async () => ((await shownOverlays(p)).tooltip ?? '').startsWith(`${row!.id} | `), 10_000, 100);
  // the pointer's rest asks for records as this user: answered (so heard by the backend) before a caller
  // counts what is asked after it
  await waitFor('the answers to what the pointer asked', async () => (await p.run<string[]>(OPEN_REQUESTS)).length === 0, 30_000, 50);
  return shownOverlays(p);
}

/** Signs out with Ctrl+L, the pointer left where it rests; what the sign-in screen shows over itself. */
export async function signOutWithKeys(p: JourneyPage, hand: JourneyHand): Promise<Overlays> {
  // Ctrl+L stands aside while the focus is in a text field, where a failed save may have put it
  await p.run(`const a = document.activeElement; if (a && a.matches('input, textarea, select, [contenteditable="true"]')) a.blur(); return true;`);
  await hand.ctrl('l');
  await waitFor('the sign-in screen after Ctrl+L', () => onScreen(p, 'sign-in'), 30_000, 100);
  return shownOverlays(p);
}
