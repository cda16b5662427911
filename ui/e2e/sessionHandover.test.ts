// One page handed from user to user, and from store to store, in Chromium
// against the real daemon and the stand-in over the sample store. S-1001
// (clearance 5) and S-1002 (clearance 2) take turns on a page without a
// reload, in both orders, each opening company = c2 and c3 in the leaves
// panel; the first signs out with the top bar's button. The second sees what
// a fresh page shows them (cards, nested rows, badges, leaves-panel counts),
// nothing above their clearance, and no request after the sign-out carries
// the first token. A workspace switch shows the second store's record behind
// a reference value that both stores hold.
import type { Page } from 'playwright-core';
import { describe, expect, it, type TestContext } from 'vitest';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import {
  CLEARANCE, FIRST, SECOND, aboveClearance, carrying, lastCallSeq, leaks, openValue, openValues, signInAs, signOut,
  standinCallsCarrying, storedToken, switchStore, type Account, type JourneyPage, type JourneyViews, type SentRequest,
} from './support/sessionJourney';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('users and stores taking turns on one page in Chromium', browserRequirement());

const COMPANIES = ['c2', 'c3'];
// a page that is not signed in asks for a session (401) and finds no stored one (404)
const EXPECTED = [/status of 40[14]/];

function journeyPage(page: Page): JourneyPage {
  return {
    run: (body, args = []) => page.evaluate(`(async (args) => { ${body} })(${JSON.stringify(args)})`),
    click: (css) => page.locator(css).first().click({ timeout: 10_000 }),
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
      const old = (await storedToken(p)) ?? '';
      expect(old).not.toBe('');
      const mark = { sent: sent.length, call: await lastCallSeq(suite.stack) };
      await signOut(p);
      await signInAs(p, second);
      const views = await openValues(p, 'company', COMPANIES);
      await shot(page, `sessionHandover-${second[0]}-after-${first[0]}.png`);
      // soft: one run tells every way a handover differs
      expect.soft(views, turn).toEqual(fresh[second[0]]);
      if (second === SECOND) expect.soft(leaks(views, secret), turn).toEqual([]);
      expect.soft(carrying(sent.slice(mark.sent), old), `${turn}: requests with the first token`).toEqual([]);
      expect.soft(await standinCallsCarrying(suite.stack, mark.call, old), `${turn}: stand-in calls with the first token`).toEqual([]);
      // the recording does see the second user's own requests
      const token = (await storedToken(p)) ?? '';
      expect(sent.slice(mark.sent).some((r) => r.auth === `Bearer ${token}`)).toBe(true);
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
    await switchStore(p, 'fieldwork', FIELDWORK);
    const switched = await openValue(p, 'company', 'c2');
    await shot(page, 'sessionHandover-store-switch.png');
    expect(switched).toEqual(expected);
  });
});
