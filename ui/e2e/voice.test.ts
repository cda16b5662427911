// A realtime voice call in Chromium against the real daemon and stand-in:
// started through the hook (no control starts one), the fake microphone's
// audio reaches the stand-in through the daemon's WebSocket bridge, its
// transcripts become turns under the call overlay and its speech plays; the
// close codes, a backend error, a failed session request and a refused
// microphone each end the way the session promises.
import type { Browser, Page } from 'playwright-core';
import { describe, expect, it, type TestContext } from 'vitest';
import { artifactPath, launchChromium, openTestPage, type TestPage } from './support/browser';
import { signIn, useBrowserSuite } from './support/browserSuite';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('the realtime voice call in Chromium', browserRequirement());
const WAIT = { timeout: 30_000 };
const VOICE_LOG = /\[voice call\]|status of 500/;

interface VoiceRecord {
  session_id: string;
  agent_id: string;
  rt_provider: string;
  conv_id: string | null;
  audio_frames: number;
  audio_bytes: number;
  bad_frames: number;
  closed: [number, string] | null;
}

describe.skipIf(skip)('realtime voice call (browser mode)', () => {
  const suite = useBrowserSuite({ browser: { fakeMicrophone: true } });

  async function open(ctx: TestContext, on: Browser = suite.browser, inChatView = false): Promise<TestPage> {
    // a chat view also asks for what its composer offers, some of which the stand-in does not serve
    const tp = await openTestPage(on, ctx, { apiBase: suite.stack.apiBase, expectedErrors: inChatView ? [VOICE_LOG, /status of 404/] : [VOICE_LOG] });
    const { page } = tp;
    await page.goto(`${suite.server.origin}/e2e/harness.html`);
    await page.waitForFunction(() => window.corvaneHarnessReady === true, undefined, WAIT);
    await signIn(page, suite.stack.apiBase);
    await page.evaluate((inChat) => {
      if (inChat) window.corvaneVoice.mountChatCall();
      else window.corvaneVoice.mountVoice(['Ada Lovelace']);
    }, inChatView);
    return tp;
  }
  const state = (page: Page) => page.evaluate(() => window.corvaneVoice.state());
  const start = (page: Page, agentId: string, convId?: string) =>
    page.evaluate(([a, c]) => window.corvaneVoice.startCall(a!, 'openai', c), [agentId, convId] as const);
  async function sessions(): Promise<VoiceRecord[]> {
    const res = await fetch(`${suite.stack.apiBase}/_test/voice/sessions`);
    return ((await res.json()) as { sessions: VoiceRecord[] }).sessions;
  }

  it('the fake microphone reaches the stand-in through the bridge; its transcripts become turns and its speech plays', async (ctx) => {
    const { page, console: lines } = await open(ctx);
    await start(page, 'ada-1', 'conv & 1');
    await expect.poll(() => state(page), WAIT).toMatchObject({
      turns: [{ role: 'user', text: 'Hello from the microphone' }, { role: 'assistant', text: 'Hi there, I can hear you.' }],
      composingText: '',
      micAnalyser: true,
      outputAnalyser: true,
    });
    // speech played, then "speaking" gave way to listening
    await expect.poll(async () => (await state(page)).phase, WAIT).toBe('listening');
    await expect.poll(async () => (await state(page)).callSeconds, WAIT).toBeGreaterThanOrEqual(1);
    // the microphone keeps streaming: more buffers arrive after the answer
    await expect.poll(async () => (await sessions())[0]?.audio_frames ?? 0, WAIT).toBeGreaterThanOrEqual(3);
    const [record] = await sessions();
    expect(record).toMatchObject({ agent_id: 'ada-1', rt_provider: 'openai', conv_id: 'conv & 1', bad_frames: 0, closed: null });
    // every frame one capture buffer of 4096 16-bit samples
    expect(record.audio_bytes).toBe(record.audio_frames * 8192);

    const overlay = page.getByTestId('voice-call-overlay');
    await expect.poll(() => overlay.locator('.vc-names').textContent(), WAIT).toBe('Ada Lovelace');
    expect(await overlay.locator('.vc-phase').textContent()).toBe('Listening');
    // the waveform has drawn: some pixel of its canvas is not transparent
    await expect.poll(() => page.getByTestId('voice-waveform').evaluate((c: HTMLCanvasElement) => {
      const { width, height } = c;
      const data = c.getContext('2d')!.getImageData(0, 0, width, height).data;
      for (let i = 3; i < data.length; i += 4) if (data[i] > 0) return true;
      return false;
    }), WAIT).toBe(true);
    await page.locator('#voice-host').screenshot({ path: artifactPath('voice-call-chromium.png') });

    await page.getByTitle('End call').click();
    await expect.poll(async () => (await sessions())[0].closed, WAIT).toEqual([1000, '']);
    expect(await state(page)).toMatchObject({ phase: 'idle', turns: [], callSeconds: 0, micAnalyser: false, outputAnalyser: false });
    expect(await overlay.count()).toBe(0);
    expect(lines.filter((l) => l.includes('[voice call]'))).toEqual([]);
  });

  it('over a chat view the call covers all but the view\'s bottom 130 px, where the composer stays in reach', async (ctx) => {
    const { page } = await open(ctx, suite.browser, true);
    await start(page, 'ada-1', 'call-1');
    const overlay = page.getByTestId('voice-call-overlay');
    await expect.poll(() => overlay.locator('.vc-names').textContent(), WAIT).toBe('Ada Lovelace');
    const boxes = await page.evaluate(() => {
      const box = (sel: string) => {
        const r = document.querySelector(sel)!.getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      };
      return { view: box('[data-testid="chat-view"]'), call: box('[data-testid="voice-call-overlay"]') };
    });
    expect(boxes.view.bottom - boxes.view.top).toBeGreaterThan(400);
    expect(boxes.call).toEqual({ ...boxes.view, bottom: boxes.view.bottom - 130 });
    // the strip below the call is the view's own: the composer's editor takes clicks there
    const editor = page.locator('[data-testid="table-composer"] .ast-composer-editor');
    const at = (await editor.boundingBox())!;
    expect(at.y + at.height / 2).toBeGreaterThan(boxes.call.bottom);
    await editor.click();
    expect(await page.evaluate(() => !!document.activeElement?.closest('[data-testid="table-composer"]'))).toBe(true);
    await page.locator('#voice-host').screenshot({ path: artifactPath('voice-call-chat-view.png') });
    await page.getByTitle('End call').click();
    await expect.poll(() => overlay.count(), WAIT).toBe(0);
  });

  const closes: [string, string][] = [
    ['voice-misconfigured', 'Backend configuration error — check server logs.'],
    ['voice-gone', 'Session not found on server.'],
  ];
  for (const [agent, text] of closes) {
    it(`a stream the backend closes (${agent}) leaves "${text}" and the overlay until the call is ended`, async (ctx) => {
      const { page, console: lines } = await open(ctx);
      await start(page, agent);
      await expect.poll(() => state(page), WAIT).toMatchObject({ phase: 'listening', turns: [{ role: 'error', text }] });
      expect(lines.some((l) => l.includes('[voice call] unexpected close:'))).toBe(true);
      expect(await page.getByTestId('voice-call-overlay').count()).toBe(1);
      await page.evaluate(() => window.corvaneVoice.endCall());
      expect(await state(page)).toMatchObject({ phase: 'idle', turns: [] });
    });
  }

  it('a backend error during the call becomes an error turn', async (ctx) => {
    const { page } = await open(ctx);
    await start(page, 'voice-error');
    await expect.poll(async () => (await state(page)).turns, WAIT).toEqual([{ role: 'error', text: 'Voice provider rate limit reached' }]);
    expect((await state(page)).phase).toBe('listening');
    await page.evaluate(() => window.corvaneVoice.endCall());
  });

  it('a failed session request and a session without id end idle, logged, with no turn', async (ctx) => {
    const { page, console: lines } = await open(ctx);
    for (const [agent, message] of [['voice-500', 'Session create failed: 500'], ['voice-no-session', 'No session_id in response']]) {
      await start(page, agent);
      expect(await state(page)).toMatchObject({ phase: 'idle', turns: [] });
      await expect.poll(() => lines.filter((l) => l.includes('[voice call] startCall failed:')).at(-1) ?? '', WAIT).toContain(message);
    }
    expect(await sessions()).toEqual([]);
  });

  it('a refused microphone ends idle, logged, with no turn and no stream', async (ctx) => {
    // a browser without the fake devices and their automatic consent refuses capture
    const plain = await launchChromium();
    try {
      const { page, console: lines } = await open(ctx, plain);
      await start(page, 'ada-1');
      expect(await state(page)).toMatchObject({ phase: 'idle', turns: [], micAnalyser: false });
      expect(lines.filter((l) => l.includes('[voice call] startCall failed:'))).toHaveLength(1);
      // the session was opened, but no stream ever connected
      const [record] = await sessions();
      expect(record).toMatchObject({ agent_id: 'ada-1', audio_frames: 0, closed: null });
      expect(await page.getByTestId('voice-call-overlay').count()).toBe(0);
    } finally {
      await plain.close();
    }
  });
});
