// jsdom draws nothing, so it has no resize observer: this stand-in records what
// is watched and lets a test say when the boxes it set up have changed.
import { act } from '@testing-library/react';
import { onTestFinished, vi } from 'vitest';

export interface ResizeObservers {
  /** The elements some live observer watches. */
  watched: () => Element[];
  /** Tells every live observer that its boxes changed. */
  resized: () => void;
}

export function stubResizeObservers(): ResizeObservers {
  const live = new Set<Observer>();
  class Observer {
    readonly targets = new Set<Element>();
    constructor(readonly callback: ResizeObserverCallback) {}
    observe(el: Element) { this.targets.add(el); live.add(this); }
    unobserve(el: Element) { this.targets.delete(el); }
    disconnect() { this.targets.clear(); live.delete(this); }
  }
  vi.stubGlobal('ResizeObserver', Observer);
  onTestFinished(() => { vi.unstubAllGlobals(); });
  return {
    watched: () => [...live].flatMap((o) => [...o.targets]),
    resized: () => act(() => live.forEach((o) => o.callback([], o as unknown as ResizeObserver))),
  };
}
