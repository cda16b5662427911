// Another tab's archive or restore is taken only when it names its store: one
// that names none cannot be told from another store's, where the same type and
// id may be archived while this store's stays shown.
import { afterEach, describe, expect, it } from 'vitest';
import { STORE_MUTATIONS_CHANNEL, subscribeStoreMutations, type StoreMutation } from './storeMutations';

let stop: (() => void) | null = null;
let other: BroadcastChannel | null = null;
afterEach(() => {
  stop?.();
  other?.close();
});

describe('a broadcast archive from another tab', () => {
  it('is dropped when it names no store, and taken when it names one', async () => {
    const heard: StoreMutation[] = [];
    let named!: () => void;
    const namedCame = new Promise<void>((r) => { named = r; });
    stop = subscribeStoreMutations((m) => {
      heard.push(m);
      if (m.store) named();
    });
    other = new BroadcastChannel(STORE_MUTATIONS_CHANNEL);
    // one sender's messages arrive in order: the one naming a store comes after the bare one
    other.postMessage({ action: 'archive', instanceType: 'Person', instanceId: 'p1' });
    other.postMessage({ action: 'archive', instanceType: 'Person', instanceId: 'p1', store: '' });
    other.postMessage({ action: 'archive', instanceType: 'Person', instanceId: 'p1', store: 'twin8' });
    await namedCame;
    expect(heard).toEqual([{ action: 'archive', instanceType: 'Person', instanceId: 'p1', store: 'twin8' }]);
  });
});
