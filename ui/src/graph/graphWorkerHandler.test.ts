// The worker's message protocol against the real module under Node.
import { describe, expect, it } from 'vitest';
import { instantiateGraphCore, type GraphCore } from './graphCore';
import { createGraphWorkerHandler, type WorkerAnswer } from './graphWorkerHandler';
import { dpg1, wasmBytes } from './testing/bytes';

const record = '{"instance_type":"Person","instance_id":"7","leaf_values":{"name":["Ada"]},"petiole_order":["name"]}';

function harness(load: () => Promise<GraphCore> = () => instantiateGraphCore(wasmBytes())) {
  const answers: WorkerAnswer[] = [];
  let loads = 0;
  const handle = createGraphWorkerHandler(() => {
    loads++;
    return load();
  }, (a) => answers.push(a));
  return { handle, answers, loads: () => loads };
}

// chain s - a - b - c
const chain = () => dpg1(['s', 'a', 'b', 'c'], [[0, 1], [1, 2], [2, 3]]).buffer as ArrayBuffer;

describe('graph worker protocol', () => {
  it('answers every message type', async () => {
    const { handle, answers } = harness();
    await handle({ type: 'load_layout_binary', buffer: chain() });
    await handle({ type: 'store_instance', key: 'Person-7', json: record });
    await handle({ type: 'get_instance', requestId: 1, key: 'Person-7' });
    await handle({ type: 'get_instance', requestId: 2, key: 'never-stored' });
    await handle({ type: 'traverse', requestId: 3, rootKey: 's', algo: 'bfs', maxDepth: 1 });
    await handle({ type: 'node_count', requestId: 'n' });
    expect(answers).toEqual([
      { type: 'load_complete', nodeCount: 4 },
      { type: 'instance_result', requestId: 1, key: 'Person-7', data: record },
      { type: 'instance_result', requestId: 2, key: 'never-stored', data: null },
      { type: 'traverse_result', requestId: 3, result: '{"edges":[["s","a"]],"levels":{"a":1,"s":0},"order":["s","a"]}' },
      { type: 'node_count_result', requestId: 'n', count: 4 },
    ]);
  });

  it('traverses depth-first to depth 3 when algo and maxDepth are absent or not usable', async () => {
    const { handle, answers } = harness();
    await handle({ type: 'load_layout_binary', buffer: chain() });
    await handle({ type: 'traverse', requestId: 1, rootKey: 's' });
    await handle({ type: 'traverse', requestId: 2, rootKey: 's', algo: '', maxDepth: '1' });
    const expected = '{"edges":[["s","a"],["a","b"],["b","c"]],"levels":{"a":1,"b":2,"c":3,"s":0},"order":["s","a","b","c"]}';
    expect(answers.slice(1)).toEqual([
      { type: 'traverse_result', requestId: 1, result: expected },
      { type: 'traverse_result', requestId: 2, result: expected },
    ]);
  });

  it('ignores messages without a text type and unknown types', async () => {
    const { handle, answers, loads } = harness();
    for (const m of [null, undefined, 5, 'node_count', {}, { type: 5 }, { type: null, requestId: 1 }]) await handle(m);
    expect(loads()).toBe(0);
    await handle({ type: 'something_else', requestId: 9 });
    expect(answers).toEqual([]);
  });

  it('answers failures with the core text and the requestId as received', async () => {
    const { handle, answers } = harness();
    await handle({ type: 'load_layout_binary', buffer: new Uint8Array([1, 2, 3]).buffer });
    await handle({ type: 'store_instance', key: 'k', json: '{"instance_type":"T"}' });
    await handle({ type: 'store_instance', key: 'k', json: '{', requestId: 'mine' });
    await handle({ type: 'node_count', requestId: 4 });
    expect(answers).toEqual([
      { type: 'error', error: 'binary payload too short' },
      { type: 'error', error: 'missing field `instance_id` at line 1 column 21' },
      { type: 'error', requestId: 'mine', error: 'EOF while parsing an object at line 1 column 1' },
      { type: 'node_count_result', requestId: 4, count: 0 },
    ]);
  });

  it('answers messages that arrive during initialisation in order, from one registry', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const { handle, answers, loads } = harness(async () => {
      await gate;
      return instantiateGraphCore(wasmBytes());
    });
    const first = handle({ type: 'load_layout_binary', buffer: chain() });
    const second = handle({ type: 'node_count', requestId: 'a' });
    const third = handle({ type: 'node_count', requestId: 'b' });
    expect(answers).toEqual([]);
    release();
    await Promise.all([first, second, third]);
    expect(loads()).toBe(1);
    expect(answers).toEqual([
      { type: 'load_complete', nodeCount: 4 },
      { type: 'node_count_result', requestId: 'a', count: 4 },
      { type: 'node_count_result', requestId: 'b', count: 4 },
    ]);
  });

  it('answers every message with the load failure and does not retry it', async () => {
    const { handle, answers, loads } = harness(() => Promise.reject(new Error('fetch graph_core.wasm: 404')));
    await handle({ type: 'node_count', requestId: 1 });
    await handle({ type: 'load_layout_binary', buffer: chain() });
    expect(loads()).toBe(1);
    expect(answers).toEqual([
      { type: 'error', requestId: 1, error: 'fetch graph_core.wasm: 404' },
      { type: 'error', error: 'fetch graph_core.wasm: 404' },
    ]);
  });
});
