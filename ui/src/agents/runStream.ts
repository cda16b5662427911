// Reading an agent run's event stream in the page, and turning each backend
// event into the interface event the desktop program would have raised.
// Framing is by line feeds alone, as the desktop relay frames it: a stream
// whose lines end in CR LF has no blank line here and raises nothing.

import { emitAppEvent } from '../bridge';
import { AGENT_EVENT_MAP, SESSION_STARTED } from './runEvents';

/** One complete event of the stream: its name, its parsed data and its number in the stream (from 1). */
export interface AgentStreamEvent {
  event: string;
  data: unknown;
  seq: number;
}

const EVENT_PREFIX = 'event: ';
const DATA_PREFIX = 'data: ';

/**
 * The incremental parser behind `readAgentEventStream`: feed it the body's
 * bytes as they come; it hands back the events completed by each piece.
 */
export class AgentEventStreamParser {
  private readonly decoder = new TextDecoder('utf-8');
  private buffer = '';
  private seq = 0;

  push(chunk: Uint8Array): AgentStreamEvent[] {
    this.buffer += this.decoder.decode(chunk, { stream: true });
    return this.drain();
  }

  /** The body ended: what the decoder still held is flushed; text without its blank line is dropped. */
  end(): AgentStreamEvent[] {
    this.buffer += this.decoder.decode();
    const out = this.drain();
    this.buffer = '';
    return out;
  }

  private drain(): AgentStreamEvent[] {
    const out: AgentStreamEvent[] = [];
    for (;;) {
      const cut = this.buffer.indexOf('\n\n');
      if (cut < 0) return out;
      const block = this.buffer.slice(0, cut);
      this.buffer = this.buffer.slice(cut + 2);
      const event = this.parseBlock(block);
      if (event) out.push(event);
    }
  }

  private parseBlock(block: string): AgentStreamEvent | null {
    let name = '';
    let data = '';
    for (const line of block.split('\n')) {
      if (line.startsWith(EVENT_PREFIX)) name = line.slice(EVENT_PREFIX.length).trim();
      else if (line.startsWith(DATA_PREFIX)) data = line.slice(DATA_PREFIX.length);
    }
    if (!name || !data) return null;
    // The number is used up even when the data turns out not to be JSON.
    this.seq += 1;
    try {
      return { event: name, data: JSON.parse(data) as unknown, seq: this.seq };
    } catch {
      return null;
    }
  }
}

function abortError(): Error {
  try {
    return new DOMException('The run was aborted', 'AbortError');
  } catch {
    const err = new Error('The run was aborted');
    err.name = 'AbortError';
    return err;
  }
}

/**
 * Reads `body` to its end, handing each complete event to `onEvent` in order.
 * The abort signal is checked before every read; a fired signal fails the read.
 */
export async function readAgentEventStream(
  body: ReadableStream<Uint8Array> | null,
  onEvent: (event: AgentStreamEvent) => void,
  signal?: AbortSignal,
): Promise<void> {
  if (!body) return;
  const reader = body.getReader();
  const parser = new AgentEventStreamParser();
  try {
    for (;;) {
      if (signal?.aborted) throw abortError();
      const { done, value } = await reader.read();
      if (done) break;
      if (value) for (const event of parser.push(value)) onEvent(event);
    }
    for (const event of parser.end()) onEvent(event);
  } finally {
    try {
      await reader.cancel();
    } catch {
      // the body may already be closed or errored
    }
  }
}

/** Who the events of one run belong to. */
export interface AgentRunIdentity {
  task_id: string;
  agent_id: string;
  session_id: string;
}

export type RaiseAppEvent = (name: string, payload: unknown) => void;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Raises on the app event bus; a failed emit is reported and never stops the run. */
export const raiseAppEvent: RaiseAppEvent = (name, payload) => {
  try {
    void emitAppEvent(name, payload).catch((err: unknown) => console.warn(`[agents] raising ${name} failed:`, err));
  } catch (err) {
    console.warn(`[agents] raising ${name} failed:`, err);
  }
};

/**
 * Raises the interface event of one backend event: the data unchanged, with
 * `_seq` added when it is an object. "session_meta" is followed by
 * "session:started" for the run's own session; "done" and unknown names raise nothing.
 */
export function mapAgentStreamEvent(
  event: AgentStreamEvent,
  run: AgentRunIdentity,
  raise: RaiseAppEvent = raiseAppEvent,
): void {
  const name = Object.prototype.hasOwnProperty.call(AGENT_EVENT_MAP, event.event) ? AGENT_EVENT_MAP[event.event] : undefined;
  if (!name) return;
  const payload = isRecord(event.data) ? { ...event.data, _seq: event.seq } : event.data;
  raise(name, payload);
  if (event.event === 'session_meta') {
    raise(SESSION_STARTED, { task_id: run.task_id, session_id: run.session_id, agent_id: run.agent_id });
  }
}
