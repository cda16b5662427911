// Decoders for the two binary graph payloads: the daemon's level traversal
// and the graph core's positioned layout. Both are little-endian. Every read
// is bounds-checked, so a payload cut short fails with a message instead of
// reading garbage, and a header announcing more records than there are bytes
// stops at the first missing record rather than allocating for it.
import type { LayoutNode } from './wasmRegistry';

export const TRAVERSE_BINARY_MAGIC = 0x54525631;
export const LAYOUT_BINARY_MAGIC = 0x31475044; // "DPG1"

export interface DecodedTraversal {
  levels: Map<string, number>;
  order: string[];
  /** Pairs of positions in `order`. */
  edges: [number, number][];
}

export interface DecodedLayout {
  nodes: LayoutNode[];
  /** Pairs of positions in `nodes`. */
  links: [number, number][];
  /** A copy of the whole payload, for loading into the registries. */
  rawBuffer: ArrayBuffer;
}

const utf8 = new TextDecoder();
const utf8Out = new TextEncoder();

class Reader {
  private readonly view: DataView;
  private readonly bytes: Uint8Array;
  pos = 0;

  constructor(bytes: Uint8Array, private readonly what: string) {
    this.bytes = bytes;
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }

  private need(n: number): void {
    if (this.pos + n > this.bytes.length) throw new Error(`${this.what} payload cut short at byte ${this.pos}`);
  }

  u32(): number {
    this.need(4);
    const v = this.view.getUint32(this.pos, true);
    this.pos += 4;
    return v;
  }

  i32(): number {
    this.need(4);
    const v = this.view.getInt32(this.pos, true);
    this.pos += 4;
    return v;
  }

  f32(): number {
    this.need(4);
    const v = this.view.getFloat32(this.pos, true);
    this.pos += 4;
    return v;
  }

  text(): string {
    const len = this.u32();
    this.need(len);
    const start = this.pos;
    this.pos += len;
    // Keys are mostly short ASCII; building those directly is several times
    // cheaper than a TextDecoder call per key.
    if (len <= 64) {
      let ascii = true;
      for (let i = start; i < start + len; i++) {
        if (this.bytes[i] >= 0x80) {
          ascii = false;
          break;
        }
      }
      if (ascii) return String.fromCharCode.apply(null, this.bytes.subarray(start, start + len) as unknown as number[]);
    }
    return utf8.decode(this.bytes.subarray(start, start + len));
  }
}

function asBytes(input: ArrayBuffer | ArrayBufferView): Uint8Array {
  if (input instanceof Uint8Array) return input;
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  return new Uint8Array(input);
}

export function decodeTraversalBinary(input: ArrayBuffer | ArrayBufferView): DecodedTraversal {
  const r = new Reader(asBytes(input), 'Traverse binary');
  if (r.u32() !== TRAVERSE_BINARY_MAGIC) throw new Error('Invalid traverse binary payload magic');
  const version = r.u32();
  if (version !== 1) throw new Error(`Unsupported traverse binary payload version: ${version}`);
  const n = r.u32();
  const e = r.u32();
  const order: string[] = [];
  const levels = new Map<string, number>();
  for (let i = 0; i < n; i++) {
    const key = r.text();
    order.push(key);
    levels.set(key, r.i32());
  }
  const edges: [number, number][] = [];
  for (let i = 0; i < e; i++) edges.push([r.u32(), r.u32()]);
  return { levels, order, edges };
}

export function decodeLayoutBinary(input: ArrayBuffer | ArrayBufferView): DecodedLayout {
  const bytes = asBytes(input);
  const r = new Reader(bytes, 'Graph binary');
  if (r.u32() !== LAYOUT_BINARY_MAGIC) throw new Error('Invalid graph binary payload magic');
  const version = r.u32();
  if (version !== 1) throw new Error(`Unsupported graph binary payload version: ${version}`);
  const n = r.u32();
  const e = r.u32();
  const nodes: LayoutNode[] = [];
  for (let i = 0; i < n; i++) {
    const id = r.text();
    const instanceType = r.text();
    const instanceId = r.text();
    nodes.push({ id, instanceType, instanceId, x: r.f32(), y: r.f32(), radius: r.f32(), degree: r.u32() });
  }
  const links: [number, number][] = [];
  for (let i = 0; i < e; i++) links.push([r.u32(), r.u32()]);
  return { nodes, links, rawBuffer: bytes.slice().buffer };
}

/**
 * A layout binary of exactly these nodes and links, as the graph core writes
 * one: what a registry is given is then only what the caller kept.
 */
export function encodeLayoutBinary(nodes: readonly LayoutNode[], links: readonly (readonly [number, number])[]): ArrayBuffer {
  const texts = nodes.map((n) => [n.id, n.instanceType, n.instanceId].map((t) => utf8Out.encode(t)));
  const size = 16 + texts.reduce((sum, t) => sum + t.reduce((s, b) => s + 4 + b.length, 0) + 16, 0) + links.length * 8;
  const bytes = new Uint8Array(size);
  const view = new DataView(bytes.buffer);
  let pos = 0;
  const u32 = (v: number) => {
    view.setUint32(pos, v, true);
    pos += 4;
  };
  const f32 = (v: number) => {
    view.setFloat32(pos, v, true);
    pos += 4;
  };
  u32(LAYOUT_BINARY_MAGIC);
  u32(1);
  u32(nodes.length);
  u32(links.length);
  nodes.forEach((node, i) => {
    for (const text of texts[i]) {
      u32(text.length);
      bytes.set(text, pos);
      pos += text.length;
    }
    f32(node.x);
    f32(node.y);
    f32(node.radius);
    u32(node.degree);
  });
  for (const [a, b] of links) {
    u32(a);
    u32(b);
  }
  return bytes.buffer;
}
