// The graph worker and its main-thread side in headless Chromium, against the
// built graph_core.wasm served by the Vite dev server.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { AddressInfo } from 'node:net';
import type { Browser, Page } from 'playwright-core';
import { createServer, type Plugin, type ViteDevServer } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { tpg1 } from '../src/graph/testing/bytes';
import { wasmPath } from '../src/graph/testing/bytes';
import { launchChromium } from './support/browser';
import { within } from './support/daemonStack';
import { browserRequirement, skipUnless } from './support/tools';

const uiRoot = fileURLToPath(new URL('..', import.meta.url));
const skip = skipUnless('graph worker in Chromium', browserRequirement({ daemon: false }));

// Requests whose path contains one of these answer 404, to make the module
// or the worker script fail on purpose.
const blocked = new Set<string>();
const blocker: Plugin = {
  name: 'test-blocker',
  configureServer(server) {
    server.middlewares.use((req, res, next) => {
      if ([...blocked].some((part) => req.url?.includes(part))) {
        res.statusCode = 404;
        res.end('blocked');
        return;
      }
      // Serve the module from the build under test, not an older copy.
      if (req.url?.split('?')[0].endsWith('/wasm/graph_core.wasm')) {
        res.setHeader('content-type', 'application/wasm');
        res.setHeader('cache-control', 'no-store');
        res.end(readFileSync(wasmPath()));
        return;
      }
      next();
    });
  },
};

let server: ViteDevServer;
let browser: Browser;
let base: string;

async function openPage(): Promise<Page> {
  blocked.clear();
  const page = await browser.newPage();
  page.on('pageerror', (err) => console.error('[page]', err));
  await page.goto(`${base}/e2e/graph-worker.html`);
  await page.waitForFunction(() => window.graphReady === true, undefined, { timeout: 60_000 });
  return page;
}

const topology = Array.from(tpg1(['s-1', 'a-2', 'b-3', 'c-4'], [[0, 1], [1, 2], [2, 3], [0, 1]]));
const record = '{"instance_type":"s","instance_id":"1","leaf_values":{"name":["Ada"]},"petiole_order":["name"]}';

describe.skipIf(skip)('graph worker in Chromium', () => {
  beforeAll(async () => {
    server = await createServer({
      root: uiRoot,
      configFile: false,
      logLevel: 'error',
      plugins: [blocker],
      server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false },
      worker: { format: 'es' },
    });
    await server.listen();
    const { port } = server.httpServer!.address() as AddressInfo;
    base = `http://127.0.0.1:${port}`;
    browser = await launchChromium();
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it('answers every message type, in order, and ignores what it should', async () => {
    const page = await openPage();
    const answers = await within('the worker\'s answer to the last of its asks', page.evaluate(async ({ topology, record }) => {
      const core = await window.graph.loadGraphCore();
      const layout = core.compute_layout_slim_binary(new Uint8Array(topology));
      const w = window.graph.getGraphWorker();
      const seen: unknown[] = [];
      const finished = new Promise<void>((resolve) => {
        w.addEventListener('message', (e: MessageEvent) => {
          seen.push(e.data);
          if ((e.data as { requestId?: unknown }).requestId === 'last') resolve();
        });
      });
      // The first two arrive before the module has loaded in the worker.
      w.postMessage({ type: 'node_count', requestId: 'early-1' });
      w.postMessage({ type: 'node_count', requestId: 'early-2' });
      w.postMessage({ type: 5 });
      w.postMessage({ type: 'load_layout_binary', buffer: layout.buffer }, [layout.buffer]);
      w.postMessage({ type: 'store_instance', key: 's-1', json: record });
      w.postMessage({ type: 'store_instance', key: 'bad', json: '{"instance_type":"s"}' });
      w.postMessage({ type: 'get_instance', requestId: 1, key: 's-1' });
      w.postMessage({ type: 'get_instance', requestId: 2, key: 'never' });
      w.postMessage({ type: 'traverse', requestId: 3, rootKey: 's-1' });
      w.postMessage({ type: 'traverse', requestId: 4, rootKey: 's-1', algo: 'bfs', maxDepth: 1 });
      w.postMessage({ type: 'unknown_kind', requestId: 5 });
      w.postMessage({ type: 'node_count', requestId: 'last' });
      await finished;
      return seen;
    }, { topology, record }));
    expect(answers).toEqual([
      { type: 'node_count_result', requestId: 'early-1', count: 0 },
      { type: 'node_count_result', requestId: 'early-2', count: 0 },
      { type: 'load_complete', nodeCount: 4 },
      { type: 'error', error: 'missing field `instance_id` at line 1 column 21' },
      { type: 'instance_result', requestId: 1, key: 's-1', data: record },
      { type: 'instance_result', requestId: 2, key: 'never', data: null },
      {
        type: 'traverse_result', requestId: 3,
        result: '{"edges":[["s-1","a-2"],["a-2","b-3"],["b-3","c-4"]],"levels":{"a-2":1,"b-3":2,"c-4":3,"s-1":0},"order":["s-1","a-2","b-3","c-4"]}',
      },
      { type: 'traverse_result', requestId: 4, result: '{"edges":[["s-1","a-2"]],"levels":{"a-2":1,"s-1":0},"order":["s-1","a-2"]}' },
      { type: 'node_count_result', requestId: 'last', count: 4 },
    ]);
    await page.close();
  });

  it('loads one layout into both registries and transfers the caller buffer', async () => {
    const page = await openPage();
    const result = await within('the layout in both registries and the worker\'s answers', page.evaluate(async ({ topology }) => {
      const core = await window.graph.loadGraphCore();
      const bytes = core.compute_layout_slim_binary(new Uint8Array(topology));
      const buffer = bytes.buffer;
      const n = await window.graph.loadLayoutIntoRegistries(buffer);
      const main = await window.graph.getMainRegistry();
      const w = window.graph.getGraphWorker();
      const count = (await window.askWorker(w, { type: 'node_count', requestId: 'c' })) as { count: number };
      const trav = (await window.askWorker(w, { type: 'traverse', requestId: 't', rootKey: 'a-2', algo: 'bfs', maxDepth: 2 })) as { result: string };
      return {
        n,
        callerLength: buffer.byteLength,
        mainCount: main.node_count(),
        workerCount: count.count,
        same: trav.result === main.traverse_levels('a-2', 'bfs', 2),
      };
    }, { topology }));
    expect(result).toEqual({ n: 4, callerLength: 0, mainCount: 4, workerCount: 4, same: true });
    await page.close();
  });

  it('rejects a malformed layout on the main thread without telling the worker', async () => {
    const page = await openPage();
    const result = await within('the worker\'s answer after the malformed layout', page.evaluate(async () => {
      const w = window.graph.getGraphWorker();
      const seen: unknown[] = [];
      w.addEventListener('message', (e: MessageEvent) => seen.push(e.data));
      let error: unknown = null;
      try {
        await window.graph.loadLayoutIntoRegistries(new Uint8Array([0x44, 0x50, 0x47, 0x31, 1, 0, 0, 0]).buffer);
      } catch (err) {
        error = err;
      }
      // The worker answers in the order it was asked, and `seen` listens before the ask's own listener:
      // once this answer is back, `seen` holds it and whatever the worker answered a load sent before it.
      const answer = await window.askWorker(w, { type: 'node_count', requestId: 'after' });
      return { error, seen, answer };
    }));
    expect(result.error).toBe('binary payload too short');
    expect(result.seen).toEqual([{ type: 'node_count_result', requestId: 'after', count: 0 }]);
    await page.close();
  });

  it('rejects the load when the worker answers it with an error', async () => {
    const page = await openPage();
    const result = await page.evaluate(async ({ topology }) => {
      const core = await window.graph.loadGraphCore(); // the main thread has its module
      return Array.from(core.compute_layout_slim_binary(new Uint8Array(topology)));
    }, { topology });
    blocked.add('graph_core.wasm'); // the worker's own module load now fails
    const outcome = await within('the load\'s outcome with the worker\'s module refused', page.evaluate(async ({ layout }) => {
      try {
        return { resolved: await window.graph.loadLayoutIntoRegistries(new Uint8Array(layout).buffer as ArrayBuffer) };
      } catch (err) {
        return { rejected: String(err) };
      }
    }, { layout: result }));
    expect(outcome).toEqual({ rejected: 'graph_core.wasm: HTTP 404' });
    await page.close();
  });

  it('fails a load waiting on a worker that fails, and starts a new one on next use', async () => {
    const page = await openPage();
    const layout = await page.evaluate(async ({ topology }) => {
      const core = await window.graph.loadGraphCore();
      return Array.from(core.compute_layout_slim_binary(new Uint8Array(topology)));
    }, { topology });
    blocked.add('graphWasmWorker');
    const failed = await within('the load\'s outcome with the worker failing', page.evaluate(async ({ layout }) => {
      const errors: unknown[] = [];
      const original = console.error;
      console.error = (...args: unknown[]) => errors.push(args[0]);
      const w = window.graph.getGraphWorker();
      let message = '';
      try {
        await window.graph.loadLayoutIntoRegistries(new Uint8Array(layout).buffer as ArrayBuffer);
      } catch (err) {
        message = (err as Error).message;
      }
      console.error = original;
      (window as unknown as { failedWorker: Worker }).failedWorker = w;
      return { message, logged: errors[0] };
    }, { layout }));
    expect(failed).toEqual({ message: 'WASM worker error', logged: '[wasmRegistry] worker error' });

    blocked.clear();
    const recovered = await within('a new worker\'s answer', page.evaluate(async () => {
      const w = window.graph.getGraphWorker();
      const answer = await window.askWorker(w, { type: 'node_count', requestId: 2 });
      return { fresh: w !== (window as unknown as { failedWorker: Worker }).failedWorker, answer };
    }));
    expect(recovered).toEqual({ fresh: true, answer: { type: 'node_count_result', requestId: 2, count: 0 } });
    await page.close();
  });

  it('a store switch frees the page registry and stops the worker, failing a load that waits on it', async () => {
    const page = await openPage();
    const started = page.waitForEvent('worker');
    const result = await within('the outcome of the load waiting on the worker', page.evaluate(async ({ topology }) => {
      const core = await window.graph.loadGraphCore();
      const layout = () => core.compute_layout_slim_binary(new Uint8Array(topology)).buffer;
      await window.graph.loadLayoutIntoRegistries(layout());
      const main = await window.graph.getMainRegistry();
      const before = main.node_count();
      const waiting = window.graph.loadLayoutIntoRegistries(layout()).then(() => 'loaded', (err: unknown) => (err as Error).message);
      // posted by now; the worker's answer is a task of its own, so it cannot come before the switch
      for (let i = 0; i < 20; i += 1) await Promise.resolve();
      window.graph.endStoreData();
      let freed = '';
      try {
        main.node_count();
      } catch (err) {
        freed = String(err);
      }
      return { before, freed, waiting: await waiting };
    }, { topology }));
    expect(result).toEqual({ before: 4, freed: 'WasmInstanceRegistry used after free', waiting: 'The graph worker was stopped' });
    // the stopped worker is gone from the page, its registry with it
    const worker = await started;
    await within('the stopped worker gone from the page', new Promise<void>((resolve) => {
      if (!page.workers().includes(worker)) resolve();
      else worker.once('close', () => resolve());
    }));
    expect(page.workers()).toEqual([]);
    await page.close();
  });
});
