// A spoken conversation with one agent through the backend: a streaming voice
// session, the microphone sent over its socket as 16-bit PCM, the agent's
// audio played back without gaps, and both sides' transcripts kept as turns.

import { useCallback, useEffect, useRef, useState } from 'react';
import { ApiError, apiRequest, getApiBaseUrl } from '../api/requestLayer';
import { decodePcm16Base64, encodePcm16Base64 } from './pcm';
import { schedulePlayback } from './playback';
import {
  audioFrame, CAPTURE_BUFFER_SAMPLES, DEFAULT_PROVIDER, parseVoiceFrame, SAMPLE_RATE, SPEAKING_HOLD_MS, TIMER_STEP_MS,
  unexpectedCloseText, voiceSessionPath, voiceStreamUrl, type VoiceFrame,
} from './voiceProtocol';

export type VoicePhase = 'idle' | 'connecting' | 'listening' | 'processing' | 'speaking';

export interface VoiceTurn {
  role: 'user' | 'assistant' | 'error';
  text: string;
}

export interface RealtimeVoice {
  phase: VoicePhase;
  turns: VoiceTurn[];
  /** the assistant's transcript while it streams, before its final transcript */
  composingText: string;
  /** whole seconds since the stream opened */
  callSeconds: number;
  micAnalyser: AnalyserNode | null;
  outputAnalyser: AnalyserNode | null;
  startCall(agentId: string, provider?: string, convId?: string): Promise<void>;
  endCall(): void;
}

export const ANALYSER_FFT_SIZE = 2048;
export const ANALYSER_SMOOTHING = 0.82;

const WS_CONNECTING = 0;
const WS_OPEN = 1;

/** What a running call holds outside React state: sockets, audio nodes, timers. */
interface Live {
  /** bumped by every start and end, so a start still waiting gives up */
  attempt: number;
  userEnded: boolean;
  ws: WebSocket | null;
  ctx: AudioContext | null;
  stream: MediaStream | null;
  source: MediaStreamAudioSourceNode | null;
  processor: ScriptProcessorNode | null;
  mute: GainNode | null;
  outputAnalyser: AnalyserNode | null;
  cursor: number;
  secondsTimer: ReturnType<typeof setInterval> | null;
  speakingTimer: ReturnType<typeof setTimeout> | null;
}

function makeAnalyser(ctx: AudioContext): AnalyserNode {
  const analyser = ctx.createAnalyser();
  analyser.fftSize = ANALYSER_FFT_SIZE;
  analyser.smoothingTimeConstant = ANALYSER_SMOOTHING;
  return analyser;
}

function quietly(fn: () => unknown): void {
  try {
    const result = fn();
    if (result instanceof Promise) result.catch(() => undefined);
  } catch {
    // a node already disconnected or a context already closed
  }
}

export function useRealtimeVoice(): RealtimeVoice {
  const [phase, setPhase] = useState<VoicePhase>('idle');
  const [turns, setTurns] = useState<VoiceTurn[]>([]);
  const [composingText, setComposingText] = useState('');
  const [callSeconds, setCallSeconds] = useState(0);
  const [micAnalyser, setMicAnalyser] = useState<AnalyserNode | null>(null);
  const [outputAnalyser, setOutputAnalyser] = useState<AnalyserNode | null>(null);
  const live = useRef<Live>({
    attempt: 0, userEnded: false, ws: null, ctx: null, stream: null, source: null, processor: null, mute: null,
    outputAnalyser: null, cursor: 0, secondsTimer: null, speakingTimer: null,
  }).current;

  const stopSecondsTimer = useCallback(() => {
    if (live.secondsTimer !== null) clearInterval(live.secondsTimer);
    live.secondsTimer = null;
  }, [live]);

  const releaseAudio = useCallback(() => {
    if (live.speakingTimer !== null) clearTimeout(live.speakingTimer);
    live.speakingTimer = null;
    const { processor, source, mute, ctx, stream } = live;
    if (processor) {
      processor.onaudioprocess = null;
      quietly(() => processor.disconnect());
    }
    if (source) quietly(() => source.disconnect());
    if (mute) quietly(() => mute.disconnect());
    if (ctx && ctx.state !== 'closed') quietly(() => ctx.close());
    stream?.getTracks().forEach((t) => quietly(() => t.stop()));
    live.processor = null;
    live.source = null;
    live.mute = null;
    live.ctx = null;
    live.stream = null;
  }, [live]);

  const appendTurn = useCallback((turn: VoiceTurn) => setTurns((list) => [...list, turn]), []);

  const playChunk = useCallback((data: unknown) => {
    const ctx = live.ctx;
    if (!ctx || ctx.state === 'closed' || typeof data !== 'string' || data === '') return;
    try {
      const samples = decodePcm16Base64(data);
      if (samples.length === 0) return;
      const buffer = ctx.createBuffer(1, samples.length, SAMPLE_RATE);
      buffer.getChannelData(0).set(samples);
      const node = ctx.createBufferSource();
      node.buffer = buffer;
      if (!live.outputAnalyser) {
        live.outputAnalyser = makeAnalyser(ctx);
        setOutputAnalyser(live.outputAnalyser);
      }
      node.connect(ctx.destination);
      node.connect(live.outputAnalyser);
      const slot = schedulePlayback(live.cursor, ctx.currentTime, buffer.duration);
      node.start(slot.start);
      live.cursor = slot.cursor;
    } catch {
      return; // a chunk that does not decode is dropped
    }
    setPhase('speaking');
    if (live.speakingTimer !== null) clearTimeout(live.speakingTimer);
    live.speakingTimer = setTimeout(() => {
      live.speakingTimer = null;
      setPhase((p) => (p === 'speaking' ? 'listening' : p));
    }, SPEAKING_HOLD_MS);
  }, [live]);

  const handleFrame = useCallback((frame: VoiceFrame) => {
    switch (frame.type) {
      case 'transcript': {
        const text = typeof frame.text === 'string' ? frame.text.trim() : '';
        if (!text) return;
        const role = frame.role === 'user' ? 'user' : 'assistant';
        setComposingText('');
        appendTurn({ role, text });
        setPhase(role === 'user' ? 'processing' : 'listening');
        return;
      }
      case 'transcript_delta': {
        const delta = typeof frame.delta === 'string' ? frame.delta.trim() : '';
        if (delta) setComposingText((t) => t + delta);
        return;
      }
      case 'audio':
        playChunk(frame.data);
        return;
      case 'error': {
        const message = typeof frame.message === 'string' && frame.message ? frame.message : 'An error occurred.';
        console.error('[voice call]', message);
        appendTurn({ role: 'error', text: message });
        return;
      }
    }
  }, [appendTurn, playChunk]);

  const resetCall = useCallback(() => {
    setPhase('idle');
    setTurns([]);
    setComposingText('');
    setCallSeconds(0);
    setMicAnalyser(null);
    setOutputAnalyser(null);
    live.outputAnalyser = null;
  }, [live]);

  const handleClose = useCallback((code: number, reason: string) => {
    releaseAudio();
    live.ws = null;
    stopSecondsTimer();
    if (live.userEnded) {
      live.userEnded = false;
      resetCall();
      return;
    }
    const text = unexpectedCloseText(code, reason);
    console.error('[voice call] unexpected close:', code, reason);
    appendTurn({ role: 'error', text });
    setPhase('listening');
  }, [appendTurn, live, releaseAudio, resetCall, stopSecondsTimer]);

  /** Drops a socket without letting its events reach the session. */
  const detachSocket = useCallback(() => {
    const ws = live.ws;
    live.ws = null;
    if (!ws) return;
    ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
    if (ws.readyState === WS_CONNECTING || ws.readyState === WS_OPEN) quietly(() => ws.close(1000));
  }, [live]);

  const startCall = useCallback(async (agentId: string, provider: string = DEFAULT_PROVIDER, convId?: string) => {
    const attempt = ++live.attempt;
    // a call still running gives way to the new one
    detachSocket();
    stopSecondsTimer();
    releaseAudio();
    live.userEnded = false;
    live.outputAnalyser = null;
    setMicAnalyser(null);
    setOutputAnalyser(null);
    setComposingText('');
    setPhase('connecting');
    setTurns([]);
    setCallSeconds(0);
    const current = () => attempt === live.attempt;
    const fail = (err: unknown) => {
      if (!current()) return;
      console.error('[voice call] startCall failed:', err);
      detachSocket();
      stopSecondsTimer();
      releaseAudio();
      setPhase('idle');
    };
    try {
      let answer: { session_id?: unknown } | null;
      try {
        answer = await apiRequest<{ session_id?: unknown } | null>(voiceSessionPath(agentId, provider, convId), {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
        });
      } catch (err) {
        throw err instanceof ApiError ? new Error(`Session create failed: ${err.status}`) : err;
      }
      const sessionId = answer?.session_id;
      if ((typeof sessionId !== 'string' && typeof sessionId !== 'number') || sessionId === '') {
        throw new Error('No session_id in response');
      }
      if (!current()) return;
      const stream = await navigator.mediaDevices.getUserMedia({
        audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true },
      });
      if (!current()) {
        stream.getTracks().forEach((t) => quietly(() => t.stop()));
        return;
      }
      live.stream = stream;
      const ctx = new AudioContext({ sampleRate: SAMPLE_RATE });
      live.ctx = ctx;
      live.cursor = ctx.currentTime;
      const ws = new WebSocket(voiceStreamUrl(getApiBaseUrl(), String(sessionId)));
      live.ws = ws;
      ws.onopen = () => {
        if (live.ws !== ws) return;
        try {
          live.secondsTimer = setInterval(() => setCallSeconds((s) => s + 1), TIMER_STEP_MS);
          const source = ctx.createMediaStreamSource(stream);
          const processor = ctx.createScriptProcessor(CAPTURE_BUFFER_SAMPLES, 1, 1);
          const mute = ctx.createGain();
          mute.gain.value = 0;
          live.source = source;
          live.processor = processor;
          live.mute = mute;
          processor.onaudioprocess = (event) => {
            if (ws.readyState !== WS_OPEN) return;
            ws.send(audioFrame(encodePcm16Base64(event.inputBuffer.getChannelData(0))));
          };
          source.connect(processor);
          processor.connect(mute);
          mute.connect(ctx.destination);
          const mic = makeAnalyser(ctx);
          source.connect(mic);
          setMicAnalyser(mic);
          setPhase('listening');
        } catch (err) {
          fail(err);
        }
      };
      ws.onmessage = (event: MessageEvent) => {
        if (live.ws !== ws) return;
        const frame = parseVoiceFrame(event.data);
        if (frame) handleFrame(frame);
      };
      ws.onerror = (event: Event) => {
        if (live.ws !== ws) return;
        console.error('[voice call] WebSocket error:', event);
        quietly(() => ws.close());
      };
      ws.onclose = (event: CloseEvent) => {
        if (live.ws !== ws) return;
        handleClose(event.code, event.reason);
      };
    } catch (err) {
      fail(err);
    }
  }, [detachSocket, handleClose, handleFrame, live, releaseAudio, stopSecondsTimer]);

  const endCall = useCallback(() => {
    live.attempt += 1;
    live.userEnded = true;
    stopSecondsTimer();
    const ws = live.ws;
    if (ws && (ws.readyState === WS_CONNECTING || ws.readyState === WS_OPEN)) quietly(() => ws.close(1000));
    releaseAudio();
    resetCall();
  }, [live, releaseAudio, resetCall, stopSecondsTimer]);

  useEffect(() => () => endCall(), [endCall]);

  return { phase, turns, composingText, callSeconds, micAnalyser, outputAnalyser, startCall, endCall };
}
