// The Agents tile's badge: how many tasks wait for an approval. The count is
// read from the agent run store through the source set here.
import { useSyncExternalStore } from 'react';
import { createExternalStore } from '../state/externalStore';

export interface PendingApprovalSource {
  subscribe(listener: () => void): () => void;
  /** The number of tasks waiting for an approval. */
  getSnapshot(): number;
}

const fallback = createExternalStore(0);
let source: PendingApprovalSource = fallback;
const swapped = createExternalStore(0);

/** Points the badge at the run store's pending-approval count. */
export function setPendingApprovalSource(next: PendingApprovalSource | null): void {
  source = next ?? fallback;
  swapped.update((n) => n + 1);
}

/** For a source fed by hand (tests, or before the run store is wired). */
export function setPendingApprovalCount(count: number): void {
  fallback.set(count);
}

function subscribe(listener: () => void): () => void {
  let inner = source.subscribe(listener);
  const off = swapped.subscribe(() => {
    inner();
    inner = source.subscribe(listener);
    listener();
  });
  return () => {
    inner();
    off();
  };
}

export function usePendingApprovalCount(): number {
  return useSyncExternalStore(subscribe, () => source.getSnapshot(), () => 0);
}
