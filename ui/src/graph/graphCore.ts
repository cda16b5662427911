// Glue for graph_core.wasm: loads the module (calling _initialize once), moves
// texts and bytes across its linear memory and turns its status codes into
// thrown message texts. Memory views are taken afresh after every call, since
// a call may grow (and so detach) the memory.

interface CoreExports {
  memory: WebAssembly.Memory;
  _initialize(): void;
  gc_alloc(size: number): number;
  gc_free(ptr: number): void;
  gc_compute_layout_slim_binary(ptr: number, len: number, out: number): number;
  gc_registry_new(): number;
  gc_registry_delete(handle: number): void;
  gc_registry_load_from_layout_binary(handle: number, ptr: number, len: number, count: number, err: number): number;
  gc_registry_store_instance(handle: number, key: number, keyLen: number, json: number, jsonLen: number, err: number): number;
  gc_registry_get_instance_by_id(handle: number, key: number, keyLen: number, out: number): number;
  gc_registry_traverse_levels(
    handle: number, key: number, keyLen: number, algo: number, algoLen: number, maxDepth: bigint, out: number,
  ): void;
  gc_registry_node_count(handle: number): number;
  gc_registry_instance_count(handle: number): number;
}

export interface WasmInstanceRegistry {
  /** Replaces nodes and adjacency from a layout binary; answers the header's node count. Throws a text. */
  load_from_layout_binary(bytes: Uint8Array): number;
  /** Stores one InstanceData JSON under the key. Throws the JSON reader's text. */
  store_instance(key: string, json: string): void;
  get_instance_by_id(key: string): string | undefined;
  /** TraversalResult JSON; depth-first only for the exact text "dfs". */
  traverse_levels(startKey: string, algo: string, maxDepth: bigint | number): string;
  node_count(): number;
  instance_count(): number;
  /** Releases the registry's memory in the module. */
  free(): void;
}

export interface GraphCore {
  /** TPG1 topology bytes in, DPG1 layout binary out. Throws a text. */
  compute_layout_slim_binary(topology: Uint8Array): Uint8Array<ArrayBuffer>;
  WasmInstanceRegistry: new () => WasmInstanceRegistry;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();
const I64_MIN = -(2n ** 63n);
const I64_MAX = 2n ** 63n - 1n;

/** A depth as the core's signed 64-bit integer: truncated, clamped, NaN as 3. */
export function depthToI64(depth: number | bigint): bigint {
  if (typeof depth === 'bigint') return BigInt.asIntN(64, depth);
  if (Number.isNaN(depth)) return 3n;
  if (depth === Infinity) return I64_MAX;
  if (depth === -Infinity) return I64_MIN;
  const big = BigInt(Math.trunc(depth));
  return big > I64_MAX ? I64_MAX : big < I64_MIN ? I64_MIN : big;
}

class Core {
  private readonly x: CoreExports;
  private readonly slot: number; // 8 bytes: {ptr, len} of a result buffer

  constructor(exports: CoreExports) {
    this.x = exports;
    this.x._initialize();
    this.slot = this.x.gc_alloc(16) >>> 0;
  }

  private view(): Uint8Array {
    return new Uint8Array(this.x.memory.buffer);
  }

  private u32(ptr: number): number {
    return new DataView(this.x.memory.buffer).getUint32(ptr, true);
  }

  /** Copies bytes into the module; the caller frees the pointer. */
  private put(bytes: Uint8Array): number {
    const ptr = this.x.gc_alloc(bytes.length) >>> 0;
    this.view().set(bytes, ptr);
    return ptr;
  }

  /** Takes the result buffer named by the slot out of the module and frees it there. */
  private takeBytes(): Uint8Array<ArrayBuffer> {
    const ptr = this.u32(this.slot);
    const len = this.u32(this.slot + 4);
    const out = this.view().slice(ptr, ptr + len);
    this.x.gc_free(ptr);
    return out;
  }

  private takeText(): string {
    return decoder.decode(this.takeBytes());
  }

  private withInputs<T>(inputs: Uint8Array[], run: (ptrs: number[]) => T): T {
    const ptrs: number[] = [];
    try {
      for (const bytes of inputs) ptrs.push(this.put(bytes));
      return run(ptrs);
    } finally {
      for (const p of ptrs) this.x.gc_free(p);
    }
  }

  computeLayout(topology: Uint8Array): Uint8Array<ArrayBuffer> {
    return this.withInputs([topology], ([p]) => {
      const status = this.x.gc_compute_layout_slim_binary(p, topology.length, this.slot);
      if (status !== 0) throw this.takeText();
      return this.takeBytes();
    });
  }

  newRegistry(): number {
    return this.x.gc_registry_new() >>> 0;
  }

  deleteRegistry(handle: number): void {
    this.x.gc_registry_delete(handle);
  }

  load(handle: number, bytes: Uint8Array): number {
    return this.withInputs([bytes], ([p]) => {
      const status = this.x.gc_registry_load_from_layout_binary(handle, p, bytes.length, this.slot + 8, this.slot);
      if (status !== 0) throw this.takeText();
      return this.u32(this.slot + 8);
    });
  }

  storeInstance(handle: number, key: string, json: string): void {
    const k = encoder.encode(key);
    const j = encoder.encode(json);
    this.withInputs([k, j], ([kp, jp]) => {
      const status = this.x.gc_registry_store_instance(handle, kp, k.length, jp, j.length, this.slot);
      if (status !== 0) throw this.takeText();
    });
  }

  getInstance(handle: number, key: string): string | undefined {
    const k = encoder.encode(key);
    return this.withInputs([k], ([kp]) =>
      this.x.gc_registry_get_instance_by_id(handle, kp, k.length, this.slot) === 1 ? this.takeText() : undefined,
    );
  }

  traverse(handle: number, startKey: string, algo: string, maxDepth: bigint | number): string {
    const k = encoder.encode(startKey);
    const a = encoder.encode(algo);
    const depth = depthToI64(maxDepth);
    return this.withInputs([k, a], ([kp, ap]) => {
      this.x.gc_registry_traverse_levels(handle, kp, k.length, ap, a.length, depth, this.slot);
      return this.takeText();
    });
  }

  nodeCount(handle: number): number {
    return this.x.gc_registry_node_count(handle) >>> 0;
  }

  instanceCount(handle: number): number {
    return this.x.gc_registry_instance_count(handle) >>> 0;
  }
}

function bindRegistryClass(core: Core): new () => WasmInstanceRegistry {
  return class Registry implements WasmInstanceRegistry {
    private handle: number;

    constructor() {
      this.handle = core.newRegistry();
    }

    private live(): number {
      if (this.handle === 0) throw 'WasmInstanceRegistry used after free';
      return this.handle;
    }

    load_from_layout_binary(bytes: Uint8Array): number {
      return core.load(this.live(), bytes);
    }
    store_instance(key: string, json: string): void {
      core.storeInstance(this.live(), String(key), String(json));
    }
    get_instance_by_id(key: string): string | undefined {
      return core.getInstance(this.live(), String(key));
    }
    traverse_levels(startKey: string, algo: string, maxDepth: bigint | number): string {
      return core.traverse(this.live(), String(startKey), String(algo), maxDepth);
    }
    node_count(): number {
      return core.nodeCount(this.live());
    }
    instance_count(): number {
      return core.instanceCount(this.live());
    }
    free(): void {
      if (this.handle !== 0) core.deleteRegistry(this.handle);
      this.handle = 0;
    }
  };
}

function wrap(instance: WebAssembly.Instance): GraphCore {
  const core = new Core(instance.exports as unknown as CoreExports);
  return {
    compute_layout_slim_binary: (topology: Uint8Array) => core.computeLayout(topology),
    WasmInstanceRegistry: bindRegistryClass(core),
  };
}

/** Instantiates the module from its bytes or a compiled module. It imports nothing. */
export async function instantiateGraphCore(source: BufferSource | WebAssembly.Module): Promise<GraphCore> {
  if (source instanceof WebAssembly.Module) return wrap(await WebAssembly.instantiate(source, {}));
  const { instance } = await WebAssembly.instantiate(source, {});
  return wrap(instance);
}

/**
 * Fetches and instantiates the module: streaming first; when that fails on an
 * answer that is not served as application/wasm, from the whole bytes.
 */
export async function fetchGraphCore(url: string | URL): Promise<GraphCore> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`graph_core.wasm: HTTP ${response.status}`);
  try {
    const { instance } = await WebAssembly.instantiateStreaming(response.clone(), {});
    return wrap(instance);
  } catch (err) {
    const type = response.headers.get('content-type') ?? '';
    if (type.split(';')[0].trim().toLowerCase() === 'application/wasm') throw err;
    console.warn('[graph-core] streaming compile failed (content type "' + type + '"); compiling from bytes', err);
    return instantiateGraphCore(await response.arrayBuffer());
  }
}

/** The module's asset, beside the script that loads it. */
export const graphCoreUrl: URL = new URL('./wasm/graph_core.wasm', import.meta.url);

let pageCore: Promise<GraphCore> | null = null;

/** The one module instance of this page (or worker); later calls share the first load. */
export function loadGraphCore(): Promise<GraphCore> {
  if (!pageCore) pageCore = fetchGraphCore(graphCoreUrl);
  return pageCore;
}
