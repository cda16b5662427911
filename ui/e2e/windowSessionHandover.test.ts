// One corvane-os window (desktop mode) handed from user to user, against a
// test daemon and its stand-in over the sample store: S-1002 (clearance 2)
// signs in to the fresh window, then S-1001 (clearance 5), then S-1002 again,
// each opening company = c2 and c3 in the leaves panel and signing out with
// the top bar's button. Each later user sees what a fresh sign-in shows them
// (cards, nested rows, badges, leaves-panel counts); S-1002 never reads a value
// above their clearance, Dana Ivers's social-security number in clear among
// them; and no request after a sign-out carries the earlier token. S-1001
// runs a Lab cell and leaves with Ctrl+L, a toast up and the pointer on a
// leaves row: neither the sign-in screen nor S-1002 shows that tooltip or toast,
// S-1002's Lab is a first visit's, and S-1001, back, finds the notebook whole.
import { describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { useShellWindow } from './support/harnessWindow';
import {
  CLEARANCE, FIRST, SECOND, aboveClearance, carrying, lastCallSeq, leaks, openValues, signInAs, signOut,
  standinCallsCarrying, storedToken, type Account, type JourneyPage, type JourneyViews, type SentRequest,
  FIRST_NOTEBOOK, NO_OVERLAYS, openLab, shownOverlays, signOutWithKeys, toastAndTooltip, writeNotebook,
  type JourneyHand, type Overlays,
} from './support/sessionJourney';
import { skipUnless } from './support/tools';
import { automationRequirement, fillInput, runInPage } from './support/windowPage';
import { KEY, type WindowSession } from './support/windowDriver';

const skip = skipUnless('users taking turns in the real window', automationRequirement());

const COMPANIES = ['c2', 'c3'];
/** Dana Ivers's social-security number: the window shows it in clear to a user cleared for her record. */
const DANA_SSN = '987-65-4321';

function journeyPage(s: WindowSession): JourneyPage {
  return {
    run: (body, args = []) => runInPage(s, body, args),
    click: async (css) => s.click(await s.findElement(css)),
    fill: (css, value) => fillInput(s, css, value).then(() => undefined),
  };
}

// Every request the page sends from now on, with its Authorization header: the
// window offers no network log, so fetch, XMLHttpRequest, WebSocket and
// EventSource are watched from inside the page.
const RECORD_REQUESTS = `
  if (window.__sentRequests) return true;
  const sent = (window.__sentRequests = []);
  const note = (url, auth) => sent.push({ url: String(url), auth: auth || '' });
  const fetch = window.fetch;
  window.fetch = function (input, init) {
    let auth = '';
    try {
      auth = new Headers((init && init.headers) || (input instanceof Request ? input.headers : undefined)).get('authorization') || '';
    } catch {}
    note(input instanceof Request ? input.url : input, auth);
    return fetch.apply(this, arguments);
  };
  const { open, setRequestHeader, send } = XMLHttpRequest.prototype;
  XMLHttpRequest.prototype.open = function (method, url) {
    this.__request = { url, auth: '' };
    return open.apply(this, arguments);
  };
  XMLHttpRequest.prototype.setRequestHeader = function (name, value) {
    if (this.__request && /^authorization$/i.test(name)) this.__request.auth = value;
    return setRequestHeader.apply(this, arguments);
  };
  XMLHttpRequest.prototype.send = function () {
    if (this.__request) note(this.__request.url, this.__request.auth);
    return send.apply(this, arguments);
  };
  for (const name of ['WebSocket', 'EventSource']) {
    const Original = window[name];
    if (Original) window[name] = new Proxy(Original, { construct: (target, a) => (note(a[0], ''), Reflect.construct(target, a)) });
  }
  return true;`;

const recorded = (s: WindowSession) => runInPage<SentRequest[]>(s, 'return window.__sentRequests || [];');

describe.skipIf(skip)('users taking turns in the real window', () => {
  const win = useShellWindow('window-session-handover-last.png', { signIn: false });

  async function shot(name: string) {
    await win.session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
    const file = artifactPath(name);
    await win.session.screenshot(file);
    console.info(`[e2e] screenshot: ${file}`);
  }

  /**
   * Signs the current user out (with `leave`) and `next` in on the same page; what `next` sees (the tooltip
   * and toasts on signing in, then the values), and the requests after the sign-out that carried the earlier token.
   */
  async function handOver(p: JourneyPage, next: Account, leave: (p: JourneyPage) => Promise<unknown> = signOut):
  Promise<{ arrived: Overlays; views: JourneyViews; carried: string[] }> {
    await runInPage(win.session, RECORD_REQUESTS);
    const old = (await storedToken(p)) ?? '';
    expect(old).not.toBe('');
    const mark = { sent: (await recorded(win.session)).length, call: await lastCallSeq(win.stack) };
    await leave(p);
    await signInAs(p, next);
    const arrived = await shownOverlays(p);
    const views = await openValues(p, 'company', COMPANIES);
    const sent = (await recorded(win.session)).slice(mark.sent);
    // the recording does see the new user's own requests
    const token = (await storedToken(p)) ?? '';
    expect(sent.some((r) => r.auth === `Bearer ${token}`)).toBe(true);
    const carried = [...carrying(sent, old), ...(await standinCallsCarrying(win.stack, mark.call, old))];
    return { arrived, views, carried };
  }

  it('S-1002, S-1001 and S-1002 again: each later user sees what a fresh sign-in shows them, without the earlier token', async () => {
    const p = journeyPage(win.session);
    // the window is fresh: what S-1002 sees in it is what S-1002 may see
    await signInAs(p, SECOND);
    const fresh2 = await openValues(p, 'company', COMPANIES);

    const first = await handOver(p, FIRST);
    await shot('window-session-handover-S-1001-after-S-1002.png');

    // a fresh page for S-1001: signed out and reloaded
    await signOut(p);
    await win.session.refresh();
    await signInAs(p, FIRST);
    const fresh1 = await openValues(p, 'company', COMPANIES);
    // what S-1002 may not read; the window shows S-1001 Dana Ivers's number in clear
    const secret = aboveClearance(fresh1, CLEARANCE[SECOND[0]]);
    expect(secret.values).toContain(DANA_SSN);
    expect(leaks(fresh2, secret)).toEqual([]);

    // S-1001 runs a Lab cell, then leaves with Ctrl+L, a toast up and the pointer on a leaves row
    const note = 'lab note of S-1001';
    const notebook = await writeNotebook(p, note);
    expect(notebook.cells[0]).toEqual({ code: `print("${note}")`, output: note });
    const hand: JourneyHand = {
      pointAt: (x, y) => win.session.performActions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', duration: 0, origin: 'viewport', x, y }] }]),
      ctrl: (key) => win.session.pressKeys(KEY.Control, key),
    };
    const up = await toastAndTooltip(p, hand);
    expect(up.tooltip).toMatch(/^\w+ \| /);
    expect(up.toasts.length).toBeGreaterThan(0);
    let left: Overlays | null = null;
    const second = await handOver(p, SECOND, async () => {
      left = await signOutWithKeys(p, hand);
      await shot('window-session-handover-sign-in-after-S-1001.png');
    });
    await shot('window-session-handover-S-1002-after-S-1001.png');
    const shown = await runInPage<string>(win.session, 'return document.body.textContent;');
    // S-1002's Lab; then S-1001 back, after S-1002 signs out with the button
    const theirs = await openLab(p);
    await shot('window-session-handover-lab-S-1002.png');
    await signOut(p);
    await signInAs(p, FIRST);
    const back = await openLab(p);
    await shot('window-session-handover-lab-S-1001-back.png');

    // soft: one run tells every way a handover differs
    expect.soft(first.views, 'S-1001 after S-1002').toEqual(fresh1);
    expect.soft(first.carried, 'requests with S-1002\'s token after the sign-out').toEqual([]);
    expect.soft(second.views, 'S-1002 after S-1001').toEqual(fresh2);
    expect.soft(leaks(second.views, secret), 'S-1002 after S-1001').toEqual([]);
    expect.soft(shown.includes(DANA_SSN), `"${DANA_SSN}" on S-1002's page`).toBe(false);
    expect.soft(second.carried, 'requests with S-1001\'s token after the sign-out').toEqual([]);
    expect.soft(left, 'the sign-in screen\'s tooltip and toasts after S-1001').toEqual(NO_OVERLAYS);
    expect.soft(second.arrived, 'the tooltip and toasts as S-1002 signs in').toEqual(NO_OVERLAYS);
    expect.soft(theirs, 'S-1002\'s Lab after S-1001').toEqual(FIRST_NOTEBOOK);
    expect.soft(back, 'S-1001\'s Lab, back after S-1002').toEqual(notebook);
  }, 300_000);
});
