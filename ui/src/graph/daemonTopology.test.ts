// The daemon's TPG1 topology stream, laid out by graph_core.wasm and loaded
// into a registry, walked on both sides: the registry's JSON traversal and the
// daemon's POST /api/graph/traverse_levels must agree on the same graph.
// Runs the real corvaned (CORVANED_BIN) over a store written by the
// independent npm fragment writer.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDaemonStack, type DaemonStack } from '../../e2e/support/daemonStack';
import { corvanedBin } from '../../e2e/support/tools';
import { instantiateGraphCore, type GraphCore, type WasmInstanceRegistry } from './graphCore';
import { decodeDpg1, wasmBytes } from './testing/bytes';

const ONTOLOGY = {
  version: 1,
  objects: {
    person: {
      ID: 'Person',
      petiole: { manager: { ofBranch: 'person' }, team: { ofBranch: 'team' }, name: { ofBranch: 'text' } },
    },
    team: { ID: 'Team', petiole: { lead: { ofBranch: 'person' }, parent: { ofBranch: 'team' } } },
    project: {
      ID: 'Project',
      petiole: { owner: { ofBranch: 'person' }, team: { ofBranch: 'team' }, team2: { ofBranch: 'team' } },
    },
  },
};

type Leaf = [petiole: string, branch: string, value: string];

function rows(objectKey: string, id: string, leaves: Leaf[]) {
  return leaves.map(([petiole, branch, value]) => ({
    object_key: objectKey, instance_id: id, version: 1, petiole_slot: petiole,
    of_branch: branch, value_type: 3, value_str: value,
  }));
}

// Thirteen instances of three types: Person-P1 manages itself (a self-loop),
// Project-J1 names Team-T2 twice (a duplicate link), Person-P4 names a team
// that does not exist, Person-P6 stands alone and Person-P10 sorts before
// Person-P2 byte-wise although it comes later in the store.
const STORE = [
  ...rows('person', 'P1', [['manager', 'person', 'P1'], ['team', 'team', 'T1'], ['name', 'text', 'Ada']]),
  ...rows('person', 'P2', [['manager', 'person', 'P1'], ['team', 'team', 'T1']]),
  ...rows('person', 'P3', [['manager', 'person', 'P2'], ['team', 'team', 'T2']]),
  ...rows('person', 'P4', [['manager', 'person', 'P2'], ['team', 'team', 'T9']]),
  ...rows('person', 'P5', [['manager', 'person', 'P4'], ['team', 'team', 'T3']]),
  ...rows('person', 'P6', [['name', 'text', 'Solo']]),
  ...rows('person', 'P10', [['manager', 'person', 'P2'], ['team', 'team', ' T3 ']]),
  ...rows('team', 'T1', [['lead', 'person', 'P1']]),
  ...rows('team', 'T2', [['lead', 'person', 'P3'], ['parent', 'team', 'T1']]),
  ...rows('team', 'T3', [['parent', 'team', 'T2']]),
  ...rows('project', 'J1', [['owner', 'person', 'P3'], ['team', 'team', 'T2'], ['team2', 'team', 'T2']]),
  ...rows('project', 'J2', [['owner', 'person', 'P5']]),
  ...rows('project', 'J3', [['owner', 'person', 'P5'], ['team', 'team', 'T3']]),
];
const INSTANCE_COUNT = 13;
const LINK_COUNT = 21; // every reference that names an existing instance, repetitions and the self-loop kept

interface Traversal {
  order: string[];
  levels: Record<string, number>;
  edges: [string, string][];
}

/** Byte-wise order of UTF-8 texts. */
function byteCompare(a: string, b: string): number {
  return Buffer.compare(Buffer.from(a), Buffer.from(b));
}

/** Edges as [smaller, larger] by byte order, keeping their sequence. */
function byteOrdered(edges: [string, string][]): [string, string][] {
  return edges.map(([a, b]) => (byteCompare(a, b) <= 0 ? [a, b] : [b, a]));
}

function edgeSet(edges: [string, string][]): string[] {
  return byteOrdered(edges).map(([a, b]) => `${a}\u0000${b}`).sort();
}

describe.skipIf(!corvanedBin)(`daemon TPG1 topology in the registry${corvanedBin ? '' : ' (skipped: CORVANED_BIN is not set)'}`, () => {
  let stack: DaemonStack | null = null;
  let base = '';
  let core: GraphCore;
  let registry: WasmInstanceRegistry;
  let topology: Uint8Array;
  let keys: string[] = [];

  async function traverseDaemon(startKey: string, algo: string, maxDepth: number): Promise<Traversal> {
    const res = await fetch(`${base}/api/graph/traverse_levels`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ startKey, algo, maxDepth }),
      signal: AbortSignal.timeout(60_000),
    });
    expect(res.status, await res.clone().text()).toBe(200);
    const body = (await res.json()) as Traversal & { ok: boolean; maxDepth: number };
    expect(body.ok).toBe(true);
    return { order: body.order, levels: body.levels, edges: body.edges };
  }

  function traverseRegistry(startKey: string, algo: string, maxDepth: number): Traversal {
    return JSON.parse(registry.traverse_levels(startKey, algo, BigInt(maxDepth))) as Traversal;
  }

  beforeAll(async () => {
    stack = await startDaemonStack({
      store: { files: [{ path: 'fragments/default/part-0.parquet', rows: STORE }] },
      ontology: ONTOLOGY,
    });
    base = stack.base;

    const res = await fetch(`${base}/api/graph/topology`, { signal: AbortSignal.timeout(60_000) });
    expect(res.status).toBe(200);
    expect(res.headers.get('content-type')).toBe('application/octet-stream');
    topology = new Uint8Array(await res.arrayBuffer());

    core = await instantiateGraphCore(wasmBytes());
    registry = new core.WasmInstanceRegistry();
  });

  afterAll(async () => {
    registry?.free();
    await stack?.stop();
  });

  it('lays out the whole-graph stream and loads it into the registry', () => {
    const dv = new DataView(topology.buffer, topology.byteOffset, topology.byteLength);
    expect(new TextDecoder().decode(topology.subarray(0, 4))).toBe('TPG1');
    expect(dv.getUint32(8, true)).toBe(INSTANCE_COUNT);
    expect(dv.getUint32(12, true)).toBe(LINK_COUNT);

    const layout = core.compute_layout_slim_binary(topology);
    const decoded = decodeDpg1(layout);
    keys = decoded.nodes.map((n) => n.id);
    expect(keys).toHaveLength(INSTANCE_COUNT);
    expect(new Set(keys).size).toBe(INSTANCE_COUNT);
    for (const n of decoded.nodes) expect(n.id).toBe(`${n.instanceType}-${n.instanceId}`);
    expect(decoded.links).toHaveLength(2 * LINK_COUNT);

    expect(registry.load_from_layout_binary(layout)).toBe(INSTANCE_COUNT);
    expect(registry.node_count()).toBe(INSTANCE_COUNT);
  });

  // Breadth-first walks are specified alike on both sides: the same visiting
  // order, levels and edges in the order first seen. Only the orientation of
  // an edge differs (node index there, byte order here), so edges are compared
  // byte-ordered.
  it('agrees with the daemon on breadth-first walks from every node', async () => {
    expect(keys).toHaveLength(INSTANCE_COUNT);
    let walked = 0;
    for (const start of [...keys, 'Person-P99']) {
      for (const depth of [0, 1, 2, 3, 25]) {
        const ours = traverseRegistry(start, 'bfs', depth);
        const theirs = await traverseDaemon(start, 'bfs', depth);
        const where = `${start} depth ${depth}`;
        expect(ours.order, where).toEqual(theirs.order);
        expect(ours.levels, where).toEqual(theirs.levels);
        expect(byteOrdered(ours.edges), where).toEqual(theirs.edges);
        walked += ours.order.length;
      }
    }
    expect(walked).toBeGreaterThan(INSTANCE_COUNT * 5);
  });

  // Depth-first walks differ by design: the registry reaches every neighbour
  // of a node when it expands it, the daemon reaches a node when it pops it.
  // What both guarantee: one step deep they list the same nodes in the same
  // order; deep enough they reach the whole component and see all its edges.
  it('agrees with the daemon on what depth-first walks reach', async () => {
    const components = new Map<string, string[]>();
    for (const start of keys) {
      const flat = await traverseDaemon(start, 'dfs', 0);
      expect(traverseRegistry(start, 'dfs', 0), `${start} depth 0`).toEqual(flat);

      const ours1 = traverseRegistry(start, 'dfs', 1);
      const theirs1 = await traverseDaemon(start, 'dfs', 1);
      expect(ours1.order, `${start} depth 1`).toEqual(theirs1.order);
      expect(ours1.levels, `${start} depth 1`).toEqual(theirs1.levels);
      expect(edgeSet(ours1.edges), `${start} depth 1`).toEqual(edgeSet(theirs1.edges));

      const ours = traverseRegistry(start, 'dfs', 25);
      const theirs = await traverseDaemon(start, 'dfs', 25);
      const bfs = traverseRegistry(start, 'bfs', 25);
      const where = `${start} depth 25`;
      expect(ours.order[0], where).toBe(start);
      expect(theirs.order[0], where).toBe(start);
      expect([...ours.order].sort(), where).toEqual([...bfs.order].sort());
      expect([...theirs.order].sort(), where).toEqual([...bfs.order].sort());
      expect(edgeSet(ours.edges), where).toEqual(edgeSet(bfs.edges));
      expect(edgeSet(theirs.edges), where).toEqual(edgeSet(bfs.edges));
      components.set(start, [...bfs.order].sort());
    }
    // the fixture has one isolated node and one component holding the rest
    expect(components.get('Person-P6')).toEqual(['Person-P6']);
    expect(components.get('Person-P1')).toHaveLength(INSTANCE_COUNT - 1);
  });
});
