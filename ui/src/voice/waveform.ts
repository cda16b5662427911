// The two-band waveform of a voice call: the agent's band above, the user's
// below, each following its analyser (or a slow idle swell without one). The
// points and byte buffers are kept across frames; only drawing runs per frame.

import type { VoicePhase } from './useRealtimeVoice';

export const BAND_POINTS = 400;
export const TIME_DOMAIN_BYTES = 2048;
export const EDGE_FADE_PX = 56;
export const AGENT_RGB = '42,210,235';
export const USER_RGB = '100,155,255';

export interface Band {
  points: Float32Array;
  /** the last bucket values, reused frame to frame */
  values: Float32Array;
  envelope: number;
  bytes: Uint8Array<ArrayBuffer>;
}

export function createBand(): Band {
  return {
    points: new Float32Array(BAND_POINTS),
    values: new Float32Array(BAND_POINTS),
    envelope: 0,
    bytes: new Uint8Array(TIME_DOMAIN_BYTES),
  };
}

/** First and last byte index (both inclusive) of bucket `c`. */
export function bucketBounds(c: number): [number, number] {
  const lo = Math.floor((c * TIME_DOMAIN_BYTES) / BAND_POINTS);
  const hi = Math.min(TIME_DOMAIN_BYTES - 1, Math.floor(((c + 1) * TIME_DOMAIN_BYTES) / BAND_POINTS));
  return [lo, hi];
}

/** The idle swell at frame time `t` seconds. */
export function idleAmplitude(t: number): number {
  return 0.06 + 0.025 * Math.sin(0.7 * t);
}

/** Left margin and band width for a box `w` wide: at most 720 px of band, at least 32 px of margin. */
export function bandGeometry(w: number): { x: number; width: number } {
  const x = Math.max(32, (w - 720) / 2);
  return { x, width: w - 2 * x };
}

/** One frame's step from time-domain bytes (128 is silence). */
export function stepBandFromBytes(band: Band, bytes: ArrayLike<number>): void {
  let squares = 0;
  for (let c = 0; c < BAND_POINTS; c++) {
    const [lo, hi] = bucketBounds(c);
    let sum = 0;
    for (let i = lo; i <= hi; i++) sum += bytes[i];
    const v = (sum / (hi - lo + 1) - 128) / 128;
    band.values[c] = v;
    band.points[c] += 0.2 * (v - band.points[c]);
    squares += v * v;
  }
  const level = Math.min(1, Math.sqrt(squares / BAND_POINTS) * 5);
  band.envelope += (level > band.envelope ? 0.4 : 0.05) * (level - band.envelope);
}

/** One frame's step without an analyser: a sine of amplitude `p` and an envelope easing to `p`. */
export function stepBandIdle(band: Band, p: number): void {
  for (let c = 0; c < BAND_POINTS; c++) {
    band.points[c] += 0.06 * (p * Math.sin((2 * Math.PI * c) / BAND_POINTS) - band.points[c]);
  }
  band.envelope += 0.04 * (p - band.envelope);
}

export function stepBand(band: Band, analyser: AnalyserNode | null, p: number): void {
  if (analyser) {
    analyser.getByteTimeDomainData(band.bytes);
    stepBandFromBytes(band, band.bytes);
  } else {
    stepBandIdle(band, p);
  }
}

/** A band's amplitude in pixels: its envelope counts only while its side has the floor. */
export function bandAmplitude(active: boolean, envelope: number, p: number, height: number): number {
  return (active ? Math.max(p, envelope) : p) * height * 0.22;
}

type Ctx = CanvasRenderingContext2D;

function traceEdge(ctx: Ctx, xs: (i: number) => number, ys: (i: number) => number, reverse: boolean, join: boolean): void {
  const n = BAND_POINTS;
  const at = (k: number) => (reverse ? n - 1 - k : k);
  if (join) ctx.lineTo(xs(at(0)), ys(at(0)));
  else ctx.moveTo(xs(at(0)), ys(at(0)));
  for (let k = 1; k < n - 1; k++) {
    const i = at(k);
    const j = at(k + 1);
    ctx.quadraticCurveTo(xs(i), ys(i), (xs(i) + xs(j)) / 2, (ys(i) + ys(j)) / 2);
  }
  ctx.lineTo(xs(at(n - 1)), ys(at(n - 1)));
}

export function drawBand(ctx: Ctx, band: Band, centre: number, amplitude: number, x0: number, width: number, rgb: string): void {
  const xs = (i: number) => x0 + (i / BAND_POINTS) * width;
  const upper = (i: number) => centre + band.points[i] * amplitude;
  const lower = (i: number) => centre - band.points[i] * amplitude;

  const fill = ctx.createLinearGradient(0, centre - amplitude, 0, centre + amplitude);
  fill.addColorStop(0, `rgba(${rgb},0.20)`);
  fill.addColorStop(0.5, `rgba(${rgb},0.07)`);
  fill.addColorStop(1, `rgba(${rgb},0.20)`);
  ctx.beginPath();
  traceEdge(ctx, xs, upper, false, false);
  traceEdge(ctx, xs, lower, true, true);
  ctx.closePath();
  ctx.fillStyle = fill;
  ctx.fill();

  ctx.save();
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  ctx.beginPath();
  traceEdge(ctx, xs, upper, false, false);
  ctx.strokeStyle = `rgba(${rgb},0.88)`;
  ctx.lineWidth = 1.8;
  ctx.shadowBlur = 10;
  ctx.shadowColor = `rgba(${rgb},0.38)`;
  ctx.stroke();
  ctx.restore();

  ctx.save();
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  ctx.beginPath();
  traceEdge(ctx, xs, lower, false, false);
  ctx.strokeStyle = `rgba(${rgb},0.40)`;
  ctx.lineWidth = 1.2;
  ctx.stroke();
  ctx.restore();
}

/** Erases the margins and fades the 56 px inside each of them. */
export function fadeEdges(ctx: Ctx, w: number, h: number, x: number): void {
  ctx.save();
  ctx.globalCompositeOperation = 'destination-out';
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, x, h);
  ctx.fillRect(w - x, 0, x, h);
  const left = ctx.createLinearGradient(x, 0, x + EDGE_FADE_PX, 0);
  left.addColorStop(0, 'rgba(0,0,0,1)');
  left.addColorStop(1, 'rgba(0,0,0,0)');
  ctx.fillStyle = left;
  ctx.fillRect(x, 0, EDGE_FADE_PX, h);
  const right = ctx.createLinearGradient(w - x, 0, w - x - EDGE_FADE_PX, 0);
  right.addColorStop(0, 'rgba(0,0,0,1)');
  right.addColorStop(1, 'rgba(0,0,0,0)');
  ctx.fillStyle = right;
  ctx.fillRect(w - x - EDGE_FADE_PX, 0, EDGE_FADE_PX, h);
  ctx.restore();
}

export interface WaveState {
  agent: Band;
  user: Band;
}

export interface WaveInputs {
  phase: VoicePhase;
  micAnalyser: AnalyserNode | null;
  outputAnalyser: AnalyserNode | null;
}

/** One frame on a box `w` × `h` (CSS pixels) at time `t` seconds. */
export function drawWaveFrame(ctx: Ctx, w: number, h: number, t: number, state: WaveState, inputs: WaveInputs): void {
  const { x, width } = bandGeometry(w);
  const p = idleAmplitude(t);
  stepBand(state.agent, inputs.outputAnalyser, p);
  stepBand(state.user, inputs.micAnalyser, p);
  ctx.clearRect(0, 0, w, h);
  drawBand(ctx, state.agent, 0.4 * h, bandAmplitude(inputs.phase === 'speaking', state.agent.envelope, p, h), x, width, AGENT_RGB);
  drawBand(ctx, state.user, 0.6 * h, bandAmplitude(inputs.phase === 'listening', state.user.envelope, p, h), x, width, USER_RGB);
  fadeEdges(ctx, w, h, x);
}
