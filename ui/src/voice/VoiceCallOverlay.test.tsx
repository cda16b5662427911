// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { formatCallTime, VoiceCallOverlay } from './VoiceCallOverlay';
import type { VoicePhase } from './useRealtimeVoice';

afterEach(cleanup);

function show(phase: VoicePhase, agentNames: string[] = ['Ada', 'Bob'], callSeconds = 65) {
  const onHangUp = vi.fn();
  const view = render(<VoiceCallOverlay phase={phase} agentNames={agentNames} callSeconds={callSeconds} onHangUp={onHangUp}
    micAnalyser={null} outputAnalyser={null} />);
  return { ...view, onHangUp };
}

describe('VoiceCallOverlay', () => {
  it('shows nothing while idle', () => {
    expect(show('idle').container.innerHTML).toBe('');
  });

  const labels: [VoicePhase, string][] = [['connecting', 'Connecting…'], ['listening', 'Listening'], ['processing', 'Thinking…'],
    ['speaking', 'Speaking…']];
  for (const [phase, label] of labels) {
    it(`${phase}: "${label}"`, () => {
      const { container } = show(phase);
      expect(container.querySelector('.vc-phase')?.textContent).toBe(label);
      expect(container.querySelector('.vc-dot')?.classList.contains('vc-dot-connecting')).toBe(phase === 'connecting');
    });
  }

  it('names the agents (else "Agent"), shows the time and the "You" label; the red button ends the call', () => {
    const { container, onHangUp } = show('listening');
    expect(container.querySelector('.vc-names')?.textContent).toBe('Ada, Bob');
    expect(container.querySelector('.vc-time')?.textContent).toBe('1:05');
    expect(container.querySelector('.vc-you')?.textContent).toBe('You');
    expect(container.querySelector('canvas')).not.toBeNull();
    fireEvent.click(screen.getByTitle('End call'));
    expect(onHangUp).toHaveBeenCalledTimes(1);
    cleanup();
    expect(show('speaking', []).container.querySelector('.vc-names')?.textContent).toBe('Agent');
  });
});

describe('formatCallTime', () => {
  const cases: [number, string][] = [[0, '0:00'], [9, '0:09'], [65, '1:05'], [600, '10:00'], [3725, '62:05']];
  for (const [s, want] of cases) it(`${s} s → ${want}`, () => expect(formatCallTime(s)).toBe(want));
});
