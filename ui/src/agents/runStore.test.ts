import { afterEach, describe, expect, it, vi } from 'vitest';
import { emitAppEvent } from '../bridge';
import { AgentRunStore, extractCodeField, type RunStoreEffects } from './runState';

const T = 'task-1';

/** A store whose side effects are recorded and whose frames run when told. */
function harness(opts: { coalesce?: boolean; effects?: Partial<RunStoreEffects>; shown?: string } = {}) {
  const calls: [string, unknown][] = [];
  const view = { shown: opts.shown ?? 'default' };
  const frames: (() => void)[] = [];
  const store = new AgentRunStore({
    coalesce: opts.coalesce,
    frames: {
      request: (cb) => frames.push(cb) - 1,
      cancel: (h) => {
        frames[h as number] = () => undefined;
      },
    },
    effects: {
      dispatchWindowEvent: (name, detail) => calls.push([name, detail]),
      clearZenthaCaches: () => calls.push(['clearZenthaCaches', null]),
      invalidateStore: (store) => {
        calls.push(['invalidateStore', store ?? null]);
      },
      isShownStore: (store) => store === view.shown,
      ...opts.effects,
    },
  });
  let notified = 0;
  store.subscribe(() => notified++);
  const runFrames = () => {
    const due = frames.splice(0);
    due.forEach((f) => f());
  };
  const ev = (name: string, payload: Record<string, unknown> = {}) => store.apply(name, { task_id: T, ...payload });
  return {
    store, calls, ev, runFrames, view,
    get notified() {
      return notified;
    },
    get snap() {
      return store.getSnapshot();
    },
    pendingFrames: () => frames.length,
  };
}

/**
 * What the events applied so far raised: a write of a run the page did not
 * start is applied after them, and once its last event is raised, whatever
 * they set off, in steps as many as its own and begun before it, has been raised.
 */
async function callsBeforeAWrite(h: ReturnType<typeof harness>): Promise<[string, unknown][]> {
  const before = h.calls.length;
  h.store.apply('agent:tool_result', {
    task_id: 'task-not-started-here', id: 'last', tool_name: 'zentha_write',
    result: JSON.stringify({ ok: true, object_key: 'last_instance', instance_id: 'L-1', id_leaf: 'ID', is_update: false }),
  });
  await vi.waitFor(() => expect(h.calls.slice(before).at(-1), 'the last write\'s refresh').toEqual(['corvane:refresh', { kind: 'agent_write' }]));
  const own = [['clearZenthaCaches', null], ['invalidateStore', null], ['corvane:refresh', { kind: 'agent_write' }]];
  expect(h.calls.slice(-own.length), 'the last write\'s own events').toEqual(own);
  return h.calls.slice(0, -own.length);
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('replay filter', () => {
  it('ignores a repeated _seq and applies it again after session_meta', () => {
    const h = harness();
    h.ev('agent:session_meta', { _seq: 1 });
    h.ev('agent:token', { _seq: 2, delta: 'a' });
    h.ev('agent:token', { _seq: 2, delta: 'a' });
    expect(h.snap.streaming[T]).toBe('a');
    h.ev('agent:session_meta', { _seq: 1 });
    expect(h.snap.streaming[T]).toBe('');
    h.ev('agent:token', { _seq: 2, delta: 'b' });
    expect(h.snap.streaming[T]).toBe('b');
  });

  it('applies a continued run that does not open with session_meta after task:dispatched', () => {
    const h = harness();
    h.ev('agent:session_meta', { _seq: 1 });
    h.ev('agent:round', { _seq: 2, round: 1, thought: 'first' });
    // the continuation numbers its events from 1 again
    h.ev('task:dispatched', { agent_id: 'a', session_id: 's', continued_from_round: 1 });
    h.ev('agent:round', { _seq: 1, round: 2, thought: 'second' });
    h.ev('agent:round', { _seq: 1, round: 3, thought: 'delivered twice' });
    expect(h.snap.rounds[T].map((r) => r.round)).toEqual([1, 2]);
  });

  it('always applies events without _seq, and filters per task', () => {
    const h = harness();
    h.ev('agent:token', { delta: 'x' });
    h.ev('agent:token', { delta: 'x' });
    h.store.apply('agent:token', { task_id: 'other', _seq: 5, delta: 'o' });
    h.ev('agent:token', { _seq: 5, delta: 'y' });
    expect(h.snap.streaming[T]).toBe('xxy');
    expect(h.snap.streaming.other).toBe('o');
  });

  it('error and task end events clear live state even with a repeated _seq', () => {
    for (const end of ['agent:error', 'task:completed', 'task:failed']) {
      const h = harness();
      h.ev('agent:tool_start', { _seq: 3, id: 'c1', tool_name: 'bash' });
      h.ev('agent:token', { _seq: 4, delta: 'x' });
      h.ev('agent:approval_requested', { _seq: 5, approval_request_id: 'ap' });
      h.ev('agent:tool_start', { _seq: 6, id: 'c2', tool_name: 'bash' });
      h.ev(end, { _seq: 6, message: 'boom', status: 'failed' });
      expect(h.snap.pendingTools[T], end).toEqual([]);
      expect(h.snap.streaming[T], end).toBe('');
      expect(T in h.snap.roundStartedAt, end).toBe(false);
      expect(T in h.snap.approvalRequests, end).toBe(end === 'agent:error');
    }
  });
});

describe('event effects', () => {
  it('session_meta empties the run tables and keeps the melody', () => {
    const h = harness();
    h.ev('agent:score', { melody: ['T', 'A'] });
    h.ev('agent:round', { round: 1 });
    h.ev('agent:round_table_started', { moderator_id: 'm', participants: [{ agent_id: 'a', name: ' Ann ' }, { agent_id: 'b', name: ' ' }] });
    expect(h.snap.rtParticipantNames[T]).toEqual({ a: 'Ann' });
    h.ev('agent:turn_started', { turn: 1, speaker_id: 'a' });
    h.ev('agent:user_input_requested', { question: 'q?' });
    h.store.recordApprovalDecision(T, 'approve', 'me', 'zentha_write', {});
    const before = Date.now();
    h.ev('agent:session_meta', {});
    const s = h.snap;
    for (const table of [s.rounds, s.delegations, s.injections, s.rtTurns, s.rtDecisions, s.rtInjections, s.pendingTools]) {
      expect(table[T]).toEqual([]);
    }
    expect([s.rtLiveTurn[T], s.rtCurrentSpeaker[T], s.streaming[T]]).toEqual([null, null, '']);
    for (const table of [s.rtParticipantNames, s.approvalRequests, s.approvalDecisions, s.userInputRequests]) {
      expect(T in table).toBe(false);
    }
    expect(s.roundStartedAt[T]).toBeGreaterThanOrEqual(before);
    expect(s.rtLiveMelody[T]).toEqual(['T', 'A']);
  });

  it('ignores a second round with the same number', () => {
    const h = harness();
    h.ev('agent:round', { round: 1, thought: 'a' });
    h.ev('agent:round', { round: 1, thought: 'replayed' });
    h.ev('agent:round', { round: 2, thought: 'b' });
    expect(h.snap.rounds[T].map((r) => r.thought)).toEqual(['a', 'b']);
  });

  it('tokens stream into the live turn; token_reset empties both and the pending tools', () => {
    const h = harness();
    h.ev('agent:token', { delta: 'pre ' });
    h.ev('agent:turn_started', { turn: 2, speaker_id: 'a', speaker_role: 'analyst' });
    h.ev('agent:token', { delta: 'Hel' });
    h.ev('agent:token', { delta: 'lo' });
    expect(h.snap.rtLiveTurn[T]?.thought).toBe('Hello');
    expect(h.snap.streaming[T]).toBe('pre Hello');
    h.ev('agent:tool_start', { id: 'c', tool_name: 'bash' });
    h.ev('agent:token_reset', {});
    expect([h.snap.streaming[T], h.snap.rtLiveTurn[T]?.thought, h.snap.pendingTools[T]]).toEqual(['', '', []]);
  });

  it('tool_start creates, then merges into, a pending tool and empties the streamed text', () => {
    const h = harness();
    h.ev('agent:token', { delta: 'x' });
    h.ev('agent:tool_start', { id: 'c1', tool_name: 'bash', args: { cmd: 'ls' }, started_at: 1000 });
    expect(h.snap.streaming[T]).toBe('');
    h.ev('agent:tool_start', { id: 'c1', tool_name: 'bash2', args: { cwd: '/' }, started_at: 5000 });
    expect(h.snap.pendingTools[T]).toEqual([{
      id: 'c1', task_id: T, tool_name: 'bash2', args: { cmd: 'ls', cwd: '/' }, started_at: 1000,
      stdout_buffer: '', stderr_buffer: '', artifacts: [],
    }]);
  });

  it('tool progress without id updates every pending tool of that name', () => {
    const h = harness();
    h.ev('agent:tool_start', { id: 'a', tool_name: 'bash' });
    h.ev('agent:tool_start', { id: 'b', tool_name: 'bash' });
    h.ev('agent:tool_start', { id: 'c', tool_name: 'other' });
    h.ev('agent:tool_progress', { tool_name: 'bash', stream: 'stdout', chunk: 'hi\n', elapsed_ms: 40 });
    h.ev('agent:tool_progress', { id: 'b', stream: 'stderr', chunk: 'warn' });
    const [a, b, c] = h.snap.pendingTools[T];
    expect([a.stdout_buffer, b.stdout_buffer, c.stdout_buffer]).toEqual(['hi\n', 'hi\n', '']);
    expect([a.stderr_buffer, b.stderr_buffer]).toEqual(['', 'warn']);
    expect([a.progress_elapsed_ms, c.progress_elapsed_ms]).toEqual([40, undefined]);
  });

  it('tool progress: frames keep missing fields, artifacts once with a file-change event, messages otherwise', () => {
    const h = harness();
    h.ev('agent:tool_progress', { id: 'x', message: 'nobody runs' });
    expect(h.snap.pendingTools[T]).toBeUndefined();
    h.ev('agent:tool_start', { id: 'w', tool_name: 'browser_open' });
    h.ev('agent:tool_progress', { id: 'w', stream: 'browser_frame', chunk: 'AAA', url: 'https://a.test/', title: 'A', session_key: 'k1', elapsed_ms: 10 });
    h.ev('agent:tool_progress', { id: 'w', stream: 'browser_frame', chunk: 'BBB', elapsed_ms: 20 });
    h.ev('agent:tool_progress', { id: 'w', artifact: 'shot.png' });
    h.ev('agent:tool_progress', { id: 'w', artifact: 'shot.png' });
    h.ev('agent:tool_progress', { id: 'w', message: 'loading' });
    h.ev('agent:tool_progress', { id: 'w' });
    const [w] = h.snap.pendingTools[T];
    expect(w).toMatchObject({
      browser_frame: 'BBB', browser_url: 'https://a.test/', browser_title: 'A', browser_session_key: 'k1',
      progress_elapsed_ms: 20, artifacts: ['shot.png'], progress_message: null,
    });
    expect(h.calls.filter(([n]) => n === 'app:files-changed')).toEqual([
      ['app:files-changed', { appId: 'workflows', sessionId: T }], ['app:files-changed', { appId: 'workflows', sessionId: T }],
    ]);
  });

  it('tool results remove the first matching tool; file tools raise the file-change event unless failed', () => {
    const h = harness();
    h.ev('agent:tool_start', { id: 'a', tool_name: 'write_artifact' });
    h.ev('agent:tool_start', { id: 'b', tool_name: 'write_artifact' });
    h.ev('agent:tool_start', { id: 'c', tool_name: 'execute_lab_code' });
    h.ev('agent:tool_result', { tool_name: 'write_artifact', result: 'ok' });
    expect(h.snap.pendingTools[T].map((t) => t.id)).toEqual(['b', 'c']);
    h.ev('agent:tool_result', { id: 'c', tool_name: 'execute_lab_code', is_error: true, result: 'Traceback' });
    expect(h.snap.pendingTools[T].map((t) => t.id)).toEqual(['b']);
    expect(h.calls.filter(([n]) => n === 'app:files-changed')).toHaveLength(1);
  });

  it('tool_args_delta shows the code while the arguments stream', () => {
    const h = harness();
    h.ev('agent:tool_args_delta', { args_json_so_far: '{"code":"x' });
    expect(h.snap.pendingTools[T]).toBeUndefined();
    h.ev('agent:tool_args_delta', { id: 'k', tool_name: 'execute_lab_code', args_json_so_far: '{"co' });
    expect(h.snap.pendingTools[T][0].args).toEqual({});
    h.ev('agent:tool_args_delta', { id: 'k', args_json_so_far: '{"code": "print(\\"a' });
    expect(h.snap.pendingTools[T][0]).toMatchObject({ tool_name: 'execute_lab_code', args: { code: 'print("a' } });
    h.ev('agent:tool_args_delta', { id: 'k', args_json_so_far: '{"language":"py"' });
    expect(h.snap.pendingTools[T][0].args).toEqual({ code: 'print("a' });
  });

  it('injections, decisions and human injections are kept once', () => {
    const h = harness();
    h.ev('agent:injection', { after_round: 1, text: 'hi', injected_at: 'x' });
    h.ev('agent:injection', { after_round: 1, text: 'hi', injected_at: 'y' });
    h.ev('agent:moderator_decision', { after_turn: 1, next_speaker: 'b', reasoning: 'r', terminate: false });
    h.ev('agent:moderator_decision', { after_turn: 1, next_speaker: 'b', reasoning: 'again' });
    h.ev('agent:moderator_decision', { after_turn: 2, next_speaker: 'c', terminate: true });
    h.ev('agent:human_injection', { injection_id: 'i1', text: 't', injected_at: 'z', model: 'm' });
    h.ev('agent:human_injection', { injection_id: 'i2', text: 't', injected_at: 'z' });
    expect(h.snap.injections[T]).toEqual([{ afterRound: 1, text: 'hi', injectedAt: 'x' }]);
    expect(h.snap.rtDecisions[T].map((d) => d.next_speaker)).toEqual(['b', 'c']);
    expect(h.snap.rtCurrentSpeaker[T]).toBe('b');
    expect(h.snap.rtInjections[T]).toEqual([{
      injection_id: 'i1', text: 't', injected_at: 'z', consumed: true, provider: undefined, model: 'm',
      agent_ids: undefined, attached_documents: undefined, injected_by: undefined,
    }]);
  });

  it('approval and user-input requests take their defaults and stop the live round', () => {
    const h = harness();
    h.ev('agent:session_meta', {});
    h.ev('agent:tool_start', { id: 'a', tool_name: 'zentha_write' });
    h.ev('agent:approval_requested', { approval_request_id: 'ap1', action_description: 'write', risk_level: 'high' });
    expect(h.snap.approvalRequests[T]).toMatchObject({ tool_name: '', tool_args: {}, agent_thought: '', pending_after_approval: [] });
    expect([h.snap.pendingTools[T], T in h.snap.roundStartedAt]).toEqual([[], false]);

    h.ev('agent:user_input_requested', { fc_id: 'f', question: 'Which?', options: ['a', 'b'], turn: 'x' });
    expect(h.snap.userInputRequests[T]).toMatchObject({
      tool_name: 'ask_user', intro: '', question: 'Which?', options: ['a', 'b'], multi_select: false, allow_custom: true,
      questions: [{ id: 'q', prompt: 'Which?', options: ['a', 'b'], multi_select: false, allow_custom: true }],
    });
    expect('turn' in h.snap.userInputRequests[T]).toBe(false);
    const qs = [{ id: 'q1', prompt: 'First?', options: ['y'] }];
    h.ev('agent:user_input_requested', { fc_id: 'g', questions: qs, allow_custom: false, turn: 3 });
    expect(h.snap.userInputRequests[T]).toMatchObject({ questions: qs, question: 'First?', options: ['y'], allow_custom: false, turn: 3 });
    h.ev('agent:user_input_requested', { fc_id: 'h' });
    expect(h.snap.userInputRequests[T]).toMatchObject({ questions: [], question: '', options: [] });
  });

  it('delegations: start once, stream, tool, round once, approval, end', () => {
    const h = harness();
    h.ev('agent:delegation_token', { child_task_id: 'ghost', delta: 'x' });
    expect(h.snap.delegations[T]).toBeUndefined();
    h.ev('agent:delegation_start', { child_task_id: 'c1', delegated_to: 'ag', task_title: 'Sub' });
    h.ev('agent:delegation_start', { child_task_id: 'c1', delegated_to: 'dup' });
    h.ev('agent:delegation_token', { child_task_id: 'c1', delta: 'ab' });
    h.ev('agent:delegation_tool_start', { child_task_id: 'c1', tool_name: 'web_search' });
    expect(h.snap.delegations[T][0]).toMatchObject({ delegated_to: 'ag', streamingText: '', pendingTool: 'web_search' });
    h.ev('agent:delegation_tool_result', { child_task_id: 'c1' });
    h.ev('agent:delegation_token', { child_task_id: 'c1', delta: 'cd' });
    h.ev('agent:delegation_round', { child_task_id: 'c1', round: 1, thought: 't' });
    h.ev('agent:delegation_round', { child_task_id: 'c1', round: 1, thought: 'dup' });
    h.ev('agent:delegation_approval_requested', { child_task_id: 'c1', approval_request_id: 'ap' });
    expect(h.snap.delegations[T][0]).toMatchObject({
      pendingTool: null, streamingText: '', pendingApproval: { approval_request_id: 'ap', tool_name: '', tool_args: {}, risk_level: 'medium' },
    });
    expect(h.snap.delegations[T][0].rounds.map((r) => r.thought)).toEqual(['t']);
    h.ev('agent:delegation_end', { child_task_id: 'c1', status: 'weird' });
    expect(h.snap.delegations[T][0]).toMatchObject({ status: 'failed', pendingApproval: null });
    h.ev('agent:delegation_end', { child_task_id: 'c1', status: 'completed' });
    expect(h.snap.delegations[T][0].status).toBe('completed');
  });

  it('turn_complete keeps the streamed thought only for the same turn and records names', () => {
    const h = harness();
    h.ev('agent:round_table_started', { moderator_id: 'mod', participants: [{ agent_id: 'b', name: 'Bea' }] });
    h.ev('agent:turn_started', { turn: 1, speaker_id: 'a', speaker_name: 'Ann', speaker_role: 'r' });
    h.ev('agent:token', { delta: 'streamed' });
    const started = h.snap.rtLiveTurn[T]!.started_at;
    h.ev('agent:turn_complete', {
      turn: 1, speaker_id: 'a', thought: '  ', status: 'ok', synthesis: true, engine_round: 2,
      tool_calls: [{ name: 'write_artifact', arguments: { filename: 'f' }, result: 'r', is_error: false, duration_ms: 5, bytes: 9, extra: 1 }],
    });
    let [turn] = h.snap.rtTurns[T];
    expect(turn).toMatchObject({ thought: 'streamed', speaker_name: 'Ann', started_at: started, is_synthesis: true, engine_round: 2 });
    expect(turn.tool_calls).toEqual([{ name: 'write_artifact', arguments: { filename: 'f' }, result: 'r', is_error: false, duration_ms: 5, bytes: 9 }]);
    expect(h.snap.rtLiveTurn[T]).toBeNull();
    expect(h.calls.filter(([n]) => n === 'app:files-changed')).toHaveLength(1);

    h.ev('agent:turn_started', { turn: 2, speaker_id: 'b' });
    h.ev('agent:token', { delta: 'other turn' });
    h.ev('agent:turn_complete', { turn: 3, speaker_id: 'b', thought: '' });
    turn = h.snap.rtTurns[T][1];
    expect(turn).toMatchObject({ turn: 3, thought: '', speaker_name: 'Bea' });
    h.ev('agent:turn_complete', { turn: 1, speaker_id: 'a', thought: 'replaced' });
    expect(h.snap.rtTurns[T].map((x) => x.thought)).toEqual(['replaced', '']);
    h.ev('agent:transcript_summarized', { summary: 'S' });
    expect(h.snap.rtTurns[T][2]).toMatchObject({ turn: 3, speaker_id: 'moderator', status: 'summary', is_summary: true, thought: 'S' });
  });

  it('synthesis, retraction and pause set and clear the live turn', () => {
    const h = harness();
    h.ev('agent:synthesis_started', { moderator_id: 'm', after_turn: 4 });
    expect(h.snap.rtLiveTurn[T]).toMatchObject({ turn: 5, speaker_id: 'm', speaker_role: 'moderator (synthesis)', thought: '' });
    expect(h.snap.rtCurrentSpeaker[T]).toBe('m');
    h.ev('agent:turn_retracted', {});
    expect(h.snap.rtLiveTurn[T]).toBeNull();
    h.ev('agent:turn_started', { turn: 1, speaker_id: 'a' });
    h.ev('agent:round_table_paused', {});
    expect(h.snap.rtLiveTurn[T]).toBeNull();
  });

  it('a note waits for its speaker\'s next turn; other letters are ignored', () => {
    const h = harness();
    h.ev('agent:score', { _seq: 1, melody: 'TAR' });
    h.ev('agent:note_start', { _seq: 1, index: 2, speaker_id: 'a', note: 'T' });
    h.ev('agent:note_start', { index: 3, speaker_id: 'b', note: 'X' });
    expect(h.snap.rtLiveMelodyNote[T]).toBe(3);
    h.ev('agent:turn_started', { turn: 7, speaker_id: 'b' });
    h.ev('agent:turn_started', { turn: 8, speaker_id: 'a' });
    expect(h.snap.rtTurnNotes[T]).toEqual({ 8: 'T' });
    h.ev('agent:score', { melody: 'AA' });
    expect([h.snap.rtLiveMelody[T], h.snap.rtLiveMelodyNote[T]]).toEqual(['AA', 0]);
  });
});

describe('operations', () => {
  it('reset clears everything but the melody and drops the replay filter', () => {
    const h = harness();
    h.ev('agent:score', { melody: 'T' });
    h.ev('agent:round', { _seq: 1, round: 1 });
    h.ev('agent:approval_requested', { _seq: 2 });
    h.store.reset(T);
    expect(h.snap.rounds[T]).toEqual([]);
    expect(T in h.snap.approvalRequests).toBe(false);
    expect(h.snap.rtLiveMelody[T]).toBe('T');
    h.ev('agent:round', { _seq: 1, round: 1 });
    expect(h.snap.rounds[T]).toHaveLength(1);
  });

  it('records an approval decision after the last round and removes the request', () => {
    const h = harness();
    h.store.recordApprovalDecision(T, 'deny', 'u', 'zentha_write', { a: 1 });
    expect(h.snap.approvalDecisions[T].afterRound).toBe(0);
    h.ev('agent:round', { round: 3 });
    h.ev('agent:approval_requested', { approval_request_id: 'x' });
    h.store.recordApprovalDecision(T, 'approve', 'u', 'zentha_write', { a: 1 });
    expect(h.snap.approvalDecisions[T]).toMatchObject({ decision: 'approve', decidedBy: 'u', afterRound: 3, source: 'user', toolArgs: { a: 1 } });
    expect(T in h.snap.approvalRequests).toBe(false);
  });

  it('syncs the user-input request with a polled status', () => {
    const h = harness();
    h.store.syncUserInputRequest(T, 'awaiting_user_input', { question: 'no fc id' });
    expect(T in h.snap.userInputRequests).toBe(false);
    h.store.syncUserInputRequest(T, 'awaiting_user_input', { fc_id: 'f', question: 'Q?' });
    const first = h.snap.userInputRequests[T];
    expect(first.question).toBe('Q?');
    h.store.syncUserInputRequest(T, 'awaiting_user_input', { fc_id: 'g', question: 'Other?' });
    expect(h.snap.userInputRequests[T]).toBe(first);
    h.store.syncUserInputRequest(T, 'running', null);
    expect(T in h.snap.userInputRequests).toBe(false);
    const n = h.notified;
    h.store.clearUserInputRequest(T);
    expect(h.notified).toBe(n);
  });

  it('clearAgentRunLive empties the live state', () => {
    const h = harness();
    h.ev('agent:session_meta', {});
    h.ev('agent:turn_started', { turn: 1, speaker_id: 'a' });
    h.ev('agent:tool_start', { id: 'x', tool_name: 'bash' });
    h.store.clearLive(T);
    const s = h.snap;
    expect([s.rtLiveTurn[T], s.rtCurrentSpeaker[T], s.streaming[T], s.pendingTools[T], T in s.roundStartedAt]).toEqual([null, null, '', [], false]);
  });
});

describe('extractCodeField', () => {
  it.each([
    ['{"code":"print(\\"a', 'print("a'],
    ['{"code" :\n\t "x = 1\\ny = 2"}', 'x = 1\ny = 2'],
    ['{"code":"a\\tb\\rc\\/d\\\\e\\bf\\fg"}', 'a\tb\rc/d\\e\bf\fg'],
    ['{"code":"\\u00e9\\u2192"}', 'é→'],
    ['{"code":"ok\\u00', 'ok'],
    ['{"code":"ok\\uZZZZ rest"}', 'ok'],
    ['{"code":"ok\\q"}', 'okq'],
    ['{"code":"ends in escape\\', 'ends in escape'],
    ['{"code":"', ''],
    ['{"language":"py","code":', null],
    ['{"code": 12}', null],
    ['{"cmd":"ls"}', null],
    ['', null],
  ])('%j → %j', (text, code) => {
    expect(extractCodeField(text)).toBe(code);
  });
});

describe('write-tool rule', () => {
  const write = (extra: Record<string, unknown>) => JSON.stringify({
    ok: true, object_key: 'invoice_instance', instance_id: 'I-1', id_leaf: 'ID', is_update: false, ...extra,
  });

  it('runs its five steps in order, and a failing step does not stop the next', async () => {
    const h = harness({
      effects: {
        clearZenthaCaches: () => {
          throw new Error('storage gone');
        },
      },
    });
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    h.store.admit(T, 'default');
    h.ev('agent:tool_start', { id: 'w', tool_name: 'zentha_write' });
    h.ev('agent:tool_result', { id: 'w', tool_name: 'zentha_write', result: write({ instance: { a: 1 } }) });
    await vi.waitFor(() => expect(h.calls).toEqual([
      ['zentha:instance-stream', { instance: { a: 1 }, isUpdate: false, store: 'default' }],
      ['invalidateStore', 'default'],
      ['instance-created', { instanceType: 'invoice', instanceId: 'I-1', idLeaf: 'ID', store: 'default' }],
      ['corvane:refresh', { kind: 'agent_write', store: 'default' }],
    ]));
  });

  it('waits for the invalidation before announcing the instance, and survives its failure', async () => {
    let release!: () => void;
    const h = harness({
      effects: {
        invalidateStore: (store) => new Promise<void>((_, reject) => {
          h.calls.push(['invalidateStore', store ?? null]);
          release = () => reject(new Error('daemon down'));
        }),
      },
    });
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    h.store.admit(T, 'default');
    h.ev('agent:round', {
      round: 1,
      tool_calls: [
        { name: 'zentha_write', result: write({ model_name: 'Invoice', instance: { x: 1 }, is_update: true }) },
        { name: 'zentha_write', result: write({ instance_id: 'I-2', object_key: 'note' }) },
        { name: 'zentha_write', result: '{"ok":false}' },
      ],
    });
    // the steps up to the invalidation, and none after it while it is unanswered
    await vi.waitFor(() => expect(h.calls.map(([n]) => n)).toEqual(['zentha:instance-stream', 'clearZenthaCaches', 'invalidateStore']));
    release();
    await vi.waitFor(() => expect(h.calls.slice(3)).toEqual([
      ['instance-created', { instanceType: 'Invoice', instanceId: 'I-1', idLeaf: 'ID', store: 'default' }],
      ['instance-created', { instanceType: 'note', instanceId: 'I-2', idLeaf: 'ID', store: 'default' }],
      ['corvane:refresh', { kind: 'agent_write', store: 'default' }],
    ]));
  });

  // A run keeps writing into its own store while the user looks at another.
  it.each([
    ['of the store shown', 'twin8', 'twin8', [
      ['zentha:instance-stream', { instance: { a: 1 }, isUpdate: false, store: 'twin8' }],
      ['clearZenthaCaches', null],
      ['invalidateStore', 'twin8'],
      ['instance-created', { instanceType: 'invoice', instanceId: 'I-1', idLeaf: 'ID', store: 'twin8' }],
      ['corvane:refresh', { kind: 'agent_write', store: 'twin8' }],
    ]],
    ['of another store: named, and the caches of the store shown are kept', 'default', 'twin8', [
      ['zentha:instance-stream', { instance: { a: 1 }, isUpdate: false, store: 'default' }],
      ['invalidateStore', 'default'],
      ['instance-created', { instanceType: 'invoice', instanceId: 'I-1', idLeaf: 'ID', store: 'default' }],
      ['corvane:refresh', { kind: 'agent_write', store: 'default' }],
    ]],
    ['the page did not start: no record is put anywhere, the store shown reads again', undefined, 'twin8', [
      ['clearZenthaCaches', null],
      ['invalidateStore', null],
      ['corvane:refresh', { kind: 'agent_write' }],
    ]],
  ])('the records of a run %s', async (_n, runStore, shown, want) => {
    const h = harness({ shown });
    if (runStore) h.store.admit(T, runStore);
    h.ev('agent:tool_result', { id: 'w', tool_name: 'zentha_write', result: write({ instance: { a: 1 } }) });
    await vi.waitFor(() => expect(h.calls).toEqual(want));
  });

  it.each([
    ['not JSON', 'Wrote it.'],
    ['ok false', '{"ok":false,"instance_id":"I"}'],
    ['ok not true', '{"ok":"yes"}'],
    ['not an object', '[1]'],
    ['not text', { ok: true }],
  ])('a result that is %s raises nothing', async (_, result) => {
    const h = harness();
    h.ev('agent:tool_result', { tool_name: 'zentha_write', result });
    h.ev('agent:round', { round: 1, tool_calls: [{ name: 'zentha_write', result }] });
    expect(await callsBeforeAWrite(h)).toEqual([]);
  });

  it('a failed write or another tool raises nothing', async () => {
    const h = harness();
    h.ev('agent:tool_result', { tool_name: 'zentha_write', is_error: true, result: write({}) });
    h.ev('agent:tool_result', { tool_name: 'zentha_query', result: write({}) });
    expect(await callsBeforeAWrite(h)).toEqual([]);
  });
});

describe('notification', () => {
  it('a burst of 1,000 tokens notifies once per frame', () => {
    const h = harness();
    for (let i = 0; i < 1000; i++) h.ev('agent:token', { delta: 'x', _seq: i + 1 });
    expect(h.notified).toBe(0);
    expect(h.pendingFrames()).toBe(1);
    h.runFrames();
    expect(h.notified).toBe(1);
    expect(h.snap.streaming[T]).toHaveLength(1000);
    for (let i = 0; i < 10; i++) h.ev('agent:tool_args_delta', { id: 'k', args_json_so_far: `{"code":"${'y'.repeat(i)}` });
    h.runFrames();
    expect(h.notified).toBe(2);
  });

  it('an immediate change cancels the pending frame; without coalescing every change notifies', () => {
    const h = harness();
    h.ev('agent:token', { delta: 'a' });
    h.ev('agent:round', { round: 1 });
    expect(h.notified).toBe(1);
    h.runFrames();
    expect(h.notified).toBe(1);

    const off = harness({ coalesce: false });
    for (let i = 0; i < 5; i++) off.ev('agent:token', { delta: 'x' });
    expect([off.notified, off.pendingFrames()]).toEqual([5, 0]);
  });

  it('stdout chunks and artifacts notify at once, other progress once per frame', () => {
    const h = harness();
    h.ev('agent:tool_start', { id: 'a', tool_name: 'bash' });
    const n = h.notified;
    h.ev('agent:tool_progress', { id: 'a', stream: 'stdout', chunk: 'x' });
    h.ev('agent:tool_progress', { id: 'a', artifact: 'f.txt' });
    expect(h.notified).toBe(n + 2);
    h.ev('agent:tool_progress', { id: 'a', message: 'm' });
    h.ev('agent:tool_progress', { id: 'a', elapsed_ms: 5 });
    expect(h.notified).toBe(n + 2);
    h.runFrames();
    expect(h.notified).toBe(n + 3);
  });

  it('the snapshot stays the same object until the next change, and copies its tables', () => {
    const h = harness();
    const a = h.store.getSnapshot();
    expect(h.store.getSnapshot()).toBe(a);
    h.ev('agent:token', { delta: 'x' });
    const b = h.store.getSnapshot();
    expect(b).not.toBe(a);
    expect(b.version).toBe(a.version + 1);
    expect(a.streaming[T]).toBeUndefined();
    h.ev('agent:token', { delta: 'x', _seq: 9 });
    h.ev('agent:token', { delta: 'x', _seq: 9 });
    expect(h.store.getSnapshot().version).toBe(b.version + 1);
  });

  it('a failing listener does not stop the others', () => {
    const h = harness();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let later = 0;
    h.store.subscribe(() => {
      throw new Error('bad view');
    });
    h.store.subscribe(() => later++);
    h.ev('agent:round', { round: 1 });
    expect(later).toBe(1);
  });
});

describe('bad input', () => {
  it('drops unknown names and payloads without a task id', () => {
    const h = harness();
    h.store.apply('agent:participants_changed', { task_id: T, agent_ids: [] });
    h.store.apply('agent:nonsense', { task_id: T });
    h.store.apply('agent:token', { delta: 'x' });
    h.store.apply('agent:token', { task_id: '', delta: 'x' });
    h.store.apply('agent:token', { task_id: 7, delta: 'x' });
    h.store.apply('agent:round', null);
    h.store.apply('agent:round', [T]);
    h.store.apply('agent:round', 'text');
    expect(h.notified).toBe(0);
    expect(h.snap.version).toBe(0);
  });

  it('partial argument JSON that never reaches a code field leaves the args empty', () => {
    const h = harness();
    for (const text of ['{', '{"lang', '{"language":"python","cod', 42]) {
      h.ev('agent:tool_args_delta', { id: 'k', args_json_so_far: text });
    }
    expect(h.snap.pendingTools[T].map((t) => t.args)).toEqual([{}]);
  });

  it('a token without text and a tool result without a pending tool change nothing', () => {
    const h = harness();
    h.ev('agent:token', { delta: 5 });
    h.ev('agent:tool_result', { id: 'nobody', tool_name: 'bash', result: '{}' });
    h.ev('agent:delegation_end', { child_task_id: 'unknown' });
    expect(h.snap.version).toBe(0);
  });

  it('a task end with a status that is not text still clears the live state', () => {
    const h = harness();
    h.ev('agent:tool_start', { id: 'a', tool_name: 'bash' });
    h.ev('task:failed', { status: { nested: true }, deliverable_id: 5 });
    expect(h.snap.pendingTools[T]).toEqual([]);
  });
});

describe('app event bus', () => {
  it('hears run events by name and stops when removed', async () => {
    const h = harness();
    const stop = await h.store.listen();
    await emitAppEvent('agent:round', { task_id: T, round: 1, _seq: 1 });
    await emitAppEvent('agent:round', { task_id: T, round: 2, _seq: 1 });
    await emitAppEvent('task:dispatched', { task_id: T });
    await emitAppEvent('agent:round', { task_id: T, round: 2, _seq: 1 });
    stop();
    await emitAppEvent('agent:round', { task_id: T, round: 3 });
    expect(h.snap.rounds[T].map((r) => r.round)).toEqual([1, 2]);
  });
});
