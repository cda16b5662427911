import { describe, expect, it } from 'vitest';
import { PulseRunStore, runFingerprint, triggerKey, type PulseRun } from './pulseRunStore';

const TYPE = 'CronTrigger';
const ID = 'ct1';
const KEY = triggerKey(TYPE, ID);
/** The store shown: nothing is selected, so the default one. */
const SHOWN = 'default';

const run = (n: number, extra: Partial<PulseRun> = {}): PulseRun => ({
  run_name: `run_${n}`,
  run_number: n,
  status: 'succeeded',
  started_at: `2026-01-01T00:0${n}:00Z`,
  completed_at: `2026-01-01T00:0${n}:05Z`,
  duration_ms: 5000,
  artifacts: [],
  total_file_count: 0,
  error: null,
  ...extra,
});

/** A store whose listings answer, in turn, the given lists (copied: each listing is a fresh parse). */
function storeWith(listings: (PulseRun[] | Error)[], testAnswers: unknown[] = []) {
  const calls: { list: number; tests: Record<string, unknown>[] } = { list: 0, tests: [] };
  const store = new PulseRunStore({
    listRuns: async () => {
      const next = listings[Math.min(calls.list, listings.length - 1)];
      calls.list += 1;
      if (next instanceof Error) throw next;
      return { runs: structuredClone(next) };
    },
    testRun: async (_t, _i, body) => {
      calls.tests.push(body);
      const answer = testAnswers.shift();
      if (answer instanceof Error) throw answer;
      return answer;
    },
  });
  const notes: string[] = [];
  store.subscribe(() => {
    const s = store.getSnapshot();
    notes.push(`loading=${s.loading[KEY]} errors=${s.errors[KEY]} testing=${s.testing[KEY]}`);
  });
  return { store, calls, notes };
}

describe('PulseRunStore listings', () => {
  it('two identical listings keep the identical list and run objects; only loading flips', async () => {
    const { store, notes } = storeWith([[run(1), run(2), run(3)]]);
    await store.loadTriggerRuns(TYPE, ID);
    const first = store.getSnapshot().runsByTrigger[KEY];
    notes.length = 0;
    await store.loadTriggerRuns(TYPE, ID);
    const second = store.getSnapshot().runsByTrigger[KEY];
    expect(second).toBe(first);
    second.forEach((r, i) => expect(r).toBe(first[i]));
    expect(notes).toEqual(['loading=true errors=null testing=undefined', 'loading=false errors=null testing=undefined']);
  });

  it('a listing where only the third run changed gives a new object for it alone', async () => {
    const before = [run(1), run(2), run(3), run(4)];
    const after = [run(1), run(2), run(3, { status: 'failed', error: 'boom' }), run(4)];
    const { store } = storeWith([before, after]);
    const a = await store.loadTriggerRuns(TYPE, ID);
    const b = await store.loadTriggerRuns(TYPE, ID);
    expect(b).not.toBe(a);
    expect(b.map((r, i) => r === a[i])).toEqual([true, true, false, true]);
    expect(b[2].status).toBe('failed');
  });

  it('a run removed by the backend leaves the list and the fingerprint table', async () => {
    const { store } = storeWith([[run(1), run(2), run(3)], [run(1), run(3)]]);
    await store.loadTriggerRuns(TYPE, ID);
    const list = await store.loadTriggerRuns(TYPE, ID);
    expect(list.map((r) => r.run_name)).toEqual(['run_1', 'run_3']);
    expect([...store.fingerprintTable(TYPE, ID)!.keys()]).toEqual(['run_1', 'run_3']);
  });

  it('runs without a run_name are keyed by position and kept across identical listings', async () => {
    const nameless = { status: 'running', duration_ms: 1 } as PulseRun;
    const { store } = storeWith([[nameless, run(2)]]);
    const a = await store.loadTriggerRuns(TYPE, ID);
    const b = await store.loadTriggerRuns(TYPE, ID);
    expect(b).toBe(a);
    expect([...store.fingerprintTable(TYPE, ID)!.keys()]).toEqual(['__idx_0', 'run_2']);
  });

  it('a failed listing keeps the stored list, sets the error and answers the kept list', async () => {
    const { store } = storeWith([[run(1)], new Error('503 backend down'), new Error('')]);
    const good = await store.loadTriggerRuns(TYPE, ID);
    expect(await store.loadTriggerRuns(TYPE, ID)).toBe(good);
    expect(store.getSnapshot().errors[KEY]).toBe('503 backend down');
    expect(store.getSnapshot().loading[KEY]).toBe(false);
    await store.loadTriggerRuns(TYPE, ID);
    expect(store.getSnapshot().errors[KEY]).toBe('Failed to load runs');
    expect(store.getSnapshot().runsByTrigger[KEY]).toBe(good);
  });

  it('a failed first listing answers an empty list and lists nothing', async () => {
    const { store } = storeWith([new Error('boom')]);
    expect(await store.loadTriggerRuns(TYPE, ID)).toEqual([]);
    expect(KEY in store.getSnapshot().runsByTrigger).toBe(false);
  });

  it('the fingerprint covers the seven fields, absent ones empty', () => {
    expect(runFingerprint({ run_name: 'run_1', status: 'ok', artifacts: ['a', 'b'] })).toBe('run_1\tok\t\t\t2\t\t');
    expect(runFingerprint({})).toBe('\t\t\t\t0\t\t');
  });
});

describe('PulseRunStore events', () => {
  // Each row: the event, the field looked at and its value after the merge.
  const MERGE: [string, Record<string, unknown>, keyof PulseRun, unknown][] = [
    ['completed_at null clears it', { completed_at: null }, 'completed_at', null],
    ['no completed_at keeps it', {}, 'completed_at', '2026-01-01T00:01:05Z'],
    ['status null keeps the stored status', { status: null }, 'status', 'succeeded'],
    ['status given replaces it', { status: 'running' }, 'status', 'running'],
    ['duration_ms null clears it', { duration_ms: null }, 'duration_ms', null],
    ['error given is set', { error: 'bad' }, 'error', 'bad'],
  ];
  it.each(MERGE)('%s', async (_name, fields, field, want) => {
    const { store } = storeWith([[run(1)]]);
    await store.loadTriggerRuns(TYPE, ID);
    store.mergeRunEvent({ trigger_type: TYPE, trigger_id: ID, run_name: 'run_1', store: SHOWN, ...fields });
    expect(store.getSnapshot().runsByTrigger[KEY][0][field]).toEqual(want);
  });

  it('ignores events for never-listed triggers and events without names', async () => {
    const { store, notes } = storeWith([[run(1)]]);
    store.mergeRunEvent({ trigger_type: TYPE, trigger_id: ID, run_name: 'run_1', status: 'running', store: SHOWN });
    expect(store.getSnapshot().runsByTrigger).toEqual({});
    await store.loadTriggerRuns(TYPE, ID);
    notes.length = 0;
    store.mergeRunEvent({ trigger_type: TYPE, trigger_id: ID, status: 'running', store: SHOWN });
    store.mergeRunEvent({ trigger_id: ID, run_name: 'run_1', store: SHOWN });
    expect(notes).toEqual([]);
  });

  // A copied store holds the same trigger, whose runs bear the same names.
  it.each([
    ['the store shown', SHOWN, 'running'],
    ['another store', 'twin8', 'succeeded'],
    ['no store', undefined, 'succeeded'],
    ['a blank store', '', 'succeeded'],
  ])('an event of %s is merged only into the list of its own store', async (_n, eventStore, want) => {
    const { store } = storeWith([[run(1)]]);
    await store.loadTriggerRuns(TYPE, ID);
    store.mergeRunEvent({ trigger_type: TYPE, trigger_id: ID, run_name: 'run_1', status: 'running', store: eventStore });
    store.mergeRunEvent({ trigger_type: TYPE, trigger_id: ID, run_name: 'run_2', run_number: 2, status: 'running', store: eventStore });
    expect(store.getSnapshot().runsByTrigger[KEY].map((r) => r.status)).toEqual(want === 'running' ? ['running', 'running'] : ['succeeded']);
  });

  it('an event for an unknown run creates it in order; unchanged runs keep their objects', async () => {
    const { store } = storeWith([[run(1), run(3)]]);
    const before = await store.loadTriggerRuns(TYPE, ID);
    store.mergeRunEvent({ trigger_type: TYPE, trigger_id: ID, run_name: 'run_2', run_number: 2, status: 'running', store: SHOWN });
    const after = store.getSnapshot().runsByTrigger[KEY];
    expect(after.map((r) => r.run_name)).toEqual(['run_1', 'run_2', 'run_3']);
    expect(after[0]).toBe(before[0]);
    expect(after[2]).toBe(before[1]);
  });
});

describe('PulseRunStore manual runs', () => {
  it('a run named "run_12_x" without a number sorts after "run_9"', async () => {
    const nine = { run_name: 'run_9', status: 'succeeded' };
    const twelve = { run_name: 'run_12_x', status: 'succeeded', source: 'test' };
    // the re-listing after the test fails, so the order shown is the upsert's own
    const { store, calls } = storeWith([[nine], new Error('list down')], [{ ok: true, run: twelve }]);
    await store.loadTriggerRuns(TYPE, ID);
    const answer = await store.testTrigger(TYPE, ID, { input: { mode: 'manual_test' }, branch: 'main' });
    expect(answer).toEqual({ ok: true, run: twelve });
    expect(store.getSnapshot().runsByTrigger[KEY].map((r) => r.run_name)).toEqual(['run_9', 'run_12_x']);
    expect(calls.tests).toEqual([{ input: { mode: 'manual_test' }, branch: 'main' }]);
    expect(store.getSnapshot().testing[KEY]).toBe(false);
  });

  it('a failed manual run keeps the list, sets the error and answers it', async () => {
    const { store } = storeWith([[run(1)]], [new Error('500 trigger run failed'), new Error('')]);
    const list = await store.loadTriggerRuns(TYPE, ID);
    expect(await store.testTrigger(TYPE, ID)).toEqual({ ok: false, error: '500 trigger run failed' });
    expect(await store.testTrigger(TYPE, ID)).toEqual({ ok: false, error: 'Failed to run trigger' });
    const s = store.getSnapshot();
    expect(s.runsByTrigger[KEY]).toBe(list);
    expect([s.errors[KEY], s.testing[KEY]]).toEqual(['Failed to run trigger', false]);
  });

  it('testing is true while the request is in flight and the trigger is re-listed after', async () => {
    let release!: (v: unknown) => void;
    const store = new PulseRunStore({
      listRuns: async () => ({ runs: [run(1), run(2)] }),
      testRun: () => new Promise((r) => (release = r)),
    });
    const pending = store.testTrigger(TYPE, ID, {});
    expect(store.getSnapshot().testing[KEY]).toBe(true);
    release({ ok: 1, run: run(2) });
    expect(await pending).toEqual({ ok: true, run: run(2) });
    expect(store.getSnapshot().runsByTrigger[KEY].map((r) => r.run_name)).toEqual(['run_1', 'run_2']);
  });
});
