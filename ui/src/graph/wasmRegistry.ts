// Main-thread side of the graph core: the page's own registry, the graph
// worker, and loading one layout binary into both registries. Both registries
// hold the store's instance keys as the user was cleared to see them, so they
// end with the session and the store: the page's is freed, the worker stopped.
import { loadGraphCore, type WasmInstanceRegistry } from './graphCore';
import { currentScope, registerSessionCache } from '../state/sessionScope';

export interface LayoutNode {
  id: string;
  instanceType: string;
  instanceId: string;
  x: number;
  y: number;
  radius: number;
  degree: number;
}

let mainRegistry: Promise<WasmInstanceRegistry> | null = null;
/** The main registry once made, to tell what it holds. */
let madeRegistry: WasmInstanceRegistry | null = null;
let worker: Worker | null = null;
/** Nodes the worker's registry holds, as its last load answered. */
let workerNodes = 0;
/** The loads waiting on the worker, to be failed when it is stopped. */
const waitingLoads = new Set<(err: Error) => void>();

/** Frees the page's registry and stops the worker: the next load starts both afresh. */
function endRegistries(): void {
  const made = madeRegistry;
  mainRegistry = null;
  madeRegistry = null;
  try {
    made?.free();
  } catch (err) {
    console.debug('[wasmRegistry] free failed', err);
  }
  const w = worker;
  worker = null;
  workerNodes = 0;
  if (w) {
    w.terminate();
    const stopped = new Error('The graph worker was stopped');
    for (const fail of [...waitingLoads]) fail(stopped);
  }
}

registerSessionCache('graph.coreRegistries', 'store', endRegistries, () => {
  try {
    return (madeRegistry?.node_count() ?? 0) + workerNodes;
  } catch {
    return 0;
  }
});

/** The page's registry; the first call loads the module, a failed load is not retried. */
export function getMainRegistry(): Promise<WasmInstanceRegistry> {
  if (!mainRegistry) {
    const made: Promise<WasmInstanceRegistry> = loadGraphCore().then((core) => {
      const registry = new core.WasmInstanceRegistry();
      if (mainRegistry === made) {
        madeRegistry = registry;
        return registry;
      }
      // a reset ran while the core loaded: this registry is no one's, and the caller gets the page's
      registry.free();
      return getMainRegistry();
    });
    mainRegistry = made;
  }
  return mainRegistry;
}

/** The graph worker, started on first use and again after a worker error. */
export function getGraphWorker(): Worker {
  if (worker) return worker;
  const w = new Worker(new URL('./graphWasmWorker.ts', import.meta.url), { type: 'module' });
  w.addEventListener('error', (event: Event) => {
    console.error('[wasmRegistry] worker error', event);
    if (worker === w) worker = null;
    w.terminate();
  });
  worker = w;
  return w;
}

let loadSequence = 0;

/**
 * Loads a layout binary into the main registry (from a copy) and then into the
 * worker's, transferring the caller's buffer. Resolves with the node count of
 * the header once the worker has loaded it; rejects with the core's text when
 * either side refuses the binary.
 */
export async function loadLayoutIntoRegistries(buffer: ArrayBuffer): Promise<number> {
  // a layout of the store or session that ended while the core loaded is not loaded
  const scope = currentScope({ store: true });
  const copy = new Uint8Array(buffer.slice(0));
  const registry = await getMainRegistry();
  scope.check();
  const nodeCount = registry.load_from_layout_binary(copy);

  const w = getGraphWorker();
  // Tags the message so that the worker's error answer names this load.
  const requestId = `load_layout_binary:${++loadSequence}`;
  return new Promise<number>((resolve, reject) => {
    const done = () => {
      w.removeEventListener('message', onMessage);
      w.removeEventListener('error', onError);
      waitingLoads.delete(stop);
    };
    const stop = (err: Error) => {
      done();
      reject(err);
    };
    waitingLoads.add(stop);
    const onMessage = (event: MessageEvent) => {
      const answer = event.data as { type?: unknown; requestId?: unknown; error?: unknown } | null;
      if (!answer || typeof answer !== 'object') return;
      if (answer.type === 'load_complete') {
        done();
        if (worker === w) workerNodes = nodeCount;
        resolve(nodeCount);
      } else if (answer.type === 'error' && answer.requestId === requestId) {
        done();
        reject(answer.error);
      }
    };
    const onError = () => {
      done();
      reject(new Error('WASM worker error'));
    };
    w.addEventListener('message', onMessage);
    w.addEventListener('error', onError);
    w.postMessage({ type: 'load_layout_binary', buffer, requestId }, [buffer]);
  });
}

export interface DecodedLayout {
  nodes: LayoutNode[];
  /** Node indices, two per edge (a flat list), or [a, b] pairs. */
  links: ArrayLike<number> | ReadonlyArray<readonly [number, number]>;
}

export interface NodesLinks {
  nodes: LayoutNode[];
  links: { source: string; target: string }[];
}

/** Nodes and id-to-id links of a decoded layout; an edge naming no node is skipped. */
export function layoutToNodesLinks(layout: DecodedLayout): NodesLinks {
  const nodes = layout.nodes.map(({ id, instanceType, instanceId, x, y, radius, degree }) => ({
    id, instanceType, instanceId, x, y, radius, degree,
  }));
  const links: { source: string; target: string }[] = [];
  const add = (a: number, b: number) => {
    const source = nodes[a];
    const target = nodes[b];
    if (source && target) links.push({ source: source.id, target: target.id });
  };
  const raw = layout.links as ArrayLike<unknown>;
  if (raw.length > 0 && Array.isArray(raw[0])) {
    for (const pair of layout.links as ReadonlyArray<readonly [number, number]>) add(pair[0], pair[1]);
  } else {
    const flat = layout.links as ArrayLike<number>;
    for (let i = 0; i + 1 < flat.length; i += 2) add(flat[i], flat[i + 1]);
  }
  return { nodes, links };
}
