// The graph data client in Chromium against the real daemon and its stand-in
// backend over the sample store: the binary traversal payload against the
// JSON answer, the graph core's layout of the daemon's topology, clearance
// 0 to 5 over the daemon's real answers, and a create through the stand-in
// reaching the daemon's graph routes after "graph:wal-updated".
import { readFileSync } from 'node:fs';
import type { AddressInfo } from 'node:net';
import type { Browser, Page } from 'playwright-core';
import { createServer, type Plugin, type ViteDevServer } from 'vite';
import { afterAll, beforeAll, beforeEach, describe, expect, it, type TestContext } from 'vitest';
import { leafClassification, recordClassification } from '../src/graph/graphFilters';
import { wasmPath } from '../src/graph/testing/bytes';
import { launchChromium, openTestPage } from './support/browser';
import { startDaemonStack, waitFor, type DaemonStack } from './support/daemonStack';
import { browserRequirement, skipUnless, uiRoot } from './support/tools';

const skip = skipUnless('graph data client', browserRequirement());

// The module under test comes from the build being tested.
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

interface Node {
  id: string;
  leafValues: Record<string, unknown>;
}

let vite: ViteDevServer;
let origin = '';
let stack: DaemonStack;
let browser: Browser;
let nodes: Node[] = [];
let links: { source: string; target: string }[] = [];

async function daemon<T>(path: string, body?: unknown): Promise<T> {
  const res = await fetch(`${stack.apiBase}/graph/${path}`, body === undefined ? {} : {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${path}: ${res.status} ${await res.text()}`);
  return (await res.json()) as T;
}

async function openPage(ctx: TestContext): Promise<Page> {
  const tp = await openTestPage(browser, ctx, { expectedErrors: [/Failed to load resource/] });
  await tp.page.goto(`${origin}/e2e/graph-data.html`);
  await tp.page.waitForFunction(() => window.graphDataReady === true, undefined, { timeout: 60_000 });
  await tp.page.evaluate((base) => window.graphData.requestLayer.setApiBaseUrl(base), stack.apiBase);
  return tp.page;
}

async function useClearance(level: number): Promise<void> {
  await stack.reset();
  await stack.script({ path: '/api/apps/clearance_admin/my-clearance', method: 'GET', status: 200, body: { clearance_level: level } });
}

describe.skipIf(skip)('graph data client against the daemon', () => {
  beforeAll(async () => {
    vite = await createServer({
      root: uiRoot,
      configFile: false,
      logLevel: 'error',
      plugins: [wasmFromBuild],
      server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false },
      worker: { format: 'es' },
    });
    await vite.listen();
    origin = `http://127.0.0.1:${(vite.httpServer!.address() as AddressInfo).port}`;
    stack = await startDaemonStack({ origins: [origin] });
    browser = await launchChromium();
    const graph = await daemon<{ nodes: Node[]; links: { source: string; target: string }[] }>('nodes_links?store_id=default');
    nodes = graph.nodes;
    links = graph.links;
  });

  afterAll(async () => {
    await browser?.close();
    await stack?.stop();
    await vite?.close();
  });

  beforeEach(async () => {
    await useClearance(5);
  });

  it('the sample store spans classifications 0 to 5', () => {
    expect(new Set(nodes.map(leafClassification))).toEqual(new Set([0, 1, 2, 3, 4, 5]));
  });

  it('the traversal payload decodes to the order, levels and edges of the JSON answer for the same body', async (ctx) => {
    const page = await openPage(ctx);
    const degree = new Map<string, number>();
    for (const l of links) for (const end of [l.source, l.target]) degree.set(end, (degree.get(end) ?? 0) + 1);
    const roots = [...degree.entries()].sort((a, b) => b[1] - a[1]).slice(0, 3).map(([key]) => key);
    const bodies = roots.flatMap((startKey) => [
      { store_id: 'default', startKey, algo: 'bfs', maxDepth: 3 },
      { store_id: 'default', startKey, algo: 'dfs', maxDepth: 2 },
      { store_id: 'default', startKey, algo: 'bfs', maxDepth: 0 },
    ]);
    const results = await page.evaluate(async ({ base, bodies }) => {
      const out = [];
      for (const body of bodies) {
        const init = { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) };
        const json = await (await fetch(`${base}/graph/traverse_levels`, init)).json();
        const bytes = new Uint8Array(await (await fetch(`${base}/graph/traverse_levels_binary`, init)).arrayBuffer());
        const d = window.graphData.binary.decodeTraversalBinary(bytes);
        out.push({
          json: { order: json.order, levels: json.levels, edges: json.edges },
          binary: { order: d.order, levels: Object.fromEntries(d.levels), edges: d.edges.map(([a, b]) => [d.order[a], d.order[b]]) },
        });
      }
      return out;
    }, { base: stack.apiBase, bodies });
    for (const { json, binary } of results) {
      expect(json.order.length).toBeGreaterThan(0);
      expect(binary).toEqual(json);
    }
    expect(results.some((r) => r.json.edges.length > 0)).toBe(true);
  });

  it('the .wasm layout of the daemon topology decodes, and slimLayout ids match the daemon nodes', async (ctx) => {
    const page = await openPage(ctx);
    const got = await page.evaluate(async () => {
      const g = window.graphData;
      const layout = await g.client.layoutBinary();
      const slim = await g.client.slimLayout();
      const withLeaves = await g.client.layoutWithLeafValues();
      return {
        ids: layout.nodes.map((n) => n.id),
        finite: layout.nodes.every((n) => Number.isFinite(n.x) && Number.isFinite(n.y) && n.radius >= 6),
        links: layout.links.length,
        raw: layout.rawBuffer.byteLength,
        slimIds: slim.nodes.map((n) => n.id),
        slimLinks: slim.links,
        leaves: withLeaves.nodes.filter((n) => n.leafValues).length,
      };
    });
    expect(new Set(got.ids)).toEqual(new Set(nodes.map((n) => n.id)));
    expect(got.slimIds).toEqual(got.ids);
    expect(got.finite).toBe(true);
    expect(got.links).toBe(links.length);
    expect(got.raw).toBeGreaterThan(16);
    const sortPairs = (ls: { source: string; target: string }[]) => ls.map((l) => `${l.source}>${l.target}`).sort();
    expect(sortPairs(got.slimLinks)).toEqual(sortPairs(links));
    expect(got.leaves).toBe(nodes.length);
  });

  interface Traversal {
    order: string[];
    levels: Record<string, number>;
    edges: [string, string][];
    instances: Record<string, unknown>;
    leafValuesIndex: Record<string, unknown>;
  }

  it.for([0, 1, 2, 3, 4, 5])('clearance %i over the daemon answers', async (level, ctx) => {
    await useClearance(level);
    const page = await openPage(ctx);
    const root = nodes.find((n) => n.id.startsWith('Person-') && leafClassification(n) === 0)!.id;
    const body = { store_id: 'default', startKey: root, algo: 'bfs', maxDepth: 3 };
    const full = await daemon<Traversal>('traverse_levels', body);
    const person = await daemon<{ instances: { instanceType: string; instanceId: string }[] }>(
      'query_by_instance_type?store_id=default&instance_type=Person');
    const all = await daemon<{ instances: { instanceType: string; instanceId: string }[] }>('all_instances?store_id=default');

    const got = await page.evaluate(async (body) => {
      const c = window.graphData.client;
      const traversal = await c.daemonTraverseLevels(body);
      const nl = await c.daemonNodesLinks();
      const byType = await c.daemonQueryByInstanceType('Person');
      const layout = await c.layoutBinary();
      const ids = await c.daemonInstanceIds().then(() => 'daemon', (e: Error) => e.message);
      const leaves = await c.daemonLeavesValues().then(() => 'daemon', (e: Error) => e.message);
      return {
        level: await c.getMyClearance(),
        traversal,
        nodes: nl.nodes.map((n) => n.id as string),
        links: nl.links.map((l) => [l.source, l.target]),
        byType: byType.instances.map((i) => window.graphData.filters.instanceKey(i)),
        layout: layout.nodes.map((n) => n.id),
        layoutLinks: layout.links.map(([a, b]) => [layout.nodes[a].id, layout.nodes[b].id]),
        ids,
        leaves,
      };
    }, { startKey: root, algo: 'bfs', maxDepth: 3 });

    expect(got.level).toBe(level);
    // traversal: instances, levels, order, edges and the leaf-value index
    const keep = new Set(Object.entries(full.instances).filter(([, i]) => leafClassification(i) <= level).map(([k]) => k));
    const t = got.traversal as unknown as Traversal;
    expect(t.order).toEqual(full.order.filter((k) => keep.has(k)));
    expect(Object.keys(t.instances).sort()).toEqual([...keep].sort());
    expect(t.levels).toEqual(Object.fromEntries(Object.entries(full.levels).filter(([k]) => keep.has(k))));
    expect(t.edges).toEqual(full.edges.filter(([a, b]) => keep.has(a) && keep.has(b)));
    if (level === 5) {
      expect(t).toEqual(full);
    } else {
      const keptIds = new Set([...keep].map((k) => k.slice(k.indexOf('-') + 1)));
      const index = Object.keys(full.leafValuesIndex ?? {}).filter((entry) => keptIds.has(entry.split('.')[0]));
      expect(Object.keys(t.leafValuesIndex ?? {}).sort()).toEqual(index.sort());
    }
    // nodes list
    const visible = new Set(nodes.filter((n) => leafClassification(n) <= level).map((n) => n.id));
    expect(got.nodes).toEqual(nodes.map((n) => n.id).filter((id) => visible.has(id)));
    expect(got.links).toEqual(links.filter((l) => visible.has(l.source) && visible.has(l.target)).map((l) => [l.source, l.target]));
    // value query by type
    const key = (i: { instanceType: string; instanceId: string }) => `${i.instanceType}-${i.instanceId}`;
    expect(got.byType).toEqual(person.instances.filter((i) => recordClassification(i) <= level).map(key));
    // layout nodes: the allowed instances, and links between them only
    const allowed = new Set(all.instances.filter((i) => recordClassification(i) <= level).map(key));
    expect(new Set(got.layout)).toEqual(new Set(nodes.map((n) => n.id).filter((id) => level === 5 || allowed.has(id))));
    for (const [a, b] of got.layoutLinks) expect(got.layout.includes(a) && got.layout.includes(b)).toBe(true);
    // instance ids and leaves only at level 5
    const refused = `graph: instance_ids needs clearance 5 (have ${level})`;
    expect(got.ids).toBe(level === 5 ? 'daemon' : refused);
    expect(got.leaves).toBe(level === 5 ? 'daemon' : refused.replace('instance_ids', 'leaves_values'));
    if (level > 0 && level < 5) expect(visible.size).toBeLessThan(nodes.length);
  });

  it('a create through the stand-in reaches the daemon graph routes after "graph:wal-updated"', async (ctx) => {
    const page = await openPage(ctx);
    const versionFile = `${stack.storageDir}/fragments/default/version.bin`;
    const versionOf = () => {
      try {
        return readFileSync(versionFile);
      } catch {
        return null;
      }
    };
    const before = versionOf();
    const result = await page.evaluate(async () => {
      const g = window.graphData;
      const session = await g.requestLayer.login('S-1001', 'corvane-demo');
      g.requestLayer.setAuthSession(session.access_token as string, 'S-1001');
      const heard: string[] = [];
      g.client.onStoreInvalidated((s) => heard.push(s));
      const walEvents: unknown[] = [];
      await g.bridge.listenAppEvent('graph:wal-updated', (e) => walEvents.push(e.payload));
      g.EventsSocketClient.start();
      for (let i = 0; i < 100 && !g.EventsSocketClient.state().connected; i++) await new Promise((r) => setTimeout(r, 50));
      if (!g.EventsSocketClient.state().connected) throw new Error('the events socket did not connect within 5 s');
      const beforeIds = (await g.client.daemonAllInstances()).instances.map((i) => g.filters.instanceKey(i));
      const answer = (await g.api.createInstance('Company', { name: 'Harbour & Sons / #1' })) as { id: string };
      // the page's own invalidation has run; wait for the live event as well
      for (let i = 0; i < 200 && walEvents.length === 0; i++) await new Promise((r) => setTimeout(r, 50));
      if (walEvents.length === 0) throw new Error('no "graph:wal-updated" within 10 s of the create');
      const afterIds = (await g.client.daemonAllInstances()).instances.map((i) => g.filters.instanceKey(i));
      return { id: answer.id, heard, walEvents, beforeIds, afterIds };
    });
    expect(result.walEvents).toContainEqual({ storeId: 'default' });
    expect(result.heard.filter((s) => s === 'default').length).toBeGreaterThanOrEqual(2); // own invalidation and the live event
    expect(result.beforeIds).not.toContain(`Company-${result.id}`);
    expect(result.afterIds).toContain(`Company-${result.id}`);
    const after = versionOf();
    expect(after).not.toBeNull();
    const read = (b: Buffer | null) => (b && b.length >= 8 ? Number(b.readBigUInt64LE(0)) : b && b.length >= 4 ? b.readUInt32LE(0) : 0);
    expect(read(after)).toBe(read(before) + 1);
    const calls = await stack.calls('/api/instances');
    expect(calls.map((c) => c.method)).toEqual(['POST']);
    await waitFor('daemon sees the name', async () => {
      const q = await daemon<{ instances: unknown[] }>(`query_processed?store_id=default&of_branch=text&value=${encodeURIComponent('Harbour & Sons / #1')}`);
      return q.instances.length > 0;
    }, 10_000);
  });
  it('a reader polling the daemon during 50 rapid creates gets only complete answers', async () => {
    const login = await fetch(`${stack.apiBase}/auth/login`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ staffId: 'S-1001', password: 'corvane-demo' }),
    });
    const token = ((await login.json()) as { access_token: string }).access_token;
    const count = async () => {
      const res = await fetch(`${stack.apiBase}/graph/all_instances?store_id=default`);
      expect(res.status).toBe(200);
      const body = (await res.json()) as { instances: unknown[] };
      expect(Array.isArray(body.instances)).toBe(true);
      return body.instances.length;
    };
    const base = await count();
    let done = false;
    const seen: number[] = [];
    const reader = (async () => {
      while (!done) seen.push(await count());
    })();
    for (let i = 0; i < 50; i++) {
      const res = await fetch(`${stack.apiBase}/instances`, {
        method: 'POST',
        headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
        body: JSON.stringify({ instance_type: 'Company', values: { name: `Rapid ${i}` } }),
      });
      expect(res.status).toBe(200);
    }
    await waitFor('all 50 creates', async () => (await count()) === base + 50, 30_000);
    done = true;
    await reader;
    expect(seen.length).toBeGreaterThan(0);
    for (const n of seen) expect(n >= base && n <= base + 50).toBe(true);
  });
});
