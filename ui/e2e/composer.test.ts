// The chat composer in Chromium, hosted as the chat screens host it, against
// the real daemon and stand-in: mentions typed or chosen from the "@" pop-up
// (the latest extra answer wins), pasted formatted text, the send and stop
// button, attachments uploaded to the artifact route (too large and unreadable
// files are refused before anything is sent), and speech recorded from
// Chromium's fake microphone while the button is held.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it, type TestContext } from 'vitest';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('the chat composer in Chromium', browserRequirement());

describe.skipIf(skip)('chat composer (browser mode)', () => {
  const suite = useBrowserSuite({ browser: { fakeMicrophone: true } });

  async function open(ctx: TestContext, opts: Record<string, unknown> = {}): Promise<Page> {
    const { page } = await suite.open(ctx);
    await page.evaluate((base) => window.corvane.api.setApiBaseUrl(base), suite.stack.apiBase);
    await page.evaluate((o) => window.corvaneComposer.mountComposer(o), opts);
    await page.locator('.ast-composer-editor').click();
    return page;
  }
  const sent = (page: Page) => page.evaluate(() => window.corvaneComposer.sent.map((m) => ({ ...m })));
  const editorText = (page: Page) => page.locator('.ast-composer-editor').evaluate((el) => (el as HTMLElement).innerText);

  it('"@Ada_Lovelace hi" is sent as "@Ada Lovelace hi" with that agent\'s id; Shift+Enter breaks the line', async (ctx) => {
    const page = await open(ctx);
    await page.keyboard.type('@Ada_Lovelace hi');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('and @nobody');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Enter');
    await expect.poll(() => sent(page), { timeout: 30_000 }).toEqual([
      { text: '@Ada Lovelace hi\nand @nobody', mentions: ['ada-1'], attachments: [] }]);
    expect(await editorText(page)).toBe('');
  });

  it('the pop-up offers agents and the latest extra answer; choosing makes a chip', async (ctx) => {
    // "ac" answers late with a stale group, held until "acm", which answers at once, is shown
    const page = await open(ctx, { extra: { ac: ['held', 'Stale', ['Old_Co']], acm: ['now', 'Companies', ['Acme_Corp']] } });
    await page.keyboard.type('ask @');
    const rows = page.locator('.ast-mention-row .ast-mention-label');
    await expect.poll(() => rows.allInnerTexts(), { timeout: 30_000 }).toEqual(['Ada Lovelace', 'Bob']);
    await page.keyboard.type('lov');
    await expect.poll(() => rows.allInnerTexts()).toEqual(['Ada Lovelace']);
    await page.keyboard.press('Tab');
    expect(await page.locator('.ast-mention-chip').getAttribute('data-chip-value')).toBe('@Ada_Lovelace');
    await page.keyboard.type('and @ac');
    await expect.poll(() => page.evaluate(() => window.corvaneComposer.fetches), { timeout: 30_000 }).toContain('ac');
    await page.keyboard.type('m');
    await expect.poll(() => page.locator('.ast-mention-heading').allTextContents(), { timeout: 30_000 }).toEqual(['Companies']);
    // the late answer for "ac" arrives after and changes nothing, once its render has had a frame
    expect(await page.evaluate(() => window.corvaneComposer.answered), 'the answer to "ac" still held').not.toContain('ac');
    await page.evaluate(() => window.corvaneComposer.release('ac'));
    await expect.poll(() => page.evaluate(() => window.corvaneComposer.answered), { timeout: 30_000 }).toContain('ac');
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    expect(await page.locator('.ast-mention-heading').allTextContents()).toEqual(['Companies']);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    await page.keyboard.type('now');
    await page.keyboard.press('Enter');
    await expect.poll(() => sent(page), { timeout: 30_000 }).toEqual([
      { text: 'ask @Ada Lovelace and @Acme_Corp now', mentions: ['ada-1', 'Acme_Corp'], attachments: [] }]);
    await page.locator('#composer-host').screenshot({ path: artifactPath('composer-after-send.png') });
  });

  it('pasting formatted text inserts its plain text, with a pasted link as a chip', async (ctx) => {
    const page = await open(ctx);
    await page.keyboard.type('see ');
    await page.locator('.ast-composer-editor').evaluate((el) => {
      const data = new DataTransfer();
      data.setData('text/html', '<b>Bold</b> <img src=x onerror="window.pwned=1"><a href="https://example.org/q">link</a>');
      data.setData('text/plain', 'Bold https://example.org/q');
      el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    });
    const editor = page.locator('.ast-composer-editor');
    expect(await editor.evaluate((el) => el.querySelectorAll('b, img, a').length)).toBe(0);
    expect(await editor.locator('.ast-mention-chip').getAttribute('data-chip-type')).toBe('url');
    await page.keyboard.type(' ok');
    await page.locator('.ast-send').click();
    await expect.poll(() => sent(page), { timeout: 30_000 }).toEqual([
      { text: 'see Bold https://example.org/q ok', mentions: [], attachments: [] }]);
    expect(await page.evaluate(() => (window as unknown as { pwned?: number }).pwned)).toBeUndefined();
  });

  it('while a turn runs an empty box stops it; one character makes it a send button', async (ctx) => {
    const page = await open(ctx, { running: true });
    await page.locator('[title="Stop the run"]').click();
    expect(await page.evaluate(() => window.corvaneComposer.cancelled)).toBe(1);
    await page.locator('.ast-composer-editor').click();
    await page.keyboard.type('x');
    await page.locator('[title="Send (Enter)"]').waitFor({ timeout: 30_000 });
    expect(await page.locator('[title="Stop the run"]').count()).toBe(0);
  });

  it('attachments: a file is uploaded and sent; too large and unreadable files are refused before sending', async (ctx) => {
    const page = await open(ctx);
    const dir = mkdtempSync(join(tmpdir(), 'composer-files-'));
    try {
      const ok = join(dir, 'notes.txt');
      writeFileSync(ok, 'hello notes');
      const big = join(dir, 'big.bin');
      writeFileSync(big, Buffer.alloc(25 * 1024 * 1024 + 1));
      const gone = join(dir, 'gone.txt');
      writeFileSync(gone, 'soon gone');
      const input = page.getByTestId('composer-file-input');
      await input.setInputFiles([ok, big]);
      await page.locator('.ast-attachment').waitFor({ timeout: 30_000 });
      expect(await page.evaluate(() => window.corvaneComposer.errors)).toEqual(['File too large: big.bin']);
      // chosen in a picker of the page, removed from disk, then dropped on the composer
      await page.evaluate(() => {
        const picker = document.createElement('input');
        picker.type = 'file';
        picker.id = 'other-picker';
        document.body.appendChild(picker);
      });
      await page.locator('#other-picker').setInputFiles([gone]);
      rmSync(gone);
      await page.evaluate(() => {
        const data = new DataTransfer();
        data.items.add((document.getElementById('other-picker') as HTMLInputElement).files![0]);
        document.querySelector('.ast-composer')!.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
      });
      await expect.poll(() => page.evaluate(() => window.corvaneComposer.errors), { timeout: 30_000 })
        .toEqual(['File too large: big.bin', 'Failed to read file']);
      const uploads = await suite.stack.calls('/api/artifact/upload');
      expect(uploads.map((c) => (c.body as { filename: string }).filename)).toEqual(['notes.txt']);
      await page.locator('.ast-composer-editor').click();
      await page.keyboard.press('Enter');
      await expect.poll(() => sent(page), { timeout: 30_000 }).toHaveLength(1);
      const [message] = await sent(page);
      expect(message.text).toBe('');
      expect(message.attachments).toEqual([expect.objectContaining({ filename: 'notes.txt', mime: 'text/plain', size: 11 })]);
      expect(message.attachments[0].storedName).toMatch(/^upload-[0-9a-f]{32}\.txt$/);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it('holding the microphone records from the fake device; the transcript is appended', async (ctx) => {
    const page = await open(ctx);
    await page.keyboard.type('Note:');
    const mic = page.locator('.ast-mic');
    await mic.hover();
    await page.mouse.down();
    await page.locator('[title="Release to transcribe"]').waitFor({ timeout: 30_000 });
    // held until the recorder has gathered well over the 1000 bytes a recording needs to be sent
    await expect.poll(() => page.evaluate(() => {
      window.corvaneComposer.askRecorded();
      return window.corvaneComposer.recorded;
    }), { timeout: 30_000, message: 'the recorder gathering 2000 bytes from the fake microphone' }).toBeGreaterThan(2000);
    await page.mouse.up();
    await expect.poll(() => editorText(page), { timeout: 30_000 }).toBe('Note: Hello from the microphone');
    const calls = await suite.stack.calls('/api/voice/transcribe');
    expect(calls).toHaveLength(1);
    expect(calls[0].headers['content-type']).toMatch(/^multipart\/form-data; boundary=/);
    expect((calls[0].body as { __bytes?: number }).__bytes ?? 0).toBeGreaterThan(1000);
    expect(await page.locator('[title="Hold to speak"]').isEnabled()).toBe(true);
  });

  it('a seeded text becomes chips with the caret at its end', async (ctx) => {
    const page = await open(ctx, { seed: 'check ./src/app.ts with @Bob' });
    const chips = page.locator('.ast-composer-editor .ast-mention-chip');
    expect(await chips.evaluateAll((list) => list.map((c) => c.getAttribute('data-chip-type')))).toEqual(['filepath', 'mention']);
    await page.keyboard.press('End');
    await page.keyboard.type(' now');
    await page.keyboard.press('Enter');
    await expect.poll(() => sent(page), { timeout: 30_000 }).toEqual([
      { text: 'check ./src/app.ts with @Bob now', mentions: ['bob-2'], attachments: [] }]);
  });

  it('a press too short to record anything sends nothing for transcription', async (ctx) => {
    const page = await open(ctx);
    await page.locator('.ast-mic').hover();
    await page.mouse.down();
    await page.mouse.up();
    // the microphone opens and closes, and the composer has decided about the recording
    await expect.poll(() => page.evaluate(() => window.corvaneComposer.recorderStops), { timeout: 30_000 }).toBe(1);
    expect(await page.evaluate(() => window.corvaneComposer.transcribed)).toEqual([]);
    await page.locator('[title="Hold to speak"]').waitFor({ timeout: 30_000 });
    await expect.poll(() => page.locator('.ast-mic').isEnabled(), { timeout: 30_000 }).toBe(true);
    expect(await suite.stack.calls('/api/voice/transcribe')).toEqual([]);
    expect(await editorText(page)).toBe('');
  });
});
