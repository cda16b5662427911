// One user's walk through the shell, for the tests that hand one page from
// user to user (or from store to store) in Chromium and in the real window:
// signing in on the sign-in screen, opening leaf values in the leaves panel,
// signing out with the top bar's button, and reading back what the page shows
// (the result cards with their nested rows and badges, and the leaves panel's
// counts). Both engines drive it through `JourneyPage`, so a second user's view
// compares with a fresh page's step by step.
import { waitFor, type DaemonStack } from './daemonStack';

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
 * Waits until the view satisfies `ready` and then holds still for a second:
 * nested summaries and the leaves panel fill in after the cards.
 */
async function settledView(p: JourneyPage, what: string, ready: (v: ShellView) => boolean): Promise<ShellView> {
  let last = '';
  let since = 0;
  let view: ShellView | null = null;
  await waitFor(what, async () => {
    view = await readView(p);
    const loading = view.cards.some((c) => /Loading/.test(c.text));
    const now = JSON.stringify(view);
    if (!ready(view) || loading || now !== last) {
      last = now;
      since = Date.now();
      return false;
    }
    return Date.now() - since >= 1_000;
  }, 60_000, 250);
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
  await waitFor(`the staff id ${account[0]} in the top bar`, () => p.run<boolean>(
    `return (document.querySelector('.shell-staff-id') || {}).textContent === args[0];`, [account[0]]), 30_000, 200);
}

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
