// The WebGPU graph experiment's renderer: node positions in a storage buffer
// moved and culled by compute passes, links and nodes drawn as instances,
// labels and picking from a periodic read-back of the node buffer.
import { quadtree, type Quadtree } from 'd3-quadtree';
import type { DecodedLayout, LayoutNode } from '../graph/wasmRegistry';
import { graphSpikeShader } from './graphSpikeShader';

/* eslint-disable @typescript-eslint/no-explicit-any -- WebGPU objects, without a types package */
type Gpu = any;

export const NODE_RECORD_BYTES = 24;
export const LINK_RECORD_BYTES = 8;
export const UNIFORM_BYTES = 64;
export const NOT_VISIBLE = 4294967295;
export const MAX_LABELS = 80;
export const LABEL_CHARS = 8;
export const PICK_DISTANCE = 18;
const READBACK_INTERVAL_MS = 250;

export interface SpikePerf {
  decodeUploadMs: number;
  computeMs: number;
  cullMs: number;
  renderMs: number;
  frameMs: number;
  visibleNodes: number;
}

/** Node records: pos x, pos y, vel x, vel y, radius (f32), degree (u32), little-endian. */
export function nodeRecords(nodes: readonly LayoutNode[]): ArrayBuffer {
  const buf = new ArrayBuffer(Math.max(NODE_RECORD_BYTES, nodes.length * NODE_RECORD_BYTES));
  const dv = new DataView(buf);
  nodes.forEach((n, i) => {
    const o = i * NODE_RECORD_BYTES;
    dv.setFloat32(o, n.x, true);
    dv.setFloat32(o + 4, n.y, true);
    dv.setFloat32(o + 8, 0, true);
    dv.setFloat32(o + 12, 0, true);
    dv.setFloat32(o + 16, n.radius, true);
    dv.setUint32(o + 20, Math.max(0, Math.floor(n.degree)) >>> 0, true);
  });
  return buf;
}

/** Link records (src, dst node indices) from a flat index list or [a, b] pairs. */
export function linkRecords(links: DecodedLayout['links']): Uint32Array {
  const raw = links as ArrayLike<unknown>;
  const flat: number[] = [];
  if (raw.length > 0 && Array.isArray(raw[0])) {
    for (const [a, b] of links as ReadonlyArray<readonly [number, number]>) flat.push(a, b);
  } else {
    const f = links as ArrayLike<number>;
    for (let i = 0; i + 1 < f.length; i += 2) flat.push(f[i], f[i + 1]);
  }
  return Uint32Array.from(flat.length ? flat : [0, 0]);
}

export function uniformBlock(nodeCount: number, linkCount: number, width: number, height: number, k: number, x: number, y: number): ArrayBuffer {
  const buf = new ArrayBuffer(UNIFORM_BYTES);
  const dv = new DataView(buf);
  dv.setUint32(0, nodeCount, true);
  dv.setUint32(4, linkCount, true);
  dv.setFloat32(8, width, true);
  dv.setFloat32(12, height, true);
  dv.setFloat32(16, k, true);
  dv.setFloat32(20, x, true);
  dv.setFloat32(24, y, true);
  dv.setFloat32(28, 1, true);
  return buf;
}

/** Labels: the first 80 nodes (in order) on screen with an instance id, cut to 8 characters and "…". */
export function labelsFor(floats: Float32Array, meta: readonly LayoutNode[], zoom: { k: number; x: number; y: number }, width: number, height: number) {
  const out: { text: string; x: number; y: number }[] = [];
  for (let i = 0; i < meta.length && out.length < MAX_LABELS; i++) {
    const id = meta[i].instanceId;
    if (!id) continue;
    const sx = floats[i * 6] * zoom.k + zoom.x;
    const sy = floats[i * 6 + 1] * zoom.k + zoom.y;
    if (sx < 0 || sy < 0 || sx > width || sy > height) continue;
    out.push({ text: id.length > LABEL_CHARS ? `${id.slice(0, LABEL_CHARS)}…` : id, x: sx + 6, y: sy - 6 });
  }
  return out;
}

interface Pickable { index: number; x: number; y: number; r: number }

/** Nodes within 24 px outside the viewport or inside it, with their screen radius. */
export function pickIndex(floats: Float32Array, meta: readonly LayoutNode[], zoom: { k: number; x: number; y: number }, width: number, height: number): Quadtree<Pickable> {
  const items: Pickable[] = [];
  for (let i = 0; i < meta.length; i++) {
    const x = floats[i * 6] * zoom.k + zoom.x;
    const y = floats[i * 6 + 1] * zoom.k + zoom.y;
    if (x < -24 || y < -24 || x > width + 24 || y > height + 24) continue;
    items.push({ index: i, x, y, r: Math.max(4, (floats[i * 6 + 4] || 6) * zoom.k) });
  }
  return quadtree<Pickable>().x((p) => p.x).y((p) => p.y).addAll(items);
}

export class WebGpuGraphRenderer {
  private device: Gpu = null;
  private context: Gpu = null;
  private format = 'bgra8unorm';
  private nodeCount = 0;
  private linkCount = 0;
  private meta: LayoutNode[] = [];
  private lastNodes: Float32Array | null = null;
  private buffers: Record<string, Gpu> = {};
  private pipelines: Record<string, Gpu> = {};
  private bindGroups: Record<string, Gpu> = {};
  private frame: number | null = null;
  private destroyed = false;
  private zoom = { k: 1, x: 0, y: 0 };
  private ratio = 1;
  private lastCopy = 0;
  private picking: Quadtree<Pickable> | null = null;
  private mapping = false;

  constructor(private readonly canvas: HTMLCanvasElement, private readonly labels: HTMLCanvasElement, private readonly onPerf: (p: SpikePerf) => void) {}

  async init(): Promise<void> {
    const gpu = (navigator as Gpu).gpu;
    if (!gpu) throw new Error('WebGPU not available');
    const adapter = await gpu.requestAdapter();
    if (!adapter) throw new Error('No WebGPU adapter available');
    this.device = await adapter.requestDevice();
    this.context = this.canvas.getContext('webgpu' as never) as Gpu;
    this.format = gpu.getPreferredCanvasFormat?.() ?? 'bgra8unorm';
    this.resize();
    const module = this.device.createShaderModule({ code: graphSpikeShader });
    // an invalid module or pipeline would otherwise draw nothing without a word
    const compiled = await module.getCompilationInfo?.();
    const bad = compiled?.messages?.find((m: Gpu) => m.type === 'error');
    if (bad) throw new Error(`graphSpikeShader line ${bad.lineNum}: ${bad.message}`);
    const blend = {
      color: { srcFactor: 'src-alpha', dstFactor: 'one-minus-src-alpha', operation: 'add' },
      alpha: { srcFactor: 'one', dstFactor: 'one-minus-src-alpha', operation: 'add' },
    };
    const target = [{ format: this.format, blend }];
    const [physics, cull, nodes, links] = await Promise.all([
      this.device.createComputePipelineAsync({ layout: 'auto', compute: { module, entryPoint: 'physics_main' } }),
      this.device.createComputePipelineAsync({ layout: 'auto', compute: { module, entryPoint: 'cull_main' } }),
      this.device.createRenderPipelineAsync({
        layout: 'auto', vertex: { module, entryPoint: 'node_vs' }, fragment: { module, entryPoint: 'node_fs', targets: target },
        primitive: { topology: 'triangle-list' },
      }),
      this.device.createRenderPipelineAsync({
        layout: 'auto', vertex: { module, entryPoint: 'link_vs' }, fragment: { module, entryPoint: 'link_fs', targets: target },
        primitive: { topology: 'line-list' },
      }),
    ]);
    this.pipelines = { physics, cull, nodes, links };
  }

  setTransform(k: number, x: number, y: number): void {
    this.zoom = { k: k > 0 ? k : 1, x, y };
  }

  uploadGraph(layout: DecodedLayout): void {
    const t0 = performance.now();
    const d = this.device;
    const U = (globalThis as Gpu).GPUBufferUsage;
    const nodes = nodeRecords(layout.nodes);
    const links = linkRecords(layout.links);
    this.meta = layout.nodes;
    this.nodeCount = layout.nodes.length;
    // an empty list is padded to one record: the buffer may not be empty, the count is
    this.linkCount = (layout.links as ArrayLike<unknown>).length === 0 ? 0 : links.length / 2;
    const make = (size: number, usage: number) => d.createBuffer({ size: Math.max(4, size), usage });
    this.buffers = {
      nodes: make(nodes.byteLength, U.STORAGE | U.COPY_DST | U.COPY_SRC),
      links: make(links.byteLength, U.STORAGE | U.COPY_DST),
      visible: make(this.nodeCount * 4, U.STORAGE | U.COPY_SRC),
      uniforms: make(UNIFORM_BYTES, U.UNIFORM | U.COPY_DST),
      readback: make(nodes.byteLength, U.COPY_DST | U.MAP_READ),
    };
    d.queue.writeBuffer(this.buffers.nodes, 0, nodes);
    d.queue.writeBuffer(this.buffers.links, 0, links);
    const entries = [
      { binding: 0, resource: { buffer: this.buffers.nodes } },
      { binding: 1, resource: { buffer: this.buffers.links } },
      { binding: 2, resource: { buffer: this.buffers.visible } },
      { binding: 3, resource: { buffer: this.buffers.uniforms } },
    ];
    // the vertex stages' read-only views of the nodes and the visibility marks
    const drawEntries = [
      { binding: 0, resource: { buffer: this.buffers.nodes } },
      { binding: 1, resource: { buffer: this.buffers.visible } },
    ];
    // automatic layouts: each pipeline gets its own groups over the same buffers, limited to what it uses
    const group = (pipeline: Gpu, index: number, from: typeof entries, used: number[]) =>
      d.createBindGroup({ layout: pipeline.getBindGroupLayout(index), entries: from.filter((e) => used.includes(e.binding)) });
    this.bindGroups = {
      physics: group(this.pipelines.physics, 0, entries, [0, 3]),
      cull: group(this.pipelines.cull, 0, entries, [0, 2, 3]),
      nodes: group(this.pipelines.nodes, 0, entries, [3]),
      nodesDraw: group(this.pipelines.nodes, 1, drawEntries, [0, 1]),
      links: group(this.pipelines.links, 0, entries, [1, 3]),
      linksDraw: group(this.pipelines.links, 1, drawEntries, [0]),
    };
    this.onPerf({ decodeUploadMs: performance.now() - t0, computeMs: 0, cullMs: 0, renderMs: 0, frameMs: 0, visibleNodes: this.nodeCount });
  }

  start(): void {
    if (this.destroyed || this.frame !== null) return;
    const loop = () => {
      if (this.destroyed) return;
      this.step();
      this.frame = requestAnimationFrame(loop);
    };
    this.frame = requestAnimationFrame(loop);
  }

  stop(): void {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
  }

  resize(): void {
    this.ratio = window.devicePixelRatio || 1;
    for (const c of [this.canvas, this.labels]) {
      c.width = Math.max(1, Math.round(c.clientWidth * this.ratio));
      c.height = Math.max(1, Math.round(c.clientHeight * this.ratio));
    }
    this.context?.configure({ device: this.device, format: this.format, alphaMode: 'premultiplied' });
  }

  pickNode(x: number, y: number): LayoutNode | null {
    const hit = this.picking?.find(x, y, PICK_DISTANCE);
    return hit ? this.meta[hit.index] ?? null : null;
  }

  destroy(): void {
    this.stop();
    this.destroyed = true;
  }

  private step(): void {
    const d = this.device;
    if (!d || !this.context || !this.bindGroups.physics || this.nodeCount < 1) return;
    const t0 = performance.now();
    const w = this.canvas.width / this.ratio;
    const h = this.canvas.height / this.ratio;
    d.queue.writeBuffer(this.buffers.uniforms, 0, uniformBlock(this.nodeCount, this.linkCount, w, h, this.zoom.k, this.zoom.x, this.zoom.y));
    const enc = d.createCommandEncoder();
    const groups = Math.ceil(this.nodeCount / 64);
    const c0 = performance.now();
    const cp = enc.beginComputePass();
    cp.setPipeline(this.pipelines.physics);
    cp.setBindGroup(0, this.bindGroups.physics);
    cp.dispatchWorkgroups(groups);
    cp.setPipeline(this.pipelines.cull);
    cp.setBindGroup(0, this.bindGroups.cull);
    cp.dispatchWorkgroups(groups);
    cp.end();
    const computeMs = performance.now() - c0;
    const r0 = performance.now();
    const rp = enc.beginRenderPass({
      colorAttachments: [{ view: this.context.getCurrentTexture().createView(), clearValue: { r: 0.03, g: 0.03, b: 0.03, a: 1 }, loadOp: 'clear', storeOp: 'store' }],
    });
    if (this.linkCount > 0) {
      rp.setPipeline(this.pipelines.links);
      rp.setBindGroup(0, this.bindGroups.links);
      rp.setBindGroup(1, this.bindGroups.linksDraw);
      rp.draw(2, this.linkCount);
    }
    rp.setPipeline(this.pipelines.nodes);
    rp.setBindGroup(0, this.bindGroups.nodes);
    rp.setBindGroup(1, this.bindGroups.nodesDraw);
    rp.draw(6, this.nodeCount);
    rp.end();
    const renderMs = performance.now() - r0;
    const now = performance.now();
    let copied = false;
    if (now - this.lastCopy > READBACK_INTERVAL_MS && !this.mapping) {
      enc.copyBufferToBuffer(this.buffers.nodes, 0, this.buffers.readback, 0, this.nodeCount * NODE_RECORD_BYTES);
      this.lastCopy = now;
      copied = true;
    }
    d.queue.submit([enc.finish()]);
    if (copied) void this.readBack();
    this.onPerf({ decodeUploadMs: 0, computeMs, cullMs: 0, renderMs, frameMs: performance.now() - t0, visibleNodes: this.nodeCount });
  }

  private async readBack(): Promise<void> {
    const rb = this.buffers.readback;
    if (!rb || this.mapping) return;
    this.mapping = true;
    try {
      await rb.mapAsync((globalThis as Gpu).GPUMapMode.READ);
      this.lastNodes = new Float32Array(rb.getMappedRange().slice(0));
      rb.unmap();
      this.drawLabels();
    } catch {
      // a lost device or a destroyed buffer: the next copy tries again
    } finally {
      this.mapping = false;
    }
  }

  private drawLabels(): void {
    const floats = this.lastNodes;
    const g = this.labels.getContext('2d');
    if (!floats || !g) return;
    const w = this.labels.width / this.ratio;
    const h = this.labels.height / this.ratio;
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.clearRect(0, 0, this.labels.width, this.labels.height);
    g.scale(this.ratio, this.ratio);
    g.font = "10px -apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif";
    g.fillStyle = 'rgba(224,224,224,0.78)';
    g.strokeStyle = 'rgba(20,20,20,0.7)';
    g.lineWidth = 2;
    for (const l of labelsFor(floats, this.meta, this.zoom, w, h)) {
      g.strokeText(l.text, l.x, l.y);
      g.fillText(l.text, l.x, l.y);
    }
    this.picking = pickIndex(floats, this.meta, this.zoom, w, h);
  }
}
