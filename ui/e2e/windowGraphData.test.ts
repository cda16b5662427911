// The endpoint table and graph data client in the real corvane-os window
// (desktop mode), against a test daemon and its stand-in backend over the
// sample store: reads go to the daemon's graph routes first, fall back to the
// backend with one console warning per operation when the daemon refuses, and
// a create through the stand-in shows in the next daemon read once
// "graph:wal-updated" reached the page. One program start serves every case.
import { readFileSync } from 'node:fs';
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { useHarnessWindow } from './support/harnessWindow';
import { skipUnless } from './support/tools';
import { automationRequirement, runInPage } from './support/windowPage';

const skip = skipUnless('graph data in the real window', automationRequirement());

// The reads under test, each with the backend route it falls back to.
const READS: { op: string; backend: string; call: string }[] = [
  { op: 'getInstancesAllWithTimestamps', backend: '/api/instances-all-with-timestamps', call: 'e.getInstancesAllWithTimestamps()' },
  { op: 'getLeavesValues', backend: '/api/leaves-values', call: 'e.getLeavesValues()' },
  { op: 'graphTraverseLevels', backend: '/api/apps/graph/traverse-levels',
    call: "e.graphTraverseLevels({ startInstanceType: 'Person', startInstanceId: root, algo: 'bfs', maxDepth: 2 })" },
  { op: 'getD3NodesLinks', backend: '/api/apps/d3graph/nodes-links', call: 'e.getD3NodesLinks()' },
];

/** Page script: runs every read `times` times; per operation a short summary of each answer or its error. */
const READ_ALL = `
  const e = window.corvane.endpoints;
  const root = args[0];
  const out = {};
  for (const [op, read] of [${READS.map((r) => `[${JSON.stringify(r.op)}, () => ${r.call}]`).join(', ')}]) {
    out[op] = [];
    for (let i = 0; i < args[1]; i++) {
      try {
        const a = await read();
        out[op].push({ ok: true, size: a.instances ? (Array.isArray(a.instances) ? a.instances.length : Object.keys(a.instances).length)
          : a.nodes ? a.nodes.length : Object.keys(a).length,
          order: a.order, keys: Array.isArray(a.instances) ? a.instances.map((x) => x.instanceType + '-' + x.instanceId) : undefined });
      } catch (err) {
        out[op].push({ ok: false, error: String(err && err.message || err) });
      }
    }
  }
  return out;`;

interface ReadSummary {
  ok: boolean;
  size?: number;
  order?: string[];
  keys?: string[];
  error?: string;
}

describe.skipIf(skip)('graph data in the real window (desktop first)', () => {
  let root = '';
  let daemonTraversal: { order: string[] };
  let daemonAll: string[] = [];

  async function daemon<T>(path: string, body?: unknown): Promise<T> {
    const res = await fetch(`${win.stack.apiBase}/graph/${path}`, body === undefined ? {} : {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`${path}: ${res.status} ${await res.text()}`);
    return (await res.json()) as T;
  }

  /** Backend routes of the reads that the stand-in saw since the last reset. */
  async function backendReads(): Promise<string[]> {
    const wanted = new Set(READS.map((r) => r.backend));
    return (await win.stack.calls()).map((c) => c.path).filter((p) => wanted.has(p));
  }

  const win = useHarnessWindow('window-graph-data-last.png', { styleSheets: false });

  beforeAll(async () => {

    const all = await daemon<{ instances: { instanceType: string; instanceId: string }[] }>('all_instances?store_id=default');
    daemonAll = all.instances.map((i) => `${i.instanceType}-${i.instanceId}`);
    root = all.instances.find((i) => i.instanceType === 'Person')!.instanceId;
    daemonTraversal = await daemon('traverse_levels', { store_id: 'default', startKey: `Person-${root}`, algo: 'bfs', maxDepth: 2 });
  }, 180_000);

  beforeEach(async () => {
    // The stand-in's reset forgets sign-ins and scripts: sign in again at the highest clearance.
    await win.stack.reset();
    await win.stack.script({ path: '/api/apps/clearance_admin/my-clearance', method: 'GET', status: 200, body: { clearance_level: 5 } });
    await runInPage(win.session, `
      const { api, graphClient, bridge } = window.corvane;
      if (!bridge.isDesktop()) throw new Error('not in desktop mode');
      api.setApiBaseUrl(args[0]);
      const signed = await api.login('S-1001', 'corvane-demo');
      api.setAuthSession(signed.access_token, 'S-1001');
      graphClient.clearClearanceCache();
      graphClient.resetGraphClientCaches();
      if (!window.warned) {
        window.warned = [];
        const warn = console.warn.bind(console);
        console.warn = (...a) => { window.warned.push(a.map((x) => String(x && x.message || x)).join(' ')); warn(...a); };
      }
      window.warned.length = 0;`, [win.stack.apiBase]);
  });

  it('answers the reads from the daemon graph routes: no backend read, no warning', async () => {
    const got = await runInPage<Record<string, ReadSummary[]>>(win.session, READ_ALL, [root, 1]);
    for (const r of READS) expect(got[r.op], r.op).toEqual([expect.objectContaining({ ok: true })]);
    expect(got.getInstancesAllWithTimestamps[0].keys).toEqual(daemonAll);
    expect(got.graphTraverseLevels[0].order).toEqual(daemonTraversal.order);
    expect(got.getD3NodesLinks[0].size).toBeGreaterThan(0);
    expect(got.getLeavesValues[0].size).toBeGreaterThan(0);
    expect(await backendReads()).toEqual([]);
    expect(await win.session.execute('return window.warned')).toEqual([]);
  });

  it('falls back to the backend routes when the daemon refuses the store, warning once per operation', async () => {
    const got = await runInPage<Record<string, ReadSummary[]>>(win.session, `
      window.corvane.api.setSelectedStore('..');
      try { ${READ_ALL} } finally { window.corvane.api.setSelectedStore('default'); }`, [root, 2]);
    const warned = await win.session.execute<string[]>('return window.warned');
    const seen = await backendReads();
    for (const r of READS) {
      // the stand-in's own refusal of the store (the daemon says "invalid store_id")
      expect(got[r.op], r.op).toEqual(Array(2).fill({ ok: false, error: '400 {"detail":"invalid store id"}' }));
      // every read of the operation reached the backend route
      expect(seen.filter((p) => p === r.backend), r.op).toHaveLength(2);
      expect(warned.filter((w) => w.includes(`${r.op}:`)), r.op).toHaveLength(1);
    }
    expect(warned).toHaveLength(READS.length);
    const sent = (await win.stack.calls()).filter((c) => seen.includes(c.path));
    for (const c of sent) expect(Object.entries(c.headers).find(([k]) => k.toLowerCase() === 'x-zentha-store')?.[1]).toBe('..');
    for (const w of warned) expect(w).toContain('daemon graph route failed');
  });

  it('shows a create through the stand-in in the next daemon read after "graph:wal-updated"', async () => {
    const name = 'Window Harbour & Sons';
    const got = await runInPage<{ id: string; before: string[]; after: string[]; wal: unknown[]; invalidated: string[] }>(win.session, `
      const { api, endpoints, events, bridge, graphClient } = window.corvane;
      const keys = (a) => a.instances.map((x) => x.instanceType + '-' + x.instanceId);
      const wal = [];
      const invalidated = [];
      graphClient.onStoreInvalidated((s) => invalidated.push(s));
      await bridge.listenAppEvent('graph:wal-updated', (e) => wal.push(e.payload));
      events.EventsSocketClient.start();
      for (let i = 0; i < 200 && !events.EventsSocketClient.state().connected; i++) await new Promise((r) => setTimeout(r, 50));
      if (!events.EventsSocketClient.state().connected) throw new Error('the events socket did not connect within 10 s');
      const before = keys(await endpoints.getInstancesAllWithTimestamps());
      const created = await endpoints.createInstance('Company', { name: args[0] });
      for (let i = 0; i < 300 && wal.length === 0; i++) await new Promise((r) => setTimeout(r, 50));
      if (wal.length === 0) throw new Error('no "graph:wal-updated" within 15 s of the create');
      const after = keys(await endpoints.getInstancesAllWithTimestamps());
      const note = document.createElement('pre');
      note.id = 'graph-data-check';
      note.style.cssText = 'position:fixed;left:10px;top:10px;z-index:99999;background:#fff;color:#000;padding:8px;font:14px monospace';
      note.textContent = 'created Company-' + created.id + '\\n' + 'wal events: ' + JSON.stringify(wal) + '\\n'
        + 'instances before ' + before.length + ', after ' + after.length;
      document.body.appendChild(note);
      return { id: created.id, before, after, wal, invalidated };`, [name], 45_000);
    expect(got.wal).toContainEqual({ storeId: 'default' });
    expect(got.invalidated).toContain('default');
    expect(got.before).not.toContain(`Company-${got.id}`);
    expect(got.after).toContain(`Company-${got.id}`);
    expect(got.after).toHaveLength(got.before.length + 1);
    // the create went to the backend, both reads to the daemon
    expect((await win.stack.calls('/api/instances')).map((c) => c.method)).toEqual(['POST']);
    expect(await backendReads()).toEqual([]);
    expect(await win.session.execute('return window.warned')).toEqual([]);
    const shot = artifactPath('window-graph-data-create.png');
    await win.session.screenshot(shot);
    expect(readFileSync(shot).subarray(1, 4).toString()).toBe('PNG');
  });
});
