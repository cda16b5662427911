// Bounds the record fetches of the leaves panel: at most 24 run at once,
// jobs for opened groups overtake background search jobs, and a key that is
// already running is never started twice.

export type JobPriority = 'realtime' | 'background';

export const MAX_CONCURRENT_JOBS = 24;

interface QueuedJob<T = unknown> {
  key: string;
  priority: JobPriority;
  job: () => Promise<T>;
  aborted: boolean;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
  promise: Promise<T>;
}

export interface ScheduledJob<T> {
  promise: Promise<T>;
  abort: () => void;
}

function abortError(): Error {
  try {
    return new DOMException('The job was aborted', 'AbortError');
  } catch {
    const err = new Error('The job was aborted');
    err.name = 'AbortError';
    return err;
  }
}

export class RequestScheduler {
  private queue: QueuedJob[] = [];
  private running = new Map<string, Promise<unknown>>();
  private active = 0;

  constructor(private readonly limit = MAX_CONCURRENT_JOBS) {}

  schedule<T>(key: string, priority: JobPriority, job: () => Promise<T>): ScheduledJob<T> {
    const shared = this.running.get(key);
    if (shared) return { promise: shared as Promise<T>, abort: () => undefined };
    let resolve!: (value: T) => void;
    let reject!: (reason: unknown) => void;
    const promise = new Promise<T>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    const entry: QueuedJob<T> = { key, priority, job, aborted: false, resolve, reject, promise };
    this.queue.push(entry as QueuedJob);
    queueMicrotask(() => this.pump());
    return {
      promise,
      abort: () => this.abortEntry(entry as QueuedJob),
    };
  }

  /** Marks the queued job of this key aborted. */
  abort(key: string): void {
    for (const entry of this.queue) if (entry.key === key && !entry.aborted) this.abortEntry(entry);
  }

  /** Drops every queued job and forgets the running ones (their requests end with the session). */
  abortAll(): void {
    for (const entry of [...this.queue]) this.abortEntry(entry);
    this.queue = [];
    this.running.clear();
  }

  promoteToRealtime(key: string): void {
    for (const entry of this.queue) if (entry.key === key) entry.priority = 'realtime';
  }

  get runningCount(): number {
    return this.active;
  }

  /** Keys whose job runs and is shared with later callers. */
  get sharedCount(): number {
    return this.running.size;
  }

  get pendingCount(): number {
    return this.queue.filter((e) => !e.aborted).length;
  }

  private abortEntry(entry: QueuedJob): void {
    if (entry.aborted || !this.queue.includes(entry)) return;
    entry.aborted = true;
    entry.reject(abortError());
    // The rejection is the caller's to handle; an unhandled one must not surface.
    entry.promise.catch(() => undefined);
  }

  private take(): QueuedJob | undefined {
    let at = this.queue.findIndex((e) => !e.aborted && e.priority === 'realtime');
    if (at < 0) at = this.queue.findIndex((e) => !e.aborted);
    if (at < 0) {
      this.queue = [];
      return undefined;
    }
    return this.queue.splice(at, 1)[0];
  }

  private pump(): void {
    while (this.active < this.limit) {
      const entry = this.take();
      if (!entry) return;
      const shared = this.running.get(entry.key);
      if (shared) {
        shared.then(entry.resolve, entry.reject);
        continue;
      }
      this.active++;
      let run: Promise<unknown>;
      try {
        run = Promise.resolve(entry.job());
      } catch (err) {
        run = Promise.reject(err);
      }
      this.running.set(entry.key, run);
      run.then(entry.resolve, entry.reject).finally(() => {
        if (this.running.get(entry.key) === run) this.running.delete(entry.key);
        this.active--;
        this.pump();
      });
    }
  }
}
