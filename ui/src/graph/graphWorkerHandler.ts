// Message handling of the graph worker, apart from the worker global so it
// can run anywhere: one registry, created on the first message; every message
// awaits the same initialisation, so early messages are answered in order.
import type { GraphCore, WasmInstanceRegistry } from './graphCore';

export type WorkerRequest =
  | { type: 'load_layout_binary'; buffer: ArrayBuffer | ArrayBufferView; requestId?: unknown }
  | { type: 'store_instance'; key: string; json: string; requestId?: unknown }
  | { type: 'get_instance'; requestId: unknown; key: string }
  | { type: 'traverse'; requestId: unknown; rootKey: string; algo?: string; maxDepth?: number }
  | { type: 'node_count'; requestId: unknown };

export type WorkerAnswer =
  | { type: 'load_complete'; nodeCount: number }
  | { type: 'instance_result'; requestId: unknown; key: string; data: string | null }
  | { type: 'traverse_result'; requestId: unknown; result: string }
  | { type: 'node_count_result'; requestId: unknown; count: number }
  | { type: 'error'; requestId?: unknown; error: string };

/** The text of anything thrown: a text as it is, an error's message, else its text form. */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

function toBytes(buffer: unknown): Uint8Array {
  if (buffer instanceof ArrayBuffer) return new Uint8Array(buffer);
  if (ArrayBuffer.isView(buffer)) return new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength);
  throw 'load_layout_binary: buffer is not a byte buffer';
}

export function createGraphWorkerHandler(
  loadCore: () => Promise<GraphCore>,
  post: (answer: WorkerAnswer) => void,
): (data: unknown) => Promise<void> {
  let init: Promise<void> | null = null;
  let registry: WasmInstanceRegistry | null = null;

  const initialise = (): Promise<void> => {
    if (!init) {
      init = loadCore().then((core) => {
        registry = new core.WasmInstanceRegistry();
      });
    }
    return init;
  };

  return async (data: unknown): Promise<void> => {
    if (!data || typeof data !== 'object') return;
    const msg = data as Record<string, unknown>;
    if (typeof msg.type !== 'string') return;
    const fail = (err: unknown) => {
      const answer: WorkerAnswer = { type: 'error', error: errorText(err) };
      if ('requestId' in msg) answer.requestId = msg.requestId;
      post(answer);
    };

    try {
      await initialise();
    } catch (err) {
      fail(err);
      return;
    }
    const reg = registry;
    if (!reg) {
      post({ type: 'error', error: 'WASM registry not initialized' });
      return;
    }

    try {
      switch (msg.type) {
        case 'load_layout_binary':
          post({ type: 'load_complete', nodeCount: reg.load_from_layout_binary(toBytes(msg.buffer)) });
          break;
        case 'store_instance':
          reg.store_instance(msg.key as string, msg.json as string);
          break;
        case 'get_instance': {
          const found = reg.get_instance_by_id(msg.key as string);
          post({ type: 'instance_result', requestId: msg.requestId, key: msg.key as string, data: found ?? null });
          break;
        }
        case 'traverse': {
          const algo = typeof msg.algo === 'string' && msg.algo !== '' ? msg.algo : 'dfs';
          const maxDepth = typeof msg.maxDepth === 'number' ? msg.maxDepth : 3;
          post({ type: 'traverse_result', requestId: msg.requestId, result: reg.traverse_levels(msg.rootKey as string, algo, maxDepth) });
          break;
        }
        case 'node_count':
          post({ type: 'node_count_result', requestId: msg.requestId, count: reg.node_count() });
          break;
        default:
          break; // other types get no answer
      }
    } catch (err) {
      fail(err);
    }
  };
}
