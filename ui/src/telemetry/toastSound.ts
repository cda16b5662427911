// The short sound of each toast kind (Web Audio). Without audio support, or on
// any audio error, the toast simply stays silent.

export type ToastKind = 'info' | 'success' | 'error';

interface Voice {
  wave: OscillatorType;
  frequency: number;
  cutoff: number;
  gainFrom: number;
  gainTo: number;
  seconds: number;
}

export const TOAST_VOICES: Record<ToastKind, Voice> = {
  error: { wave: 'triangle', frequency: 100, cutoff: 200, gainFrom: 0.4, gainTo: 0.01, seconds: 0.15 },
  success: { wave: 'sine', frequency: 1046.5, cutoff: 20000, gainFrom: 0.1, gainTo: 0.001, seconds: 0.8 },
  info: { wave: 'triangle', frequency: 800, cutoff: 1000, gainFrom: 0.1, gainTo: 0.01, seconds: 0.05 },
};

let context: AudioContext | null = null;

function audioContext(): AudioContext | null {
  if (context) return context;
  const w = window as unknown as { AudioContext?: typeof AudioContext; webkitAudioContext?: typeof AudioContext };
  const Ctor = w.AudioContext ?? w.webkitAudioContext;
  if (!Ctor) return null;
  context = new Ctor();
  return context;
}

export function playToastSound(kind: string): void {
  try {
    if (typeof window === 'undefined') return;
    const ctx = audioContext();
    if (!ctx) return;
    if (ctx.state === 'suspended') void ctx.resume().catch(() => undefined);
    const v = TOAST_VOICES[kind as ToastKind] ?? TOAST_VOICES.info;
    const t = ctx.currentTime;
    const osc = ctx.createOscillator();
    const filter = ctx.createBiquadFilter();
    const gain = ctx.createGain();
    osc.type = v.wave;
    osc.frequency.setValueAtTime(v.frequency, t);
    filter.type = 'lowpass';
    filter.frequency.setValueAtTime(v.cutoff, t);
    gain.gain.setValueAtTime(v.gainFrom, t);
    gain.gain.exponentialRampToValueAtTime(v.gainTo, t + v.seconds);
    osc.connect(filter);
    filter.connect(gain);
    gain.connect(ctx.destination);
    osc.start(t);
    osc.stop(t + v.seconds);
  } catch {
    // silent
  }
}
