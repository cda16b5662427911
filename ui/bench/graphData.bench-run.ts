// Prints figures (not a test): in Chromium, against the real daemon over a
// generated store of BENCH_NODES instances with three references each
// (100,000 nodes / 300,000 edges by default):
//   - JSON.parse of the daemon's traverse_levels answer against decoding the
//     traverse_levels_binary payload of the same body;
//   - decoding a layout binary (DPG1) of the same node set;
//   - the clearance filter over every instance of the store.
// Run by hand:
//   npx vitest run --config bench/vitest.config.ts bench/graphData.bench-run.ts
import { readFileSync } from 'node:fs';
import type { AddressInfo } from 'node:net';
import { createServer, type Plugin } from 'vite';
import { it } from 'vitest';
import { launchChromium } from '../e2e/support/browser';
import { startDaemonStack } from '../e2e/support/daemonStack';
import { uiRoot } from '../e2e/support/tools';
import { wasmPath } from '../src/graph/testing/bytes';
import { referenceOntology, referenceStore } from './generatedStore';

const N = Number(process.env.BENCH_NODES || 100_000);
const ROUNDS = 7;

const wasmFromBuild: Plugin = {
  name: 'graph-core-from-build',
  configureServer(server) {
    server.middlewares.use((req, res, next) => {
      if (req.url?.split('?')[0].endsWith('/wasm/graph_core.wasm')) {
        res.setHeader('content-type', 'application/wasm');
        res.end(readFileSync(wasmPath()));
        return;
      }
      next();
    });
  },
};

it(`graph data decoding and filtering on ${N} nodes`, async () => {
  const vite = await createServer({
    root: uiRoot, configFile: false, logLevel: 'error', plugins: [wasmFromBuild],
    server: { host: '127.0.0.1', port: 0, hmr: false },
  });
  await vite.listen();
  const origin = `http://127.0.0.1:${(vite.httpServer!.address() as AddressInfo).port}`;
  const t0 = Date.now();
  const stack = await startDaemonStack({ store: referenceStore(N), ontology: referenceOntology, origins: [origin] });
  console.log(`store of ${N} instances written and daemon ready in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    await page.goto(`${origin}/e2e/graph-data.html`);
    await page.waitForFunction(() => window.graphDataReady === true, undefined, { timeout: 120_000 });
    const figures = await page.evaluate(async ({ base, rounds }) => {
      const g = window.graphData;
      const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      const time = (fn: () => unknown) => {
        const ms: number[] = [];
        for (let r = 0; r < rounds; r++) {
          const t = performance.now();
          fn();
          ms.push(performance.now() - t);
        }
        return median(ms);
      };
      const body = JSON.stringify({ store_id: 'default', startKey: 'Item-I0', algo: 'bfs', maxDepth: 25 });
      const init = { method: 'POST', headers: { 'content-type': 'application/json' }, body };
      const jsonText = await (await fetch(`${base}/graph/traverse_levels`, init)).text();
      const binary = new Uint8Array(await (await fetch(`${base}/graph/traverse_levels_binary`, init)).arrayBuffer());
      const parsed = JSON.parse(jsonText);
      const decoded = g.binary.decodeTraversalBinary(binary);

      // A layout binary with the daemon topology's keys (positions are irrelevant to decoding).
      const topo = new Uint8Array(await (await fetch(`${base}/graph/topology?store_id=default`)).arrayBuffer());
      const dv = new DataView(topo.buffer);
      const n = dv.getUint32(8, true);
      const e = dv.getUint32(12, true);
      let pos = 16;
      const parts: Uint8Array[] = [];
      const header = new DataView(new ArrayBuffer(16));
      header.setUint32(0, 0x31475044, true);
      header.setUint32(4, 1, true);
      header.setUint32(8, n, true);
      header.setUint32(12, e, true);
      parts.push(new Uint8Array(header.buffer));
      for (let i = 0; i < n; i++) {
        const start = pos;
        for (let t = 0; t < 3; t++) pos += 4 + dv.getUint32(pos, true);
        parts.push(topo.subarray(start, pos));
        const tail = new DataView(new ArrayBuffer(16));
        tail.setFloat32(0, i, true);
        tail.setFloat32(4, i, true);
        tail.setFloat32(8, 6, true);
        tail.setUint32(12, 3, true);
        parts.push(new Uint8Array(tail.buffer));
      }
      parts.push(topo.subarray(pos, pos + 8 * e));
      const layout = new Uint8Array(parts.reduce((s, p) => s + p.length, 0));
      let at = 0;
      for (const p of parts) {
        layout.set(p, at);
        at += p.length;
      }

      const allText = await (await fetch(`${base}/graph/all_instances?store_id=default`)).text();
      const all = JSON.parse(allText);

      return {
        traversalKeys: decoded.order.length,
        traversalEdges: decoded.edges.length,
        jsonKeys: parsed.order.length,
        jsonBytes: jsonText.length,
        binaryBytes: binary.length,
        jsonParse: time(() => JSON.parse(jsonText)),
        binaryDecode: time(() => g.binary.decodeTraversalBinary(binary)),
        layoutNodes: n,
        layoutEdges: e,
        layoutBytes: layout.length,
        layoutDecode: time(() => g.binary.decodeLayoutBinary(layout)),
        instances: all.instances.length,
        filter: time(() => g.filters.filterByClearance(all.instances, 3)),
        filterKept: g.filters.filterByClearance(all.instances, 3).length,
        filterTraversal: time(() => g.filters.filterTraversal(parsed, 3)),
      };
    }, { base: stack.apiBase, rounds: ROUNDS });
    const f = figures;
    const row = (what: string, ms: number, extra = '') => console.log(`${what.padEnd(48)} ${ms.toFixed(2).padStart(9)} ms  ${extra}`);
    console.log(`\nmedian of ${ROUNDS} rounds in Chromium; traversal of ${f.traversalKeys} keys / ${f.traversalEdges} edges`);
    row('JSON.parse of traverse_levels', f.jsonParse, `${(f.jsonBytes / 1e6).toFixed(1)} MB text, ${f.jsonKeys} keys`);
    row('decodeTraversalBinary of traverse_levels_binary', f.binaryDecode,
      `${(f.binaryBytes / 1e6).toFixed(1)} MB, ${(f.jsonParse / f.binaryDecode).toFixed(1)}x faster than JSON.parse`);
    row(`decodeLayoutBinary (${f.layoutNodes} nodes, ${f.layoutEdges} edges)`, f.layoutDecode,
      `${(f.layoutBytes / 1e6).toFixed(1)} MB, ${(f.jsonParse / f.layoutDecode).toFixed(1)}x faster than the JSON.parse above`);
    row(`filterByClearance of ${f.instances} instances at 3`, f.filter, `${f.filterKept} kept`);
    row('filterTraversal of the JSON traversal at 3', f.filterTraversal);
  } finally {
    await browser.close();
    await stack.stop();
    await vite.close();
  }
});
