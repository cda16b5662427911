// Prints figures: compute_layout_slim_binary of graph_core.wasm under Node
// against d3-force running the same forces for the same number of ticks on
// the same graph, and the registry load plus a depth-3 traversal.
import { forceLink, forceManyBody, forceSimulation, forceX, forceY } from 'd3-force';
import { it } from 'vitest';
import { instantiateGraphCore } from '../src/graph/graphCore';
import { ByteBuilder, wasmBytes } from '../src/graph/testing/bytes';
import { seededIndexes } from './generatedStore';

// Same generator as the native benchmark: n nodes, 3n edges.
function randomGraph(n: number) {
  const e = 3 * n;
  const b = new ByteBuilder().raw('TPG1').u32(1).u32(n).u32(e);
  for (let i = 0; i < n; i++) b.text(`Item-${i}`).text('Item').text(String(i));
  const edges: [number, number][] = [];
  const next = seededIndexes(n);
  for (let i = 0; i < e; i++) {
    const a = next();
    const c = next();
    edges.push([a, c]);
    b.u32(a).u32(c);
  }
  return { bytes: b.bytes(), edges };
}

function d3Ticks(n: number, edges: [number, number][], ticks: number): number {
  let seed = 1;
  const rand = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  const nodes = Array.from({ length: n }, () => {
    const angle = 2 * Math.PI * rand();
    const r = 1600 * rand();
    return { x: 400 + r * Math.cos(angle), y: 300 + r * Math.sin(angle) };
  });
  const links = edges.map(([source, target]) => ({ source, target, rest: 100 + 400 * rand() }));
  const sim = forceSimulation(nodes)
    .velocityDecay(0.4)
    .alphaDecay(1 - Math.pow(0.001, 1 / 400))
    .alphaMin(0)
    .force('charge', forceManyBody().strength(-800).theta(0.9))
    .force('link', forceLink(links).distance((l: { rest: number }) => l.rest).strength(0.05))
    .force('x', forceX(400).strength(0.002))
    .force('y', forceY(300).strength(0.002))
    .stop();
  const start = performance.now();
  for (let i = 0; i < ticks; i++) sim.tick();
  return performance.now() - start;
}

it('prints graph core figures', async () => {
  const core = await instantiateGraphCore(wasmBytes());
  const rows: string[] = [];
  for (const n of [10_000, 100_000]) {
    const { bytes, edges } = randomGraph(n);
    const t0 = performance.now();
    const layout = core.compute_layout_slim_binary(bytes);
    const wasmMs = performance.now() - t0;
    // Random graphs of this size run the whole 400-tick budget (see the native figures).
    const wasmPerTick = wasmMs / 400;
    const d3Ticked = n >= 100_000 ? 40 : 400;
    const d3Ms = d3Ticks(n, edges, d3Ticked);
    const d3PerTick = d3Ms / d3Ticked;

    const t1 = performance.now();
    const registry = new core.WasmInstanceRegistry();
    registry.load_from_layout_binary(layout);
    const t2 = performance.now();
    const result = registry.traverse_levels('Item-0', 'bfs', 3);
    const t3 = performance.now();
    registry.free();
    rows.push(
      `${n} nodes / ${edges.length} edges: wasm layout ${wasmMs.toFixed(0)} ms (${wasmPerTick.toFixed(2)} ms/tick), ` +
        `d3-force ${d3PerTick.toFixed(2)} ms/tick over ${d3Ticked} ticks -> wasm ${(d3PerTick / wasmPerTick).toFixed(2)}x faster; ` +
        `registry load ${(t2 - t1).toFixed(1)} ms, depth-3 bfs ${(t3 - t2).toFixed(1)} ms (${JSON.parse(result).order.length} nodes reached)`,
    );
  }
  console.log(rows.join('\n'));
});
