// The room the chat view keeps under its transcript for the composer floating
// over it, taken the way a user comes to it: the Agents app open on the
// new-chat screen (no composer there yet), a chat picked from the list, a draft
// long enough to make the composer far taller than the least room, the
// transcript scrolled to its end. Its last line must then end above the
// composer, or the last turns could never be read.
import { waitFor } from './daemonStack';
import type { LookDriver } from './lookCheck';
import { CLEAR_EDITOR, CLICK, EXISTS, PASTE_INTO } from './lookSteps';
import { pageSettled } from './pageWork';

const SIZE: [number, number] = [1024, 720];
/** A composer this tall is far over the least room the view keeps (180 px). */
const TALL_COMPOSER = 360;
const DRAFT = Array.from({ length: 24 }, (_, i) => `Point ${i + 1}: weigh the archive's cost against the plan before Friday.`).join('\n');

const APP = '.app-layer[data-app-id="workflows"]';
const EDITOR = '[data-testid="table-composer"] .ast-composer-editor';

const FLOAT_HEIGHT = `return document.querySelector(args[0] + ' .chat-composer-float')?.offsetHeight ?? 0;`;

const TO_END = `const s = document.querySelector(args[0] + ' .chat-scroll');
  if (!s) return false;
  s.scrollTop = s.scrollHeight;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return s.scrollHeight - s.scrollTop - s.clientHeight <= 1;`;

interface Room {
  /** The lowest drawn line of the transcript's text: its bottom and its words. */
  last: { bottom: number; text: string } | null;
  composerTop: number;
  composerHeight: number;
  room: string;
}

const MEASURE = `const view = document.querySelector(args[0]);
  const scroll = view?.querySelector('.chat-scroll');
  const float = view?.querySelector('.chat-composer-float');
  if (!scroll || !float) return null;
  let last = null;
  const walker = document.createTreeWalker(scroll, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.textContent.trim();
    if (!text) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    for (const r of range.getClientRects()) {
      if (r.width > 0 && r.height > 0 && (!last || r.bottom > last.bottom)) last = { bottom: Math.round(r.bottom), text: text.slice(0, 40) };
    }
  }
  const f = float.getBoundingClientRect();
  return { last, composerTop: Math.round(f.top), composerHeight: Math.round(f.height),
    room: getComputedStyle(scroll).paddingBottom };`;

/**
 * Opens the Agents app on the new-chat screen at 1024×720, picks the chat `chatId` from the list,
 * grows its composer with a long draft, scrolls the transcript to its end and answers a fault when
 * its last line is left under the composer. Keeps `<prefix>-composer-room.png`; clears the draft.
 */
export async function composerRoomFaults(driver: LookDriver, prefix: string, chatId: string): Promise<string[]> {
  const run = <T>(body: string, args: unknown[] = []) => driver.run<T>(body, args);
  const step = (what: string, body: string, args: unknown[] = []) => waitFor(what, () => run<boolean>(body, args), 30_000, 200);
  const view = `${APP} .chat-view[data-chat="${chatId}"]`;
  const where = `${SIZE[0]}x${SIZE[1]} composer room`;
  const faults: string[] = [];

  await driver.resize(...SIZE);
  await step('the workflows tile', CLICK, ['[data-app-tile="workflows"]']);
  await step('the workflows app', EXISTS, [`${APP}[data-app-active="true"]`]);
  await step('a new chat', CLICK, [`${APP} button[title="Start a new chat"]`]);
  await step('the new-chat screen', EXISTS, [`${APP} [data-testid="new-chat"]`]);
  await pageSettled(run, 'the page');

  await step(`the chat ${chatId} in the list`, CLICK, [`${APP} .cl-row[data-chat="${chatId}"] .cl-open`]);
  await step(`the chat ${chatId}`, EXISTS, [`${view} ${EDITOR}`]);
  await pageSettled(run, 'the page');
  await step('the draft', PASTE_INTO, [`${view} ${EDITOR}`, DRAFT]);
  try {
    await waitFor(`a composer over ${TALL_COMPOSER} px`, async () => (await run<number>(FLOAT_HEIGHT, [view])) >= TALL_COMPOSER, 10_000, 200);
  } catch {
    faults.push(`${where}: a ${DRAFT.split('\n').length}-line draft grew the composer to ${await run<number>(FLOAT_HEIGHT, [view])} px only`);
  }
  await pageSettled(run, 'the page');
  await step('the transcript at its end', TO_END, [view]);

  const m = await waitFor('the transcript and composer measured', () => run<Room | null>(MEASURE, [view]), 15_000, 200);
  // the window's "Up to date" notice stands over the composer for a few seconds after each update check
  await waitFor('the update notice to pass', () => run<boolean>(EXISTS, ['[data-testid="update-banner"]']).then((shown) => !shown), 30_000, 200)
    .catch(() => undefined);
  await driver.screenshot(`${prefix}-composer-room.png`);
  if (!m?.last) {
    faults.push(`${where}: the transcript of ${chatId} shows no text`);
  } else if (m.last.bottom > m.composerTop + 1) {
    faults.push(`${where}: scrolled to its end, the transcript's last line ${JSON.stringify(m.last.text)} ends at y=${m.last.bottom}, `
      + `${m.last.bottom - m.composerTop} px under the top of the ${m.composerHeight} px composer (room kept: ${m.room})`);
  }

  await step('the draft cleared', CLEAR_EDITOR, [`${view} ${EDITOR}`]);
  return faults;
}
