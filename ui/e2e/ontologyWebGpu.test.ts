// The WebGPU graph experiment in Chromium on its CPU adapter (SwiftShader,
// granted only with --enable-unsafe-webgpu), in browser mode against the real
// daemon over a generated store of 1,000 instances: the shader module
// compiles, its four pipelines are made, the nodes are drawn, a click picks
// one and the performance panel shows figures.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { referenceStoreWithAccounts } from '../bench/generatedStore';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('the WebGPU graph experiment in Chromium', browserRequirement());
const WAIT = { timeout: 60_000 };
const NODES = 1000;

// Watches the real WebGPU objects: each shader module's compilation messages,
// each pipeline made (by entry point, and whether it was made), and the
// errors that no scope caught.
const GPU_SPY = `(() => {
  const log = window.gpuLog = { modules: [], pipelines: [], errors: [] };
  if (!window.GPUDevice) return;
  const D = GPUDevice.prototype;
  const makeModule = D.createShaderModule;
  D.createShaderModule = function (desc) {
    const m = makeModule.call(this, desc);
    const rec = { messages: null };
    log.modules.push(rec);
    m.getCompilationInfo().then((info) => {
      rec.messages = info.messages.map((x) => ({ type: x.type, line: x.lineNum, message: x.message }));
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
    const canvas = document.querySelector('canvas[data-layer="webgpu"]');
    if (log.wantFrame && canvas) {
      log.wantFrame = false;
      const copy = document.createElement('canvas');
      copy.width = canvas.width;
      copy.height = canvas.height;
      const g = copy.getContext('2d');
      g.drawImage(canvas, 0, 0);
      const data = g.getImageData(0, 0, copy.width, copy.height).data;
      let lit = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] > 150 && data[i + 1] > 150 && data[i + 2] > 150) lit++;
      const at = (Math.floor(copy.height / 2) * copy.width + Math.floor(copy.width / 2)) * 4;
      log.frame = { lit, centre: data[at] > 150 };
    }
    return out;
  };
  const requestDevice = GPUAdapter.prototype.requestDevice;
  GPUAdapter.prototype.requestDevice = async function (...args) {
    const device = await requestDevice.apply(this, args);
    device.addEventListener('uncapturederror', (e) => log.errors.push(String(e.error && e.error.message)));
    return device;
  };
})();`;

interface GpuLog {
  modules: { messages: { type: string; line: number; message: string }[] | null }[];
  pipelines: { entry: string; made: boolean | null; error: string | null }[];
  errors: string[];
  wantFrame?: boolean;
  frame?: { lit: number; centre: boolean } | null;
}

const gpuLog = (page: Page) => page.evaluate(() => (window as unknown as { gpuLog: GpuLog }).gpuLog);

/** The next frame drawn: its pixels brighter than the clear colour, and whether the canvas centre is one. */
async function nextFrame(page: Page): Promise<{ lit: number; centre: boolean }> {
  await page.evaluate(() => {
    const log = (window as unknown as { gpuLog: GpuLog }).gpuLog;
    log.frame = null;
    log.wantFrame = true;
  });
  await expect.poll(async () => (await gpuLog(page)).frame, WAIT).not.toBeNull();
  return (await gpuLog(page)).frame!;
}

describe.skipIf(skip)('the WebGPU graph experiment in Chromium', () => {
  const suite = useBrowserSuite({ stack: skip ? {} : referenceStoreWithAccounts(NODES), browser: { webgpu: true } });

  it('compiles, makes its four pipelines, draws 1,000 nodes, picks one and shows its figures', async (ctx) => {
    const tp = await suite.open(ctx, { path: '' });
    const { page } = tp;
    await tp.context.addInitScript(GPU_SPY);
    await tp.context.addInitScript(() => localStorage.setItem('corvane:webgpu-spike', '1'));
    await page.goto(`${suite.server.origin}/e2e/harness.html`);
    await page.waitForFunction(() => window.corvaneHarnessReady === true, undefined, WAIT);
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

    // the figures: the upload and a frame step, and every node counted
    const perf = page.locator('#ontology-host .webgpu-spike-perf');
    await expect.poll(async () => (await perf.count()) > 0 && /frame: \d+\.\d\dms/.test((await perf.textContent()) ?? '') && !/frame: 0\.00ms/.test((await perf.textContent()) ?? ''), WAIT).toBe(true);
    const figures = (await perf.innerText()).split('\n');
    expect(figures.map((l) => l.replace(/[\d.]+ms$/, 'Nms'))).toEqual(
      ['decode/upload: Nms', 'compute: Nms', 'render: Nms', 'frame: Nms', `visible: ${shown.nodes}`]);
    expect(Number(/decode\/upload: ([\d.]+)ms/.exec(figures[0])![1])).toBeGreaterThan(0);
    expect(await page.locator('#ontology-host .webgpu-spike-notice').count()).toBe(0);

    const log = await gpuLog(page);
    expect(log.modules).toHaveLength(1);
    await expect.poll(async () => (await gpuLog(page)).modules[0].messages, WAIT).not.toBeNull();
    expect((await gpuLog(page)).modules[0].messages!.filter((m) => m.type === 'error')).toEqual([]);
    expect(log.pipelines.map((p) => p.entry).sort()).toEqual(['cull_main', 'link_vs', 'node_vs', 'physics_main']);
    expect(log.pipelines.every((p) => p.made === true)).toBe(true);

    // the nodes drift toward the centre of the canvas: drawn there, light on the dark clear colour
    const first = await nextFrame(page);
    expect(first.lit).toBeGreaterThan(0);
    await expect.poll(async () => (await nextFrame(page)).centre, WAIT).toBe(true);
    await page.locator('#ontology-host').screenshot({ path: artifactPath('ontology-webgpu-1000.png') });

    // a click where nodes are drawn reports one (the picking index follows the periodic read-back)
    const box = (await page.locator('#ontology-host canvas[data-layer="webgpu"]').boundingBox())!;
    await expect.poll(async () => {
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      return page.evaluate(() => (window as unknown as { ontologyClicks: unknown[] }).ontologyClicks.length);
    }, WAIT).toBeGreaterThan(0);
    const [picked] = await page.evaluate(() => (window as unknown as { ontologyClicks: { id: string }[] }).ontologyClicks);
    expect(picked).toMatchObject({ kind: 'instance', instanceType: 'Item', instanceId: expect.stringMatching(/^I\d+$/) });
    expect((picked as { id: string; label: string }).label).toBe(picked.id);
    expect((await gpuLog(page)).errors).toEqual([]);
  });
});
