// A realtime voice call in the real corvane-os window (desktop mode), started
// through the hook on the app page: the window's capture device (WebKit's mock
// microphone, which the program enables under its automation switch) feeds the
// call, audio frames reach the stand-in through the daemon's bridge and the
// stand-in's transcripts become turns under the overlay.
import { beforeAll, describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { waitFor, type DaemonStack } from './support/daemonStack';
import { useHarnessWindow } from './support/harnessWindow';
import { skipUnless } from './support/tools';
import { automationRequirement, runInPage, signInInPage } from './support/windowPage';
import type { WindowSession } from './support/windowDriver';

const skip = skipUnless('the voice call in the real window', automationRequirement());

interface VoiceState {
  phase: string;
  turns: { role: string; text: string }[];
  micAnalyser: boolean;
  outputAnalyser: boolean;
}

interface VoiceRecord {
  agent_id: string;
  audio_frames: number;
  audio_bytes: number;
  closed: [number, string] | null;
}

describe.skipIf(skip)('realtime voice call in the real window', () => {
  const win = useHarnessWindow('voice-window-last.png');
  let stack: DaemonStack;
  let session: WindowSession;

  beforeAll(async () => {
    ({ stack, session } = win);
    await signInInPage(session, stack.apiBase);
    await runInPage(session, `
      // the session's log lines, kept for the test
      window.voiceLog = [];
      const error = console.error.bind(console);
      console.error = (...parts) => { window.voiceLog.push(parts.map(String).join(' ')); error(...parts); };
      window.corvaneVoice.mountVoice(['Ada Lovelace']);`, [stack.apiBase]);
  }, 300_000);

  const state = () => runInPage<VoiceState>(session, 'return window.corvaneVoice.state();');
  async function sessions(): Promise<VoiceRecord[]> {
    const res = await fetch(`${stack.apiBase}/_test/voice/sessions`);
    return ((await res.json()) as { sessions: VoiceRecord[] }).sessions;
  }

  it('the window grants the app page its microphone: audio reaches the stand-in and transcripts become turns', async () => {
    const inputs = await runInPage<number>(session, `
      const devices = await navigator.mediaDevices.enumerateDevices();
      return devices.filter((d) => d.kind === 'audioinput').length;`);
    expect(inputs).toBeGreaterThan(0);
    await runInPage(session, 'await window.corvaneVoice.startCall("ada-1");');
    await waitFor('the answer\'s turns', async () => (await state()).turns.length === 2, 60_000, 200);
    expect(await state()).toMatchObject({
      turns: [{ role: 'user', text: 'Hello from the microphone' }, { role: 'assistant', text: 'Hi there, I can hear you.' }],
      micAnalyser: true,
      outputAnalyser: true,
    });
    await waitFor('more audio frames', async () => ((await sessions())[0]?.audio_frames ?? 0) >= 3, 60_000, 200);
    const [record] = await sessions();
    expect(record.agent_id).toBe('ada-1');
    expect(record.audio_bytes).toBe(record.audio_frames * 8192);
    await waitFor('listening', async () => (await state()).phase === 'listening', 30_000, 200);
    await session.screenshot(artifactPath('voice-call-window.png'));
    expect(await runInPage<string[]>(session, 'return window.voiceLog;')).toEqual([]);

    await runInPage(session, 'document.querySelector(\'[title="End call"]\').click();');
    await waitFor('the close', async () => JSON.stringify((await sessions())[0].closed) === '[1000,""]', 30_000, 200);
    expect(await state()).toMatchObject({ phase: 'idle', turns: [] });
  });
});
