import { describe, expect, it } from 'vitest';
import { decodePcm16Base64, encodePcm16Base64 } from './pcm';

/** The 16-bit values a base64 text carries, little-endian. */
function int16s(data: string): number[] {
  const bytes = Buffer.from(data, 'base64');
  const out: number[] = [];
  for (let i = 0; i + 1 < bytes.length; i += 2) out.push(bytes.readInt16LE(i));
  return out;
}

describe('encodePcm16Base64', () => {
  const cases: [number, number][] = [
    [-1, -32768],
    [1, 32767],
    [0, 0],
    [-0.5, -16384],
    [0.5, 16383], // 16383.5 truncated
    [-2, -32768], // clamped
    [3, 32767],
    [0.99999, 32766],
    [-1e-6, 0],
    [Number.NaN, 0],
  ];
  for (const [sample, want] of cases) {
    it(`${sample} → ${want}`, () => expect(int16s(encodePcm16Base64(Float32Array.of(sample)))).toEqual([want]));
  }

  it('keeps the order of a whole capture buffer', () => {
    const samples = new Float32Array(4096).map((_, i) => (i % 3) - 1);
    const back = int16s(encodePcm16Base64(samples));
    expect(back).toHaveLength(4096);
    expect(back.slice(0, 4)).toEqual([-32768, 0, 32767, -32768]);
  });
});

describe('decodePcm16Base64', () => {
  it('divides each value by 32768', () => {
    const bytes = Buffer.alloc(8);
    [-32768, 32767, 16384, 0].forEach((v, i) => bytes.writeInt16LE(v, 2 * i));
    expect([...decodePcm16Base64(bytes.toString('base64'))]).toEqual([-1, 32767 / 32768, 0.5, 0]);
  });

  it('ignores a trailing odd byte and fails on text that is not base64', () => {
    expect(decodePcm16Base64(Buffer.from([1, 0, 9]).toString('base64'))).toHaveLength(1);
    expect(() => decodePcm16Base64('%%% not base64')).toThrow();
  });
});
