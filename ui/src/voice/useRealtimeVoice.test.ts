// @vitest-environment happy-dom
// The voice session against a real loopback peer that answers the session
// request and holds the stream socket. The page's audio graph does not exist
// outside a browser, so a recording stand-in plays the audio context and the
// microphone here; Chromium and the real window run the real ones.
import { act, cleanup, renderHook } from '@testing-library/react';
import type http from 'node:http';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearAuthSession, setApiBaseUrl, setAuthSession } from '../api/requestLayer';
import { eventually } from '../testing/heldPeer';
import { startWsServer, type WsTestServer } from '../testing/wsServer';
import { useRealtimeVoice } from './useRealtimeVoice';
import { SPEAKING_HOLD_MS } from './voiceProtocol';

// ---- the audio stand-in -------------------------------------------------------

class Node {
  readonly links: unknown[] = [];
  connect(to: unknown) {
    this.links.push(to);
    return to;
  }
  disconnect() {
    this.links.length = 0;
  }
}

class Processor extends Node {
  onaudioprocess: ((e: { inputBuffer: { getChannelData(c: number): Float32Array } }) => void) | null = null;
  constructor(readonly size: number, readonly inputs: number, readonly outputs: number) {
    super();
  }
  feed(samples: Float32Array) {
    this.onaudioprocess?.({ inputBuffer: { getChannelData: () => samples } });
  }
}

class FakeContext {
  static all: FakeContext[] = [];
  state: 'running' | 'closed' = 'running';
  currentTime = 7.5;
  readonly destination = new Node();
  readonly processors: Processor[] = [];
  readonly gains: (Node & { gain: { value: number } })[] = [];
  readonly analysers: (Node & { fftSize: number; smoothingTimeConstant: number })[] = [];
  readonly sources: Node[] = [];
  readonly played: { start: number; duration: number; samples: Float32Array; links: unknown[] }[] = [];
  constructor(readonly opts: { sampleRate: number }) {
    FakeContext.all.push(this);
  }
  createMediaStreamSource() {
    const n = new Node();
    this.sources.push(n);
    return n;
  }
  createScriptProcessor(size: number, inputs: number, outputs: number) {
    const p = new Processor(size, inputs, outputs);
    this.processors.push(p);
    return p;
  }
  createGain() {
    const g = Object.assign(new Node(), { gain: { value: 1 } });
    this.gains.push(g);
    return g;
  }
  createAnalyser() {
    const a = Object.assign(new Node(), { fftSize: 0, smoothingTimeConstant: 0 });
    this.analysers.push(a);
    return a;
  }
  createBuffer(_channels: number, length: number, rate: number) {
    const data = new Float32Array(length);
    return { duration: length / rate, getChannelData: () => data };
  }
  createBufferSource() {
    const ctx = this;
    const node = Object.assign(new Node(), {
      buffer: null as null | { duration: number; getChannelData(c: number): Float32Array },
      start(at: number) {
        ctx.played.push({
          start: at, duration: node.buffer!.duration, samples: node.buffer!.getChannelData(0), links: node.links,
        });
      },
    });
    return node;
  }
  close() {
    this.state = 'closed';
    return Promise.resolve();
  }
}

interface FakeTrack { stopped: boolean; stop(): void }
let tracks: FakeTrack[] = [];
let micAnswer: () => Promise<unknown> = () => Promise.resolve();
const micConstraints: unknown[] = [];

function grantMicrophone() {
  micAnswer = async () => {
    const track: FakeTrack = { stopped: false, stop() { this.stopped = true; } };
    tracks.push(track);
    return { getTracks: () => [track] };
  };
}

// ---- the loopback peer ------------------------------------------------------------

let server: WsTestServer;
let sessionAnswer: [number, unknown] = [200, { session_id: 's-1' }];
const sessionRequests: { url: string; method: string; headers: http.IncomingHttpHeaders }[] = [];

beforeEach(async () => {
  FakeContext.all = [];
  tracks = [];
  micConstraints.length = 0;
  sessionRequests.length = 0;
  sessionAnswer = [200, { session_id: 's-1' }];
  grantMicrophone();
  vi.stubGlobal('AudioContext', FakeContext);
  Object.defineProperty(navigator, 'mediaDevices', {
    configurable: true,
    value: { getUserMedia: (c: unknown) => { micConstraints.push(c); return micAnswer(); } },
  });
  server = await startWsServer(0, (req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Access-Control-Allow-Headers', '*');
    if (req.method === 'OPTIONS') {
      res.statusCode = 204;
      res.end();
      return;
    }
    sessionRequests.push({ url: req.url ?? '', method: req.method ?? '', headers: req.headers });
    req.resume();
    res.writeHead(sessionAnswer[0], { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(sessionAnswer[1]));
  });
  setApiBaseUrl(`${server.url}/api`);
});

afterEach(async () => {
  cleanup();
  clearAuthSession();
  await server.close();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const WAIT = { timeout: 10_000 };

function pcmChunk(seconds: number, value = 0.25): string {
  const bytes = Buffer.alloc(Math.round(seconds * 24000) * 2);
  for (let i = 0; i < bytes.length; i += 2) bytes.writeInt16LE(Math.round(value * 32768), i);
  return bytes.toString('base64');
}

async function startedCall(agentId = 'ada', provider?: string, convId?: string) {
  const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  // every rendered phase change
  const phases: string[] = [];
  const hook = renderHook(() => {
    const voice = useRealtimeVoice();
    if (phases.at(-1) !== voice.phase) phases.push(voice.phase);
    return voice;
  });
  await act(async () => { await hook.result.current.startCall(agentId, provider, convId); });
  await vi.waitFor(() => expect(hook.result.current.phase).toBe('listening'), WAIT);
  const peer = server.openPeers()[0];
  const ctx = FakeContext.all[0];
  const send = (frame: unknown) => peer.sendText(typeof frame === 'string' ? frame : JSON.stringify(frame));
  return { hook, peer, ctx, errors, send, phases };
}

describe('useRealtimeVoice: a call', () => {
  it('opens the session and stream, sends microphone buffers and ends with 1000', async () => {
    setAuthSession('tok-1', 'S-1');
    const { hook, peer, ctx, errors } = await startedCall('ada 1', undefined, 'c&d');
    expect(sessionRequests).toEqual([expect.objectContaining({
      method: 'POST',
      url: '/api/voice/sessions?mode=stream&rt_provider=openai&agent_id=ada%201&conv_id=c%26d',
    })]);
    expect(sessionRequests[0].headers.authorization).toBe('Bearer tok-1');
    expect(sessionRequests[0].headers['content-type']).toBe('application/json');
    expect(peer.path).toBe('/api/voice/sessions/s-1/stream');
    expect(micConstraints).toEqual([{ audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true } }]);
    expect(ctx.opts.sampleRate).toBe(24000);

    // the capture graph: source → processor(4096, 1, 1) → gain 0 → speakers, source → analyser
    const [processor] = ctx.processors;
    expect([processor.size, processor.inputs, processor.outputs]).toEqual([4096, 1, 1]);
    expect(ctx.sources[0].links).toEqual([processor, hook.result.current.micAnalyser]);
    expect(processor.links).toEqual([ctx.gains[0]]);
    expect(ctx.gains[0].gain.value).toBe(0);
    expect(ctx.gains[0].links).toEqual([ctx.destination]);
    expect(hook.result.current.micAnalyser).toMatchObject({ fftSize: 2048, smoothingTimeConstant: 0.82 });

    const buffer = new Float32Array(4096);
    buffer[0] = -1;
    buffer[1] = 1;
    processor.feed(buffer);
    processor.feed(buffer);
    await vi.waitFor(() => expect(peer.texts).toHaveLength(2), WAIT);
    const frame = JSON.parse(peer.texts[0]) as { type: string; data: string };
    expect(frame.type).toBe('audio');
    const pcm = Buffer.from(frame.data, 'base64');
    expect(pcm).toHaveLength(8192);
    expect([pcm.readInt16LE(0), pcm.readInt16LE(2), pcm.readInt16LE(4)]).toEqual([-32768, 32767, 0]);

    await vi.waitFor(() => expect(hook.result.current.callSeconds).toBeGreaterThanOrEqual(1), WAIT);

    act(() => hook.result.current.endCall());
    await vi.waitFor(() => expect(peer.closedWith).toEqual({ code: 1000, reason: '' }), WAIT);
    const r = hook.result.current;
    expect([r.phase, r.turns, r.composingText, r.callSeconds, r.micAnalyser, r.outputAnalyser]).toEqual(['idle', [], '', 0, null, null]);
    expect(ctx.state).toBe('closed');
    expect(tracks.every((t) => t.stopped)).toBe(true);
    // buffers after the end are not sent
    processor.feed(buffer);
    expect(peer.texts).toHaveLength(2);
    expect(errors).not.toHaveBeenCalled();
  });

  it('turns come from transcripts; deltas compose; blanks, unknown types and text that is not JSON change nothing', async () => {
    const { hook, send, errors } = await startedCall();
    const r = () => hook.result.current;
    send('this is not JSON {');
    send({ type: 'session.updated', text: 'x' });
    send({ type: 'transcript', role: 'user', text: '   ' });
    send({ type: 'transcript', role: 'user', text: '  What time is it?  ' });
    await vi.waitFor(() => expect(r().turns).toEqual([{ role: 'user', text: 'What time is it?' }]), WAIT);
    expect(r().phase).toBe('processing');
    send({ type: 'transcript_delta', delta: ' It is ' });
    send({ type: 'transcript_delta', delta: '   ' });
    send({ type: 'transcript_delta', delta: 'noon' });
    await vi.waitFor(() => expect(r().composingText).toBe('It isnoon'), WAIT);
    send({ type: 'transcript', role: 'model', text: 'It is noon.' });
    await vi.waitFor(() => expect(r().turns).toHaveLength(2), WAIT);
    expect(r().turns[1]).toEqual({ role: 'assistant', text: 'It is noon.' });
    expect(r().composingText).toBe('');
    expect(r().phase).toBe('listening');
    // a blank user transcript would have moved the phase to "processing"
    send({ type: 'transcript', role: 'user', text: ' \n ' });
    send({ type: 'error', message: 'Rate limited' });
    send({ type: 'error' });
    await vi.waitFor(() => expect(r().turns).toHaveLength(4), WAIT);
    expect(r().phase).toBe('listening');
    expect(r().turns.slice(2)).toEqual([{ role: 'error', text: 'Rate limited' }, { role: 'error', text: 'An error occurred.' }]);
    expect(errors.mock.calls).toEqual([['[voice call]', 'Rate limited'], ['[voice call]', 'An error occurred.']]);
  });

  it('three 0.5 s chunks arriving together play back to back; "speaking" holds 300 ms after the last', async () => {
    const { hook, ctx, send, phases } = await startedCall();
    const t = 42;
    ctx.currentTime = t;
    // the hold runs on a clock the test moves; the chunks come over the real socket, waited for on the wall clock
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      send({ type: 'audio', data: pcmChunk(0.5) });
      send({ type: 'audio', data: '' });
      send({ type: 'audio', data: '%%%not base64' });
      send({ type: 'audio', data: pcmChunk(0.5) });
      send({ type: 'audio', data: pcmChunk(0.5, -0.5) });
      await eventually(() => expect(ctx.played).toHaveLength(3), 'the three chunks played');
      expect(ctx.played.map((p) => p.start)).toEqual([t, t + 0.5, t + 1]);
      expect(ctx.played.map((p) => p.duration)).toEqual([0.5, 0.5, 0.5]);
      expect(ctx.played[2].samples[0]).toBe(-0.5);
      await eventually(() => expect(hook.result.current.outputAnalyser).not.toBeNull(), 'the output analyser');
      const out = hook.result.current.outputAnalyser;
      expect(out).toMatchObject({ fftSize: 2048, smoothingTimeConstant: 0.82 });
      expect(ctx.played.every((p) => p.links.length === 2 && p.links[0] === ctx.destination && p.links[1] === out)).toBe(true);
      await eventually(() => expect(hook.result.current.phase).toBe('speaking'), 'the speaking phase drawn');
      // back to listening no sooner than 300 ms after the last chunk (the timer restarts with every chunk), and then at once
      await act(() => vi.advanceTimersByTimeAsync(SPEAKING_HOLD_MS - 1));
      expect(hook.result.current.phase).toBe('speaking');
      await act(() => vi.advanceTimersByTimeAsync(1));
      expect(hook.result.current.phase).toBe('listening');
    } finally {
      vi.useRealTimers();
    }
    expect(phases.slice(-3)).toEqual(['listening', 'speaking', 'listening']);
    // a chunk after the queue ran dry starts at the clock, not at the old cursor
    ctx.currentTime = t + 10;
    send({ type: 'audio', data: pcmChunk(0.25) });
    await vi.waitFor(() => expect(ctx.played).toHaveLength(4), WAIT);
    expect(ctx.played[3].start).toBe(t + 10);
  });
});

describe('useRealtimeVoice: a close the user did not ask for', () => {
  const cases: [number, string, string][] = [
    [4503, '', 'Backend configuration error — check server logs.'],
    [4404, '', 'Session not found on server.'],
    [4404, 'Session expired', 'Session expired'],
    [1011, '', 'Connection closed (code 1011).'],
  ];
  for (const [code, reason, text] of cases) {
    it(`${code} "${reason}" → "${text}", listening, audio released`, async () => {
      const { hook, peer, ctx, errors } = await startedCall();
      await vi.waitFor(() => expect(hook.result.current.callSeconds).toBeGreaterThanOrEqual(0), WAIT);
      peer.close(code, reason);
      await vi.waitFor(() => expect(hook.result.current.turns).toEqual([{ role: 'error', text }]), WAIT);
      expect(hook.result.current.phase).toBe('listening');
      expect(ctx.state).toBe('closed');
      expect(tracks.every((t) => t.stopped)).toBe(true);
      expect(errors).toHaveBeenCalledWith('[voice call] unexpected close:', code, reason);
      // the overlay stays until the user ends the call
      act(() => hook.result.current.endCall());
      expect(hook.result.current.phase).toBe('idle');
      expect(hook.result.current.turns).toEqual([]);
    });
  }
});

describe('useRealtimeVoice: a start that fails ends idle, logged, with no turn', () => {
  const cases: [string, () => void, string, boolean][] = [
    ['a failed session request', () => { sessionAnswer = [500, { detail: 'boom' }]; }, 'Session create failed: 500', false],
    ['an answer without session_id', () => { sessionAnswer = [200, { ok: true }]; }, 'No session_id in response', false],
    ['a refused microphone', () => {
      micAnswer = () => Promise.reject(Object.assign(new Error('Permission denied'), { name: 'NotAllowedError' }));
    }, 'Permission denied', true],
  ];
  for (const [name, arrange, message, askedMic] of cases) {
    it(name, async () => {
      arrange();
      const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
      const hook = renderHook(() => useRealtimeVoice());
      await act(async () => { await hook.result.current.startCall('ada'); });
      expect(hook.result.current.phase).toBe('idle');
      expect(hook.result.current.turns).toEqual([]);
      expect(errors).toHaveBeenCalledTimes(1);
      expect(errors.mock.calls[0][0]).toBe('[voice call] startCall failed:');
      expect((errors.mock.calls[0][1] as Error).message).toBe(message);
      expect(micConstraints.length > 0).toBe(askedMic);
      expect(FakeContext.all).toEqual([]);
      expect(server.peers).toEqual([]);
    });
  }
});

describe('useRealtimeVoice: ending before the stream opens', () => {
  it('an end while the microphone is being asked opens no socket and stops the microphone once it comes', async () => {
    let grant: () => void = () => undefined;
    micAnswer = () => new Promise((resolve) => {
      grant = () => {
        const track: FakeTrack = { stopped: false, stop() { this.stopped = true; } };
        tracks.push(track);
        resolve({ getTracks: () => [track] });
      };
    });
    const hook = renderHook(() => useRealtimeVoice());
    let started: Promise<void> = Promise.resolve();
    act(() => { started = hook.result.current.startCall('ada'); });
    expect(hook.result.current.phase).toBe('connecting');
    await vi.waitFor(() => expect(micConstraints).toHaveLength(1), WAIT);
    act(() => hook.result.current.endCall());
    grant();
    await act(async () => { await started; });
    expect(hook.result.current.phase).toBe('idle');
    expect(tracks.map((t) => t.stopped)).toEqual([true]);
    expect(FakeContext.all).toEqual([]);
    expect(server.peers).toEqual([]);
  });

  it('the holder going away ends the call with 1000', async () => {
    const { hook, peer, ctx } = await startedCall();
    hook.unmount();
    await vi.waitFor(() => expect(peer.closedWith?.code).toBe(1000), WAIT);
    expect(ctx.state).toBe('closed');
  });
});
