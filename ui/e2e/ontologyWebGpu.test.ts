// The WebGPU graph experiment in Chromium on its CPU adapter (SwiftShader,
// granted only with --enable-unsafe-webgpu), in browser mode against the real
// daemon over a generated store of 1,000 instances: the shader module
// compiles, its four pipelines are made, the nodes are drawn, a click picks
// one and the performance panel shows figures.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { referenceStoreWithAccounts } from '../bench/generatedStore';
import { artifactPath } from './support/browser';
import { within } from './support/daemonStack';
import { useBrowserSuite } from './support/browserSuite';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('the WebGPU graph experiment in Chromium', browserRequirement());
const NODES = 1000;
// The physics pulls every node toward the canvas centre, damped: the first
// reach it after about 125 steps, whatever the machine.
const CENTRE_STEPS = 400;
// The picking index is rebuilt from each read-back of the node buffer.
const PICK_READBACKS = 40;

// Watches the real WebGPU objects: each shader module's compilation messages,
// each pipeline made (by entry point, and whether it was made), and the
// errors that no scope caught.
const GPU_SPY = `(() => {
  const log = window.gpuLog = { modules: [], pipelines: [], errors: [], steps: 0, readbacks: 0, frameWaiter: null };
  if (!window.GPUDevice) return;
  const D = GPUDevice.prototype;
  const makeModule = D.createShaderModule;
  D.createShaderModule = function (desc) {
    const m = makeModule.call(this, desc);
    const rec = { messages: null };
    log.modules.push(rec);
    rec.compiled = m.getCompilationInfo().then((info) => {
      rec.messages = info.messages.map((x) => ({ type: x.type, line: x.lineNum, message: x.message }));
      return rec.messages;
    });
    return m;
  };
  for (const name of ['createComputePipeline', 'createComputePipelineAsync', 'createRenderPipeline', 'createRenderPipelineAsync']) {
    const real = D[name];
    D[name] = function (desc) {
      const rec = { entry: (desc.compute || desc.vertex).entryPoint, made: null, error: null };
      log.pipelines.push(rec);
      const out = real.call(this, desc);
      Promise.resolve(out).then(() => { rec.made = true; }, (e) => { rec.made = false; rec.error = String(e && e.message); });
      return out;
    };
  }
  // a frame is read in the task that drew it: once presented, the canvas texture is gone
  const submit = GPUQueue.prototype.submit;
  GPUQueue.prototype.submit = function (buffers) {
    const out = submit.call(this, buffers);
    log.steps++;
    const canvas = document.querySelector('canvas[data-layer="webgpu"]');
    if (log.frameWaiter && canvas) {
      const copy = document.createElement('canvas');
      copy.width = canvas.width;
      copy.height = canvas.height;
      const g = copy.getContext('2d');
      g.drawImage(canvas, 0, 0);
      const data = g.getImageData(0, 0, copy.width, copy.height).data;
      let lit = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] > 150 && data[i + 1] > 150 && data[i + 2] > 150) lit++;
      const at = (Math.floor(copy.height / 2) * copy.width + Math.floor(copy.width / 2)) * 4;
      const resolve = log.frameWaiter;
      log.frameWaiter = null;
      resolve({ lit, centre: data[at] > 150, step: log.steps });
    }
    return out;
  };
  const mapAsync = GPUBuffer.prototype.mapAsync;
  GPUBuffer.prototype.mapAsync = function (...args) {
    const out = mapAsync.apply(this, args);
    out.then(() => { log.readbacks++; }, () => {});
    return out;
  };
  const requestDevice = GPUAdapter.prototype.requestDevice;
  GPUAdapter.prototype.requestDevice = async function (...args) {
    const device = await requestDevice.apply(this, args);
    device.addEventListener('uncapturederror', (e) => log.errors.push(String(e.error && e.error.message)));
    return device;
  };
})();`;

interface Frame { lit: number; centre: boolean; step: number }

interface GpuLog {
  modules: { messages: { type: string; line: number; message: string }[] | null; compiled: Promise<unknown> }[];
  pipelines: { entry: string; made: boolean | null; error: string | null }[];
  errors: string[];
  steps: number;
  readbacks: number;
  frameWaiter: ((f: Frame) => void) | null;
}

const gpuLog = (page: Page) => page.evaluate(() => {
  const { modules, pipelines, errors, steps, readbacks } = (window as unknown as { gpuLog: GpuLog }).gpuLog;
  return { modules: modules.map((m) => ({ messages: m.messages })), pipelines, errors, steps, readbacks };
});

// Each wait ends on what the page does; these bound them inside the test's own limit, so that a page that
// stops drawing fails naming what did not come. Alone on the CPU adapter, the first figures come within a
// second, a frame read back here takes about a seventh of one, the centre lights after some 125 of them
// (about 17 s) and a click picks within two seconds; on two busy CPUs, the centre after 27 s and a pick
// after 6 s.
const FIRST_FIGURES_MS = 30_000;
const FRAME_MS = 10_000;
const CENTRE_MS = 60_000;
const READBACK_MS = 10_000;
const PICK_MS = 20_000;

/**
 * The next frame the page submits: its pixels brighter than the clear colour, whether the canvas centre is
 * one, and the page's step count; fails naming `after` when none comes within FRAME_MS.
 */
async function nextFrame(page: Page, after: string): Promise<Frame> {
  const frame = page.evaluate(() => new Promise<Frame>((resolve) => {
    (window as unknown as { gpuLog: GpuLog }).gpuLog.frameWaiter = resolve;
  }));
  return within(`a frame submitted after ${after}`, frame, FRAME_MS);
}

/** The page's count of read-backs of its node buffer, once it is past `since`; fails after READBACK_MS. */
async function readbackAfter(page: Page, since: number): Promise<number> {
  const count = await page.waitForFunction((n) => {
    const { readbacks } = (window as unknown as { gpuLog: GpuLog }).gpuLog;
    return readbacks > n && readbacks;
  }, since, { timeout: READBACK_MS, polling: 'raf' }).catch((err: unknown) => {
    throw new Error(`no read-back of the node buffer within ${READBACK_MS / 1000} s after read-back ${since}: ${String(err)}`);
  });
  return (await count.jsonValue()) as number;
}

describe.skipIf(skip)('the WebGPU graph experiment in Chromium', () => {
  const suite = useBrowserSuite({ stack: skip ? {} : referenceStoreWithAccounts(NODES), browser: { webgpu: true } });

  it('compiles, makes its four pipelines, draws 1,000 nodes, picks one and shows its figures', async (ctx) => {
    const tp = await suite.open(ctx, { path: '' });
    const { page } = tp;
    await tp.context.addInitScript(GPU_SPY);
    await tp.context.addInitScript(() => localStorage.setItem('corvane:webgpu-spike', '1'));
    await page.goto(`${suite.server.origin}/e2e/harness.html`);
    await page.waitForFunction(() => window.corvaneHarnessReady === true, undefined, { timeout: 60_000 });
    const shown = await page.evaluate(async (base) => {
      const { api, graphClient } = window.corvane;
      api.setApiBaseUrl(base);
      const session = await api.login('S-1001', 'corvane-demo');
      api.setAuthSession(session.access_token, 'S-1001');
      const adapter = await (navigator as unknown as { gpu: { requestAdapter(): Promise<{ info?: { vendor: string; architecture: string } } | null> } })
        .gpu.requestAdapter();
      const layout = await graphClient.layoutBinary();
      window.corvane.ontology.mountOntology({ instances: [] });
      const info = adapter?.info;
      return { adapter: info ? { vendor: info.vendor, architecture: info.architecture } : null, nodes: layout.nodes.length };
    }, suite.stack.apiBase);
    expect(shown.adapter).toMatchObject({ vendor: 'google', architecture: 'swiftshader' });
    // the nodes the signed-in account may see: most of the 1,000
    expect(shown.nodes).toBeGreaterThan(NODES / 2);
    expect(shown.nodes).toBeLessThanOrEqual(NODES);

    // the figures: the upload and a frame step, and every node counted. On the CPU adapter the
    // pipelines take as long as the CPUs allow: the wait ends on what the page reports, its first
    // frame step's figures or its failure, not on a span of time.
    const perf = page.locator('#ontology-host .webgpu-spike-perf');
    await page.waitForFunction(() => {
      const figures = document.querySelector('#ontology-host .webgpu-spike-perf')?.textContent ?? '';
      return /frame: \d+\.\d\dms/.test(figures) && !/frame: 0\.00ms/.test(figures)
        || document.querySelector('#ontology-host .webgpu-spike-notice[role="alert"]') !== null;
    }, undefined, { timeout: FIRST_FIGURES_MS }).catch(async (err: unknown) => {
      const log = await gpuLog(page).catch(() => null);
      throw new Error(`neither the first frame step's figures nor a failure notice within ${FIRST_FIGURES_MS / 1000} s `
        + `(the page's steps: ${log?.steps}; pipelines: ${JSON.stringify(log?.pipelines)}): ${String(err)}`);
    });
    expect(await page.locator('#ontology-host .webgpu-spike-notice').allTextContents()).toEqual([]);
    const figures = (await perf.innerText()).split('\n');
    expect(figures.map((l) => l.replace(/[\d.]+ms$/, 'Nms'))).toEqual(
      ['decode/upload: Nms', 'compute: Nms', 'render: Nms', 'frame: Nms', `visible: ${shown.nodes}`]);
    expect(Number(/decode\/upload: ([\d.]+)ms/.exec(figures[0])![1])).toBeGreaterThan(0);

    const log = await gpuLog(page);
    expect(log.modules).toHaveLength(1);
    const messages = await page.evaluate(() => (window as unknown as { gpuLog: GpuLog }).gpuLog.modules[0].compiled) as { type: string }[];
    expect(messages.filter((m) => m.type === 'error')).toEqual([]);
    expect(log.pipelines.map((p) => p.entry).sort()).toEqual(['cull_main', 'link_vs', 'node_vs', 'physics_main']);
    expect(log.pipelines.every((p) => p.made === true)).toBe(true);

    // the nodes drift toward the centre of the canvas: drawn there, light on the dark clear colour,
    // within a count of the page's own physics steps, however long each takes to draw
    const first = await nextFrame(page, 'the first frame step\'s figures');
    expect(first.lit).toBeGreaterThan(0);
    let frame = first;
    const centreBy = Date.now() + CENTRE_MS;
    while (!frame.centre && frame.step - first.step <= CENTRE_STEPS) {
      if (Date.now() > centreBy) {
        throw new Error(`the canvas centre not lit within ${CENTRE_MS / 1000} s of the first frame: `
          + `${frame.step - first.step} steps drawn of the ${CENTRE_STEPS} it may take`);
      }
      frame = await nextFrame(page, `step ${frame.step}`);
    }
    expect(frame, `the canvas centre lit within ${CENTRE_STEPS} steps of the first frame`).toMatchObject({ centre: true });
    await page.locator('#ontology-host').screenshot({ path: artifactPath('ontology-webgpu-1000.png') });

    // a click where nodes are drawn reports one: the picking index is rebuilt from each read-back
    const box = (await page.locator('#ontology-host canvas[data-layer="webgpu"]').boundingBox())!;
    const clicks = () => page.evaluate(() => (window as unknown as { ontologyClicks: unknown[] }).ontologyClicks.length);
    const from = (await gpuLog(page)).readbacks;
    const pickBy = Date.now() + PICK_MS;
    for (let seen = from; (await clicks()) === 0 && seen - from < PICK_READBACKS;) {
      if (Date.now() > pickBy) {
        throw new Error(`no click at the centre picked a node within ${PICK_MS / 1000} s: ${seen - from} read-backs `
          + `of the ${PICK_READBACKS} it may take`);
      }
      seen = await readbackAfter(page, seen);
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    }
    expect(await clicks(), `a click at the centre picked a node within ${PICK_READBACKS} read-backs`).toBeGreaterThan(0);
    const [picked] = await page.evaluate(() => (window as unknown as { ontologyClicks: { id: string }[] }).ontologyClicks);
    expect(picked).toMatchObject({ kind: 'instance', instanceType: 'Item', instanceId: expect.stringMatching(/^I\d+$/) });
    expect((picked as { id: string; label: string }).label).toBe(picked.id);
    expect((await gpuLog(page)).errors).toEqual([]);
  });
});
