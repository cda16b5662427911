// Byte builders and decoders for tests, written from the TPG1 and DPG1 layouts.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { LayoutNode } from '../wasmRegistry';

/** Bytes of the built graph_core.wasm: $GRAPH_CORE_WASM, else the copy beside the glue. */
export function wasmPath(): string {
  return process.env.GRAPH_CORE_WASM || fileURLToPath(new URL('../wasm/graph_core.wasm', import.meta.url));
}

export function wasmBytes(): Uint8Array<ArrayBuffer> {
  return new Uint8Array(readFileSync(wasmPath()));
}

const enc = new TextEncoder();

export class ByteBuilder {
  private parts: number[] = [];
  u32(v: number): this {
    this.parts.push(v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, (v >>> 24) & 0xff);
    return this;
  }
  f32(v: number): this {
    const b = new Uint8Array(new Float32Array([v]).buffer);
    this.parts.push(...b);
    return this;
  }
  raw(bytes: string | Uint8Array | number[]): this {
    const b = typeof bytes === 'string' ? enc.encode(bytes) : bytes;
    for (const x of b) this.parts.push(x);
    return this;
  }
  text(s: string | Uint8Array): this {
    const b = typeof s === 'string' ? enc.encode(s) : s;
    return this.u32(b.length).raw(b);
  }
  bytes(): Uint8Array {
    return new Uint8Array(this.parts);
  }
}

export interface TopoNode {
  key: string;
  type?: string;
  id?: string;
}

export function tpg1(nodes: (string | TopoNode)[], edges: [number, number][], version = 1): Uint8Array {
  const b = new ByteBuilder().raw('TPG1').u32(version).u32(nodes.length).u32(edges.length);
  for (const n of nodes) {
    const node = typeof n === 'string' ? { key: n } : n;
    const dash = node.key.indexOf('-');
    const type = node.type ?? (dash >= 0 ? node.key.slice(0, dash) : node.key);
    const id = node.id ?? (dash >= 0 ? node.key.slice(dash + 1) : '');
    b.text(node.key).text(type).text(id);
  }
  for (const [a, c] of edges) b.u32(a).u32(c);
  return b.bytes();
}

export function dpg1(keys: string[], edges: [number, number][], version = 1): Uint8Array {
  const b = new ByteBuilder().raw('DPG1').u32(version).u32(keys.length).u32(edges.length);
  for (const k of keys) b.text(k).text('T').text(k).f32(1).f32(2).f32(6).u32(0);
  for (const [a, c] of edges) b.u32(a).u32(c);
  return b.bytes();
}

export interface DecodedDpg1 {
  version: number;
  nodes: LayoutNode[];
  links: number[];
}

/** Strict DPG1 decoder: throws unless every byte is accounted for. */
export function decodeDpg1(bytes: Uint8Array): DecodedDpg1 {
  const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const dec = new TextDecoder('utf-8', { fatal: true });
  let pos = 0;
  const u32 = () => {
    const v = dv.getUint32(pos, true);
    pos += 4;
    return v;
  };
  const f32 = () => {
    const v = dv.getFloat32(pos, true);
    pos += 4;
    return v;
  };
  const text = () => {
    const len = u32();
    if (pos + len > bytes.length) throw new Error('text past end');
    const s = dec.decode(bytes.subarray(pos, pos + len));
    pos += len;
    return s;
  };
  if (u32() !== 0x31475044) throw new Error('not DPG1');
  const version = u32();
  const n = u32();
  const e = u32();
  const nodes: LayoutNode[] = [];
  for (let i = 0; i < n; i++) {
    const id = text();
    const instanceType = text();
    const instanceId = text();
    nodes.push({ id, instanceType, instanceId, x: f32(), y: f32(), radius: f32(), degree: u32() });
  }
  const links: number[] = [];
  for (let i = 0; i < 2 * e; i++) links.push(u32());
  if (pos !== bytes.length) throw new Error(`DPG1 has ${bytes.length - pos} extra bytes`);
  return { version, nodes, links };
}

/** A ring with chords, the shape the layout tests and benchmarks use. */
export function ringGraph(n: number, chordEvery = 7): { keys: string[]; edges: [number, number][] } {
  const keys: string[] = [];
  const edges: [number, number][] = [];
  for (let i = 0; i < n; i++) {
    keys.push(`Node-${i}`);
    edges.push([i, (i + 1) % n]);
    if (i % chordEvery === 0) edges.push([i, (i * 13 + 5) % n]);
  }
  return { keys, edges };
}
