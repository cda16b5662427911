// Main-thread side under Node: the page's module load (served through fetch,
// as a browser would) and layoutToNodesLinks. The worker itself runs in the
// Chromium test (e2e/).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { decodeDpg1, tpg1, wasmBytes } from './testing/bytes';

function serveWasm(contentType: string, status = 200) {
  const calls: string[] = [];
  vi.stubGlobal('fetch', async (url: string | URL) => {
    calls.push(String(url));
    return new Response(status === 200 ? wasmBytes() : 'missing', { status, headers: { 'content-type': contentType } });
  });
  return calls;
}

beforeEach(() => {
  vi.resetModules();
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('getMainRegistry', () => {
  it('loads the module once from its asset and shares it with loadGraphCore', async () => {
    const calls = serveWasm('application/wasm');
    const { getMainRegistry } = await import('./wasmRegistry');
    const { loadGraphCore } = await import('./graphCore');
    const [a, b] = await Promise.all([getMainRegistry(), getMainRegistry()]);
    expect(a).toBe(b);
    const core = await loadGraphCore();
    expect(calls).toHaveLength(1);
    expect(calls[0]).toMatch(/\/wasm\/graph_core\.wasm$/);
    const layout = core.compute_layout_slim_binary(tpg1(['A-1', 'B-2'], [[0, 1]]));
    expect(a.load_from_layout_binary(layout)).toBe(2);
    expect(a.traverse_levels('A-1', 'bfs', 1n)).toBe('{"edges":[["A-1","B-2"]],"levels":{"A-1":0,"B-2":1},"order":["A-1","B-2"]}');
  });

  it('falls back to compiling the bytes when the asset is not served as application/wasm', async () => {
    serveWasm('application/octet-stream');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { getMainRegistry } = await import('./wasmRegistry');
    const registry = await getMainRegistry();
    expect(registry.node_count()).toBe(0);
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it('does not retry a failed initialisation', async () => {
    const calls = serveWasm('text/plain', 404);
    const { getMainRegistry } = await import('./wasmRegistry');
    await expect(getMainRegistry()).rejects.toThrow('graph_core.wasm: HTTP 404');
    await expect(getMainRegistry()).rejects.toThrow('graph_core.wasm: HTTP 404');
    expect(calls).toHaveLength(1);
  });
});

describe('layoutToNodesLinks', () => {
  it('turns index pairs into id links and skips pairs naming no node', async () => {
    const { layoutToNodesLinks } = await import('./wasmRegistry');
    const { instantiateGraphCore } = await import('./graphCore');
    const core = await instantiateGraphCore(wasmBytes());
    const decoded = decodeDpg1(core.compute_layout_slim_binary(tpg1(['A-1', 'B-2', 'C-3'], [[0, 1], [2, 2]])));
    const flat = layoutToNodesLinks({ nodes: decoded.nodes, links: [...decoded.links, 1, 7, -1, 0] });
    expect(flat.nodes).toEqual(decoded.nodes);
    expect(flat.nodes[0]).toEqual({
      id: 'A-1', instanceType: 'A', instanceId: '1', x: decoded.nodes[0].x, y: decoded.nodes[0].y, radius: decoded.nodes[0].radius, degree: 1,
    });
    expect(flat.links).toEqual([{ source: 'A-1', target: 'B-2' }, { source: 'C-3', target: 'C-3' }]);
    const pairs = layoutToNodesLinks({ nodes: decoded.nodes, links: [[1, 0], [3, 0]] });
    expect(pairs.links).toEqual([{ source: 'B-2', target: 'A-1' }]);
    expect(layoutToNodesLinks({ nodes: [], links: new Uint32Array([0, 1]) })).toEqual({ nodes: [], links: [] });
  });
});
