import { describe, expect, it } from 'vitest';
import { schedulePlayback } from './playback';
import { parseVoiceFrame, unexpectedCloseText, voiceSessionPath, voiceStreamUrl } from './voiceProtocol';

describe('voiceSessionPath', () => {
  const cases: [Parameters<typeof voiceSessionPath>, string][] = [
    [['ada'], '/voice/sessions?mode=stream&rt_provider=openai&agent_id=ada'],
    [['ada 1', 'gemini'], '/voice/sessions?mode=stream&rt_provider=gemini&agent_id=ada%201'],
    [['a/b', 'openai', 'c&d=e'], '/voice/sessions?mode=stream&rt_provider=openai&agent_id=a%2Fb&conv_id=c%26d%3De'],
    [['ada', 'openai', ''], '/voice/sessions?mode=stream&rt_provider=openai&agent_id=ada'],
  ];
  for (const [args, want] of cases) it(`${JSON.stringify(args)} → ${want}`, () => expect(voiceSessionPath(...args)).toBe(want));
});

describe('voiceStreamUrl', () => {
  const cases: [string, string, string][] = [
    ['http://127.0.0.1:9370/api', 's1', 'ws://127.0.0.1:9370/api/voice/sessions/s1/stream'],
    ['https://daemon.example:8443/api/', 's1', 'wss://daemon.example:8443/api/voice/sessions/s1/stream'],
    ['http://h/api', 'a/b?c', 'ws://h/api/voice/sessions/a%2Fb%3Fc/stream'],
  ];
  for (const [base, id, want] of cases) it(`${base} + ${id}`, () => expect(voiceStreamUrl(base, id)).toBe(want));
});

describe('unexpectedCloseText', () => {
  const cases: [number, string, string][] = [
    [4503, '', 'Backend configuration error — check server logs.'],
    [4404, '', 'Session not found on server.'],
    [4404, 'Session expired', 'Session expired'],
    [1006, '', 'Connection closed (code 1006).'],
    [1000, '', 'Connection closed (code 1000).'],
  ];
  for (const [code, reason, want] of cases) it(`${code} "${reason}"`, () => expect(unexpectedCloseText(code, reason)).toBe(want));
});

describe('parseVoiceFrame', () => {
  const cases: [unknown, unknown][] = [
    ['{"type":"transcript","role":"user","text":"hi"}', { type: 'transcript', role: 'user', text: 'hi' }],
    ['{"type":"audio","data":"AAA="}', { type: 'audio', data: 'AAA=' }],
    ['not json {', null],
    ['[1,2]', null],
    ['"text"', null],
    ['null', null],
    ['{"type":"session.update"}', null],
    ['{"data":"x"}', null],
    [new ArrayBuffer(4), null],
  ];
  for (const [text, want] of cases) it(`${String(text)}`, () => expect(parseVoiceFrame(text)).toEqual(want));
});

describe('schedulePlayback', () => {
  it('three 0.5 s chunks arriving together start at t, t + 0.5 and t + 1', () => {
    const t = 12.25;
    let cursor = 3; // behind the clock: the first chunk starts now
    const starts: number[] = [];
    for (let i = 0; i < 3; i++) {
      const slot = schedulePlayback(cursor, t, 0.5);
      starts.push(slot.start);
      cursor = slot.cursor;
    }
    expect(starts).toEqual([t, t + 0.5, t + 1]);
    expect(cursor).toBe(t + 1.5);
  });

  it('a chunk after the queue ran dry starts now, not at the old cursor', () => {
    expect(schedulePlayback(5, 9, 0.25)).toEqual({ start: 9, cursor: 9.25 });
    expect(schedulePlayback(9.5, 9, 0.25)).toEqual({ start: 9.5, cursor: 9.75 });
  });
});
