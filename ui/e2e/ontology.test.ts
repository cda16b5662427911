// The Ontology app's value graph view in Chromium (browser mode), mounted on
// the harness page against the daemon and the stand-in: the backend graph
// without positions laid out by the force-layout worker, traversal colours,
// quiet mode, pointer and keys, failures, and the WebGPU switch.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { TestContext } from 'vitest';
import type { Page as PwPage } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { signIn, useBrowserSuite } from './support/browserSuite';
import { browserRequirement, skipUnless, uiRoot } from './support/tools';

const skip = skipUnless('the Ontology app in Chromium', browserRequirement());
const T = { timeout: 30_000 };

// T-0 … T-10 in a chain (levels 0 … 10 when traversed from T-0), X-1 hanging off T-0.
const IDS = [...Array.from({ length: 11 }, (_, i) => ['T', String(i)]), ['X', '1']];
const GRAPH = {
  ok: true,
  nodes: IDS.map(([t, i]) => ({ id: `${t}-${i}`, instanceType: t, instanceId: i })),
  links: [
    ...Array.from({ length: 10 }, (_, i) => ({ source: `T-${i}`, target: `T-${i + 1}`, label: 'next', petioles: ['next'] })),
    { source: 'X-1', target: 'T-0', label: 'of', petioles: ['of'] },
  ],
};
const LEVELS = Object.fromEntries(Array.from({ length: 11 }, (_, i) => [`T:${i}`, i]));
const NINTH = [0x58, 0x56, 0xd6];

// Records every worker the page starts: its script, the messages it posted (with a copy of the last positions) and terminate calls.
const WORKER_SPY = `(() => {
  const Real = window.Worker;
  const recs = new WeakMap();
  window.workerLog = [];
  window.Worker = class extends Real {
    constructor(url, opts) {
      super(url, opts);
      const rec = { url: String(url), ticks: 0, ends: 0, terminated: false, last: null, afterEnd: 0 };
      recs.set(this, rec);
      window.workerLog.push(rec);
      this.addEventListener('message', (e) => {
        const d = e.data;
        if (d && d.type === 'tick') { rec.ticks++; if (rec.ends) rec.afterEnd++; }
        if (d && d.type === 'end') rec.ends++;
        if (d && d.positions) rec.last = Array.from(d.positions);
      });
    }
    terminate() { const rec = recs.get(this); if (rec) rec.terminated = true; super.terminate(); }
  };
})();`;

interface Screen { id: string; sx: number; sy: number; r: number }

describe.skipIf(skip)('the Ontology app in Chromium (browser mode)', () => {
  const suite = useBrowserSuite({ stack: { env: { CRV_STANDIN_TEST_ROUTES: '1' } } });

  async function openView(ctx: TestContext, opts: { graph?: unknown; status?: number; expectedErrors?: RegExp[]; spike?: string; instances?: unknown[]; holdTraversals?: string } = {}) {
    await suite.stack.script({ path: '/api/apps/d3graph/nodes-links', method: 'GET', status: opts.status ?? 200, body: opts.graph ?? GRAPH });
    await suite.stack.script({ path: '/api/apps/d3graph/traverse-levels', method: 'POST', body: { ok: true, startKey: 'T:0', algo: 'dfs', maxDepth: 10, levels: LEVELS }, hold: opts.holdTraversals });
    const tp = await suite.open(ctx, { path: '', expectedErrors: [/status of 40[14]/, ...(opts.expectedErrors ?? [])] });
    await tp.context.addInitScript(WORKER_SPY);
    if (opts.spike !== undefined) await tp.context.addInitScript((v) => localStorage.setItem('corvane:webgpu-spike', v), opts.spike);
    await tp.page.goto(`${suite.server.origin}/e2e/harness.html`);
    await tp.page.waitForFunction(() => window.corvaneHarnessReady === true, undefined, T);
    // the harness page carries no style sheet of the interface: the design tokens as the app page has them
    await tp.page.addStyleTag({ content: readFileSync(join(uiRoot, 'src', 'theme', 'tokens.css'), 'utf8') });
    await signIn(tp.page, suite.stack.apiBase);
    await tp.page.evaluate(async (instances) => {
      (window as unknown as { actions: string[] }).actions = [];
      window.addEventListener('corvane:tutorial-action', (e) => (window as unknown as { actions: string[] }).actions.push((e as CustomEvent).detail.name));
      (window as unknown as { recentred: string[] }).recentred = [];
      window.addEventListener('corvane:valuegraph-recenter', (e) => (window as unknown as { recentred: string[] }).recentred.push((e as CustomEvent).detail.rootKey));
      window.corvane.ontology.mountOntology({ instances });
    }, opts.instances ?? GRAPH.nodes);
    return tp;
  }

  const physics = (page: PwPage) => page.evaluate(() =>
    (window as unknown as { workerLog: { url: string; ticks: number; ends: number; terminated: boolean; last: number[] | null; afterEnd: number }[] })
      .workerLog.filter((r) => r.url.includes('graphPhysicsWorker')).map(({ url: _u, ...r }) => r));

  async function settled(page: PwPage) {
    await expect.poll(async () => (await physics(page))[0]?.ends ?? 0, { timeout: 60_000 }).toBe(1);
  }

  /** Nodes on screen (CSS pixels in the view) from the view's cache and the zoom's transform. */
  const screen = (page: PwPage) => page.evaluate(() => {
    const svg = document.querySelector('#ontology-host svg[data-layer="zoom"]') as SVGSVGElement & { __zoom?: { k: number; x: number; y: number } };
    const t = svg.__zoom ?? { k: 1, x: 0, y: 0 };
    return window.corvane.ontology.valueGraphCache.get()!.nodes.map((n) => ({ id: n.id, sx: n.x * t.k + t.x, sy: n.y * t.k + t.y, r: (n.radius ?? 6) * t.k }));
  }) as Promise<Screen[]>;

  const pixel = (page: PwPage, x: number, y: number) => page.evaluate(([x, y]) => {
    const c = document.querySelector('#ontology-host canvas[data-layer="nodes"]') as HTMLCanvasElement;
    const dpr = window.devicePixelRatio || 1;
    return [...c.getContext('2d')!.getImageData(Math.round(x * dpr), Math.round(y * dpr), 1, 1).data];
  }, [x, y]);

  /** The latest performance line after asking for a fresh frame. */
  async function perf(page: PwPage, lines: string[]): Promise<Record<string, number>> {
    const before = lines.length;
    await expect.poll(async () => {
      await page.evaluate(() => window.dispatchEvent(new CustomEvent('corvane:theme-changed')));
      return lines.slice(before).some((l) => l.includes('[graph-canvas] total_nodes='));
    }, T).toBe(true);
    const line = lines.slice(before).filter((l) => l.includes('[graph-canvas]')).at(-1)!;
    return Object.fromEntries([...line.matchAll(/(\w+)=([\d.]+)/g)].map((m) => [m[1], Number(m[2])]));
  }

  async function traverse(page: PwPage) {
    await page.evaluate((levels) => {
      const { traversal } = window.corvane.ontology;
      traversal.storeTraversalResult('T:0', { ok: true, startKey: 'T:0', levels });
      traversal.setTraversalCookie({ rootKey: 'T:0', traversal: { algo: 'dfs', maxDepth: 10 } });
    }, LEVELS);
  }

  it('a graph without positions is laid out by the physics worker, drawn as it settles, and the worker ends and is terminated', async (ctx) => {
    const { page, console: lines } = await openView(ctx);
    await settled(page);
    const [run] = await physics(page);
    expect(run.ticks).toBeGreaterThan(100);
    expect(run.afterEnd).toBe(0);
    expect(run.terminated).toBe(true);
    // the final positions are the ones on screen
    const nodes = await page.evaluate(() => window.corvane.ontology.valueGraphCache.get()!.nodes.map((n) => [n.x, n.y]));
    expect(nodes.flat().map((v) => Math.fround(v))).toEqual(run.last);
    const p = await perf(page, lines);
    expect(p).toMatchObject({ total_nodes: 12, total_edges: 11 });
    await page.screenshot({ path: artifactPath('ontology-browser-settled.png') });
  });

  it('levels 9 and 10 take the ninth colour, level 2 its own orange in each theme; quiet mode hides what the traversal did not reach', async (ctx) => {
    const { page, console: lines } = await openView(ctx);
    await settled(page);
    // no traversal: quiet shows every node and no link
    await page.keyboard.press('h');
    await expect.poll(() => page.evaluate(() => (window as unknown as { actions: string[] }).actions), T).toContain('d3graph:hide-outside');
    expect(await perf(page, lines)).toMatchObject({ drawn_nodes: 12, drawn_edges: 0 });
    await traverse(page);
    await expect.poll(async () => (await perf(page, lines)).drawn_nodes, T).toBe(11);
    expect((await perf(page, lines)).drawn_edges).toBe(10);
    await page.keyboard.press('h'); // quiet off: everything again, X-1 dimmed
    await expect.poll(async () => (await perf(page, lines)).drawn_edges, T).toBe(11);
    await page.keyboard.press('c'); // fit: every node in view, large enough to sample
    await expect.poll(() => page.evaluate(() => (window as unknown as { actions: string[] }).actions), T).toContain('d3graph:fit-highlighted');
    await perf(page, lines);
    const at = Object.fromEntries((await screen(page)).map((n) => [n.id, n]));
    for (const id of ['T-8', 'T-9', 'T-10']) {
      const px = await pixel(page, at[id].sx, at[id].sy);
      for (let i = 0; i < 3; i++) expect(Math.abs(px[i] - NINTH[i]), `${id} ${px}`).toBeLessThanOrEqual(8);
    }
    expect((await pixel(page, at['T-1'].sx, at['T-1'].sy)).slice(0, 3)).toEqual([0x00, 0x7a, 0xff]);
    expect((await pixel(page, at['T-2'].sx, at['T-2'].sy)).slice(0, 3)).toEqual([0xff, 0x95, 0x00]);
    // the dimmed node is faint
    expect((await pixel(page, at['X-1'].sx, at['X-1'].sy))[3]).toBeLessThan(60);
    await page.screenshot({ path: artifactPath('ontology-browser-levels.png') });
    // the light theme draws level 2 in its darker orange, which a light page shows
    await page.evaluate(() => {
      document.documentElement.setAttribute('data-theme', 'light');
      window.dispatchEvent(new CustomEvent('corvane:theme-changed', { detail: { theme: 'light' } }));
    });
    await expect.poll(async () => (await pixel(page, at['T-2'].sx, at['T-2'].sy)).slice(0, 3), T).toEqual([0xb8, 0x6e, 0x00]);
  });

  it('clicks, double-clicks and the "c" key', async (ctx) => {
    // the traversals are answered only at the end, so that the centring shows before a recentre fits the new highlight
    const HOLD = 'ontology-traversals';
    const { page, console: lines } = await openView(ctx, { holdTraversals: HOLD });
    await settled(page);
    await traverse(page);
    await perf(page, lines);
    const box = (await page.locator('#ontology-host svg[data-layer="zoom"]').boundingBox())!;
    let at = Object.fromEntries((await screen(page)).map((n) => [n.id, n]));
    // a traversed instance shown in the results is focused, not reported
    await page.mouse.click(box.x + at['T-3'].sx, box.y + at['T-3'].sy);
    // focusing may move the view: the next node is clicked where it stands once the view holds still for two frames
    const steady = () => page.evaluate(() => new Promise<boolean>((done) => {
      const svg = document.querySelector('#ontology-host svg[data-layer="zoom"]') as unknown as { __zoom?: object };
      const before = JSON.stringify(svg.__zoom ?? null);
      requestAnimationFrame(() => requestAnimationFrame(() => done(JSON.stringify(svg.__zoom ?? null) === before)));
    }));
    await expect.poll(steady, T).toBe(true);
    at = Object.fromEntries((await screen(page)).map((n) => [n.id, n]));
    // an instance outside the traversal goes to onNodeClick
    await page.mouse.click(box.x + at['X-1'].sx, box.y + at['X-1'].sy);
    await expect.poll(() => page.evaluate(() => (window as unknown as { ontologyClicks: unknown[] }).ontologyClicks), T)
      .toEqual([{ id: 'X-1', kind: 'instance', instanceType: 'X', instanceId: '1', label: 'X-1' }]);

    // "c" in a search field does nothing
    const transform = () => page.evaluate(() => ({ ...(document.querySelector('#ontology-host svg[data-layer="zoom"]') as unknown as { __zoom: object }).__zoom }));
    const fitted = await transform();
    await page.mouse.move(box.x + 5, box.y + 5);
    await page.mouse.wheel(0, -300); // the user moves the view
    await expect.poll(transform, T).not.toEqual(fitted);
    const moved = await transform();
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.type = 'search';
      input.id = 'typing';
      input.style.cssText = 'position:fixed;right:0;bottom:0;z-index:2147483000';
      document.body.appendChild(input);
      input.focus();
    });
    await page.keyboard.type('cC');
    expect(await transform()).toEqual(moved);
    expect(await page.evaluate(() => (window as unknown as { actions: string[] }).actions)).not.toContain('d3graph:fit-highlighted');
    await page.evaluate(() => (document.getElementById('typing') as HTMLInputElement).blur());

    // double-click on a node: the new root at depth 0, centred
    await perf(page, lines);
    at = Object.fromEntries((await screen(page)).map((n) => [n.id, n]));
    // the double-click and the reading in one turn of the page: later answers may move the view on
    const off = await page.evaluate(([x, y]) => {
      const svg = document.querySelector('#ontology-host svg[data-layer="zoom"]') as SVGSVGElement & { __zoom: { k: number; x: number; y: number } };
      const r = svg.getBoundingClientRect();
      svg.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true, clientX: r.left + x, clientY: r.top + y, view: window }));
      const n = window.corvane.ontology.valueGraphCache.get()!.nodes.find((m) => m.id === 'T-5')!;
      const t = svg.__zoom;
      return Math.hypot(n.x * t.k + t.x - r.width / 2, n.y * t.k + t.y - r.height / 2);
    }, [at['T-5'].sx, at['T-5'].sy]);
    expect(off).toBeLessThanOrEqual(1);
    // (the cookie itself may name the root of a traversal the controls asked before: their answers are held here)
    expect(await page.evaluate(() => (window as unknown as { recentred: string[] }).recentred)).toEqual(['T:5']);
    await expect.poll(async () => (await suite.stack.calls('/api/apps/d3graph/traverse-levels')).map((c) => c.body), T)
      .toContainEqual(expect.objectContaining({ startInstanceType: 'T', startInstanceId: '5', algo: 'dfs', maxDepth: 0 }));
    const inside = async () => (await screen(page)).every((n) => n.sx > 0 && n.sx < box.width && n.sy > 0 && n.sy < box.height);
    // zoom in far, then double-click on empty space: everything fitted again (outside quiet mode)
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let i = 0; i < 5; i++) await page.mouse.wheel(0, -500);
    await expect.poll(inside, T).toBe(false);
    await page.mouse.dblclick(box.x + 2, box.y + box.height - 2);
    await expect.poll(inside, T).toBe(true);
    await suite.stack.release(HOLD);
  });

  it.for([
    ['an answer without ok', { graph: { ok: false, nodes: [], links: [] } }, 'Failed to load value graph.'],
    ['a failed request', { status: 500, graph: { detail: 'graph store offline' }, expectedErrors: [/status of 500/] }, 'graph store offline'],
  ] as const)('%s shows its error', async ([, opts, text], ctx) => {
    const { page } = await openView(ctx, { ...opts, expectedErrors: [...(('expectedErrors' in opts) ? opts.expectedErrors : [])] });
    const alert = page.locator('#ontology-host [role="alert"]');
    await expect.poll(() => alert.textContent(), T).toContain(text);
    expect(await alert.textContent()).toContain('⚠');
    expect(await physics(page)).toEqual([]);
  });

  it('loads the graph core\'s registry in browser mode; a write heard while hidden shows after the next activation', async (ctx) => {
    // the store's own graph: nothing scripted
    const tp = await suite.open(ctx, { expectedErrors: [/status of 40[14]/] });
    const { page } = tp;
    await page.evaluate(async (base) => {
      const { api, events, graphClient } = window.corvane;
      api.setApiBaseUrl(base);
      const session = await api.login('S-1001', 'corvane-demo');
      api.setAuthSession(session.access_token, 'S-1001');
      const w = window as unknown as { invalidated: string[] };
      w.invalidated = [];
      graphClient.onStoreInvalidated((store) => w.invalidated.push(store));
      await events.resolveApiBase();
      events.EventsSocketClient.start();
      window.corvane.ontology.mountOntology({ instances: [] });
    }, suite.stack.apiBase);
    await expect.poll(() => page.evaluate(() => window.corvane.events.EventsSocketClient.state().connected), T).toBe(true);
    const shownIds = () => page.evaluate(() => window.corvane.ontology.valueGraphCache.get()?.nodes.map((n) => n.id) ?? []);
    await expect.poll(async () => (await shownIds()).length, T).toBeGreaterThan(0);
    await expect.poll(() => page.evaluate(() => window.corvane.ontology.registryNodeCount()), T).toBeGreaterThan(0);

    await page.evaluate(() => window.corvane.ontology.mountOntology({ instances: [], isActive: false }));
    await page.locator('#ontology-host canvas').waitFor({ state: 'detached', ...T });
    // the write comes from elsewhere: only the backend's live event tells the page
    const login = await fetch(`${suite.stack.apiBase}/auth/login`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ staffId: 'S-1001', password: 'corvane-demo' }),
    });
    const token = ((await login.json()) as { access_token: string }).access_token;
    const created = await fetch(`${suite.stack.apiBase}/instances`, {
      method: 'POST', headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
      body: JSON.stringify({ instance_type: 'Company', values: { name: 'Written While Hidden' } }),
    });
    expect(created.status).toBe(200);
    const answer = (await created.json()) as { id?: string; record?: { id?: string } };
    const key = `Company-${answer.id ?? answer.record?.id}`;
    await expect.poll(() => page.evaluate(() => (window as unknown as { invalidated: string[] }).invalidated), T).toContain('default');
    expect(await shownIds()).not.toContain(key);

    await page.evaluate(() => window.corvane.ontology.mountOntology({ instances: [], isActive: true }));
    await expect.poll(shownIds, T).toContain(key);
  });

  it('pick_ms is the time of the pointer\'s last pick, none before the first', async (ctx) => {
    // a clock that moves one millisecond per reading: a pick between two readings takes exactly one
    const { page, console: lines } = await openView(ctx);
    await settled(page);
    await page.evaluate(() => {
      let t = performance.now();
      performance.now = () => (t += 1);
    });
    expect((await perf(page, lines)).pick_ms).toBe(0);
    const box = (await page.locator('#ontology-host svg[data-layer="zoom"]').boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await expect.poll(async () => (await perf(page, lines)).pick_ms, T).toBe(1);
  });

  it.for([['1'], ['true'], ['0'], [null]] as const)('WebGPU switch %s', async ([value], ctx) => {
    const { page } = await openView(ctx, value === null ? {} : { spike: value });
    if (value === '1' || value === 'true') {
      const notice = page.locator('#ontology-host .webgpu-spike-notice[role="alert"]');
      await expect.poll(() => notice.textContent(), T).toMatch(/^(WebGPU not available|No WebGPU adapter available)$/);
      // nothing else changed: no canvas view, no layout worker, the harness still answers
      expect(await page.locator('#ontology-host canvas[data-layer="nodes"]').count()).toBe(0);
      expect(await physics(page)).toEqual([]);
      expect(await page.evaluate(() => window.corvaneHarnessReady)).toBe(true);
      await page.screenshot({ path: artifactPath(`ontology-webgpu-${value}.png`) });
    } else {
      await settled(page);
      expect(await page.locator('#ontology-host .webgpu-spike').count()).toBe(0);
      expect(await page.locator('#ontology-host canvas[data-layer="nodes"]').count()).toBe(1);
    }
  });
});
