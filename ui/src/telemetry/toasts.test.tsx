// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { instanceMessageEmphasis, ToastProvider, useToast, type NotifyOptions } from './toasts';
import { playToastSound, TOAST_VOICES } from './toastSound';

let notify: (o: NotifyOptions) => void = () => undefined;

function Grab() {
  notify = useToast().notify;
  return null;
}

function show(o: NotifyOptions) {
  act(() => notify(o));
}

const toast = (text: string) => screen.queryByText(text);
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

beforeEach(() => {
  vi.useFakeTimers();
  render(
    <ToastProvider>
      <Grab />
    </ToastProvider>,
  );
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('toast lifetime', () => {
  it('leaves 200 ms before its duration ends and is then removed', () => {
    show({ message: 'Saved', kind: 'success' });
    expect(toast('Saved')?.getAttribute('data-toast-kind')).toBe('success');
    advance(4799);
    expect(toast('Saved')?.getAttribute('data-leaving')).toBeNull();
    advance(1);
    expect(toast('Saved')?.getAttribute('data-leaving')).toBe('true');
    advance(199);
    expect(toast('Saved')).not.toBeNull();
    advance(1);
    expect(toast('Saved')).toBeNull();
  });

  it('a duration of 150 starts leaving at once and is gone after 200 ms', () => {
    show({ message: 'Quick', duration: 150 });
    advance(0);
    expect(toast('Quick')?.getAttribute('data-leaving')).toBe('true');
    expect(toast('Quick')?.getAttribute('data-toast-kind')).toBe('info');
    advance(200);
    expect(toast('Quick')).toBeNull();
  });

  it('a hovered toast stays until the pointer leaves, then leaves 1.8 s later', () => {
    show({ message: 'Hold me', kind: 'error', duration: 1000 });
    advance(500);
    fireEvent.mouseEnter(toast('Hold me')!);
    advance(60_000);
    expect(toast('Hold me')?.getAttribute('data-leaving')).toBeNull();
    fireEvent.mouseLeave(toast('Hold me')!);
    advance(1799);
    expect(toast('Hold me')?.getAttribute('data-leaving')).toBeNull();
    advance(1);
    expect(toast('Hold me')?.getAttribute('data-leaving')).toBe('true');
    advance(200);
    expect(toast('Hold me')).toBeNull();
  });

  it('hovering a leaving toast keeps it', () => {
    show({ message: 'Almost gone', duration: 300 });
    advance(150);
    expect(toast('Almost gone')?.getAttribute('data-leaving')).toBe('true');
    fireEvent.mouseEnter(toast('Almost gone')!);
    advance(5000);
    expect(toast('Almost gone')?.getAttribute('data-leaving')).toBeNull();
  });

  it('a click dismisses at once', () => {
    show({ message: 'Click me' });
    fireEvent.click(toast('Click me')!);
    expect(toast('Click me')?.getAttribute('data-leaving')).toBe('true');
    advance(200);
    expect(toast('Click me')).toBeNull();
  });

  it('an empty message shows nothing; newer toasts stack above older ones', () => {
    show({ message: '' });
    show({ message: 'older' });
    show({ message: 'newer' });
    const stack = document.querySelector('[data-toast-stack]')!;
    expect([...stack.children].map((c) => c.textContent)).toEqual(['newer', 'older']);
  });
});

describe('a bold part', () => {
  it.each([
    ['Instance SI3f9a0c1d2e created successfully!', 'SI3f9a0c1d2e'],
    ['Instance site-42 saved successfully!', 'site-42'],
    ['Instance created successfully!', 'Instance'],
    ['Could not archive the instance.', 'Could'],
    ['  «Ünïcode» INSTANCE text', 'Ünïcode'],
    ['Saved changes successfully!', undefined],
    ['Instance  created successfully!', 'Instance'],
  ])('%j bolds %j', (message, bold) => {
    expect(instanceMessageEmphasis(message)).toBe(bold);
  });

  it('is drawn as its own element, the message whole, markup shown as text', () => {
    show({ message: 'Instance <img src=x onerror=alert(1)> saved successfully!', emphasis: '<img src=x onerror=alert(1)>', kind: 'success' });
    const shown = document.querySelector('[data-toast-kind="success"]')!;
    expect(shown.textContent).toBe('Instance <img src=x onerror=alert(1)> saved successfully!');
    expect(shown.querySelector('strong')!.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(shown.querySelector('img')).toBeNull();
  });

  it('a part the message does not hold leaves it plain', () => {
    show({ message: 'Plain words', emphasis: 'absent' });
    expect(toast('Plain words')!.querySelector('strong')).toBeNull();
  });
});

describe('outside a provider', () => {
  it('notify does nothing', () => {
    const { result } = renderHook(() => useToast());
    expect(() => result.current.notify({ message: 'x' })).not.toThrow();
  });
});

describe('toast sounds', () => {
  it('are skipped silently without Web Audio', () => {
    expect('AudioContext' in window && typeof (window as { AudioContext?: unknown }).AudioContext === 'function').toBe(false);
    expect(() => playToastSound('error')).not.toThrow();
  });

  it('play each kind with its wave, pitch, filter, gain and length', async () => {
    // A recording stand-in: the DOM here has no audio engine.
    const log: unknown[] = [];
    const param = (name: string) => ({
      setValueAtTime: (v: number) => log.push([name, 'set', v]),
      exponentialRampToValueAtTime: (v: number, t: number) => log.push([name, 'ramp', v, t]),
    });
    class Recording {
      state = 'running';
      currentTime = 0;
      destination = {};
      createOscillator() {
        const o = { type: '', frequency: param('frequency'), connect: () => undefined, start: () => undefined, stop: (t: number) => log.push(['stop', t]) };
        return new Proxy(o, { set: (target, k, v) => (log.push(['osc.' + String(k), v]), Reflect.set(target, k, v)) });
      }
      createBiquadFilter() {
        return { type: '', frequency: param('cutoff'), connect: () => undefined };
      }
      createGain() {
        return { gain: param('gain'), connect: () => undefined };
      }
    }
    vi.resetModules();
    (window as unknown as { AudioContext?: unknown }).AudioContext = Recording;
    try {
      const sound = await import('./toastSound');
      for (const kind of ['error', 'success', 'info', 'warning'] as const) {
        log.length = 0;
        sound.playToastSound(kind);
        const v = TOAST_VOICES[kind === 'warning' ? 'info' : kind];
        expect(log).toEqual([
          ['osc.type', v.wave],
          ['frequency', 'set', v.frequency],
          ['cutoff', 'set', v.cutoff],
          ['gain', 'set', v.gainFrom],
          ['gain', 'ramp', v.gainTo, v.seconds],
          ['stop', v.seconds],
        ]);
      }
    } finally {
      delete (window as unknown as { AudioContext?: unknown }).AudioContext;
    }
  });
});
