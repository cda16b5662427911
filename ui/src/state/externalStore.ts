// A page-wide value with subscribe and snapshot, shaped for React's
// useSyncExternalStore: the snapshot is replaced, never mutated, so an
// unchanged store hands back the very same object.

export interface ExternalStore<T> {
  getSnapshot(): T;
  subscribe(listener: () => void): () => void;
  set(next: T): void;
  update(fn: (prev: T) => T): void;
}

export function createExternalStore<T>(initial: T): ExternalStore<T> {
  let value = initial;
  const listeners = new Set<() => void>();
  const set = (next: T) => {
    if (Object.is(next, value)) return;
    value = next;
    for (const l of [...listeners]) {
      try {
        l();
      } catch (e) {
        console.error('[store] listener failed:', e);
      }
    }
  };
  return {
    getSnapshot: () => value,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    set,
    update: (fn) => set(fn(value)),
  };
}
