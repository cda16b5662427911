// Prints figures (not a test): the Ontology app in the real corvane-os window
// (desktop mode, signed in, the app built into the program: the daemon's
// topology laid out by the graph core's .wasm, decoded, drawn on canvas) over
// generated stores of
// 10,000 nodes / 30,000 edges and 100,000 / 300,000 (BENCH_SIZES to change).
// Per store: time to the first drawn frame (with the topology read on its
// own), the view's own draw_ms and pick_ms with everything visible and with
// about 10 % visible, and the per-frame work during a scripted pan (frame start
// to the first task after paint: input, draw, paint). In the same window, at
// sizes up to BENCH_SVG_MAX nodes (10,000), the same layout rendered as SVG
// (one element per node and link, d3-selection, panned through d3-zoom) is
// panned the same way, rounds interleaved. WebKitGTK under Xvfb draws without
// a GPU, so every figure is software rendering.
// corvane-os is CORVANE_OS_BIN, else build/desktop/corvane-os (`make build`);
// its tree must compile with optimisation (bench/optimisedBuild.ts). Run with
//   bench/ui_bench.sh ontologyWindow
import { readFileSync, rmSync } from 'node:fs';
import { loadavg } from 'node:os';
import { it } from 'vitest';
import { artifactPath } from '../e2e/support/browser';
import { startDaemonStack, waitFor } from '../e2e/support/daemonStack';
import { startPageServer } from '../e2e/support/pageServer';
import { buildTestBundle } from '../e2e/support/testBuild';
import { WindowDriver, type WindowSession } from '../e2e/support/windowDriver';
import { makeWindowFixture } from '../e2e/support/windowFixture';
import { harnessModule, runInPage, signInToShell } from '../e2e/support/windowPage';
import { decodeLayoutBinary } from '../src/graph/graphBinary';
import { instantiateGraphCore } from '../src/graph/graphCore';
import { wasmPath } from '../src/graph/testing/bytes';
import { centreGraph } from '../src/ontology/valueGraphModel';
import { inProductionMode } from './benchBuild';
import { optimisedCorvaneOs } from './optimisedBuild';
import { referenceStoreWithAccounts } from './generatedStore';

const SIZES = (process.env.BENCH_SIZES || '10000,100000').split(',').map(Number);
const SVG_MAX = Number(process.env.BENCH_SVG_MAX || 10_000);
const ROUNDS = Number(process.env.BENCH_ROUNDS || 2);
const PAN_FRAMES = Number(process.env.BENCH_PAN_FRAMES || 120);
const DRAW_SAMPLES = 15;
const LONG = 900_000;
// one page script; the HTTP client gives up waiting for an answer at 300 s
const STEP = 280_000;

// Page-side helpers, installed once: the view's log lines with their time, a
// clock that lets the view log every frame while sampling, frame waits.
const SETUP = `
  const b = window.__bench = { lines: [] };
  const log = console.log;
  console.log = (...a) => {
    const text = a.map(String).join(' ');
    if (text.startsWith('[graph-canvas]')) b.lines.push(text);
    log.apply(console, a);
  };
  const warn = console.warn;
  b.warnings = [];
  console.warn = (...a) => { b.warnings.push(a.map((x) => String(x && x.stack || x)).join(' ')); warn.apply(console, a); };
  const realNow = Date.now;
  // the view logs at most once a second by the wall clock; while sampling, every reading is a second
  // later than the last, and the clock never runs back afterwards
  let ahead = 0;
  b.everyFrame = (on) => { Date.now = on ? () => realNow() + (ahead += 1001) : () => realNow() + ahead; };
  b.frame = () => new Promise((resolve) => requestAnimationFrame((ts) => setTimeout(() => resolve(ts), 0)));
  b.parse = (line) => Object.fromEntries([...line.matchAll(/(\\w+)=([\\d.]+)/g)].map((m) => [m[1], Number(m[2])]));
  b.zoomSvg = () => document.querySelector('[data-app-id="d3graph"] svg[data-layer="zoom"]');
  b.area = () => { const r = b.zoomSvg().getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }; };
  b.transform = () => { const z = b.zoomSvg().__zoom; return { k: z.k, x: z.x, y: z.y }; };
  // per-frame work of a pan there and back through d3-zoom's own mouse handlers on \`target\`
  b.pan = async (target, frames) => {
    const r = target.getBoundingClientRect();
    let x = r.left + r.width / 2;
    let y = r.top + r.height / 2;
    const init = () => ({ clientX: x, clientY: y, button: 0, buttons: 1, bubbles: true, cancelable: true, view: window });
    target.dispatchEvent(new MouseEvent('mousedown', init()));
    const work = [];
    const intervals = [];
    let last = null;
    for (let i = 0; i < frames; i++) {
      await new Promise((resolve) => requestAnimationFrame((ts) => {
        if (last !== null) intervals.push(ts - last);
        last = ts;
        const dir = i < frames / 2 ? 1 : -1;
        x += 4 * dir;
        y += 2 * dir;
        window.dispatchEvent(new MouseEvent('mousemove', init()));
        setTimeout(() => { work.push(performance.now() - ts); resolve(); }, 0);
      }));
    }
    window.dispatchEvent(new MouseEvent('mouseup', { ...init(), buttons: 0 }));
    await b.frame();
    return { work, intervals };
  };
  return true;`;

// Opens the app; the first frame drawn with the graph ends when the frame
// after the one that drew the first node (nodes are arcs of a path) begins.
const LOAD = `
  const b = window.__bench;
  const arc = Path2D.prototype.arc;
  Path2D.prototype.arc = function (...a) {
    if (!b.drawing) {
      b.drawing = true;
      requestAnimationFrame(() => {
        const topo = performance.getEntriesByType('resource').filter((e) => e.name.includes('/graph/topology')).at(-1);
        b.loaded = { first: performance.now() - b.t0, topologyMs: topo ? topo.responseEnd - topo.startTime : -1 };
        Path2D.prototype.arc = arc;
      });
    }
    return arc.apply(this, a);
  };
  b.t0 = performance.now();
  document.querySelector('[data-app-tile="d3graph"]').click();
  return true;`;

// draw_ms and pick_ms of DRAW_SAMPLES redraws from the view's own line.
const SAMPLE = `
  const b = window.__bench;
  b.everyFrame(true);
  const from = b.lines.length;
  try {
    for (let i = 0; i < args[0]; i++) {
      window.dispatchEvent(new CustomEvent('corvane:theme-changed'));
      await b.frame();
    }
  } finally { b.everyFrame(false); }
  return b.lines.slice(from).map(b.parse);`;

// One wheel event at the centre of the view, as d3-zoom reads it: scale × 2^(−deltaY × 0.002).
const WHEEL = `
  const b = window.__bench;
  const svg = b.zoomSvg();
  const r = svg.getBoundingClientRect();
  svg.dispatchEvent(new WheelEvent('wheel', { deltaY: args[0], deltaMode: 0,
    clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true, view: window }));
  await b.frame();
  await b.frame();
  return b.transform();`;

const PAN_CANVAS = `const b = window.__bench;
  b.everyFrame(true);
  const from = b.lines.length;
  try {
    const r = await b.pan(b.zoomSvg(), args[0]);
    return { ...r, draws: b.lines.slice(from).map(b.parse) };
  } finally { b.everyFrame(false); }`;

const SVG_SHOW = `const svg = document.getElementById('svg-graph'); if (svg) svg.style.display = args[0] ? '' : 'none'; return true;`;
const PAN_SVG = `const b = window.__bench; return await b.pan(document.getElementById('svg-graph'), args[0]);`;

interface Loaded { first: number; topologyMs: number }
interface Pan { work: number[]; intervals: number[] }
interface Row { nodes: number; edges: number; renderer: string; visible: string; first: string; draw: string; pick: string; frame: string; raf: string }

const q = (xs: number[], p: number) => {
  if (xs.length === 0) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * p))];
};
const ms = (x: number, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : '-');
const spread = (xs: number[], d = 1) => `${ms(q(xs, 0.5), d)} / ${ms(q(xs, 0.95), d)} / ${ms(Math.max(...xs), d)}`;
const column = (key: string) => (lines: Record<string, number>[]) => lines.map((l) => l[key]).filter((v) => Number.isFinite(v));

interface Area { left: number; top: number; width: number; height: number }

/** The layout the view gets (the same topology through the same graph core), centred as the view centres it. */
async function layoutOf(apiBase: string, area: Area) {
  const topology = new Uint8Array(await (await fetch(`${apiBase}/graph/topology?store_id=default`)).arrayBuffer());
  const core = await instantiateGraphCore(readFileSync(wasmPath()));
  const layout = decodeLayoutBinary(core.compute_layout_slim_binary(topology));
  const nodes = layout.nodes.map((n) => ({ ...n }));
  centreGraph(nodes, area.width, area.height);
  return { xs: nodes.map((n) => n.x), ys: nodes.map((n) => n.y), links: layout.links };
}

/** The scale, zooming about the centre from `t`, at which about a tenth of the nodes are on screen. */
function tenthScale(xs: number[], ys: number[], t: { k: number; x: number; y: number }, area: Area): { k: number; share: number } {
  const cx = area.width / 2;
  const cy = area.height / 2;
  const share = (k: number) => {
    const x = cx - (cx - t.x) * (k / t.k);
    const y = cy - (cy - t.y) * (k / t.k);
    let on = 0;
    for (let i = 0; i < xs.length; i++) {
      const sx = xs[i] * k + x;
      const sy = ys[i] * k + y;
      if (sx >= 0 && sx <= area.width && sy >= 0 && sy <= area.height) on++;
    }
    return on / xs.length;
  };
  let lo = t.k;
  let hi = 10;
  for (let i = 0; i < 40; i++) {
    const mid = Math.sqrt(lo * hi);
    if (share(mid) > 0.1) lo = mid;
    else hi = mid;
  }
  return { k: hi, share: share(hi) };
}

async function measure(n: number, dist: string, corvaneOs: string, rows: Row[]): Promise<void> {
  const t0 = Date.now();
  const closing: (() => Promise<unknown> | void)[] = [];
  let session: WindowSession | null = null;
  try {
    const server = await startPageServer(dist);
    closing.push(() => server.close());
    const stack = await startDaemonStack({ ...referenceStoreWithAccounts(n), origins: [server.origin] });
    closing.push(() => stack.stop());
    const fixture = await makeWindowFixture({ mode: 'remote', url: stack.base });
    closing.push(() => fixture.cleanup());
    const driver = await WindowDriver.start({ env: fixture.env });
    closing.push(() => driver.stop());
    const s = await driver.newSession({ binary: corvaneOs, timeoutMs: 60_000 });
    session = s;
    await signInToShell(s);
    console.log(`${n} nodes: store written, daemon up, window signed in after ${((Date.now() - t0) / 1000).toFixed(1)} s`);
    await runInPage(s, SETUP);
    await runInPage(s, LOAD);
    const load = (await waitFor('the first frame with the graph', () => s.execute<Loaded | null>('return window.__bench.loaded || null'),
      LONG, 500))!;
    // the view's own count, once its line reports the whole graph
    const whole = await waitFor('the whole graph in the log line', async () => {
      const l = (await runInPage<Record<string, number>[]>(s, SAMPLE, [1], STEP)).at(-1);
      return l && l.total_nodes > 0 ? l : null;
    }, STEP, 500);
    console.log(`${n} nodes: first frame with the graph after ${ms(load.first, 0)} ms (topology ${ms(load.topologyMs, 0)} ms)`);
    const area = await s.execute<Area>('return window.__bench.area()');
    const layout = await layoutOf(stack.apiBase, area);
    console.log(`${n} nodes: the view shows ${whole!.total_nodes} nodes / ${whole!.total_edges} edges in a ${area.width}x${area.height} area;`
      + ` the graph core's layout has ${layout.xs.length} / ${layout.links.length}`);
    const withSvg = n <= SVG_MAX;
    let svgBuild = NaN;
    if (withSvg) {
      await runInPage(s, 'await import(args[0]); return true;', [server.origin + harnessModule(dist)]);
      const t = await s.execute<{ k: number; x: number; y: number }>('return window.__bench.transform()');
      svgBuild = await s.execute<number>('return window.corvane.ontology.mountSvgGraph(...arguments)', [layout.xs, layout.ys, layout.links, t, area]);
      await runInPage(s, SVG_SHOW, [false]);
    }
    for (const visible of ['all', 'tenth']) {
      if (visible === 'tenth') {
        const t = await s.execute<{ k: number; x: number; y: number }>('return window.__bench.transform()');
        const target = tenthScale(layout.xs, layout.ys, t, area);
        const after = await runInPage<{ k: number; x: number; y: number }>(s, WHEEL, [-Math.log2(target.k / t.k) / 0.002], STEP);
        if (withSvg) await s.execute('window.corvane.ontology.mountSvgTransform(arguments[0])', [after]);
        console.log(`${n} nodes: zoomed to k=${after.k.toFixed(3)} (${(target.share * 100).toFixed(1)} % of the layout's nodes on screen)`);
      }
      const samples = await runInPage<Record<string, number>[]>(s, SAMPLE, [DRAW_SAMPLES], STEP);
      console.log(`${n} nodes, ${visible} visible: draw_ms ${spread(column('draw_ms')(samples))}, visible_nodes ${samples.at(-1)?.visible_nodes}`);
      const canvasPans: Pan[] = [];
      const canvasDraws: Record<string, number>[] = [];
      const svgPans: Pan[] = [];
      for (let round = 0; round < ROUNDS; round++) {
        const c = await runInPage<Pan & { draws: Record<string, number>[] }>(s, PAN_CANVAS, [PAN_FRAMES], STEP);
        canvasPans.push(c);
        canvasDraws.push(...c.draws);
        console.log(`${n} nodes, ${visible} visible: canvas pan frame ${spread(c.work)} ms`);
        if (withSvg) {
          await runInPage(s, SVG_SHOW, [true]);
          svgPans.push(await runInPage<Pan>(s, PAN_SVG, [PAN_FRAMES], STEP));
          await runInPage(s, SVG_SHOW, [false]);
        }
      }
      const shown = samples.at(-1);
      const label = shown ? `${shown.visible_nodes} (${((100 * shown.visible_nodes) / shown.total_nodes).toFixed(0)} %)` : visible;
      rows.push({
        nodes: whole!.total_nodes, edges: whole!.total_edges, renderer: 'canvas', visible: label,
        first: visible === 'all' ? `${ms(load.first, 0)} (topology ${ms(load.topologyMs, 0)})` : '',
        draw: `${spread(column('draw_ms')(samples))} (pan ${ms(q(column('draw_ms')(canvasDraws), 0.5))})`,
        pick: ms(q(column('pick_ms')(samples), 0.5), 3),
        frame: spread(canvasPans.flatMap((p) => p.work)),
        raf: ms(q(canvasPans.flatMap((p) => p.intervals), 0.5)),
      });
      if (withSvg) {
        rows.push({
          nodes: layout.xs.length, edges: layout.links.length, renderer: 'svg', visible: label,
          first: visible === 'all' ? `build ${ms(svgBuild, 0)}` : '', draw: '', pick: '',
          frame: spread(svgPans.flatMap((p) => p.work)),
          raf: ms(q(svgPans.flatMap((p) => p.intervals), 0.5)),
        });
      }
    }
  } finally {
    if (session) {
      await session.screenshot(artifactPath(`bench-ontology-${n}.png`)).catch(() => undefined);
      await session.delete().catch(() => undefined);
    }
    for (const close of closing.reverse()) await Promise.resolve(close()).catch(() => undefined);
  }
}

it('the Ontology view in the real window: first frame, draw and pick, panning, against SVG', async () => {
  const corvaneOs = optimisedCorvaneOs();
  const dist = await inProductionMode(() => buildTestBundle());
  const rows: Row[] = [];
  try {
    for (const n of SIZES) await measure(n, dist, corvaneOs, rows);
  } finally {
    rmSync(dist, { recursive: true, force: true });
    console.log(`\nload average at the end ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
    console.log(`WebKitGTK under Xvfb, software rendering (no GPU); ${ROUNDS} pan rounds of ${PAN_FRAMES} frames, canvas and SVG interleaved`);
    console.log('frame = work per frame during the pan, from the frame start to the first task after paint (input, draw, paint): p50 / p95 / max ms');
    const head = ['nodes', 'edges', 'renderer', 'visible nodes', 'first frame ms', 'draw_ms p50/p95/max (pan p50)', 'pick_ms p50', 'pan frame ms p50/p95/max', 'rAF interval p50'];
    const table = [head, ...rows.map((r) => [String(r.nodes), String(r.edges), r.renderer, r.visible, r.first, r.draw, r.pick, r.frame, r.raf])];
    const widths = head.map((_, i) => Math.max(...table.map((r) => r[i].length)));
    for (const r of table) console.log(r.map((c, i) => c.padEnd(widths[i])).join(' | '));
  }
});
