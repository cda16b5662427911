// What the voice session says to the backend and reads back: the session
// request, the stream address, the frames and the close codes.

import { seg } from '../api/apiHelpers';

export const SAMPLE_RATE = 24000;
export const CAPTURE_BUFFER_SAMPLES = 4096;
export const SPEAKING_HOLD_MS = 300;
export const TIMER_STEP_MS = 1000;
export const DEFAULT_PROVIDER = 'openai';

export const CLOSE_BACKEND_CONFIG = 4503;
export const CLOSE_SESSION_NOT_FOUND = 4404;

/** Path (under the API base) of the request that opens a streaming session. */
export function voiceSessionPath(agentId: string, provider: string = DEFAULT_PROVIDER, convId?: string): string {
  let path = `/voice/sessions?mode=stream&rt_provider=${encodeURIComponent(provider)}&agent_id=${encodeURIComponent(agentId)}`;
  if (convId) path += `&conv_id=${encodeURIComponent(convId)}`;
  return path;
}

/** The session's stream socket: the API base on ws: (wss: for https:), then /voice/sessions/<id>/stream. */
export function voiceStreamUrl(apiBase: string, sessionId: string): string {
  const base = apiBase.replace(/\/+$/, '').replace(/^http(s?):/i, (_m, s: string) => `ws${s}:`);
  return `${base}/voice/sessions/${seg(sessionId)}/stream`;
}

/** The error turn of a close the user did not ask for: its reason, else the code's own text. */
export function unexpectedCloseText(code: number, reason: string): string {
  if (reason) return reason;
  if (code === CLOSE_BACKEND_CONFIG) return 'Backend configuration error — check server logs.';
  if (code === CLOSE_SESSION_NOT_FOUND) return 'Session not found on server.';
  return `Connection closed (code ${code}).`;
}

export type VoiceFrame =
  | { type: 'transcript'; role?: unknown; text?: unknown }
  | { type: 'transcript_delta'; delta?: unknown }
  | { type: 'audio'; data?: unknown }
  | { type: 'error'; message?: unknown };

const FRAME_TYPES = new Set(['transcript', 'transcript_delta', 'audio', 'error']);

/** A frame from the backend, or null for text that is not JSON and for types the session does not read. */
export function parseVoiceFrame(text: unknown): VoiceFrame | null {
  if (typeof text !== 'string') return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const type = (value as { type?: unknown }).type;
  return typeof type === 'string' && FRAME_TYPES.has(type) ? (value as VoiceFrame) : null;
}

/** The text frame that carries one capture buffer. */
export function audioFrame(base64Pcm: string): string {
  return JSON.stringify({ type: 'audio', data: base64Pcm });
}
