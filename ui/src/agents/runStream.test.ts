import { describe, expect, it } from 'vitest';
import { AGENT_EVENT_MAP, AGENT_EVENT_NAMES, BROWSER_ONLY_AGENT_EVENTS, SUBSCRIPTIONS } from './runEvents';
import {
  AgentEventStreamParser,
  mapAgentStreamEvent,
  readAgentEventStream,
  type AgentStreamEvent,
} from './runStream';

const enc = new TextEncoder();

function streamOf(chunks: (string | Uint8Array)[]): ReadableStream<Uint8Array> {
  return new ReadableStream<Uint8Array>({
    start(controller) {
      for (const c of chunks) controller.enqueue(typeof c === 'string' ? enc.encode(c) : c);
      controller.close();
    },
  });
}

async function readAll(chunks: (string | Uint8Array)[]): Promise<[string, unknown, number][]> {
  const out: [string, unknown, number][] = [];
  await readAgentEventStream(streamOf(chunks), (e) => out.push([e.event, e.data, e.seq]));
  return out;
}

const cafe = enc.encode('event: token\ndata: {"t":"caf\u00e9"}\n\n');
const cut = cafe.indexOf(0xc3) + 1;

// Each row: what the body delivers, in chunks, and the events read from it as [name, data, seq].
const PARSER: [string, (string | Uint8Array)[], [string, unknown, number][]][] = [
  ['the first block is number 1', ['event: token\ndata: {"task_id":"T","delta":"a"}\n\n'],
    [['token', { task_id: 'T', delta: 'a' }, 1]]],
  ['data without an event line uses no number', ['data: {"n":0}\n\nevent: token\ndata: {"n":1}\n\n'],
    [['token', { n: 1 }, 1]]],
  ['an event line without data uses no number', ['event: token\n\nevent: token\ndata: \n\nevent: token\ndata: 1\n\n'],
    [['token', 1, 1]]],
  ['invalid JSON is dropped but uses its number', ['event: token\ndata: {"n":\n\nevent: token\ndata: {"n":2}\n\n'],
    [['token', { n: 2 }, 2]]],
  ['of two data lines the second wins', ['event: token\ndata: {"n":1}\ndata: {"n":2}\n\n'], [['token', { n: 2 }, 1]]],
  ['a character split across chunks stays whole', [cafe.slice(0, cut), cafe.slice(cut)], [['token', { t: 'caf\u00e9' }, 1]]],
  ['a block split across chunks, two blocks in one', ['event: tok', 'en\ndata: {"a"', ':1}\n', '\nevent: x\ndata: 2\n\nevent: y\ndata: 3\n\n'],
    [['token', { a: 1 }, 1], ['x', 2, 2], ['y', 3, 3]]],
  ['text without its blank line at the end is dropped', ['event: token\ndata: {"n":1}\n\nevent: token\ndata: {"n":2}\n'],
    [['token', { n: 1 }, 1]]],
  ['a CRLF-framed stream raises nothing', ['event: token\r\ndata: {"n":1}\r\n\r\nevent: done\r\ndata: {}\r\n\r\n'], []],
  ['the name is trimmed; other spellings of the field are ignored',
    ['event: token  \ndata: 1\n\nevent:token\ndata: 2\n\nEvent: token\ndata: 3\n\n: keep-alive\n\n'], [['token', 1, 1]]],
  ['non-object data is kept as it is', ['event: token\ndata: [1,2]\n\nevent: token\ndata: "s"\n\nevent: token\ndata: null\n\n'],
    [['token', [1, 2], 1], ['token', 's', 2], ['token', null, 3]]],
  ['bytes that are not UTF-8 do not stop the stream', [new Uint8Array([...enc.encode('event: token\ndata: {"b":"'), 0xff,
    ...enc.encode('"}\n\nevent: token\ndata: {"g":1}\n\n')])], [['token', { b: '\ufffd' }, 1], ['token', { g: 1 }, 2]]],
  ['an empty body', [], []],
];

describe('readAgentEventStream', () => {
  it.each(PARSER)('%s', async (_name, chunks, want) => {
    expect(await readAll(chunks)).toEqual(want);
  });

  it('the parser counts per stream', () => {
    const a = new AgentEventStreamParser();
    const b = new AgentEventStreamParser();
    expect(a.push(enc.encode('event: t\ndata: 1\n\nevent: t\ndata: 2\n\n')).map((e) => e.seq)).toEqual([1, 2]);
    expect(b.push(enc.encode('event: t\ndata: 1\n\n')).map((e) => e.seq)).toEqual([1]);
  });

  it('fails with an abort once the signal fired, and reads nothing more', async () => {
    const controller = new AbortController();
    const seen: number[] = [];
    const body = streamOf(['event: t\ndata: 1\n\n', 'event: t\ndata: 2\n\n', 'event: t\ndata: 3\n\n']);
    const read = readAgentEventStream(body, (e) => {
      seen.push(e.seq);
      controller.abort();
    }, controller.signal);
    await expect(read).rejects.toMatchObject({ name: 'AbortError' });
    expect(seen).toEqual([1]);
  });

  it('a body that errors fails the read', async () => {
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        c.enqueue(enc.encode('event: t\ndata: 1\n\n'));
        c.error(new TypeError('network error'));
      },
    });
    const seen: number[] = [];
    await expect(readAgentEventStream(body, (e) => seen.push(e.seq))).rejects.toThrow('network error');
    expect(seen.length).toBeLessThanOrEqual(1);
  });
});

const RUN = { task_id: 'T', agent_id: 'A', session_id: 'ses-web-T-1' };

// Each row: the backend event, and the interface events raised for it as [name, payload].
const MAP: [string, AgentStreamEvent, [string, unknown][]][] = [
  ['token carries the data and its number', { event: 'token', data: { task_id: 'T', delta: 'a' }, seq: 1 },
    [['agent:token', { task_id: 'T', delta: 'a', _seq: 1 }]]],
  ['session_meta is followed by session:started for the run\'s own session',
    { event: 'session_meta', data: { task_id: 'T', session_id: 'backend-own' }, seq: 1 },
    [['agent:session_meta', { task_id: 'T', session_id: 'backend-own', _seq: 1 }],
      ['session:started', { task_id: 'T', session_id: 'ses-web-T-1', agent_id: 'A' }]]],
  ['round_complete is agent:round', { event: 'round_complete', data: { task_id: 'T', round: 2 }, seq: 5 },
    [['agent:round', { task_id: 'T', round: 2, _seq: 5 }]]],
  ['tool events take their short names', { event: 'tool_call_args_delta', data: { id: 'c' }, seq: 3 },
    [['agent:tool_args_delta', { id: 'c', _seq: 3 }]]],
  ['a backend _seq is replaced by the stream number', { event: 'token', data: { _seq: 99, a: 1 }, seq: 4 },
    [['agent:token', { a: 1, _seq: 4 }]]],
  ['non-object data gets no _seq', { event: 'token', data: [1, 2], seq: 2 }, [['agent:token', [1, 2]]]],
  ['null data is passed on as it is', { event: 'score', data: null, seq: 2 }, [['agent:score', null]]],
  ['the browser-only events are raised', { event: 'note_start', data: { index: 1 }, seq: 9 },
    [['agent:note_start', { index: 1, _seq: 9 }]]],
  ['error is agent:error with the backend data', { event: 'error', data: { task_id: 'T', message: 'M' }, seq: 7 },
    [['agent:error', { task_id: 'T', message: 'M', _seq: 7 }]]],
  ['done raises nothing', { event: 'done', data: { status: 'completed' }, seq: 8 }, []],
  ['an unknown name raises nothing', { event: 'foo', data: {}, seq: 1 }, []],
  ['names of the object prototype are unknown names', { event: 'constructor', data: {}, seq: 1 }, []],
  ['so is __proto__', { event: '__proto__', data: {}, seq: 1 }, []],
];

describe('mapAgentStreamEvent', () => {
  it.each(MAP)('%s', (_name, event, want) => {
    const raised: [string, unknown][] = [];
    mapAgentStreamEvent(event, RUN, (name, payload) => raised.push([name, payload]));
    expect(raised).toEqual(want);
  });

  it('leaves the parsed data unchanged', () => {
    const data = { task_id: 'T' };
    mapAgentStreamEvent({ event: 'token', data, seq: 1 }, RUN, () => undefined);
    expect(data).toEqual({ task_id: 'T' });
  });

  it('maps 31 backend names to 31 distinct agent: events, with a subscription helper for each and the two task ends', () => {
    expect(AGENT_EVENT_NAMES).toHaveLength(31);
    expect(new Set(AGENT_EVENT_NAMES).size).toBe(31);
    expect(AGENT_EVENT_NAMES.every((n) => n.startsWith('agent:'))).toBe(true);
    expect(Object.keys(AGENT_EVENT_MAP)).not.toContain('done');
    expect(BROWSER_ONLY_AGENT_EVENTS.every((n) => AGENT_EVENT_NAMES.includes(n))).toBe(true);
    expect(Object.keys(SUBSCRIPTIONS).sort()).toEqual([...AGENT_EVENT_NAMES, 'task:completed', 'task:failed'].sort());
  });
});
