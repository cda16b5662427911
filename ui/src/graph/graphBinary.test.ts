// The traversal payload and the layout binary: good payloads decode to what
// was written (and the layout binary to what graph_core.wasm writes); every
// bad payload fails with its message.
import { describe, expect, it } from 'vitest';
import { decodeLayoutBinary, decodeTraversalBinary } from './graphBinary';
import { instantiateGraphCore } from './graphCore';
import { ByteBuilder, decodeDpg1, tpg1, wasmBytes } from './testing/bytes';

function traversalPayload(
  keys: [string, number][],
  edges: [number, number][],
  { magic = 0x54525631, version = 1 }: { magic?: number; version?: number } = {},
): Uint8Array {
  const b = new ByteBuilder().u32(magic).u32(version).u32(keys.length).u32(edges.length);
  for (const [key, level] of keys) b.text(key).u32(level >>> 0);
  for (const [a, c] of edges) b.u32(a).u32(c);
  return b.bytes();
}

const good = traversalPayload([['Person-1', 0], ['Team-ü', 1], ['Doc-x y', -1]], [[0, 1], [1, 2], [0, 0]]);

describe('decodeTraversalBinary', () => {
  it('gives keys in payload order, levels (-1 for none) and index pairs', () => {
    const d = decodeTraversalBinary(good);
    expect(d.order).toEqual(['Person-1', 'Team-ü', 'Doc-x y']);
    expect([...d.levels]).toEqual([['Person-1', 0], ['Team-ü', 1], ['Doc-x y', -1]]);
    expect(d.edges).toEqual([[0, 1], [1, 2], [0, 0]]);
  });

  it('reads a view into a larger buffer at its own offset', () => {
    const padded = new Uint8Array(good.length + 8);
    padded.set(good, 5);
    expect(decodeTraversalBinary(padded.subarray(5, 5 + good.length)).order).toHaveLength(3);
  });

  const tpgMagic = new ByteBuilder().raw('TPG1').u32(1).u32(0).u32(0).bytes();
  it.each([
    ['magic "TPG1"', tpgMagic, 'Invalid traverse binary payload magic'],
    ['version 2', traversalPayload([], [], { version: 2 }), 'Unsupported traverse binary payload version: 2'],
    ['empty', new Uint8Array(0), 'Traverse binary payload cut short at byte 0'],
    ['cut in the header', good.subarray(0, 10), 'Traverse binary payload cut short at byte 8'],
    ['cut inside a key', good.subarray(0, 22), 'Traverse binary payload cut short at byte 20'],
    ['cut inside the edges', good.subarray(0, good.length - 3), 'Traverse binary payload cut short'],
    ['a header announcing 4 billion keys', new ByteBuilder().u32(0x54525631).u32(1).u32(0xffffffff).u32(0xffffffff).bytes(),
      'Traverse binary payload cut short at byte 16'],
  ])('%s fails with its message', (_name, bytes, message) => {
    expect(() => decodeTraversalBinary(bytes)).toThrow(message);
  });
});

describe('decodeLayoutBinary', () => {
  it('decodes what graph_core.wasm writes, field for field, with a copy of the payload', async () => {
    const core = await instantiateGraphCore(wasmBytes());
    const layout = core.compute_layout_slim_binary(
      tpg1(['Person-1', 'Team-2', 'Doc-ä', { key: 'ghost', type: '', id: '' }], [[0, 1], [1, 2], [2, 2], [0, 1]]),
    );
    const reference = decodeDpg1(layout);
    const decoded = decodeLayoutBinary(layout);
    expect(decoded.nodes).toEqual(reference.nodes);
    expect(decoded.links.flat()).toEqual(reference.links);
    expect(new Uint8Array(decoded.rawBuffer)).toEqual(layout);
    layout.fill(0);
    expect(new Uint8Array(decoded.rawBuffer)[0]).toBe(0x44); // the copy is its own
  });

  const dpg = (magic: string | number, version: number) => {
    const b = new ByteBuilder();
    if (typeof magic === 'string') b.raw(magic);
    else b.u32(magic);
    return b.u32(version).u32(1).u32(1).text('A-1').text('A').text('1').f32(1).f32(2).f32(3).u32(4).u32(0).u32(0).bytes();
  };
  const whole = dpg('DPG1', 1);
  it.each([
    ['magic "TPG1"', dpg('TPG1', 1), 'Invalid graph binary payload magic'],
    ['version 2', dpg('DPG1', 2), 'Unsupported graph binary payload version: 2'],
    ['cut in the header', whole.subarray(0, 7), 'Graph binary payload cut short at byte 4'],
    ['cut inside a node', whole.subarray(0, 40), 'Graph binary payload cut short'],
    ['cut inside an edge', whole.subarray(0, whole.length - 1), 'Graph binary payload cut short'],
  ])('%s fails with its message', (_name, bytes, message) => {
    expect(() => decodeLayoutBinary(bytes)).toThrow(message);
  });

  it('decodes the whole good payload', () => {
    const d = decodeLayoutBinary(whole);
    expect(d.nodes).toEqual([{ id: 'A-1', instanceType: 'A', instanceId: '1', x: 1, y: 2, radius: 3, degree: 4 }]);
    expect(d.links).toEqual([[0, 0]]);
  });
});
