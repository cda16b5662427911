// A window that stops answering the driver: the command fails within its
// bound with the evidence kept (the display as Xvfb last drew it, and what
// the driver and the program wrote), and the window answers again once the
// page's script ends.
import { existsSync, readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { waitFor } from './support/daemonStack';
import { corvaneOsBin, skipUnless } from './support/tools';
import { automationRequirement } from './support/windowPage';
import { WindowDriver, WindowNotAnswering, type WindowSession } from './support/windowDriver';
import { makeWindowFixture, type WindowFixture } from './support/windowFixture';

const skip = skipUnless('a window that stops answering', automationRequirement());

// The held page: how long it holds, and how far into its hold the command may fail at the latest by the
// page's own clock (the command's bound of 3 s, and a little slack for the test's own timer on a busy machine).
const HOLD_S = 20;
const LATE_S = 6;
// What the failed command takes besides its bound: the evidence, which the driver takes before it fails
// (the display, CPU shares over two seconds, and gdb's stacks of the program and its web process at up to
// a minute each: 80 s in all seen on a busy machine).
const EVIDENCE_MS = 10_000 + 2_000 + 2 * 60_000;
// Then the page says its hold is over, if it has not yet, and the window answers again.
const RECOVERY_MS = (HOLD_S + 15) * 1000;
const ANSWER_MS = 15_000;

/** Width, height and how many distinct colours of an RGB PNG this support writes (one IDAT chunk). */
async function pngFigures(file: string) {
  const { inflateSync } = await import('node:zlib');
  const png = readFileSync(file);
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  const idatLength = png.readUInt32BE(33);
  const raw = inflateSync(png.subarray(41, 41 + idatLength));
  const colours = new Set<number>();
  for (let y = 0; y < height; y += 8) {
    for (let x = 0; x < width; x += 8) {
      const at = y * (1 + width * 3) + 1 + x * 3;
      colours.add(raw[at] * 65536 + raw[at + 1] * 256 + raw[at + 2]);
    }
  }
  return { width, height, colours: colours.size };
}

describe.skipIf(skip)('a window that stops answering the driver', () => {
  let fixture: WindowFixture;
  let driver: WindowDriver;
  let session: WindowSession;

  beforeAll(async () => {
    fixture = await makeWindowFixture({ mode: 'none' });
    driver = await WindowDriver.start({ env: fixture.env });
    session = await driver.newSession({ binary: corvaneOsBin, timeoutMs: 60_000 });
    await waitFor('the app page', () => session.execute<boolean>('return !!document.querySelector("#root main")'), 60_000, 200);
  }, 180_000);

  afterAll(async () => {
    await session?.delete().catch(() => undefined);
    await driver?.stop();
    fixture?.cleanup();
  });

  it('the display capture shows the window without asking it', async () => {
    const file = artifactPath('window-display-capture.png');
    // the page's first screen reaches the display a few frames after it is in the document
    const png = await waitFor('the drawn page on the display', async () => {
      driver.captureDisplay(file);
      const figures = await pngFigures(file);
      return figures.colours > 3 ? figures : null;
    }, 60_000, 250);
    expect([png?.width, png?.height]).toEqual([1280, 800]);
  });

  it('a script that holds the page fails the command within its bound, with the display and the output kept', async () => {
    await session.execute('console.log("the page before its hold: a1b2c3")');
    // The held script says, on the page's own clock, how far into its hold it is: a line a second on the
    // program's output, which the evidence keeps as it stood when the command's bound ran out. A command
    // failed within its bound of 3 s leaves early marks only; one failed later leaves a later mark, and
    // one never failed answers once the hold is over.
    const error = await session.execute(`
      const start = performance.now();
      for (let next = 0; next < arguments[0];) {
        if (performance.now() - start >= next * 1000) console.log('the page held for ' + next++ + ' s: f6e5d4');
      }
      while (performance.now() - start < arguments[0] * 1000) {}
      console.log("the hold is over: f6e5d4");`, [HOLD_S], 3_000)
      .then(() => null, (err: unknown) => err);
    expect(error, `the command answered after the page's hold of ${HOLD_S} s, never failed within its bound`)
      .toBeInstanceOf(WindowNotAnswering);
    const message = (error as Error).message;
    expect(message).toMatch(/did not answer POST \/execute\/sync within 3 s/);
    const display = /display: (\S+\.png);/.exec(message)?.[1];
    const log = /stacks: (\S+\.log);/.exec(message)?.[1];
    expect(display && existsSync(display)).toBe(true);
    expect((await pngFigures(display!)).width).toBe(1280);
    // the program's own start-up lines are among what it wrote
    expect(log && readFileSync(log!, 'utf8')).toContain('test switch CORVANE_AUTOMATION=1');
    // and so are the page's own console lines
    const heard = readFileSync(log!, 'utf8').split('\n== CPU over two seconds\n')[0];
    expect(heard).toContain('the page before its hold: a1b2c3');
    // the command failed while the page held, early in its hold by the page's own clock
    const marks = [...heard.matchAll(/the page held for (\d+) s: f6e5d4/g)].map((m) => Number(m[1]));
    expect(marks, 'the page\'s first mark of its hold, before the command failed').toContain(0);
    expect(Math.max(...marks), `the command failed ${Math.max(...marks)} s or more into the page's hold, not within ${LATE_S} s`)
      .toBeLessThan(LATE_S);
    expect(heard).not.toContain('the hold is over: f6e5d4');
    // what the page's process was doing: its CPU share in the message, its threads' stacks in the log
    expect(message).toMatch(/\d+ WebKitWebProces: \d+ %/);
    expect(readFileSync(log!, 'utf8')).toMatch(/== \d+ WebKitWebProces\n/);
    // the page's script ends and the window answers again
    await waitFor('the page saying its hold is over', () => driver.log().includes('the hold is over: f6e5d4'), RECOVERY_MS, 200);
    expect(await session.execute<number>('return 1', [], ANSWER_MS)).toBe(1);
  }, 3_000 + EVIDENCE_MS + RECOVERY_MS + ANSWER_MS);
});
