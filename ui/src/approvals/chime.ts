// The short rising two-tone chime that announces a write waiting for approval.

type AudioCtor = new () => AudioContext;

export function playApprovalChime(): void {
  const g = globalThis as unknown as { AudioContext?: AudioCtor; webkitAudioContext?: AudioCtor };
  const Ctor = g.AudioContext ?? g.webkitAudioContext;
  if (!Ctor) return;
  try {
    const ctx = new Ctor();
    const now = ctx.currentTime;
    const filter = ctx.createBiquadFilter();
    filter.type = 'lowpass';
    filter.frequency.value = 3000;
    const gain = ctx.createGain();
    gain.gain.setValueAtTime(0.12, now);
    gain.gain.exponentialRampToValueAtTime(0.001, now + 0.3);
    filter.connect(gain);
    gain.connect(ctx.destination);
    for (const [from, to] of [[660, 880], [990, 1320]]) {
      const osc = ctx.createOscillator();
      osc.type = 'sine';
      osc.frequency.setValueAtTime(from, now);
      osc.frequency.setValueAtTime(to, now + 0.08);
      osc.connect(filter);
      osc.start(now);
      osc.stop(now + 0.3);
    }
    setTimeout(() => void ctx.close().catch(() => undefined), 500);
  } catch {
    // no audio output: the card still shows
  }
}
