// Archive and restore told to the other windows of this browser, and to this
// one. Each names its store: a window showing another store with the same
// types and ids drops it.

export const STORE_MUTATIONS_CHANNEL = 'corvane:store-mutations';
export const STORE_MUTATED_EVENT = 'corvane:store-mutated';

export interface StoreMutation {
  action: 'archive' | 'restore';
  instanceType: string;
  instanceId: string;
  /** The store the instance was archived or restored in. */
  store: string;
}

let channel: BroadcastChannel | null | undefined;

function sharedChannel(): BroadcastChannel | null {
  if (channel !== undefined) return channel;
  try {
    channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel(STORE_MUTATIONS_CHANNEL) : null;
  } catch {
    channel = null;
  }
  return channel;
}

export function publishStoreMutation(message: StoreMutation): void {
  try {
    sharedChannel()?.postMessage(message);
  } catch (err) {
    console.debug('[forms] store mutation not broadcast', err);
  }
  try {
    window.dispatchEvent(new CustomEvent(STORE_MUTATED_EVENT, { detail: message }));
  } catch (err) {
    console.debug('[forms] store mutation event failed', err);
  }
}

const isMutation = (v: unknown): v is StoreMutation => {
  const m = v as StoreMutation | null;
  return !!m && (m.action === 'archive' || m.action === 'restore') && typeof m.instanceType === 'string' && typeof m.instanceId === 'string'
    && typeof m.store === 'string' && m.store !== '';
};

/**
 * Mutations published by other windows; a channel of its own, since a channel
 * never hears its own posts. A message that names no store is not taken: it
 * cannot be told from another store's.
 */
export function subscribeStoreMutations(listener: (m: StoreMutation) => void): () => void {
  if (typeof BroadcastChannel !== 'function') return () => undefined;
  let own: BroadcastChannel;
  try {
    own = new BroadcastChannel(STORE_MUTATIONS_CHANNEL);
  } catch {
    return () => undefined;
  }
  own.onmessage = (e: MessageEvent) => {
    if (isMutation(e.data)) listener(e.data);
  };
  return () => own.close();
}
