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
    // the hold outlasts the bound and the evidence taken after it (the thread stacks take a while, more so
    // on a busy machine); the page says when it is over, which the evidence must not have heard yet
    const error = await session.execute(
      'const end = Date.now() + arguments[0]; while (Date.now() < end) {} console.log("the hold is over: f6e5d4");', [90_000], 3_000)
      .then(() => null, (err: unknown) => err);
    expect(error).toBeInstanceOf(WindowNotAnswering);
    const message = (error as Error).message;
    expect(message).toMatch(/did not answer POST \/execute\/sync within 3 s/);
    const display = /display: (\S+\.png);/.exec(message)?.[1];
    const log = /stacks: (\S+\.log);/.exec(message)?.[1];
    expect(display && existsSync(display)).toBe(true);
    expect((await pngFigures(display!)).width).toBe(1280);
    // the program's own start-up lines are among what it wrote
    expect(log && readFileSync(log!, 'utf8')).toContain('test switch CORVANE_AUTOMATION=1');
    // and so are the page's own console lines
    expect(readFileSync(log!, 'utf8')).toContain('the page before its hold: a1b2c3');
    // the command failed, and its evidence was taken, while the page still held
    expect(readFileSync(log!, 'utf8')).not.toContain('the hold is over: f6e5d4');
    // what the page's process was doing: its CPU share in the message, its threads' stacks in the log
    expect(message).toMatch(/\d+ WebKitWebProces: \d+ %/);
    expect(readFileSync(log!, 'utf8')).toMatch(/== \d+ WebKitWebProces\n/);
    // the page's script ends and the window answers again
    expect(await session.execute<number>('return 1', [], 120_000)).toBe(1);
  }, 240_000);
});
