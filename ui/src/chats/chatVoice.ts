// The voice session a chat view holds. The chat view only reads its phase, its
// finished turns and the text being spoken; the session itself (microphone,
// socket, playback) is supplied by whoever mounts the view. Without one the
// view holds an idle session and merges no voice items.

import type { Injection, RoundTableTurn } from './roundTable';

export type ChatVoicePhase = 'idle' | 'connecting' | 'listening' | 'processing' | 'speaking';

export interface ChatVoiceTurn {
  role: 'user' | 'assistant' | 'error';
  text: string;
}

export interface ChatVoiceSession {
  phase: ChatVoicePhase;
  turns: ChatVoiceTurn[];
  composingText: string;
  callSeconds: number;
  micAnalyser: AnalyserNode | null;
  outputAnalyser: AnalyserNode | null;
  startCall: (agentId: string, provider?: string, convId?: string) => void | Promise<void>;
  endCall: () => void;
}

const noop = () => undefined;

export const idleVoiceSession: ChatVoiceSession = Object.freeze({
  phase: 'idle',
  turns: [],
  composingText: '',
  callSeconds: 0,
  micAnalyser: null,
  outputAnalyser: null,
  startCall: noop,
  endCall: noop,
}) as ChatVoiceSession;

/** The session of a view that has no voice: always idle. */
export function useIdleVoice(): ChatVoiceSession {
  return idleVoiceSession;
}

/** Voice turn numbers start far above any round-table turn. */
export const FIRST_VOICE_TURN = 90_000;
/** The turn number of the agent's words while they are being spoken. */
export const COMPOSING_VOICE_TURN = 99_999;

export function voiceInjection(text: string, now: Date = new Date()): Injection {
  return {
    injection_id: `voice-${now.getTime()}`, text, injected_by: 'voice', injected_at: now.toISOString(),
    consumed: true, kind: 'text', mentions: [],
  } as Injection;
}

export function voiceTurn(turn: number, speakerId: string, speakerName: string, text: string, now: Date = new Date()): RoundTableTurn {
  const at = now.toISOString();
  return {
    turn, speaker_id: speakerId, speaker_role: 'agent', speaker_name: speakerName, started_at: at, ended_at: at,
    thought: text, tool_calls: [], status: 'completed', is_human: false, is_summary: false, is_synthesis: false,
  };
}
