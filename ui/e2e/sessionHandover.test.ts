// One page handed from user to user, and from store to store, in Chromium
// against the real daemon and the stand-in over the sample store. S-1001
// (clearance 5) and S-1002 (clearance 2) take turns on a page without a
// reload, in both orders, each opening company = c2 and c3 in the leaves
// panel; the first runs a Lab cell and signs out with Ctrl+L, a toast up and
// the pointer on a leaves row. The second sees what a fresh page shows them
// (cards, nested rows, badges, leaves-panel counts, a first visit's Lab) and no
// tooltip or toast of the first, nothing above their clearance, and no request
// after the sign-out carries the first token; signing out with the top bar's
// button, they hand the page back to the first, whose notebook is whole. A
// workspace switch shows the second store's record behind a reference value
// that both stores hold, and a traversal of the first store answered after the
// switch writes nothing, and Main's version history, its read held across a
// switch, never shows in Field office. Two tabs of one browser follow the session they
// share: a renewal, a sign-out and the next user's sign-in in one reach the
// other.
import type { Page, Request } from 'playwright-core';
import { describe, expect, it, type TestContext } from 'vitest';
import { cpSync, existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import {
  CLEARANCE, FIRST, SECOND, aboveClearance, carrying, lastCallSeq, leaks, openValue, openValues, readView, settledView, shownText,
  shownStaffId, signInAs, signOut, standinCallsCarrying, storedToken, switchStore, waitForScreen, waitForShellOf, type Account,
  type JourneyPage, type JourneyViews, type SentRequest,
  FIRST_NOTEBOOK, NO_OVERLAYS, openLab, shownOverlays, signOutWithKeys, toastAndTooltip, writeNotebook, type JourneyHand,
} from './support/sessionJourney';
import { waitFor } from './support/daemonStack';
import { FOLLOW_PAGE, pageSettled } from './support/pageWork';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('users and stores taking turns on one page in Chromium', browserRequirement());

const COMPANIES = ['c2', 'c3'];
// a page that is not signed in asks for a session (401) and finds no stored one (404)
const EXPECTED = [/status of 40[14]/];

function journeyPage(page: Page): JourneyPage {
  return {
    run: (body, args = []) => page.evaluate(`(async (args) => { ${body} })(${JSON.stringify(args)})`),
    // no click of a journey navigates: what follows it is waited for by what the page shows, not by the
    // driver's wait for navigations, which also waits for the busy page to answer it
    click: (css) => page.locator(css).first().click({ timeout: 10_000, noWaitAfter: true }),
    fill: (css, value) => page.locator(css).first().fill(value, { timeout: 5_000 }),
  };
}

describe.skipIf(skip)('users and stores taking turns on one page in Chromium', () => {
  const suite = useBrowserSuite();

  async function signedIn(ctx: TestContext, account: Account): Promise<{ page: Page; p: JourneyPage }> {
    const { page } = await suite.open(ctx, { path: '/', expectedErrors: EXPECTED });
    const p = journeyPage(page);
    await signInAs(p, account);
    return { page, p };
  }

  async function shot(page: Page, name: string) {
    const file = artifactPath(name);
    await page.screenshot({ path: file });
    console.info(`[e2e] screenshot: ${file}`);
  }

  it('S-1001 then S-1002, and S-1002 then S-1001, on one page each: the second sees what a fresh page shows them, and no request after the sign-out carries the first token', async (ctx) => {
    const fresh: Record<string, JourneyViews> = {};
    for (const account of [FIRST, SECOND]) {
      const { page, p } = await signedIn(ctx, account);
      fresh[account[0]] = await openValues(p, 'company', COMPANIES);
      await page.context().close();
    }
    // what S-1002 may not read, as S-1001's fresh page shows it
    const secret = aboveClearance(fresh[FIRST[0]], CLEARANCE[SECOND[0]]);
    expect(secret.keys.length).toBeGreaterThan(0);
    expect(leaks(fresh[SECOND[0]], secret)).toEqual([]);

    // The first user to ask fills the page's caches, so each order has a page of its own.
    for (const [first, second] of [[FIRST, SECOND], [SECOND, FIRST]]) {
      const turn = `${second[0]} after ${first[0]}`;
      const { page, p } = await signedIn(ctx, first);
      const sent: SentRequest[] = [];
      page.on('request', (r) => sent.push({ url: r.url(), auth: r.headers().authorization ?? '' }));
      page.on('websocket', (ws) => sent.push({ url: ws.url(), auth: '' }));
      await openValues(p, 'company', COMPANIES);
      // a notebook run in the Lab; then a toast up and the pointer on a leaves row as Ctrl+L signs out
      const note = `lab note of ${first[0]}`;
      const notebook = await writeNotebook(p, note);
      expect(notebook.cells[0]).toEqual({ code: `print("${note}")`, output: note });
      const hand: JourneyHand = { pointAt: (x, y) => page.mouse.move(x, y), ctrl: (key) => page.keyboard.press(`Control+${key}`) };
      const up = await toastAndTooltip(p, hand);
      expect(up.tooltip).toMatch(/^\w+ \| /);
      expect(up.toasts.length).toBeGreaterThan(0);
      const old = (await storedToken(p)) ?? '';
      expect(old).not.toBe('');
      const mark = { sent: sent.length, call: await lastCallSeq(suite.stack) };
      const left = await signOutWithKeys(p, hand);
      await shot(page, `sessionHandover-sign-in-after-${first[0]}.png`);
      await signInAs(p, second);
      const arrived = await shownOverlays(p);
      const views = await openValues(p, 'company', COMPANIES);
      await shot(page, `sessionHandover-${second[0]}-after-${first[0]}.png`);
      expect.soft(left, `${turn}: the sign-in screen's tooltip and toasts`).toEqual(NO_OVERLAYS);
      expect.soft(arrived, `${turn}: the tooltip and toasts on signing in`).toEqual(NO_OVERLAYS);
      // soft: one run tells every way a handover differs
      expect.soft(views, turn).toEqual(fresh[second[0]]);
      if (second === SECOND) expect.soft(leaks(views, secret), turn).toEqual([]);
      expect.soft(carrying(sent.slice(mark.sent), old), `${turn}: requests with the first token`).toEqual([]);
      expect.soft(await standinCallsCarrying(suite.stack, mark.call, old), `${turn}: stand-in calls with the first token`).toEqual([]);
      // the recording does see the second user's own requests
      const token = (await storedToken(p)) ?? '';
      expect(sent.slice(mark.sent).some((r) => r.auth === `Bearer ${token}`)).toBe(true);
      // the second user's Lab is a first visit's, and the first user's notebook comes back whole
      const theirs = await openLab(p);
      await shot(page, `sessionHandover-lab-${second[0]}-after-${first[0]}.png`);
      expect.soft(theirs, `${turn}: the Lab`).toEqual(FIRST_NOTEBOOK);
      await signOut(p);
      // typed back with blanks about the staff id: the top bar names the user as the backend does, and the notebook is theirs
      await signInAs(p, [` ${first[0]} `, first[1]]);
      expect.soft(await shownStaffId(p), `${first[0]} back after ${second[0]}: the top bar`).toBe(first[0]);
      expect.soft(await openLab(p), `${first[0]} back after ${second[0]}: the Lab`).toEqual(notebook);
      await shot(page, `sessionHandover-lab-${first[0]}-back.png`);
      await page.context().close();
    }
  }, 300_000);

  it('a workspace switch shows the second store\'s record behind a reference value both stores hold', async (ctx) => {
    // The second workspace gets a project whose member is "p4", a person id of the first store, and a
    // person that refers to "p4" too: approved agent writes, since the create form offers only the store's own ids.
    const write = async (fc: string, objectKey: string, petioles: Record<string, unknown>) => {
      const res = await fetch(`${suite.stack.apiBase}/apps/workflows/session-handover/approve-one`, {
        method: 'POST',
        headers: { 'content-type': 'application/json', 'X-Zentha-Store': 'fieldwork' },
        body: JSON.stringify({ fc_id: fc, tool_name: 'zentha_write', tool_args: { object_key: objectKey, petioles } }),
      });
      const entry = (await res.json()) as { is_error: boolean; instance_id: string };
      expect(entry.is_error, JSON.stringify(entry)).toBe(false);
      return entry.instance_id;
    };
    await write('fc-person', 'person_instance', { name: 'Ines Marlow', role: 'Surveyor', reports_to: 'p4' });
    const project = await write('fc-project', 'project', { name: 'Quarry Survey', status: 'planned', owner: 'c2', members: ['p4'] });
    const FIELDWORK = '[data-nav-key="instanceType:Site"]';

    const fresh = await signedIn(ctx, SECOND);
    await switchStore(fresh.p, 'fieldwork', FIELDWORK);
    const expected = await openValue(fresh.p, 'company', 'c2');
    await fresh.page.context().close();
    const member = expected.cards.find((c) => c.key === `Project-${project}`)?.nested.find((n) => n.includes(' p4 '));
    expect(member, 'the member row on a fresh page').toContain('Ines Marlow');

    const { page, p } = await signedIn(ctx, SECOND);
    const main = await openValue(p, 'company', 'c2');
    expect(main.cards.map((c) => c.key)).toContain('Project-pr1');
    // An instance of Main made the root just before the switch: its traversal is held back until after it
    // (the new store's own root traversals are not, or their answers would hide a late one of Main's).
    let release!: () => void;
    const released = new Promise<void>((r) => { release = r; });
    let held: Request | null = null;
    await page.route('**/api/apps/d3graph/traverse-levels', async (route) => {
      if (held === null) {
        held = route.request();
        await released;
      }
      await route.continue().catch(() => undefined);
    });
    const settled = new Set<Request>();
    page.on('requestfinished', (r) => settled.add(r));
    page.on('requestfailed', (r) => settled.add(r));
    await page.locator('[data-nav-key="instanceType:Person"]').click({ position: { x: 6, y: 8 } });
    const row = page.locator('.leaves-instance-row').first();
    const root = `${(await row.getAttribute('data-nav-key'))?.replace(/^instance:/, '').replace('|', ':')}`;
    await row.click();
    await waitFor('the held traversal', async () => held !== null, 10_000, 100);
    await switchStore(p, 'fieldwork', FIELDWORK);
    release();
    await waitFor('the held traversal to end', async () => settled.has(held!), 30_000, 100);
    await page.unrouteAll({ behavior: 'ignoreErrors' });
    // the traversal's end has reached the page; what it set is drawn and stored once the page asks nothing more
    await settledView(p, 'the page done with the held traversal', () => true);
    const cookie = await p.run<string | null>("return sessionStorage.getItem('corvane_d3_traversal') || localStorage.getItem('corvane_d3_traversal');");
    expect(cookie ?? '', `the traversal cookie after the switch, Main's root being ${root}`).not.toContain(root);
    const switched = await openValue(p, 'company', 'c2');
    await shot(page, 'sessionHandover-store-switch.png');
    expect(switched).toEqual(expected);
  });

  it('Main\'s version history of Person p1, its read held across a switch to Field office, never shows there', async (ctx) => {
    const { page, p } = await signedIn(ctx, FIRST);
    const main = await openValue(p, 'company', 'c1');
    expect(main.cards.map((c) => c.key)).toContain('Person-p1');
    let release!: () => void;
    const released = new Promise<void>((r) => { release = r; });
    let held: Request | null = null;
    await page.route((url) => url.pathname.endsWith('/api/instance-versions'), async (route) => {
      held ??= route.request();
      await released;
      await route.continue().catch(() => undefined);
    });
    const settled = new Set<Request>();
    page.on('requestfinished', (r) => settled.add(r));
    page.on('requestfailed', (r) => settled.add(r));
    const dialogs = () => p.run<string[]>(`return [...document.querySelectorAll('[role="dialog"]')]
      .map((d) => (d.getAttribute('aria-label') ?? '') + ': ' + (d.textContent ?? '').slice(0, 40));`);
    await page.locator('.result-item[data-key="Person-p1"] .instance-version').click();
    await waitFor('the held read of the versions', async () => held !== null, 10_000, 100);
    expect(await dialogs()).toEqual([expect.stringMatching(/^Version history: .*LOADING/)]);
    // the workspace tab reached from the keyboard: a press of the mouse outside the dialog would close it by itself
    await page.locator('[role="tab"][data-store="fieldwork"]').focus();
    await page.keyboard.press('Enter');
    await waitFor('the workspace fieldwork', () => p.run<boolean>(
      `return !!document.querySelector('[data-boot-screen="shell"][data-store-id="fieldwork"]');`), 30_000, 200);
    release();
    await waitFor('the held read to end', async () => settled.has(held!), 30_000, 100);
    await page.unrouteAll({ behavior: 'ignoreErrors' });
    // the read's end has reached the page; the results have drawn what they made of it once the page asks nothing more
    await settledView(p, 'the page done with the held read', () => true);
    await shot(page, 'sessionHandover-versions-held-across-switch.png');
    expect(await dialogs(), 'dialogs of Main shown in Field office').toEqual([]);
  });

  it('the default root, answered late, never replaces the value the user picked since', async (ctx) => {
    const { page } = await suite.open(ctx, { path: '/', expectedErrors: EXPECTED });
    const p = journeyPage(page);
    // the page's first traversal, the default root's, is held until the user's value has shown
    let traversals = 0;
    let release!: () => void;
    const released = new Promise<void>((r) => { release = r; });
    let first: Request | null = null;
    await page.route('**/api/apps/d3graph/traverse-levels', async (route) => {
      traversals += 1;
      if (traversals === 1) {
        first = route.request();
        await released;
      }
      await route.continue().catch(() => undefined);
    });
    const settled = new Set<Request>();
    page.on('requestfinished', (r) => settled.add(r));
    page.on('requestfailed', (r) => settled.add(r));
    await signInAs(p, FIRST);
    await waitFor('the default root\'s traversal', async () => first !== null, 30_000, 100);
    const c2 = await openValue(p, 'company', 'c2');
    release();
    await waitFor('the held traversal to end', async () => settled.has(first!), 30_000, 100);
    const after = await settledView(p, 'the results after the held traversal', (v) => v.cards.length > 0);
    await shot(page, 'sessionHandover-default-root-late.png');
    expect(after).toEqual(c2);
    const chosen = await p.run<{ highlighted: string | null; root: string | null }>(`return {
      highlighted: document.querySelector('[data-nav-key][data-selected="true"]')?.getAttribute('data-nav-key') ?? null,
      root: JSON.parse(sessionStorage.getItem('corvane_d3_traversal') || 'null')?.rootKey ?? null,
    };`);
    expect(chosen).toEqual({ highlighted: 'leaf:company:c2', root: 'leaf::company::c2' });
  });

  it('two tabs of one browser follow the stored session: a renewal in one leaves the other signed in, a sign-out in one signs the other out, and after the next user signs in there the other sends nothing with the first token', async (ctx) => {
    const { page: one, context } = await suite.open(ctx, { path: '/', expectedErrors: EXPECTED });
    const p1 = journeyPage(one);
    await signInAs(p1, FIRST);
    const sent: SentRequest[] = [];
    one.on('request', (r) => sent.push({ url: r.url(), auth: r.headers().authorization ?? '' }));
    one.on('websocket', (ws) => sent.push({ url: ws.url(), auth: '' }));
    const c2 = await openValue(p1, 'company', 'c2');
    // Tab 1's own listener runs before one added later, so this one tells when tab 1 has heard a change.
    await p1.run(`window.__heard = []; window.addEventListener('storage', (e) => window.__heard.push(e.key)); return true;`);
    const heard = (key: string) => p1.run<boolean>('return window.__heard.includes(args[0]);', [key]);

    // A second tab of the same browser opens signed in through the stored session.
    const two = await context.newPage();
    const problems: string[] = [];
    two.on('console', (m) => {
      if (m.type() === 'error' && !EXPECTED.some((re) => re.test(m.text()))) problems.push(`tab 2 console error: ${m.text()}`);
    });
    two.on('pageerror', (e) => problems.push(`tab 2 page error: ${e.name}: ${e.message}`));
    await two.goto(suite.server.origin + '/');
    const p2 = journeyPage(two);
    // what tab 2 asks is followed: it must all have reached the stand-in before its calls are counted
    await p2.run(FOLLOW_PAGE);
    await waitForShellOf(p2, FIRST[0]);

    // Tab 2's first activity renews the token; one issued within the same second would read the same.
    const held = (await storedToken(p1)) ?? '';
    const issued = (JSON.parse(Buffer.from(held.split('.')[1], 'base64url').toString()) as { iat: number }).iat;
    await waitFor('a second past the token\'s issue', () => Date.now() / 1000 >= issued + 1.05, 5_000, 100);
    let x = 10;
    const renewed = await waitFor('the renewed token', async () => {
      await two.mouse.move((x += 7), 20);
      const token = await storedToken(p2);
      return token && token !== held ? token : '';
    }, 15_000, 250);
    await waitFor('tab 1 to hear of the renewal', () => heard('authToken'), 10_000, 100);
    // Tab 1 goes on as it was (a reset would have emptied the results), and asks with the renewed token.
    await waitForShellOf(p1, FIRST[0]);
    // taking up the token draws tab 1 anew: it is read once that is done
    await pageSettled(p1.run, 'tab 1 after hearing of the renewal');
    expect(await readView(p1)).toEqual(c2);
    const renewal = sent.length;
    const first: JourneyViews = { 'company = c2': c2, 'company = c3': await openValue(p1, 'company', 'c3') };
    expect(carrying(sent.slice(renewal), held), 'tab 1 requests with the token before the renewal').toEqual([]);
    expect(sent.slice(renewal).some((r) => r.auth === `Bearer ${renewed}`), 'tab 1 requests with the renewed token').toBe(true);
    const secret = aboveClearance(first, CLEARANCE[SECOND[0]]);
    expect(secret.values.length).toBeGreaterThan(0);

    // S-1001 signs out in tab 2: tab 1 shows the sign-in screen and nothing of S-1001.
    const mark = { sent: sent.length, call: 0 };
    await signOut(p2);
    await waitForScreen(p1, 'sign-in');
    // Until it signed out, tab 2 asked as S-1001 (the apps it opens in the background, on a busy machine
    // long after its shell showed): the stand-in's calls are counted once all it asked has come in.
    await pageSettled(p2.run, 'tab 2 after signing out');
    mark.call = await lastCallSeq(suite.stack);
    await shot(one, 'sessionHandover-tab-1-after-sign-out-in-tab-2.png');
    expect((await readView(p1)).cards).toEqual([]);
    const shown = await shownText(p1);
    expect([FIRST[0], ...secret.values].filter((v) => shown.includes(v)), 'S-1001 on tab 1\'s sign-in screen').toEqual([]);

    // S-1002 signs in in tab 2: tab 1 goes on as S-1002, as a reload would show it.
    await signInAs(p2, SECOND);
    await waitForShellOf(p1, SECOND[0]);
    const views = await openValues(p1, 'company', COMPANIES);
    await shot(one, 'sessionHandover-tab-1-after-S-1002-signs-in-in-tab-2.png');
    expect.soft(leaks(views, secret), 'S-1001\'s records in tab 1').toEqual([]);
    for (const token of [held, renewed]) {
      expect.soft(carrying(sent.slice(mark.sent), token), 'tab 1 requests with S-1001\'s token').toEqual([]);
      expect.soft(await standinCallsCarrying(suite.stack, mark.call, token), 'stand-in calls with S-1001\'s token').toEqual([]);
    }
    const second = (await storedToken(p2)) ?? '';
    expect(sent.slice(mark.sent).some((r) => r.auth === `Bearer ${second}`), 'tab 1 requests as S-1002').toBe(true);
    expect(problems).toEqual([]);
  }, 300_000);
  // A workspace copied from Main holds Main's types and ids: "twin8" is a copy of Main's fragment folder.
  // Tab 1 shows Main's company = c1 while tab 2 archives twin8's Person p1; then tab 2 goes back to Main.
  it('archiving Person p1 in a copied workspace leaves Main\'s Person p1 shown, in another tab and in the same tab after a switch', async (ctx) => {
    const storage = suite.stack.storageDir;
    const twin = [[join(storage, 'fragments', 'default'), join(storage, 'fragments', 'twin8')],
      [join(storage, 'ipc', 'default.arrow'), join(storage, 'ipc', 'twin8.arrow')]] as const;
    for (const [from, to] of twin) if (existsSync(from)) cpSync(from, to, { recursive: true });
    try {
      const { page: one, context } = await suite.open(ctx, { path: '/', expectedErrors: EXPECTED });
      const p1 = journeyPage(one);
      await signInAs(p1, FIRST);
      const main = await openValue(p1, 'company', 'c1');
      expect(main.cards.map((c) => c.key)).toContain('Person-p1');
      // what tab 1 hears on the channel the tabs tell each other archives on
      await p1.run(`window.__told = []; new BroadcastChannel('corvane:store-mutations').onmessage = (e) => window.__told.push(e.data); return true;`);

      const two = await context.newPage();
      await two.goto(suite.server.origin + '/');
      const p2 = journeyPage(two);
      await waitForShellOf(p2, FIRST[0]);
      const PEOPLE = '[data-nav-key="instanceType:Person"]';
      await switchStore(p2, 'twin8', PEOPLE);
      const copied = await openValue(p2, 'company', 'c1');
      expect(copied.cards.map((c) => c.key)).toEqual(main.cards.map((c) => c.key));
      await two.locator('.result-item[data-key="Person-p1"] [aria-label="Archive"]').click();
      await waitFor('twin8\'s Person p1 to leave tab 2', () => p2.run<boolean>(
        `return !document.querySelector('.result-item[data-key="Person-p1"]');`), 10_000, 100);
      const told = await waitFor('tab 1 to hear of the archive', () => p1.run<unknown[]>(
        'return window.__told.length ? window.__told : null;'), 10_000, 100);
      // the results heard it before the probe did (their channel is older); a frame lets them draw
      await p1.run('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
      await shot(one, 'sessionHandover-main-tab-after-archive-in-twin8-tab.png');
      // soft: one run tells both ways Main's record could go
      expect.soft((await readView(p1)).cards.map((c) => c.key), 'tab 1, Main').toEqual(main.cards.map((c) => c.key));
      expect.soft(told, 'what tab 2 told').toEqual([{ action: 'archive', instanceType: 'Person', instanceId: 'p1', store: 'twin8' }]);

      await switchStore(p2, 'default', PEOPLE);
      const back = await openValue(p2, 'company', 'c1');
      await shot(two, 'sessionHandover-main-after-archive-in-twin8-same-tab.png');
      expect.soft(back.cards.map((c) => c.key), 'tab 2, back in Main').toEqual(main.cards.map((c) => c.key));
      await switchStore(p2, 'twin8', PEOPLE);
      const archived = await openValue(p2, 'company', 'c1');
      expect(archived.cards.map((c) => c.key), 'tab 2, twin8 again').toEqual(main.cards.map((c) => c.key).filter((k) => k !== 'Person-p1'));
    } finally {
      for (const [, to] of twin) rmSync(to, { recursive: true, force: true });
    }
  }, 300_000);
});
