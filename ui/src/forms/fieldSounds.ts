// Short interface sounds of the form fields: a filtered sine with a quick
// attack and an exponential fall, on one audio context per page.
export type FieldSound = 'focus' | 'key' | 'select' | 'click';

export const FIELD_SOUNDS: Record<FieldSound, { base: number; spread: number; duration: number; peak: number }> = {
  focus: { base: 380, spread: 40, duration: 0.13, peak: 0.1 },
  key: { base: 260, spread: 60, duration: 0.08, peak: 0.08 },
  select: { base: 500, spread: 60, duration: 0.12, peak: 0.12 },
  click: { base: 320, spread: 50, duration: 0.09, peak: 0.09 },
};

let context: AudioContext | null = null;

function audioContext(): AudioContext | null {
  const Ctor = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext;
  if (!Ctor) return null;
  if (!context || context.state === 'closed') {
    try {
      context = new Ctor();
    } catch {
      return null;
    }
  }
  return context;
}

export function playFieldSound(kind: FieldSound): void {
  const ctx = audioContext();
  if (!ctx) return;
  try {
    const s = FIELD_SOUNDS[kind];
    const freq = s.base + Math.random() * s.spread;
    const t0 = ctx.currentTime;
    const osc = ctx.createOscillator();
    const filter = ctx.createBiquadFilter();
    const gain = ctx.createGain();
    osc.type = 'sine';
    osc.frequency.value = freq;
    filter.type = 'lowpass';
    filter.frequency.value = freq * 2.5;
    filter.Q.value = 0.7;
    gain.gain.setValueAtTime(0.0001, t0);
    gain.gain.linearRampToValueAtTime(s.peak, t0 + 0.012 + Math.random() * 0.01);
    gain.gain.exponentialRampToValueAtTime(0.0001, t0 + s.duration);
    osc.connect(filter).connect(gain).connect(ctx.destination);
    osc.start(t0);
    osc.stop(t0 + s.duration + 0.04);
  } catch {
    // sound is decoration only
  }
}
