// The page-wide cache of instances that cards load for their references.
// Hundreds of nested rows can finish loading together; subscribers hear of
// it once per animation frame, so the page redraws once, not hundreds of
// times. A failed key is not asked again for a moment, so redraws cannot
// turn one failing reference into a stream of requests.
import type { ProcessedInstance } from '../forms/dedupeLatest';
import { registerSessionCache } from '../state/sessionScope';

export const FAILURE_THROTTLE_MS = 500;

type Entry =
  | { state: 'loading' }
  | { state: 'failed' }
  | { state: 'blocked'; level: number }
  | { state: 'stored'; record: ProcessedInstance };

type Listener = () => void;

export type FrameScheduler = (run: () => void) => void;

function defaultFrameScheduler(run: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => run());
  else queueMicrotask(run);
}

/** "<type>|<id>|<petiole>|<value index>": a direct reference of one leaf value. */
export const nestedKey = (type: string, id: string, petiole: string, valueIndex: number): string =>
  `${type}|${id}|${petiole}|${valueIndex}`;

/** "query:<ofBranch>:<value>": a reference resolved through a value query. */
export const queryKey = (ofBranch: string, value: string): string => `query:${ofBranch}:${value}`;

export class NestedInstanceCache {
  private entries = new Map<string, Entry>();
  private failedAt = new Map<string, number>();
  private listeners = new Set<Listener>();
  private pending = false;
  private cleared = 0;

  constructor(
    private readonly now: () => number = () => Date.now(),
    private schedule: FrameScheduler = defaultFrameScheduler,
  ) {}

  /** Replaces how notifications are deferred (the benchmark compares against telling at once). */
  setFrameScheduler(schedule: FrameScheduler): void {
    this.schedule = schedule;
  }

  get(key: string): ProcessedInstance | undefined {
    const e = this.entries.get(key);
    return e?.state === 'stored' ? e.record : undefined;
  }

  isLoading(key: string): boolean {
    return this.entries.get(key)?.state === 'loading';
  }

  isResolved(key: string): boolean {
    const e = this.entries.get(key);
    return e !== undefined && e.state !== 'loading';
  }

  isFailed(key: string): boolean {
    return this.entries.get(key)?.state === 'failed';
  }

  isClearanceBlocked(key: string): boolean {
    return this.entries.get(key)?.state === 'blocked';
  }

  getClearanceRequired(key: string): number | undefined {
    const e = this.entries.get(key);
    return e?.state === 'blocked' ? e.level : undefined;
  }

  isThrottled(key: string): boolean {
    if (this.entries.get(key)?.state !== 'failed') return false;
    const at = this.failedAt.get(key);
    return at !== undefined && this.now() - at < FAILURE_THROTTLE_MS;
  }

  markLoading(key: string): void {
    this.entries.set(key, { state: 'loading' });
    this.changed();
  }

  store(key: string, record: ProcessedInstance): void {
    this.entries.set(key, { state: 'stored', record });
    this.failedAt.delete(key);
    this.changed();
  }

  markFailed(key: string): void {
    this.entries.set(key, { state: 'failed' });
    this.failedAt.set(key, this.now());
    this.changed();
  }

  markClearanceBlocked(key: string, level: number): void {
    this.entries.set(key, { state: 'blocked', level });
    this.failedAt.delete(key);
    this.changed();
  }

  clearFailed(key: string): void {
    if (this.entries.get(key)?.state !== 'failed') return;
    this.entries.delete(key);
    this.failedAt.delete(key);
    this.changed();
  }

  /** An edit reached the page: its failures may now load, its stored copies take the new values. */
  patchForEdit(type: string, id: string, leafValues: ProcessedInstance['leafValues'], version?: unknown): void {
    const prefix = `${type}|${id}|`;
    for (const [key, e] of [...this.entries]) {
      if (e.state === 'failed' && key.startsWith(prefix)) {
        this.entries.delete(key);
        this.failedAt.delete(key);
      } else if (e.state === 'stored' && e.record.instanceType === type && String(e.record.instanceId) === id) {
        const record: ProcessedInstance = { ...e.record, leafValues };
        if (typeof version === 'number' && Number.isFinite(version)) record.version = version;
        this.entries.set(key, { state: 'stored', record });
      }
    }
    this.notifyNow();
  }

  clearStalePending(): void {
    for (const [key, e] of [...this.entries]) {
      if (e.state === 'failed' || e.state === 'loading') {
        this.entries.delete(key);
        this.failedAt.delete(key);
      }
    }
    this.changed();
  }

  /** Goes up at every `clear`: a load begun before it must not put its answer in. */
  get generation(): number {
    return this.cleared;
  }

  /** Forgets everything (a store switch, the session's end). */
  clear(): void {
    this.cleared += 1;
    this.entries.clear();
    this.failedAt.clear();
    this.changed();
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  get size(): number {
    return this.entries.size;
  }

  get subscriberCount(): number {
    return this.listeners.size;
  }

  private changed(): void {
    if (this.pending) return;
    this.pending = true;
    this.schedule(() => {
      this.pending = false;
      this.notifyNow();
    });
  }

  private notifyNow(): void {
    for (const l of [...this.listeners]) {
      try {
        l();
      } catch (err) {
        console.error('[cards] nested cache listener failed', err);
      }
    }
  }
}

export const nestedInstanceCache = new NestedInstanceCache();
// Query-resolved keys ("query:<ofBranch>:<value>") do not name the store.
registerSessionCache('cards.nestedInstances', 'store', () => nestedInstanceCache.clear(), () => nestedInstanceCache.size);
