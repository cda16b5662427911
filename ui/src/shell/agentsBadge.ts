// The Agents tile's badge: how many tasks wait for an approval, read from the
// page's agent run store (its open approval requests, one per task).
import { useSyncExternalStore } from 'react';
import { getAgentRunSnapshot, subscribeAgentRuns } from '../agents/runState';
import { createExternalStore } from '../state/externalStore';

export interface PendingApprovalSource {
  subscribe(listener: () => void): () => void;
  /** The number of tasks waiting for an approval. */
  getSnapshot(): number;
}

export const runStoreApprovals: PendingApprovalSource = {
  subscribe: subscribeAgentRuns,
  getSnapshot: () => Object.keys(getAgentRunSnapshot().approvalRequests ?? {}).length,
};

let source: PendingApprovalSource = runStoreApprovals;
const swapped = createExternalStore(0);

/** Points the badge at another count (null: the run store again). */
export function setPendingApprovalSource(next: PendingApprovalSource | null): void {
  source = next ?? runStoreApprovals;
  swapped.update((n) => n + 1);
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
