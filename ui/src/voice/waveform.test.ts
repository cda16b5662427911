import { describe, expect, it } from 'vitest';
import {
  bandAmplitude, bandGeometry, bucketBounds, createBand, drawWaveFrame, idleAmplitude, stepBandFromBytes, stepBandIdle,
} from './waveform';

describe('bucketBounds', () => {
  const cases: [number, [number, number]][] = [[0, [0, 5]], [1, [5, 10]], [199, [1018, 1024]], [399, [2042, 2047]]];
  for (const [c, want] of cases) it(`bucket ${c} spans ${want.join('..')}`, () => expect(bucketBounds(c)).toEqual(want));
});

describe('bandGeometry and idleAmplitude', () => {
  const cases: [number, { x: number; width: number }][] = [[1000, { x: 140, width: 720 }], [784, { x: 32, width: 720 }],
    [400, { x: 32, width: 336 }]];
  for (const [w, want] of cases) it(`a box ${w} px wide`, () => expect(bandGeometry(w)).toEqual(want));
  it('swells between 0.035 and 0.085', () => {
    expect(idleAmplitude(0)).toBeCloseTo(0.06);
    expect(idleAmplitude(Math.PI / 1.4)).toBeCloseTo(0.085);
  });
});

describe('band steps', () => {
  it('silence keeps the points at rest and the envelope falls slowly', () => {
    const band = createBand();
    band.envelope = 0.5;
    stepBandFromBytes(band, new Uint8Array(2048).fill(128));
    expect(band.points.every((p) => p === 0)).toBe(true);
    expect(band.envelope).toBeCloseTo(0.5 - 0.05 * 0.5);
  });

  it('a loud signal moves the points a fifth of the way and the envelope rises fast to a capped level', () => {
    const band = createBand();
    const bytes = new Uint8Array(2048).fill(255);
    stepBandFromBytes(band, bytes);
    expect(band.points[0]).toBeCloseTo(0.2 * (127 / 128));
    expect(band.envelope).toBeCloseTo(0.4); // level min(1, 0.99 × 5) = 1
    stepBandFromBytes(band, bytes);
    expect(band.envelope).toBeCloseTo(0.4 + 0.4 * 0.6);
  });

  it('a quiet level counts five times its root mean square', () => {
    const band = createBand();
    const bytes = new Uint8Array(2048).fill(140);
    stepBandFromBytes(band, bytes);
    const v = (140 - 128) / 128;
    expect(band.envelope).toBeCloseTo(0.4 * Math.min(1, 5 * v));
  });

  it('without an analyser the points ease towards a sine of the idle amplitude', () => {
    const band = createBand();
    stepBandIdle(band, 0.08);
    expect(band.points[100]).toBeCloseTo(0.06 * 0.08); // sin(π/2) = 1
    expect(band.points[300]).toBeCloseTo(-0.06 * 0.08);
    expect(band.envelope).toBeCloseTo(0.04 * 0.08);
  });

  it('the envelope counts only while its side has the floor', () => {
    expect(bandAmplitude(true, 0.5, 0.06, 100)).toBeCloseTo(0.5 * 100 * 0.22);
    expect(bandAmplitude(true, 0.01, 0.06, 100)).toBeCloseTo(0.06 * 100 * 0.22);
    expect(bandAmplitude(false, 0.5, 0.06, 100)).toBeCloseTo(0.06 * 100 * 0.22);
  });
});

/** A 2D context that records the calls a frame makes. */
function recordingContext() {
  const calls: [string, ...unknown[]][] = [];
  const gradient = () => ({ stops: [] as [number, string][], addColorStop(o: number, c: string) { this.stops.push([o, c]); } });
  const state: Record<string, unknown> = {};
  const ctx = new Proxy(state, {
    get(_t, name: string) {
      if (name in state) return state[name];
      if (name === 'createLinearGradient') return (...a: unknown[]) => { const g = gradient(); calls.push([name, ...a, g]); return g; };
      return (...a: unknown[]) => { calls.push([name, ...a]); };
    },
    set(_t, name: string, value) {
      state[name] = value;
      calls.push([`set ${name}`, value]);
      return true;
    },
  });
  return { ctx: ctx as unknown as CanvasRenderingContext2D, calls };
}

describe('drawWaveFrame', () => {
  it('draws both bands between the margins, then erases the margins and fades 56 px inside them', () => {
    const { ctx, calls } = recordingContext();
    const state = { agent: createBand(), user: createBand() };
    drawWaveFrame(ctx, 1000, 500, 0, state, { phase: 'listening', micAnalyser: null, outputAnalyser: null });
    const moves = calls.filter((c) => c[0] === 'moveTo');
    // both bands start at the left margin on their centres (0.4 H and 0.6 H)
    expect(moves[0]).toEqual(['moveTo', 140, 200]);
    expect(calls.filter((c) => c[0] === 'moveTo' && c[2] === 300)).not.toHaveLength(0);
    // 398 quadratic pieces per edge: filled shape (two edges) and the two stroked edges, per band
    expect(calls.filter((c) => c[0] === 'quadraticCurveTo')).toHaveLength(398 * 4 * 2);
    expect(calls.filter((c) => c[0] === 'set strokeStyle').map((c) => c[1]))
      .toEqual(['rgba(42,210,235,0.88)', 'rgba(42,210,235,0.40)', 'rgba(100,155,255,0.88)', 'rgba(100,155,255,0.40)']);
    const rects = calls.filter((c) => c[0] === 'fillRect').map((c) => c.slice(1));
    expect(rects).toEqual([[0, 0, 140, 500], [860, 0, 140, 500], [140, 0, 56, 500], [804, 0, 56, 500]]);
    const fades = calls.filter((c) => c[0] === 'createLinearGradient').slice(-2).map((c) => c.slice(1, 5));
    expect(fades).toEqual([[140, 0, 196, 0], [860, 0, 804, 0]]);
  });
});
