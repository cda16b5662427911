import { describe, expect, it } from 'vitest';
import { mergeLayout } from './merge';
import {
  buildLinksByNode, centreOn, computeHighlight, fitTransform, leafContextOf, levelColor, linkDrawn, nodeStyle, perfLine, resolvePalette, webGpuSpikeOn,
  type GraphNode,
} from './valueGraphModel';

const TEXT = '#eeeeee';
// the style variables as a theme defines them
const THEME: Record<string, string> = { '--text': TEXT, '--traversal-level-1': '#007aff', '--traversal-level-8': '#5856d6' };
const PALETTE = resolvePalette((name) => THEME[name] ?? `unset ${name}`);
const levels0to10 = Object.fromEntries(Array.from({ length: 11 }, (_, i) => [`T:${i}`, i]));

describe('value graph: colours and styles', () => {
  it.each([
    [0, TEXT], [1, '#007aff'], [2, 'unset --traversal-level-2'], [8, '#5856d6'], [9, '#5856d6'], [10, '#5856d6'],
  ])('level %i is drawn in %s', (level, colour) => {
    const hl = computeHighlight({ rootKey: 'T:0', traversal: { levels: levels0to10 } });
    expect(levelColor(level, PALETTE)).toBe(colour);
    expect(nodeStyle(hl, `T-${level}`, false, PALETTE)).toMatchObject({ color: colour, fillAlpha: 1, skip: false });
  });

  it.each([
    // id, quiet, expected (dim, skip, fillAlpha)
    ['T-1', false, { dim: false, skip: false, fillAlpha: 1 }],
    ['Other-9', false, { dim: true, skip: false, fillAlpha: 0.08, strokeAlpha: 0.2 }],
    ['Other-9', true, { dim: true, skip: true }],
    ['Sel-1', true, { dim: false, skip: false, fillAlpha: 1, color: TEXT }],
  ])('with a traversal, node %s in quiet=%s', (id, quiet, expected) => {
    const hl = computeHighlight({ rootKey: 'T:0', traversal: { levels: { 'T:0': 0, 'T:1': 1 } }, selectedKey: 'Sel:1' });
    expect(nodeStyle(hl, id, quiet, PALETTE)).toMatchObject(expected);
  });

  it('with no traversal at all, quiet mode shows every node and no link', () => {
    const hl = computeHighlight({ rootKey: '', traversal: null });
    expect(nodeStyle(hl, 'A-1', true, PALETTE).skip).toBe(false);
    expect(linkDrawn(hl, 'A-1', 'B-2', true).draw).toBe(false);
    expect(linkDrawn(hl, 'A-1', 'B-2', false)).toEqual({ draw: true, highlighted: false });
  });

  it('quiet mode keeps only links whose two ends were reached', () => {
    const hl = computeHighlight({ rootKey: 'T:0', traversal: { levels: { 'T:0': 0, 'T-1': 1 } } });
    expect(linkDrawn(hl, 'T-0', 'T-1', true)).toEqual({ draw: true, highlighted: true });
    expect(linkDrawn(hl, 'T-0', 'X-1', true).draw).toBe(false);
  });
});

describe('value graph: highlight state', () => {
  it('a type root has no roots; the root node id of an instance root counts without levels', () => {
    expect([...computeHighlight({ rootKey: 'type::Person', traversal: { levels: { 'Person:1': 1 } } }).roots]).toEqual([]);
    const plain = computeHighlight({ rootKey: 'Person:7', traversal: null });
    expect([...plain.roots]).toEqual(['Person-7']);
    expect([...plain.highlight]).toEqual(['Person-7']);
  });

  it('the last successful traversal of the same root wins over the cookie', () => {
    const hl = computeHighlight({ rootKey: 'A:1', traversal: { levels: { 'A:1': 0 } }, lastSuccess: { rootKey: 'A:1', levels: { 'A-1': 0, 'B-2': 3 } } });
    expect(hl.levels.get('B-2')).toBe(3);
    const other = computeHighlight({ rootKey: 'A:1', traversal: { levels: { 'A:1': 0 } }, lastSuccess: { rootKey: 'Z:9', levels: { 'B-2': 3 } } });
    expect(other.levels.has('B-2')).toBe(false);
  });

  it('a leaf root without levels gives the context\'s instances level 0; leaf keys never highlight', () => {
    const ctx = leafContextOf('leaf::city:: Oslo ', null, [{ instanceType: 'Person', instanceId: '1' }, { instanceType: 'Org', instanceId: 2 }]);
    expect(ctx).toEqual({ rootKey: 'leaf::city:: Oslo ', leafType: 'city', leafValue: 'Oslo', instanceKeys: ['Person-1', 'Org-2'] });
    const hl = computeHighlight({ rootKey: 'leaf::city:: Oslo ', traversal: null, leafContext: ctx });
    expect(Object.fromEntries(hl.levels)).toEqual({ 'Person-1': 0, 'Org-2': 0 });
    expect([...hl.roots]).toEqual([]);
    const withLevels = leafContextOf('leaf::city::Oslo', { levels: { 'leaf::city::Oslo': 0, 'Person:1': 1, 'Org:2': 2 } }, []);
    expect(withLevels?.instanceKeys).toEqual(['Person-1']);
    expect(leafContextOf('leaf::city::  ', null, [])).toBeNull();
    expect(leafContextOf('Person:1', null, [])).toBeNull();
  });
});

describe('value graph: fitting, log line, switch', () => {
  const nodes: GraphNode[] = [{ id: 'a', x: 0, y: 0, radius: 10 }, { id: 'b', x: 200, y: 100 }];

  it('fits the box with the margin, scale at most 1, centred', () => {
    const t = fitTransform(nodes, 1000, 800)!;
    // box: x -10..206, y -10..106 → 216 × 116; + 240 each: room for more than 1, so 1
    expect(t.k).toBe(1);
    const small = fitTransform(nodes, 200, 200)!;
    expect(small.k).toBeCloseTo(200 / 456, 6);
    expect(small.x + 98 * small.k).toBeCloseTo(100, 6);
    expect(fitTransform([{ id: 'x', x: NaN, y: 0 }], 100, 100)).toBeNull();
    expect(fitTransform(nodes, 1e6, 1e6, { factor: 0.92, maxScale: 10 })!.k).toBe(10);
  });

  it('centring keeps the scale (0.8 without one)', () => {
    expect(centreOn({ x: 10, y: 20 }, 100, 100, 2)).toEqual({ k: 2, x: 30, y: 10 });
    expect(centreOn({ x: 0, y: 0 }, 100, 100, null).k).toBe(0.8);
  });

  it('the performance line', () => {
    expect(perfLine({ totalNodes: 10, visibleNodes: 9, drawnNodes: 8, totalEdges: 7, drawnEdges: 6, drawMs: 1.23456, pickMs: 0.01234 }))
      .toBe('[graph-canvas] total_nodes=10 visible_nodes=9 drawn_nodes=8 total_edges=7 drawn_edges=6 draw_ms=1.23 pick_ms=0.012');
  });

  it.each([['1', true], ['true', true], ['0', false], [null, false], ['TRUE', false]])('switch %s → %s', (v, on) => {
    expect(webGpuSpikeOn(() => v)).toBe(on);
  });
  it('unreadable storage is off', () => {
    expect(webGpuSpikeOn(() => {
      throw new Error('denied');
    })).toBe(false);
  });

  it('links by node list both ends once', () => {
    expect(Object.fromEntries(buildLinksByNode([{ source: 'a', target: 'b' }, { source: 'b', target: 'b' }]))).toEqual({ a: [0], b: [0, 1] });
  });
});

describe('value graph: merge', () => {
  const shown = (): GraphNode[] => [{ id: 'A-1', x: 100, y: 100 }, { id: 'A-2', x: 500, y: 300 }];

  it('places a new node linked to a shown one within 30 px of it on each axis', () => {
    for (const roll of [0, 0.5, 0.999]) {
      const r = mergeLayout(shown(), [{ source: 'A-1', target: 'A-2' }],
        { nodes: [...shown(), { id: 'B-1', x: 0, y: 0 }], links: [{ source: 'A-1', target: 'A-2' }, { source: 'B-1', target: 'A-2' }] },
        800, 600, () => roll, false)!;
      expect(r.added.map((n) => n.id)).toEqual(['B-1']);
      expect(Math.abs(r.added[0].x - 500)).toBeLessThanOrEqual(30);
      expect(Math.abs(r.added[0].y - 300)).toBeLessThanOrEqual(30);
      expect(r.links).toHaveLength(2);
    }
  });

  it('an unlinked new node lands near the centre; shown nodes do not move while it settles', () => {
    const nodes = shown();
    const r = mergeLayout(nodes, [], { nodes: [...shown(), { id: 'C-1', x: 0, y: 0 }], links: [] }, 800, 600, () => 0.5)!;
    expect(Math.abs(r.added[0].x - 400)).toBeLessThan(200);
    expect(r.nodes.slice(0, 2).map((n) => [n.x, n.y, n.fx ?? null])).toEqual([[100, 100, null], [500, 300, null]]);
  });

  it('no new node and the same link count: nothing to merge; a new link count replaces the links', () => {
    expect(mergeLayout(shown(), [{ source: 'A-1', target: 'A-2' }], { nodes: shown(), links: [{ source: 'A-2', target: 'A-1' }] }, 1, 1)).toBeNull();
    const r = mergeLayout(shown(), [], { nodes: shown(), links: [{ source: 'A-2', target: 'A-1' }] }, 1, 1)!;
    expect(r.links).toEqual([{ source: 'A-2', target: 'A-1' }]);
  });
});
