// graph_core.wasm under Node: the registry and traversal tables, the layout's
// error texts, determinism and the golden layout binaries.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { beforeAll, describe, expect, it } from 'vitest';
import { depthToI64, instantiateGraphCore, type GraphCore } from './graphCore';
import { registryCases } from './testing/cases';
import { ByteBuilder, decodeDpg1, dpg1, ringGraph, tpg1, wasmBytes } from './testing/bytes';

let core: GraphCore;

beforeAll(async () => {
  core = await instantiateGraphCore(wasmBytes());
});

function thrown(fn: () => unknown): unknown {
  try {
    fn();
  } catch (err) {
    return err;
  }
  return '<no throw>';
}

describe('graph_core.wasm module', () => {
  it('imports nothing', () => {
    const mod = new WebAssembly.Module(wasmBytes());
    expect(WebAssembly.Module.imports(mod)).toEqual([]);
    expect(WebAssembly.Module.exports(mod).map((e) => e.name)).toContain('_initialize');
  });
});

describe('WasmInstanceRegistry', () => {
  it.each(registryCases.traverse)('traverse: $name', (c) => {
    const r = new core.WasmInstanceRegistry();
    r.load_from_layout_binary(dpg1(c.keys, c.edges));
    expect(r.traverse_levels(c.start, c.algo, BigInt(c.maxDepth))).toBe(c.expected);
    r.free();
  });

  it.each(registryCases.instancesAccepted)('store_instance accepts: $name', (c) => {
    const r = new core.WasmInstanceRegistry();
    r.store_instance('k', c.json);
    expect(r.get_instance_by_id('k')).toBe(c.stored);
  });

  it.each(registryCases.instancesRefused)('store_instance refuses: $name', (c) => {
    const r = new core.WasmInstanceRegistry();
    r.store_instance('k', registryCases.instancesAccepted[0].json);
    const err = thrown(() => r.store_instance('k', c.json));
    expect(err).toBe(c.error); // a plain text, not an Error
    expect(r.get_instance_by_id('k')).toBe(registryCases.instancesAccepted[0].stored);
    expect(r.instance_count()).toBe(1);
  });

  it('refuses malformed layout binaries with the texts of the format', () => {
    const header = (n: number) => new ByteBuilder().raw('DPG1').u32(1).u32(n).u32(0);
    const cases: [string, Uint8Array, string][] = [
      ['15 bytes', new ByteBuilder().raw('DPG1').u32(1).u32(0).raw([0, 0, 0]).bytes(), 'binary payload too short'],
      ['TPG1 magic', tpg1([], []), 'invalid layout binary magic'],
      ['key past end', header(1).u32(9).raw('ab').bytes(), 'parse error: id'],
      ['type missing', header(1).text('a').bytes(), 'parse error: type'],
      ['type not utf-8', header(1).text('a').text(new Uint8Array([0xc3, 0x28])).bytes(), 'parse error: type'],
      ['id past end', header(1).text('a').text('T').u32(5).raw('ab').bytes(), 'parse error: iid'],
      ['hostile node count', header(0xffffffff).bytes(), 'parse error: id'],
    ];
    for (const [name, bytes, text] of cases) {
      const r = new core.WasmInstanceRegistry();
      expect(thrown(() => r.load_from_layout_binary(bytes)), name).toBe(text);
    }
  });

  it('answers the header count, counts distinct keys and keeps instances across loads', () => {
    const r = new core.WasmInstanceRegistry();
    r.store_instance('Person-7', registryCases.instancesAccepted[0].json);
    expect(r.load_from_layout_binary(dpg1(['a', 'b', 'a', 'c'], [[2, 1]], 2))).toBe(4);
    expect(r.node_count()).toBe(3);
    expect(r.instance_count()).toBe(1);
    expect(r.load_from_layout_binary(dpg1(['x'], []))).toBe(1);
    expect(r.node_count()).toBe(1);
    expect(r.get_instance_by_id('Person-7')).toBe(registryCases.instancesAccepted[0].stored);
    expect(r.get_instance_by_id('nope')).toBeUndefined();
  });

  it('keeps instances apart per key and counts keys', () => {
    const r = new core.WasmInstanceRegistry();
    r.store_instance('a', '["T","1",{},[]]');
    r.store_instance('a', '["T","2",{},[]]');
    r.store_instance('b', '["T","3",{"x":["é"]},["x"]]');
    expect(r.instance_count()).toBe(2);
    expect(r.get_instance_by_id('a')).toBe('{"instance_type":"T","instance_id":"2","leaf_values":{},"petiole_order":[]}');
    expect(JSON.parse(r.get_instance_by_id('b')!)).toEqual({
      instance_type: 'T', instance_id: '3', leaf_values: { x: ['é'] }, petiole_order: ['x'],
    });
  });

  it('takes depths as numbers or bigints', () => {
    const r = new core.WasmInstanceRegistry();
    r.load_from_layout_binary(dpg1(['s', 'a', 'b'], [[0, 1], [1, 2]]));
    const order = (d: number | bigint) => JSON.parse(r.traverse_levels('s', 'bfs', d)).order;
    expect(order(1)).toEqual(['s', 'a']);
    expect(order(1.9)).toEqual(['s', 'a']);
    expect(order(2n ** 80n + 1n)).toEqual(['s', 'a']); // wraps to 1 as a 64-bit integer
    expect(order(Infinity)).toEqual(['s', 'a', 'b']);
    expect(order(-Infinity)).toEqual(['s']);
    expect(depthToI64(NaN)).toBe(3n);
  });

  it('agrees with a reference traversal on random graphs', () => {
    let seed = 42;
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) >>> 0;
      return seed % n;
    };
    for (let round = 0; round < 60; round++) {
      const n = 1 + rand(25);
      const keys = Array.from({ length: n }, (_, i) => `K-${(i * 7919) % 1000}`);
      const edges: [number, number][] = Array.from({ length: rand(3 * n) }, () => [rand(n), rand(n)]);
      const algo = ['bfs', 'dfs', 'DFS', ''][rand(4)];
      const depth = rand(6) - 1;
      const start = keys[rand(n)];
      const r = new core.WasmInstanceRegistry();
      r.load_from_layout_binary(dpg1(keys, edges));
      expect(JSON.parse(r.traverse_levels(start, algo, depth))).toEqual(referenceTraversal(keys, edges, start, algo, depth));
      r.free();
    }
  });
});

// The traversal as the registry defines it, written plainly.
function referenceTraversal(keys: string[], edges: [number, number][], start: string, algo: string, maxDepth: number) {
  const index = new Map<string, number>();
  const names: string[] = [];
  const pos: number[] = [];
  for (const k of keys) {
    if (!index.has(k)) {
      index.set(k, names.length);
      names.push(k);
    }
    pos.push(index.get(k)!);
  }
  const adj: number[][] = names.map(() => []);
  for (const [a, b] of edges) {
    if (a >= pos.length || b >= pos.length) continue;
    const ia = pos[a];
    const ib = pos[b];
    if (!adj[ia].includes(ib)) adj[ia].push(ib);
    if (!adj[ib].includes(ia)) adj[ib].push(ia);
  }
  const s = index.get(start);
  if (s === undefined) return { edges: [], levels: {}, order: [] };
  const level = new Map<number, number>([[s, 0]]);
  const order = [s];
  const seen = new Set<string>();
  const out: [string, string][] = [];
  const work: [number, number][] = maxDepth === 0 ? [] : [[s, 0]];
  while (work.length) {
    const [u, d] = algo === 'dfs' ? work.pop()! : work.shift()!;
    if (!(d < maxDepth)) continue;
    for (const v of adj[u]) {
      const lo = Math.min(u, v);
      const hi = Math.max(u, v);
      if (!seen.has(`${lo},${hi}`)) {
        seen.add(`${lo},${hi}`);
        out.push([names[lo], names[hi]]);
      }
      if (!level.has(v)) {
        level.set(v, d + 1);
        order.push(v);
        work.push([v, d + 1]);
      }
    }
  }
  const levels: Record<string, number> = {};
  for (const i of order) levels[names[i]] = level.get(i)!;
  return { edges: out, levels, order: order.map((i) => names[i]) };
}

describe('compute_layout_slim_binary', () => {
  const utf8Case = (id: number[]) =>
    new ByteBuilder().raw('TPG1').u32(1).u32(1).u32(0).text('k').text('T').text(new Uint8Array(id)).bytes();

  it.each([
    ['empty input', new Uint8Array(0), 'unexpected EOF reading u32'],
    ['DPG1 magic', new ByteBuilder().raw('DPG1').u32(1).u32(0).u32(0).bytes(),
      'invalid topology magic: expected 0x31475054 got 0x31475044'],
    ['version 2', tpg1([], [], 2), 'unsupported topology version: 2 (only 1 is recognised)'],
    ['cut inside a node text', new ByteBuilder().raw('TPG1').u32(1).u32(1).u32(0).u32(300).raw('abc').bytes(),
      'unexpected EOF reading string of len 300'],
    ['edge endpoint out of range', tpg1(['a', 'b', 'c', 'd', 'e'], [[0, 5]]),
      'edge endpoint out of range: (0, 5) with node_count=5'],
    ['lone continuation byte', utf8Case([0x61, 0x80]), 'invalid utf8: invalid utf-8 sequence of 1 bytes from index 1'],
    ['bad third byte of three', utf8Case([0xe2, 0x82, 0x28]), 'invalid utf8: invalid utf-8 sequence of 2 bytes from index 0'],
    ['bad fourth byte', utf8Case([0x78, 0xf0, 0x9f, 0x98, 0x28]), 'invalid utf8: invalid utf-8 sequence of 3 bytes from index 1'],
    ['surrogate', utf8Case([0xed, 0xa0, 0x80]), 'invalid utf8: invalid utf-8 sequence of 1 bytes from index 0'],
    ['ends inside a sequence', utf8Case([0x6f, 0x6b, 0xf0, 0x9f, 0x98]), 'invalid utf8: incomplete utf-8 byte sequence from index 2'],
    ['hostile counts', new ByteBuilder().raw('TPG1').u32(1).u32(0xffffffff).u32(0xffffffff).bytes(), 'unexpected EOF reading u32'],
  ])('refuses %s', (_name, bytes, text) => {
    expect(thrown(() => core.compute_layout_slim_binary(bytes))).toBe(text);
  });

  it('writes the header alone for an empty graph', () => {
    expect(Array.from(core.compute_layout_slim_binary(tpg1([], [])))).toEqual([
      0x44, 0x50, 0x47, 0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    ]);
  });

  it('puts a single node at the centre', () => {
    const plain = decodeDpg1(core.compute_layout_slim_binary(tpg1(['Person-1'], []))).nodes[0];
    expect(plain).toEqual({ id: 'Person-1', instanceType: 'Person', instanceId: '1', x: 400, y: 300, radius: 6, degree: 0 });
    const looped = decodeDpg1(core.compute_layout_slim_binary(tpg1(['Person-1'], [[0, 0]]))).nodes[0];
    expect(looped.degree).toBe(2);
    expect(looped.radius).toBe(Math.fround(Math.sqrt(2) * 2.5 + 6));
  });

  it('is byte-identical call after call and sized exactly', () => {
    const { keys, edges } = ringGraph(400);
    const input = tpg1(keys, edges);
    const first = core.compute_layout_slim_binary(input);
    for (let i = 0; i < 3; i++) expect(core.compute_layout_slim_binary(input)).toEqual(first);
    const texts = keys.reduce((sum, k) => sum + k.length + 'Node'.length + k.slice(5).length + 28, 0);
    expect(first.length).toBe(16 + 8 * edges.length + texts);
    const decoded = decodeDpg1(first);
    expect(decoded.links).toEqual(edges.flat());
  });

  it('keeps working after the module memory grows', () => {
    const big = ringGraph(30000);
    const out = core.compute_layout_slim_binary(tpg1(big.keys, big.edges));
    const r = new core.WasmInstanceRegistry();
    expect(r.load_from_layout_binary(out)).toBe(30000);
    expect(JSON.parse(r.traverse_levels('Node-0', 'bfs', 1)).order).toEqual(['Node-0', 'Node-1', 'Node-5', 'Node-29999']);
    r.free();
  });
});

// Golden layout binaries, produced by this .wasm under Node. Regenerate with
// UPDATE_GOLDEN=1 when the layout is meant to change.
const goldenDir = fileURLToPath(new URL('./testdata/golden/', import.meta.url));
const goldenInputs: Record<string, () => Uint8Array> = {
  'single-self-loop': () => tpg1(['Person-1'], [[0, 0]]),
  'pair': () => tpg1(['Person-1', 'Person-2'], [[0, 1]]),
  'triangle-duplicates': () => tpg1(['A-1', 'B-2', { key: 'ghost', type: '', id: '' }], [[0, 1], [1, 2], [2, 0], [1, 0], [2, 2]]),
  'star-unicode': () => tpg1(['Hub-ü', ...Array.from({ length: 12 }, (_, i) => `Leaf-${i}`)], Array.from({ length: 12 }, (_, i) => [0, i + 1] as [number, number])),
  'ring-60': () => {
    const g = ringGraph(60);
    return tpg1(g.keys, g.edges);
  },
};
const goldenDigests: Record<string, () => Uint8Array> = {
  'ring-2000': () => {
    const g = ringGraph(2000);
    return tpg1(g.keys, g.edges);
  },
  'islands-500': () => {
    // Disconnected pairs and isolated nodes, many coincident rest points.
    const keys = Array.from({ length: 500 }, (_, i) => `Island-${i}`);
    const edges: [number, number][] = [];
    for (let i = 0; i + 1 < 500; i += 4) edges.push([i, i + 1]);
    return tpg1(keys, edges);
  },
};

describe('golden layouts', () => {
  const update = process.env.UPDATE_GOLDEN === '1';
  if (update) mkdirSync(goldenDir, { recursive: true });

  it.each(Object.keys(goldenInputs))('%s matches its golden binary', (name) => {
    const out = core.compute_layout_slim_binary(goldenInputs[name]());
    const file = `${goldenDir}${name}.dpg1`;
    if (update) writeFileSync(file, out);
    expect(existsSync(file), `missing ${file}`).toBe(true);
    expect(Buffer.from(out).equals(readFileSync(file))).toBe(true);
  });

  it('larger layouts match their golden digests', () => {
    const file = `${goldenDir}digests.json`;
    const digests: Record<string, string> = {};
    for (const [name, input] of Object.entries(goldenDigests)) {
      digests[name] = createHash('sha256').update(core.compute_layout_slim_binary(input())).digest('hex');
    }
    if (update) writeFileSync(file, JSON.stringify(digests, null, 2) + '\n');
    expect(digests).toEqual(JSON.parse(readFileSync(file, 'utf8')));
  });
});
