// Two stores can hold the same types and ids (a workspace copied from
// another), so whatever tells of a record (a window event, a broadcast to the
// other tabs) names the store the record belongs to in a `store` field, and a
// view takes only what names the store it shows. A write belongs to the store
// it was sent to, which is no longer the one shown once the user has switched.
import { activeStoreId, requestStore } from './requestLayer';

/** A store's name as the page and the daemon use it: the default store is "default". */
export function storeName(store: unknown): string {
  return typeof store === 'string' && store.trim() ? store.trim() : 'default';
}

/** The store a write is sent to: the one it names, else the store of the work it is made in. */
export function writeStore(targetStore?: string | null): string {
  return targetStore && targetStore.trim() ? storeName(targetStore) : requestStore(null, 'write');
}

/** True while `store` is the store the page shows. */
export function isShownStore(store: string): boolean {
  return storeName(store) === activeStoreId();
}

/**
 * True when an event (or its detail) names a store other than the one shown.
 * What names no store is the page telling itself to look again (a refresh
 * after a switch), and holds for the store shown.
 */
export function ofOtherStore(eventOrDetail: unknown): boolean {
  const detail = eventOrDetail instanceof Event ? (eventOrDetail as CustomEvent).detail : eventOrDetail;
  const store = typeof detail === 'object' && detail !== null ? (detail as { store?: unknown }).store : undefined;
  return typeof store === 'string' && store.trim() !== '' && !isShownStore(store);
}
