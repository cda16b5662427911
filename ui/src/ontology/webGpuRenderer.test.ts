import { describe, expect, it } from 'vitest';
import type { LayoutNode } from '../graph/wasmRegistry';
import { graphSpikeShader } from './graphSpikeShader';
import { labelsFor, linkRecords, nodeRecords, pickIndex, uniformBlock, PICK_DISTANCE } from './webGpuRenderer';

const node = (i: number, extra: Partial<LayoutNode> = {}): LayoutNode =>
  ({ id: `T-${i}`, instanceType: 'T', instanceId: String(i), x: i * 10, y: 5, radius: 7, degree: 3, ...extra });

/** Read-back floats: 6 per node (the record's degree read as a float does not matter here). */
const floats = (nodes: LayoutNode[]) => new Float32Array(nodeRecords(nodes));

describe('WebGPU experiment: records', () => {
  it('node records are 24 bytes, little-endian, velocity 0', () => {
    const dv = new DataView(nodeRecords([node(0), node(1, { x: -2.5, y: 4, radius: 9, degree: 12 })]));
    expect(dv.byteLength).toBe(48);
    expect([dv.getFloat32(24, true), dv.getFloat32(28, true), dv.getFloat32(32, true), dv.getFloat32(36, true), dv.getFloat32(40, true), dv.getUint32(44, true)])
      .toEqual([-2.5, 4, 0, 0, 9, 12]);
    expect(nodeRecords([]).byteLength).toBe(24);
  });

  it('link records from flat lists and pairs; the uniform block', () => {
    expect([...linkRecords([0, 1, 1, 2])]).toEqual([0, 1, 1, 2]);
    expect([...linkRecords([[2, 0]])]).toEqual([2, 0]);
    expect(linkRecords([]).byteLength).toBe(8);
    const dv = new DataView(uniformBlock(3, 2, 800, 600, 1.5, 10, -4));
    expect(dv.byteLength).toBe(64);
    expect([dv.getUint32(0, true), dv.getUint32(4, true), dv.getFloat32(8, true), dv.getFloat32(12, true),
      dv.getFloat32(16, true), dv.getFloat32(20, true), dv.getFloat32(24, true), dv.getFloat32(28, true)]).toEqual([3, 2, 800, 600, 1.5, 10, -4, 1]);
  });

  it('the shader names every entry point the pipelines use', () => {
    for (const entry of ['physics_main', 'cull_main', 'node_vs', 'node_fs', 'link_vs', 'link_fs']) expect(graphSpikeShader).toContain(`fn ${entry}(`);
  });
});

describe('WebGPU experiment: labels and picking', () => {
  it('at most 80 labels, in node order, on screen only, ids cut to 8 characters and "…"', () => {
    const nodes = Array.from({ length: 120 }, (_, i) => node(i, { x: i, y: 10, instanceId: i === 0 ? '' : i === 1 ? 'abcdefghijk' : `n${i}` }));
    nodes[2] = { ...nodes[2], x: -50 };
    const labels = labelsFor(floats(nodes), nodes, { k: 1, x: 0, y: 0 }, 1000, 100);
    expect(labels).toHaveLength(80);
    expect(labels[0]).toEqual({ text: 'abcdefgh…', x: 7, y: 4 });
    expect(labels[1].text).toBe('n3');
    for (const l of labels) expect(l.text.replace('…', '').length).toBeLessThanOrEqual(8);
  });

  it('a click within 18 px picks the nearest node; farther does nothing', () => {
    const nodes = [node(0, { x: 100, y: 100 }), node(1, { x: 300, y: 100 })];
    const index = pickIndex(floats(nodes), nodes, { k: 2, x: -100, y: 0 }, 800, 600);
    // on screen: (100, 200) and (500, 200)
    expect(index.find(110, 205, PICK_DISTANCE)?.index).toBe(0);
    expect(index.find(100, 200 + PICK_DISTANCE + 1, PICK_DISTANCE)).toBeUndefined();
    expect(pickIndex(floats(nodes), nodes, { k: 1, x: 2000, y: 0 }, 800, 600).size()).toBe(0);
  });
});
