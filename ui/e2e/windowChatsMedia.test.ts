// The chats workspace's media in the real corvane-os window: a session PDF
// drawn by PDF.js with its worker served from the app's own scheme, and the
// chat composer's microphone button held on the app page (the shell grants
// audio to its own page; with a capture device the recording reaches the
// voice route, without one the composer stays as it was).
import { cpSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, rgb, StandardFonts } from 'pdf-lib';
import { beforeAll, describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { waitFor } from './support/daemonStack';
import { useHarnessWindow } from './support/harnessWindow';
import { repoRoot, skipUnless } from './support/tools';
import { automationRequirement, runInPage } from './support/windowPage';

const skip = skipUnless('chat media in the real window', automationRequirement());
const FILES = mkdtempSync(join(tmpdir(), 'corvane-chat-files-'));
const TASK = 'chat-media';

async function writePdf(path: string): Promise<void> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([400, 500]);
  page.drawRectangle({ x: 40, y: 300, width: 320, height: 150, color: rgb(0.1, 0.3, 0.7) });
  page.drawText('Chat minutes', { x: 40, y: 250, size: 24, font, color: rgb(0, 0, 0) });
  writeFileSync(path, await doc.save());
}

describe.skipIf(skip)('chat media in the real window (desktop mode)', () => {

  const win = useHarnessWindow('window-chats-media-last.png', { stack: () => ({ env: { CRV_STANDIN_SESSION_FILES: FILES } }), styleSheets: false });

  beforeAll(async () => {
    cpSync(join(repoRoot, 'crv', 'backend', 'fixtures', 'session_files', '_shared'), join(FILES, TASK), { recursive: true });
    await writePdf(join(FILES, TASK, 'deliverables', 'minutes.pdf'));
    await runInPage(win.session, `
      if (!window.corvane.bridge.isDesktop()) throw new Error('not in desktop mode');
      window.corvane.api.setApiBaseUrl(args[0]);`, [win.stack.apiBase]);
  }, 300_000);

  it('draws a session PDF with the PDF.js worker from the app\'s scheme', async () => {
    const url = `${win.stack.apiBase}/apps/workflows/${TASK}/files/deliverables/minutes.pdf`;
    await runInPage(win.session, 'window.corvanePreview.mountPreview([{ kind: "deliverables", name: "minutes.pdf", url: args[0] }]);', [url]);
    const inked = () => runInPage<number>(win.session, `
      const canvas = document.querySelector('.fp-pdf-page canvas');
      if (!canvas || !canvas.width) return 0;
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      let n = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i + 3] > 0 && (data[i] < 200 || data[i + 1] < 200 || data[i + 2] < 200)) n++;
      return n / (data.length / 4);`);
    await waitFor('page 1 drawn', async () => (await inked()) > 0.05, 60_000, 250);
    const where = await runInPage<{ page: string; worker: string; version: string | null }>(win.session, `
      return { page: location.href, worker: new URL(window.corvanePreview.pdfWorkerSrc(), location.href).href,
        version: document.querySelector('.fp-pdf').getAttribute('data-pdfjs-version') };`);
    const app = new URL(where.page);
    expect(app.protocol).not.toMatch(/^https?:$/);
    expect(new URL(where.worker).origin).toBe(app.origin);
    expect(where.worker).toMatch(/\/assets\/pdf\.worker[^/]*\.mjs$/);
    expect(where.version).toBe('5.4.296');
    await win.session.screenshot(artifactPath('window-chats-pdf.png'));
    await runInPage(win.session, 'document.getElementById("preview-host").replaceChildren();');
  });

  it('holding the chat composer\'s microphone records to the voice route, or leaves the composer as it was', async () => {
    await runInPage(win.session, `
      const res = await fetch(window.corvane.api.getApiBaseUrl() + '/apps/chats', {
        method: 'POST', headers: window.corvaneChats.chatClient.chatHeaders(window.corvane.api.activeStoreId()),
        body: JSON.stringify({ conv_id: 'win-voice', title: 'win voice', agent_ids: ['ui_rt_chat'], moderator_id: 'ui_rt_chat', initial_message: 'Hello.' }),
      });
      if (!res.ok) throw new Error('create failed: ' + res.status);
      window.corvaneChats.mountChatsApp('app');`);
    await waitFor('the chat row', () => runInPage<boolean>(win.session, `
      const row = [...document.querySelectorAll('.cl-open')].find((b) => b.textContent.includes('win voice'));
      if (row) row.click();
      return !!document.querySelector('[data-testid="chat-view"][data-chat="win-voice"] [data-testid="table-composer"] .ast-mic');`), 60_000, 250);
    // Can this page record audio at all? The shell grants the microphone; the
    // web view may still have no recorder (WebKitGTK builds without one refuse it).
    const capture = await runInPage<boolean>(win.session, `
      if (typeof MediaRecorder === 'undefined' || !navigator.mediaDevices) return false;
      let stream;
      try {
        stream = await navigator.mediaDevices.getUserMedia({ audio: true });
        const recorder = new MediaRecorder(stream);
        recorder.start();
        recorder.stop();
        return true;
      } catch { return false; } finally { stream?.getTracks().forEach((t) => t.stop()); }`);
    console.log(capture ? 'the window records audio' : 'the window has no audio recorder: the composer must stay unchanged');
    // The composer's asks for the microphone, each counted a task after it settled, once the composer's
    // own handling of the answer has run; and the bytes its recorders handed out, which the composer keeps.
    await runInPage(win.session, `
      const mic = window.__mic = { asked: 0, settled: 0, recorders: [], bytes: 0 };
      const Recorder = window.MediaRecorder;
      if (Recorder) {
        window.MediaRecorder = class extends Recorder {
          constructor(...a) {
            super(...a);
            mic.recorders.push(this);
            this.addEventListener('dataavailable', (e) => { mic.bytes += e.data.size; });
          }
        };
      }
      const devices = navigator.mediaDevices;
      if (devices && devices.getUserMedia) {
        const ask = devices.getUserMedia.bind(devices);
        devices.getUserMedia = (constraints) => {
          mic.asked += 1;
          const answer = ask(constraints);
          const counted = () => setTimeout(() => { mic.settled += 1; }, 0);
          answer.then(counted, counted);
          return answer;
        };
      }`);
    const button = `document.querySelector('[data-testid="table-composer"] .ast-mic')`;
    await runInPage(win.session, `${button}.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));`);
    // held until the recorder has gathered well over the 1000 bytes a recording needs to be sent, or, with no
    // recorder, until the composer has had its answer from the microphone (it asks as the button goes down)
    if (capture) {
      await waitFor('the recorder gathering 2000 bytes', () => runInPage<boolean>(win.session, `
        for (const r of window.__mic.recorders) if (r.state === 'recording') r.requestData();
        return window.__mic.bytes > 2000;`), 30_000, 200);
    } else {
      await waitFor('the microphone\'s answer while held', () => win.session.execute<boolean>(
        'return window.__mic.settled === window.__mic.asked'), 30_000, 100);
    }
    await runInPage(win.session, `${button}.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));`);
    const editorText = () => runInPage<string>(win.session, 'return document.querySelector(\'[data-testid="table-composer"] .ast-composer-editor\').innerText.trim();');
    if (capture) {
      await waitFor('the transcription', async () => (await win.stack.calls('/api/voice/transcribe')).length === 1, 60_000, 250);
      const [call] = await win.stack.calls('/api/voice/transcribe');
      expect(String(call.headers['content-type'])).toMatch(/^multipart\/form-data; boundary=/);
      await waitFor('the text in the composer', async () => (await editorText()).length > 0, 30_000, 250);
    } else {
      // the composer has had every answer to its asks for the microphone
      await waitFor('the microphone\'s answer', () => win.session.execute<boolean>('return window.__mic.settled === window.__mic.asked'),
        30_000, 100);
      expect(await editorText()).toBe('');
      expect(await win.stack.calls('/api/voice/transcribe')).toHaveLength(0);
    }
    await win.session.screenshot(artifactPath('window-chats-microphone.png'));
  });
});
