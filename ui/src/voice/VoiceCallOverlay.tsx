// A running voice call over its chat: who is on the call, for how long, what
// the call is doing, the hang-up button, and the live waveform below.

import { PhoneOff } from 'lucide-react';
import { useEffect, useRef } from 'react';
import type { VoicePhase } from './useRealtimeVoice';
import { createBand, drawWaveFrame, type WaveInputs, type WaveState } from './waveform';
import './voice.css';

export interface VoiceCallOverlayProps {
  phase: VoicePhase;
  agentNames: string[];
  callSeconds: number;
  onHangUp(): void;
  micAnalyser: AnalyserNode | null;
  outputAnalyser: AnalyserNode | null;
}

/** "m:ss" */
export function formatCallTime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function phaseLabel(phase: VoicePhase): string {
  if (phase === 'connecting') return 'Connecting…';
  if (phase === 'listening') return 'Listening';
  if (phase === 'processing') return 'Thinking…';
  return 'Speaking…';
}

function VoiceWaveform(inputs: WaveInputs) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const latest = useRef(inputs);
  latest.current = inputs;

  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext('2d');
    if (!canvas || !ctx) return undefined;
    const state: WaveState = { agent: createBand(), user: createBand() };
    const size = { w: 0, h: 0 };
    const measure = () => {
      const box = canvas.getBoundingClientRect();
      const dpr = window.devicePixelRatio || 1;
      size.w = box.width;
      size.h = box.height;
      canvas.width = Math.round(box.width * dpr);
      canvas.height = Math.round(box.height * dpr);
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    };
    measure();
    const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    observer?.observe(canvas);
    let frame = 0;
    const draw = (now: number) => {
      frame = requestAnimationFrame(draw);
      if (size.w <= 0 || size.h <= 0) return;
      drawWaveFrame(ctx, size.w, size.h, now / 1000, state, latest.current);
    };
    frame = requestAnimationFrame(draw);
    return () => {
      cancelAnimationFrame(frame);
      observer?.disconnect();
    };
  }, []);

  return <canvas ref={canvasRef} className="vc-canvas" data-testid="voice-waveform" />;
}

export function VoiceCallOverlay({ phase, agentNames, callSeconds, onHangUp, micAnalyser, outputAnalyser }: VoiceCallOverlayProps) {
  if (phase === 'idle') return null;
  const names = agentNames.filter((n) => n.trim() !== '').join(', ') || 'Agent';
  return (
    <div className="vc-overlay" data-testid="voice-call-overlay" data-phase={phase}>
      <div className="vc-header">
        <span className={phase === 'connecting' ? 'vc-dot vc-dot-connecting' : 'vc-dot'} />
        <span className="vc-names">{names}</span>
        <span className="vc-time">{formatCallTime(callSeconds)}</span>
        <span className="vc-phase">{phaseLabel(phase)}</span>
        <span className="vc-spacer" />
        <button type="button" className="vc-hangup" title="End call" aria-label="End call" onClick={onHangUp}>
          <PhoneOff size={16} />
        </button>
      </div>
      <div className="vc-stage">
        <VoiceWaveform phase={phase} micAnalyser={micAnalyser} outputAnalyser={outputAnalyser} />
        <div className="vc-you"><span className="vc-you-dot" />You</div>
      </div>
    </div>
  );
}
