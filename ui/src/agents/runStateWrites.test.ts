// An agent run tells of each store write twice: its tool result, then the
// round that lists it. The page applies each write once, whichever comes
// first, and applies a write it has not seen (a later version of a record, a
// write only the round lists) when it comes.
import { describe, expect, it, vi } from 'vitest';
import { AgentRunStore, WRITE_TOOL } from './runState';

const T = 'task-writes';
// the announcements follow in microtasks; the bound only turns a fault that leaves them out into a named failure
const WAIT = { timeout: 10_000, interval: 5 };
const MARK = 'task-marker';

function harness() {
  const calls: [string, unknown][] = [];
  const store = new AgentRunStore({
    coalesce: false,
    effects: {
      dispatchWindowEvent: (name, detail) => calls.push([name, detail]),
      clearZenthaCaches: () => calls.push(['clearZenthaCaches', null]),
      invalidateStore: (s) => {
        calls.push(['invalidateStore', s ?? null]);
      },
      isShownStore: (s) => s === 'default',
    },
  });
  store.admit(T, 'default');
  store.admit(MARK, 'default');
  return { store, calls };
}

const written = (id: string, version: number) => JSON.stringify({
  ok: true, object_key: 'person_instance', instance_id: id, model_name: 'Person', id_leaf: 'Person', is_update: version > 1,
  instance: { instanceType: 'Person', instanceId: id, version },
});
const result = (store: AgentRunStore, id: string, text: string) =>
  store.apply('agent:tool_result', { task_id: T, id, tool_name: WRITE_TOOL, result: text, is_error: false });
const round = (store: AgentRunStore, n: number, texts: string[]) =>
  store.apply('agent:round', { task_id: T, round: n, tool_calls: texts.map((text) => ({ name: WRITE_TOOL, arguments: {}, result: text, is_error: false })) });

/**
 * What the writes applied so far announced: a marker write of another task,
 * applied after them in as many steps, is announced last, so once its refresh
 * is heard every write applied before it has been announced whole.
 */
async function announcedBeforeMarker(h: ReturnType<typeof harness>): Promise<string[]> {
  h.store.apply('agent:tool_result', { task_id: MARK, id: 'm', tool_name: WRITE_TOOL, result: written('MARK', 1), is_error: false });
  const markerCreated = (c: [string, unknown]) => c[0] === 'instance-created' && (c[1] as { instanceId?: unknown }).instanceId === 'MARK';
  await vi.waitFor(() => expect(h.calls.some(markerCreated), 'the marker write\'s announcement').toBe(true), WAIT);
  await vi.waitFor(() => expect(h.calls.at(-1)?.[0], 'the marker write\'s refresh').toBe('corvane:refresh'), WAIT);
  const created = h.calls.filter(([name]) => name === 'instance-created').map(([, d]) => (d as { instanceId: string }).instanceId);
  return created.filter((id) => id !== 'MARK');
}

describe('each write of a run is applied once', () => {
  // what the run tells, the records announced as created, and how many times writes were applied
  it.each<[string, (store: AgentRunStore) => void, string[], number]>([
    ['its tool result, then the round that lists it', (s) => {
      result(s, 'w1', written('PE1', 1));
      round(s, 1, [written('PE1', 1)]);
    }, ['PE1'], 1],
    ['the round first, then the tool result', (s) => {
      round(s, 1, [written('PE1', 1)]);
      result(s, 'w1', written('PE1', 1));
    }, ['PE1'], 1],
    ['a round that lists a write already applied and one it has not seen', (s) => {
      result(s, 'w1', written('PE1', 1));
      round(s, 1, [written('PE1', 1), written('PE2', 1)]);
    }, ['PE1', 'PE2'], 2],
    ['a later version of the same record, in a later round', (s) => {
      result(s, 'w1', written('PE1', 1));
      round(s, 1, [written('PE1', 1)]);
      result(s, 'w2', written('PE1', 2));
      round(s, 2, [written('PE1', 2)]);
    }, ['PE1', 'PE1'], 2],
  ])('%s', async (_name, tell, created, applications) => {
    const h = harness();
    tell(h.store);
    expect(await announcedBeforeMarker(h), 'the records announced as created').toEqual(created);
    // each application invalidates the store's snapshot once and refreshes once; the marker's is one more
    const count = (name: string) => h.calls.filter(([n]) => n === name).length;
    expect([count('invalidateStore'), count('corvane:refresh')], 'invalidations and refreshes').toEqual([applications + 1, applications + 1]);
  });
});
