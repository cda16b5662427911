// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { API_BASE_CHANGED_EVENT } from '../api/requestLayer';
import { PulseEventStream } from './pulseEvents';
import { PulseRunStore, triggerKey } from './pulseRunStore';

/** A stand-in for the platform's server-sent event client: records every connection, fires on demand. */
class FakeEventSource {
  static made: FakeEventSource[] = [];
  onerror: (() => void) | null = null;
  closed = false;
  private readonly handlers = new Map<string, ((ev: { data: string }) => void)[]>();
  constructor(readonly url: string) {
    FakeEventSource.made.push(this);
  }
  addEventListener(name: string, fn: (ev: { data: string }) => void): void {
    this.handlers.set(name, [...(this.handlers.get(name) ?? []), fn]);
  }
  close(): void {
    this.closed = true;
  }
  fire(name: string, data: unknown): void {
    for (const fn of this.handlers.get(name) ?? []) fn({ data: typeof data === 'string' ? data : JSON.stringify(data) });
  }
  fail(): void {
    this.onerror?.();
  }
}

const latest = () => FakeEventSource.made[FakeEventSource.made.length - 1];
const streams: PulseEventStream[] = [];
let base = 'http://127.0.0.1:9999/api';

function setup() {
  let lists = 0;
  const store = new PulseRunStore({
    listRuns: async () => {
      lists += 1;
      return { runs: [{ run_name: 'run_1', run_number: 1, status: 'succeeded', completed_at: 'T1' }] };
    },
    testRun: async () => null,
  });
  const stream = new PulseEventStream(store, () => base);
  streams.push(stream);
  return { store, stream, lists: () => lists };
}

beforeEach(() => {
  FakeEventSource.made = [];
  base = 'http://127.0.0.1:9999/api';
  vi.stubGlobal('EventSource', FakeEventSource);
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});

afterEach(() => {
  for (const s of streams.splice(0)) s.stop();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

/** The waits before each reconnect, read off the clock: advance to the next connection. */
function waitsOf(failures: number): number[] {
  const waits: number[] = [];
  for (let i = 0; i < failures; i += 1) {
    const before = FakeEventSource.made.length;
    latest().fail();
    let waited = 0;
    while (FakeEventSource.made.length === before) {
      vi.advanceTimersByTime(500);
      waited += 500;
    }
    waits.push(waited);
  }
  return waits;
}

describe('PulseEventStream', () => {
  it('connects to <API base>/pulse/events once', () => {
    const { stream } = setup();
    stream.start();
    stream.start();
    expect(FakeEventSource.made.map((s) => s.url)).toEqual(['http://127.0.0.1:9999/api/pulse/events']);
  });

  it('reconnects after 1, 2, 4, 8, 16, then 30 s, and 30 s from then on', () => {
    const { stream } = setup();
    stream.start();
    expect(waitsOf(8)).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
  });

  it('any event, hello included, resets the back-off to 1 s', () => {
    const { stream } = setup();
    stream.start();
    waitsOf(3);
    latest().fire('hello', {});
    expect(waitsOf(2)).toEqual([1000, 2000]);
    latest().fire('run_updated', 'not json');
    expect(waitsOf(1)).toEqual([1000]);
  });

  it('an API base change during a pending reconnect reconnects at once to the new base', () => {
    const { stream } = setup();
    stream.start();
    waitsOf(4);
    latest().fail();
    expect(stream.state().reconnectPending).toBe(true);
    base = 'http://127.0.0.1:8888/api/';
    window.dispatchEvent(new CustomEvent(API_BASE_CHANGED_EVENT, { detail: {} }));
    expect(latest().url).toBe('http://127.0.0.1:8888/api/pulse/events');
    expect(stream.state()).toMatchObject({ reconnectPending: false, backoffMs: 1000, open: true });
    const count = FakeEventSource.made.length;
    vi.advanceTimersByTime(60_000);
    expect(FakeEventSource.made.length).toBe(count);
    expect(waitsOf(1)).toEqual([1000]);
  });

  it('an open connection is closed when the base changes', () => {
    const { stream } = setup();
    stream.start();
    const first = latest();
    window.dispatchEvent(new CustomEvent(API_BASE_CHANGED_EVENT, { detail: {} }));
    expect(first.closed).toBe(true);
    expect(FakeEventSource.made.length).toBe(2);
  });

  it('with no API base it schedules a reconnect instead', () => {
    base = '';
    const { stream } = setup();
    stream.start();
    expect(FakeEventSource.made.length).toBe(0);
    base = 'http://127.0.0.1:7777/api';
    vi.advanceTimersByTime(1000);
    expect(FakeEventSource.made.length).toBe(1);
  });

  it('merges run events of the store shown into listed triggers, ignores bad data, and re-lists on run_completed', async () => {
    const { store, stream, lists } = setup();
    stream.start();
    await store.loadTriggerRuns('CronTrigger', 'ct1');
    const key = triggerKey('CronTrigger', 'ct1');
    const ct1 = { trigger_type: 'CronTrigger', trigger_id: 'ct1', store: 'default' };
    latest().fire('run_created', '{not json');
    latest().fire('run_created', { ...ct1, run_name: 'run_2', run_number: 2, status: 'running', completed_at: null });
    expect(store.getSnapshot().runsByTrigger[key].map((r) => [r.run_name, r.status])).toEqual([['run_1', 'succeeded'], ['run_2', 'running']]);
    latest().fire('run_updated', { ...ct1, run_name: 'run_1', completed_at: null });
    expect(store.getSnapshot().runsByTrigger[key][0].completed_at).toBeNull();
    expect(lists()).toBe(1);
    latest().fire('run_completed', { ...ct1, run_name: 'run_2', status: 'completed' });
    await vi.waitFor(() => expect(lists()).toBe(2));
    latest().fire('run_completed', { ...ct1, trigger_id: 'other', run_name: 'run_1' });
    latest().fire('run_completed', { trigger_type: 'CronTrigger', trigger_id: 'other', run_name: 'run_1' });
    expect(store.getSnapshot().runsByTrigger[triggerKey('CronTrigger', 'other')]).toBeUndefined();
    expect(lists()).toBe(2); // a trigger never listed is not listed by an event
  });

  it('an event of another store changes nothing and lists nothing', async () => {
    const { store, stream, lists } = setup();
    stream.start();
    const before = await store.loadTriggerRuns('CronTrigger', 'ct1');
    const twin = { trigger_type: 'CronTrigger', trigger_id: 'ct1', store: 'twin8' };
    latest().fire('run_created', { ...twin, run_name: 'run_2', run_number: 2, status: 'running' });
    latest().fire('run_updated', { ...twin, run_name: 'run_1', status: 'failed' });
    latest().fire('run_completed', { ...twin, run_name: 'run_1', status: 'failed' });
    expect(store.getSnapshot().runsByTrigger[triggerKey('CronTrigger', 'ct1')]).toBe(before);
    expect(lists()).toBe(1);
  });

  it('an event that names no store is not merged: the trigger is listed again, once more for events that came meanwhile', async () => {
    let release: (() => void) | null = null;
    let lists = 0;
    const store = new PulseRunStore({
      listRuns: async () => {
        lists += 1;
        // the second listing is held until the test lets it go
        if (lists === 2) await new Promise<void>((r) => (release = r));
        return { runs: [{ run_name: 'run_1', run_number: 1, status: lists > 1 ? 'running' : 'succeeded' }] };
      },
      testRun: async () => null,
    });
    const stream = new PulseEventStream(store, () => base);
    streams.push(stream);
    stream.start();
    await store.loadTriggerRuns('CronTrigger', 'ct1');
    const key = triggerKey('CronTrigger', 'ct1');
    const bare = { trigger_type: 'CronTrigger', trigger_id: 'ct1', run_name: 'run_1' };
    latest().fire('run_updated', { ...bare, status: 'failed' });
    await vi.waitFor(() => expect(release).not.toBeNull());
    latest().fire('run_updated', { ...bare, status: 'failed' });
    latest().fire('run_completed', { ...bare, status: 'failed' });
    // what the events say is not taken: the listing says what the run is in the store shown
    expect(store.getSnapshot().runsByTrigger[key][0].status).toBe('succeeded');
    release!();
    await vi.waitFor(() => expect(lists).toBe(3));
    await vi.waitFor(() => expect(store.getSnapshot().runsByTrigger[key][0].status).toBe('running'));
    expect(lists).toBe(3);
  });
});
