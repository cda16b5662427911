// The real corvane-os window (desktop mode) against a test daemon and an update
// feed that offers a release the program must refuse: the window's icon is the
// bundle's 32 x 32 icon; the page gives back every update handle it was
// handed; and the sign-in screen, the release-notes card (clear of the chat
// composer once signed in), the Settings app
// and the Calendar app's tour, each looked at in a screenshot.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { waitFor } from './support/daemonStack';
import { decodePng } from './support/png';
import { useShellWindow } from './support/harnessWindow';
import { corvaneOsBin, repoRoot, skipUnless, which } from './support/tools';
import { signToolFor, startUpdateFeed, type UpdateFeed } from './support/updateFeed';
import type { WindowSession } from './support/windowDriver';
import { automationRequirement, invokeInPage, signInToShell } from './support/windowPage';

function requirement(): { missing: string } {
  const req = automationRequirement();
  if (req.missing) return req;
  for (const tool of ['xprop', 'xwininfo']) if (!which(tool)) return { missing: `${tool} (Debian package x11-utils)` };
  return { missing: '' };
}

const skip = skipUnless('shell screens in the real window', requirement());
const TITLE = 'Corvane OS Alpha 0.3';

const screenOf = (s: WindowSession) =>
  s.execute<string | null>(`const e = document.querySelector('[data-boot-screen]'); return e && e.getAttribute('data-boot-screen');`);

/** A screenshot once two frames were painted after the call. */
async function shot(s: WindowSession, name: string): Promise<string> {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
  const file = artifactPath(name);
  await s.screenshot(file);
  console.info(`[e2e] screenshot: ${file}`);
  return file;
}

const exists = (s: WindowSession, css: string) => s.execute<boolean>('return !!document.querySelector(arguments[0])', [css]);

const invoke = invokeInPage;

describe.skipIf(skip)('shell screens in the real window', () => {
  let feed: UpdateFeed;

  afterAll(() => feed?.stop());
  const win = useShellWindow('window-screens-last.png', {
    env: async (fixture) => {
      feed = await startUpdateFeed(fixture.tmp, signToolFor(corvaneOsBin));
      // a newer release signed with a key that is not the program's: found, then refused
      const { url, signature } = feed.foreignSignedArtefact('0.4.0');
      feed.publish('0.4.0', url, signature);
      return { CORVANE_TEST_UPDATE_ENDPOINT: feed.endpoint, CORVANE_TEST_UPDATE_CA: feed.certFile };
    },
    signIn: false,
    ready: (w) => waitFor('the sign-in screen', async () => (await screenOf(w.session).catch(() => null)) === 'sign-in', 90_000, 200),
  });

  it('the window icon is the pixels of the bundle\'s 32 x 32 icon', async () => {
    const display = win.driver.xDisplay();
    expect(display, 'the virtual display of the driver').not.toBeNull();
    const env = { ...process.env, ...display! };
    const tree = spawnSync('xwininfo', ['-root', '-tree'], { env, encoding: 'utf8' });
    expect(tree.status, tree.stderr).toBe(0);
    const id = new RegExp(`^\\s*(0x[0-9a-f]+) "${TITLE}"`, 'm').exec(tree.stdout)?.[1];
    expect(id, `a window titled "${TITLE}" in\n${tree.stdout}`).toBeTruthy();
    const prop = spawnSync('xprop', ['-id', id!, '-f', '_NET_WM_ICON', '32c', '=$0+', '_NET_WM_ICON'], { env, encoding: 'utf8' });
    expect(prop.status, prop.stderr).toBe(0);
    const values = prop.stdout.slice(prop.stdout.indexOf('=') + 1).split(',').map((v) => Number(v.trim()));
    const png = decodePng(readFileSync(join(repoRoot, 'desktop', 'icons', '32x32.png')));
    expect([values[0], values[1]]).toEqual([png.width, png.height]);
    // one icon only, as ARGB words
    expect(values).toHaveLength(2 + png.width * png.height);
    const argb = values.slice(2).map((w) => [(w >>> 16) & 0xff, (w >>> 8) & 0xff, w & 0xff, (w >>> 24) & 0xff]).flat();
    expect(png.channels).toBe(4);
    expect(Buffer.from(argb).equals(png.pixels)).toBe(true);
  });

  it('the page gives back every update handle: the shell holds none of them once the check failed', async () => {
    const ours = new Set<number>();
    // a handle that is still held answers the install with another error than an unknown id
    const held = async (rid: number) => {
      const out = await invoke(win.session, 'plugin:updater|install', { rid });
      return !(out.ok === false && out.error === `resource id ${rid} is invalid`);
    };
    const settled = await waitFor('the page\'s update handles given back', async () => {
      const found = await invoke(win.session, 'plugin:updater|check');
      expect(found.ok, JSON.stringify(found)).toBe(true);
      const rid = (found as { value: { rid: number } }).value.rid;
      ours.add(rid);
      const pages = [...Array(rid - 1).keys()].map((i) => i + 1).filter((r) => !ours.has(r));
      const stillHeld = [];
      for (const r of pages) if (await held(r)) stillHeld.push(r);
      await invoke(win.session, 'plugin:resources|close', { rid });
      return pages.length > 0 && stillHeld.length === 0 ? pages : null;
    }, 90_000, 1_000);
    expect(settled!.length).toBeGreaterThan(0);
  });

  it('the sign-in screen, then the release notes of the installed version in their card', async () => {
    await shot(win.session, 'window-screens-sign-in.png');
    // the feed offers nothing newer from here on: a check of the reloaded page that found the foreign release
    // would write that release's notes over these, and drop them once its signature was refused
    feed.publish('0.3.0', `${feed.base}/files/none.bin`, '');
    const notes = '## Fixes\n\n- Sign-in retries wait 400, 800 and 1,200 ms\n- **Calendar** chips keep their frame in both themes\n\n### Known issues\n\n1. Update checks need a feed\n2. Nothing else';
    // a check the page began while the feed still offered the refused release can fail after the entry was
    // written, and drop it before the reload: the entry is written again while the reloaded page finds none
    for (let attempt = 1; attempt <= 3; attempt++) {
      await win.session.execute(`
        window.__beforeNotes = true;
        localStorage.removeItem('corvane:last_seen_version');
        localStorage.setItem('corvane:pending_update', JSON.stringify({ version: '0.3.0', notes: arguments[0] }));`, [notes]);
      // the driver's own reload answers once the new document has loaded
      await win.session.refresh();
      await waitFor('the reloaded page', () => win.session.execute<boolean>('return window.__beforeNotes === undefined'), 30_000, 200);
      if (await win.session.execute<boolean>(`return localStorage.getItem('corvane:pending_update') !== null`)) break;
    }
    await waitFor('the release notes', () => exists(win.session, '[data-testid="whats-new"] .whats-new-notes h2'), 60_000, 200)
      .catch(async (err: unknown) => {
        const held = await win.session.execute(`return { pending: localStorage.getItem('corvane:pending_update'),
          seen: localStorage.getItem('corvane:last_seen_version'), card: document.querySelector('[data-testid="whats-new"]')?.textContent ?? null };`);
        throw new Error(`${String(err)}; the reloaded page holds ${JSON.stringify(held)}`);
      });
    const look = await win.session.execute<{ heading: string; transform: string; items: number; card: DOMRect | null }>(`
      const h = document.querySelector('[data-testid="whats-new"] .whats-new-notes h2');
      const card = document.querySelector('[data-testid="whats-new"]');
      return { heading: h.textContent, transform: getComputedStyle(h).textTransform,
        items: card.querySelectorAll('li').length, card: card.getBoundingClientRect().toJSON() };`);
    expect(look).toMatchObject({ heading: 'Fixes', transform: 'uppercase', items: 4 });
    // the card slides in: its place is read once the slide has ended
    await waitFor('the card at its place', async () => {
      const box = await win.session.execute<{ left: number; top: number }>(
        `const r = document.querySelector('[data-testid="whats-new"]').getBoundingClientRect(); return { left: r.left, top: r.top };`);
      return Math.abs(box.left - 16) < 1 && Math.abs(box.top - 52) < 1;
    }, 15_000, 100);
    await shot(win.session, 'window-screens-release-notes.png');
    // signed in with the card still up: the first screen's composer starts where the card stands, so the card
    // moves off it, and every control of the composer takes its own presses
    await signInToShell(win.session);
    await waitFor('the composer clear of the card', () => win.session.execute<boolean>(`
      const card = document.querySelector('[data-testid="whats-new"]');
      const composer = [...document.querySelectorAll('.app-layer[data-app-active="true"] [data-keep-clear]')].find((e) => e.getClientRects().length);
      if (!card || !composer) return false;
      const a = card.getBoundingClientRect();
      const b = composer.getBoundingClientRect();
      const apart = a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
      const controls = [...composer.querySelectorAll('button, [role="textbox"]')].filter((e) => e.getClientRects().length);
      return apart && controls.length >= 3 && controls.every((e) => {
        const r = e.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return !!hit && (hit === e || e.contains(hit));
      });`), 15_000, 100);
    await shot(win.session, 'window-screens-release-notes-shell.png');
    await win.session.execute(`document.querySelector('[data-testid="whats-new"] button[aria-label="Dismiss"]').click();`);
    await waitFor('the card dismissed', async () => !(await exists(win.session, '[data-testid="whats-new"]')), 15_000, 100);
  });

  it('the Settings app shows the connection and the traversal controls strip', async () => {
    // the release notes' test leaves the shell signed in; alone, this one signs in itself
    if ((await screenOf(win.session)) !== 'shell') await signInToShell(win.session);
    await win.session.execute(`window.dispatchEvent(new CustomEvent('corvane:open-settings', { detail: {} }));`);
    const strip = '[data-app-id="settings"][data-app-active="true"] [data-tutorial="controls:strip"]';
    await waitFor('the Settings app', () => exists(win.session, strip), 30_000, 200);
    await waitFor('the applied connection', () => exists(win.session, '[data-testid="applied-api-base"]'), 30_000, 200);
    expect(await win.session.execute<boolean>(
      `return document.querySelector('[data-app-id="settings"] [data-tutorial="controls:depth-inc"]').disabled`)).toBe(true);
    await shot(win.session, 'window-screens-settings.png');
  });

  it('the Calendar app\'s tour points at the canvas and then the controls, also in full screen', async () => {
    await win.session.execute(`document.querySelector('[data-tutorial="apps:item:calendar"]').click();`);
    await waitFor('the Calendar app', () => exists(win.session, '[data-app-id="calendar"][data-app-active="true"] .calendar-app'), 30_000, 200);
    const openTour = (id: string) =>
      win.session.execute(`window.dispatchEvent(new CustomEvent('corvane:tutorial-open', { detail: { id: arguments[0] } }));`, [id]);
    const card = () => win.session.execute<{ step: string | null; title: string; missing: boolean; frame: DOMRect | null } | null>(`
      const o = document.querySelector('.tutorial-overlay');
      if (!o) return null;
      const f = o.querySelector('.tutorial-frame');
      return { step: o.getAttribute('data-step-id'), title: o.querySelector('.tutorial-title')?.textContent ?? '',
        missing: !!o.querySelector('.tutorial-missing'), frame: f ? f.getBoundingClientRect().toJSON() : null };`);
    await openTour('app:calendar');
    await waitFor('the first step', async () => (await card())?.step === 'app:canvas', 15_000, 100);
    expect(await card()).toMatchObject({ title: 'This is your current app', missing: false });
    await shot(win.session, 'window-screens-calendar-tour-1.png');
    await win.session.execute(`[...document.querySelectorAll('.tutorial-buttons button')].find((b) => b.textContent.trim() === 'Next').click();`);
    await waitFor('the second step', async () => (await card())?.step === 'app:controls-connection', 15_000, 100);
    expect((await card())!.missing).toBe(false);
    await shot(win.session, 'window-screens-calendar-tour-2.png');
    await win.session.execute(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));`);
    await waitFor('the tour closed', async () => (await card()) === null, 15_000, 100);

    // full screen: the same calendar, and the controls tour finds the strip there
    const before = await win.session.execute<string>(`return document.querySelector('[data-app-id="calendar"] .calendar-app').dataset.marker = 'kept';`);
    expect(before).toBe('kept');
    await win.session.execute(`window.dispatchEvent(new CustomEvent('d3graph:enter-fullscreen', { detail: {} }));`);
    await waitFor('full screen', () => exists(win.session, '[data-app-mode="fullscreen"] [data-app-id="calendar"] .calendar-app[data-marker="kept"]'), 15_000, 100);
    await openTour('panel:controls');
    await waitFor('the controls step', async () => (await card())?.step === 'controls:overview', 15_000, 100);
    const step = (await card())!;
    expect(step.missing).toBe(false);
    const strip = await win.session.execute<DOMRect>(
      `return document.querySelector('[data-app-mode="fullscreen"] [data-app-active="true"] [data-tutorial="controls:strip"]').getBoundingClientRect().toJSON();`);
    // the spotlight's frame hugs the full-screen strip
    for (const side of ['left', 'top'] as const) {
      expect(step.frame![side], side).toBeLessThanOrEqual(strip[side]);
      expect(step.frame![side], side).toBeGreaterThanOrEqual(strip[side] - 4);
    }
    await shot(win.session, 'window-screens-calendar-fullscreen-controls.png');
  });
});
