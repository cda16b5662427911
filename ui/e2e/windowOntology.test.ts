// The Ontology app in the real corvane-os window (desktop mode) over the
// built interface: the daemon's topology laid out by the graph core in
// WebKitGTK, the graph worker started as a module worker from the app's own
// scheme, the view's performance line, the cache on a second activation, the
// worker's registry, and mouse pan and wheel zoom.
import { readFileSync } from 'node:fs';
import { beforeAll, describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { waitFor } from './support/daemonStack';
import { useShellWindow } from './support/harnessWindow';
import { skipUnless } from './support/tools';
import { automationRequirement, runInPage } from './support/windowPage';
import type { WindowSession } from './support/windowDriver';

const skip = skipUnless('the Ontology app in the real window', automationRequirement());

// Installed in the app page before the app opens: which workers start, how many topology reads go out, the view's log lines.
const SPIES = `
  if (window.__onto) return true;
  const onto = window.__onto = { workers: [], topology: 0, lines: [], past: {} };
  // The test's own event, posted after a write: every copy of it reaches the page after the write's events.
  // Twice the view's reload delay later on the page's clock, any reload those events began has its timer fired.
  await window.__CORVANE_IPC__.listen('e2e:after', (e) => {
    const tag = e.payload && e.payload.tag;
    setTimeout(() => { onto.past[tag] = (onto.past[tag] || 0) + 1; }, 2 * args[0]);
  });
  const RealWorker = window.Worker;
  window.Worker = class extends RealWorker {
    constructor(url, opts) { super(url, opts); onto.workers.push({ url: String(url), type: opts && opts.type, worker: this }); }
  };
  const realFetch = window.fetch;
  window.fetch = function (input, init) {
    const url = typeof input === 'string' ? input : (input && input.url) || String(input);
    if (url.includes('/graph/topology')) onto.topology++;
    return realFetch.call(this, input, init);
  };
  const log = console.log;
  console.log = (...a) => {
    const text = a.map(String).join(' ');
    if (text.startsWith('[graph-canvas]')) onto.lines.push(text);
    log.apply(console, a);
  };
  return true;`;

/** A screenshot once two more frames were painted. */
async function shot(s: WindowSession, name: string): Promise<string> {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
  const file = artifactPath(name);
  await s.screenshot(file);
  return file;
}

/** The view's reload delay: events coming closer together than this make one reload. */
const RELOAD_DEBOUNCE_MS = 300;

const clickCss = (s: WindowSession, css: string) => s.execute(`document.querySelector(arguments[0]).click(); return true;`, [css]);

interface Perf { total_nodes: number; visible_nodes: number; drawn_nodes: number; total_edges: number; drawn_edges: number }

describe.skipIf(skip)('the Ontology app in the real window (desktop mode)', () => {
  let daemonNodes = 0;
  let daemonEdges = 0;
  let people: string[] = [];

  /** Creates a Person reporting to a shown one, through the stand-in, into `store`; only the store's own events follow. */
  const createPerson = (name: string, store: string | null) => runInPage<unknown>(win.session, `
    const [base, name, bosses, store] = args;
    try {
    const login = await (await fetch(base + '/auth/login', { method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ staffId: 'S-1001', password: 'corvane-demo' }) })).json();
    const headers = { 'content-type': 'application/json', authorization: 'Bearer ' + login.access_token };
    if (store) headers['x-zentha-store'] = store;
    // linked to a shown person when the stand-in takes one as manager; unlinked otherwise
    let last = '';
    for (const values of [...bosses.map((boss) => ({ name, reports_to: boss })), { name }]) {
      const res = await fetch(base + '/instances', { method: 'POST', headers, body: JSON.stringify({ instance_type: 'Person', values }) });
      if (res.ok) return { linked: 'reports_to' in values, answer: await res.json() };
      last = res.status + ' ' + await res.text();
      if (res.status !== 422) break;
    }
    throw new Error(last);
    } catch (err) { throw 'create failed: ' + String(err) + ' ' + base; }`, [win.stack.apiBase, name, people, store]);

  /**
   * Ends once every reload a write before it could begin has asked for the topology: the test's own event,
   * posted after the write was answered, has reached the page after the write's events, twice the reload
   * delay has passed on the page's clock since, and the view has drawn two frames and is not loading.
   */
  async function pastReloads(tag: string): Promise<void> {
    await win.stack.postEvent('e2e:after', { tag });
    await waitFor(`the reload delay after ${tag}`, () => win.session.execute<boolean>('return (window.__onto.past[arguments[0]] || 0) > 0', [tag]),
      30_000, 100);
    await waitFor(`the view drawn after ${tag}`, () => runInPage<boolean>(win.session, `
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return !document.querySelector('[data-app-id="d3graph"] .value-graph-overlay[role="status"]');`), 30_000, 100);
  }

  /** The latest performance line after asking for a fresh frame. */
  async function perf(): Promise<Perf> {
    const before = await win.session.execute<number>('return window.__onto.lines.length');
    const line = await waitFor('a performance line', async () => {
      await win.session.execute(`window.dispatchEvent(new CustomEvent('corvane:theme-changed')); return true;`);
      const lines = await win.session.execute<string[]>('return window.__onto.lines');
      return lines.length > before ? lines.at(-1)! : null;
    }, 30_000, 300);
    return Object.fromEntries([...line!.matchAll(/(\w+)=([\d.]+)/g)].map((m) => [m[1], Number(m[2])])) as unknown as Perf;
  }

  /** Inked pixels of the node canvas, once it has the view's size. */
  const inked = () => win.session.execute<number>(`const c = document.querySelector('[data-app-id="d3graph"] canvas[data-layer="nodes"]');
    const dpr = window.devicePixelRatio || 1;
    if (c.width !== Math.round(c.clientWidth * dpr) || c.height !== Math.round(c.clientHeight * dpr)) return -1;
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data; let n = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++; return n;`);

  const transform = () => win.session.execute<{ k: number; x: number; y: number }>(
    `const z = document.querySelector('[data-app-id="d3graph"] svg[data-layer="zoom"]').__zoom; return { k: z.k, x: z.x, y: z.y };`);

  const win = useShellWindow('window-ontology-last.png', { stack: () => ({ origins: [] }) });

  beforeAll(async () => {
    await runInPage(win.session, SPIES, [RELOAD_DEBOUNCE_MS]);

    const res = await fetch(`${win.stack.apiBase}/graph/nodes_links?store_id=default`);
    const graph = (await res.json()) as { nodes: { instanceType: string; instanceId: string }[]; links: unknown[] };
    people = graph.nodes.filter((n) => n.instanceType === 'Person').map((n) => n.instanceId);
    daemonNodes = graph.nodes.length;
    daemonEdges = graph.links.length;
  }, 300_000);

  it('draws the daemon\'s graph laid out by the graph core, with the graph worker a module worker of the app\'s scheme', async () => {
    expect(daemonNodes).toBeGreaterThan(5);
    await clickCss(win.session, '[data-app-tile="d3graph"]');
    await waitFor('the legend', () => win.session.execute<boolean>(`return !!document.querySelector('.value-graph-legend')`), 60_000, 200);
    const p = await waitFor('the whole graph in the log line', async () => {
      const q = await perf();
      return q.total_nodes === daemonNodes ? q : null;
    }, 60_000, 200);
    expect(p!.total_edges).toBe(daemonEdges);
    expect(p!.drawn_nodes).toBeGreaterThan(0);

    const workers = await win.session.execute<{ url: string; type: string }[]>('return window.__onto.workers.map((w) => ({ url: w.url, type: w.type }))');
    const graphWorkers = workers.filter((w) => w.url.includes('graphWasmWorker'));
    expect(graphWorkers).toHaveLength(1);
    expect(graphWorkers[0].type).toBe('module');
    expect(graphWorkers[0].url).toMatch(/^corvane:\/\/localhost\/assets\/graphWasmWorker-[\w-]+\.js$/);
    // positions came with the graph: no force layout
    expect(workers.filter((w) => w.url.includes('graphPhysicsWorker'))).toEqual([]);
    expect(await win.session.execute<number>('return window.__onto.topology')).toBe(1);

    // the worker's registry holds the layout
    const count = await waitFor('the worker registry', () => runInPage<number>(win.session, `
      const rec = window.__onto.workers.find((w) => w.url.includes('graphWasmWorker'));
      return await new Promise((resolve) => {
        const id = 'probe-' + Math.random();
        rec.worker.addEventListener('message', (e) => { if (e.data && e.data.requestId === id) resolve(e.data.count); });
        rec.worker.postMessage({ type: 'node_count', requestId: id });
      }).then((n) => (n === args[0] ? n : 0));`, [daemonNodes]), 30_000, 300);
    expect(count).toBe(daemonNodes);

    expect(await inked()).toBeGreaterThan(20);
    const file = await shot(win.session, 'window-ontology-graph.png');
    expect(readFileSync(file).subarray(1, 4).toString()).toBe('PNG');
  });

  it('a second activation in the same store reads no topology again', async () => {
    const before = await win.session.execute<number>('return window.__onto.topology');
    await clickCss(win.session, '[data-app-tile="calendar"]');
    await waitFor('another app', () => win.session.execute<boolean>(`return !!document.querySelector('[data-app-id="calendar"][data-app-active="true"]')`), 30_000, 200);
    await clickCss(win.session, '[data-app-tile="d3graph"]');
    await waitFor('the Ontology app again', () => win.session.execute<boolean>(`return !!document.querySelector('[data-app-id="d3graph"][data-app-active="true"] .value-graph-legend')`), 30_000, 200);
    const p = await perf();
    expect(p.total_nodes).toBe(daemonNodes);
    expect(await win.session.execute<number>('return window.__onto.topology')).toBe(before);
    expect((await win.session.execute<unknown[]>('return window.__onto.workers.filter((w) => w.url.includes("graphWasmWorker"))')).length).toBe(1);
    // the new canvases are sized and drawn again
    expect(await inked()).toBeGreaterThan(20);
  });

  it('mouse pan and wheel zoom move the canvas', async () => {
    const rect = await win.session.execute<{ x: number; y: number; w: number; h: number }>(
      `const r = document.querySelector('[data-app-id="d3graph"] svg[data-layer="zoom"]').getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height };`);
    const cx = Math.round(rect.x + rect.w / 3);
    const cy = Math.round(rect.y + rect.h / 2);
    const start = await transform();
    await win.session.performActions([{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
        { type: 'pointerMove', x: cx, y: cy, origin: 'viewport', duration: 0 },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerMove', x: cx + 120, y: cy + 60, origin: 'viewport', duration: 200 },
        { type: 'pointerUp', button: 0 },
      ],
    }]);
    const panned = await waitFor('the pan', async () => {
      const t = await transform();
      return Math.abs(t.x - start.x - 120) < 2 && Math.abs(t.y - start.y - 60) < 2 ? t : null;
    }, 15_000, 100);
    expect(panned!.k).toBeCloseTo(start.k, 6);
    await win.session.performActions([{
      type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', x: cx, y: cy, deltaX: 0, deltaY: -240, origin: 'viewport' }],
    }]);
    const zoomed = await waitFor('the zoom', async () => {
      const t = await transform();
      return t.k > panned!.k * 1.05 ? t : null;
    }, 15_000, 100);
    expect(zoomed!.k).toBeGreaterThan(panned!.k);
    expect((await perf()).drawn_nodes).toBeGreaterThan(0);
    expect(await inked()).toBeGreaterThan(20);
    await shot(win.session, 'window-ontology-zoomed.png');
  });

  it('a new instance is merged in, then the whole graph reloads; another store only reloads', async () => {
    const topology = () => win.session.execute<number>('return window.__onto.topology');
    const before = await topology();
    const made = await createPerson('Window Merge Person', null) as { linked: boolean };
    console.log(`[window-ontology] the new person is ${made.linked ? '' : 'not '}linked to a shown one`);
    // the merge reads the layout once and shows the new node; the reload 300 ms later reads it again
    await waitFor('the merged node', async () => (await perf()).total_nodes === daemonNodes + 1, 60_000, 200);
    await waitFor('the merge and the reload', async () => (await topology()) >= before + 2, 30_000, 200);
    await shot(win.session, 'window-ontology-merged.png');

    // a write to another workspace: nothing to merge, one reload
    await pastReloads('merge');
    const quiet = await topology();
    await createPerson('Elsewhere Person', 'fieldwork');
    await waitFor('the reload', async () => (await topology()) >= quiet + 1, 30_000, 200);
    await pastReloads('elsewhere');
    expect(await topology()).toBe(quiet + 1);
    expect((await perf()).total_nodes).toBe(daemonNodes + 1);
  });
});
