// The page's one record of the runs of every trigger the user has looked at.
// Re-listing is frequent (the app's 10 s poll, completions on the event
// stream), so unchanged runs keep their very object and an unchanged list keeps
// its identity: memoised run cards then re-render only the runs that changed.

import { api } from '../api/endpoints';
import { isShownStore } from '../api/storeEvents';
import { currentScope, isScopeEnded, registerSessionCache } from '../state/sessionScope';

export interface PulseAgentEntry {
  status?: string | null;
  mode?: string | null;
  agent_ids?: string[] | null;
  moderator_id?: string | null;
  error?: string | null;
}

export interface PulseRun {
  run_name?: string;
  run_number?: number | null;
  status?: string | null;
  source?: string | null;
  started_at?: string | null;
  completed_at?: string | null;
  duration_ms?: number | null;
  error?: string | null;
  artifacts?: string[] | null;
  total_file_count?: number | null;
  input?: Record<string, unknown> | null;
  result?: {
    stdout?: string | null;
    stderr?: string | null;
    result?: unknown;
    error?: string | null;
    agents?: Record<string, PulseAgentEntry> | null;
  } | null;
  agents?: Record<string, PulseAgentEntry> | null;
  [field: string]: unknown;
}

export interface PulseRunEvent {
  trigger_type?: string;
  trigger_id?: string;
  run_name?: string;
  run_number?: number | null;
  status?: string | null;
  started_at?: string | null;
  completed_at?: string | null;
  duration_ms?: number | null;
  error?: string | null;
  total_file_count?: number | null;
  source?: string | null;
  /** The store whose trigger ran; triggers and run names repeat in a copied store. */
  store?: string | null;
}

export interface PulseRunStoreState {
  runsByTrigger: Readonly<Record<string, readonly PulseRun[]>>;
  testing: Readonly<Record<string, boolean>>;
  loading: Readonly<Record<string, boolean>>;
  errors: Readonly<Record<string, string | null>>;
}

export interface TestTriggerBody {
  input?: unknown;
  timeout?: number;
  branch?: string;
}

export type TestTriggerAnswer = { ok: boolean; run?: PulseRun } | { ok: false; error: string };

/** What the store asks of the backend; the module's store uses the request layer. */
export interface PulseRunSource {
  listRuns(triggerType: string, triggerId: string): Promise<unknown>;
  testRun(triggerType: string, triggerId: string, body: Record<string, unknown>): Promise<unknown>;
}

export const triggerKey = (triggerType: string, triggerId: string): string => `${triggerType}:${triggerId}`;

const text = (v: unknown): string => (v === undefined || v === null ? '' : String(v));

export function runFingerprint(run: PulseRun): string {
  return [
    text(run.run_name),
    text(run.status),
    text(run.duration_ms),
    text(run.completed_at),
    String(Array.isArray(run.artifacts) ? run.artifacts.length : 0),
    text(run.total_file_count),
    text(run.error),
  ].join('\t');
}

/** The order of a run among its trigger's: run_number, else the n of a "run_<n>" name, else 0. */
export function runOrder(run: PulseRun): number {
  if (typeof run.run_number === 'number' && Number.isFinite(run.run_number)) return run.run_number;
  const m = /^run_(\d+)/.exec(text(run.run_name));
  return m ? Number(m[1]) : 0;
}

interface Kept {
  run: PulseRun;
  fingerprint: string;
}

const tableKey = (run: PulseRun, index: number): string =>
  typeof run.run_name === 'string' && run.run_name !== '' ? run.run_name : `__idx_${index}`;

const errorMessage = (err: unknown, fallback: string): string => {
  if (err instanceof Error && err.message) return err.message;
  if (typeof err === 'string' && err) return err;
  return fallback;
};

const EMPTY_STATE: PulseRunStoreState = Object.freeze({ runsByTrigger: {}, testing: {}, loading: {}, errors: {} });

export class PulseRunStore {
  private state: PulseRunStoreState = EMPTY_STATE;
  private readonly listeners = new Set<() => void>();
  private readonly tables = new Map<string, Map<string, Kept>>();

  constructor(private readonly source: PulseRunSource) {}

  /** Forgets every trigger's runs (the session ended). */
  clear(): void {
    this.tables.clear();
    this.state = EMPTY_STATE;
    this.notify();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getSnapshot = (): PulseRunStoreState => this.state;

  /** The fingerprint table of a trigger (run name → kept record); for tests. */
  fingerprintTable(triggerType: string, triggerId: string): ReadonlyMap<string, Kept> | undefined {
    return this.tables.get(triggerKey(triggerType, triggerId));
  }

  private change(patch: Partial<{ [K in keyof PulseRunStoreState]: Record<string, unknown> }>): void {
    const next = { ...this.state } as PulseRunStoreState;
    for (const [table, entries] of Object.entries(patch) as [keyof PulseRunStoreState, Record<string, unknown>][]) {
      (next as unknown as Record<string, unknown>)[table] = { ...this.state[table], ...entries };
    }
    this.state = next;
    this.notify();
  }

  private notify(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (e) {
        console.error('[pulse] run store listener failed', e);
      }
    }
  }

  loadTriggerRuns = async (triggerType: string, triggerId: string): Promise<readonly PulseRun[]> => {
    const key = triggerKey(triggerType, triggerId);
    this.change({ loading: { [key]: true } });
    let answer: unknown;
    try {
      answer = await this.source.listRuns(triggerType, triggerId);
    } catch (err) {
      // a listing the session or store ended is no failure, and its store's runs are gone
      if (isScopeEnded(err)) return [];
      this.change({ errors: { [key]: errorMessage(err, 'Failed to load runs') }, loading: { [key]: false } });
      return this.state.runsByTrigger[key] ?? [];
    }
    const listed = answer && typeof answer === 'object' ? (answer as { runs?: unknown }).runs : undefined;
    const runs = Array.isArray(listed) ? (listed.filter((r) => r && typeof r === 'object') as PulseRun[]) : [];
    return this.applyListing(key, runs);
  };

  /** Puts one listing answer in place, keeping the objects of runs whose fingerprint did not change. */
  applyListing(key: string, runs: readonly PulseRun[]): readonly PulseRun[] {
    const previous = this.tables.get(key);
    const table = new Map<string, Kept>();
    const list: PulseRun[] = [];
    let anythingNew = false;
    runs.forEach((run, index) => {
      const name = tableKey(run, index);
      const fingerprint = runFingerprint(run);
      const kept = previous?.get(name);
      if (kept && kept.fingerprint === fingerprint) {
        list.push(kept.run);
        table.set(name, kept);
      } else {
        list.push(run);
        table.set(name, { run, fingerprint });
        anythingNew = true;
      }
    });
    this.tables.set(key, table);
    const stored = this.state.runsByTrigger[key];
    if (!anythingNew && stored && stored.length === list.length && stored.every((r, i) => r === list[i])) {
      if (this.state.errors[key] != null || this.state.loading[key]) {
        this.change({ errors: { [key]: null }, loading: { [key]: false } });
      }
      return stored;
    }
    this.change({ runsByTrigger: { [key]: list }, errors: { [key]: null }, loading: { [key]: false } });
    return list;
  }

  private upsert(key: string, run: PulseRun): void {
    const name = text(run.run_name);
    const others = (this.state.runsByTrigger[key] ?? []).filter((r) => text(r.run_name) !== name || name === '');
    const list = [...others, run].sort((a, b) => runOrder(a) - runOrder(b));
    const previous = this.tables.get(key);
    const table = new Map<string, Kept>();
    list.forEach((r, index) => {
      const tk = tableKey(r, index);
      const fingerprint = runFingerprint(r);
      const kept = previous?.get(tk);
      table.set(tk, kept && kept.run === r && kept.fingerprint === fingerprint ? kept : { run: r, fingerprint });
    });
    this.tables.set(key, table);
    this.change({ runsByTrigger: { [key]: list } });
  }

  testTrigger = async (triggerType: string, triggerId: string, body: TestTriggerBody = {}): Promise<TestTriggerAnswer> => {
    const key = triggerKey(triggerType, triggerId);
    // a run is a write, which a switch lets finish: its answer is put only where it was asked
    const scope = currentScope({ store: true });
    this.change({ testing: { [key]: true }, errors: { [key]: null }, loading: { [key]: false } });
    let outcome: TestTriggerAnswer;
    try {
      const extra: Record<string, unknown> = {};
      if (body.input !== undefined) extra.input = body.input;
      if (body.timeout !== undefined) extra.timeout = body.timeout;
      if (body.branch !== undefined) extra.branch = body.branch;
      const answer = (await this.source.testRun(triggerType, triggerId, extra)) as { ok?: unknown; run?: unknown } | null;
      const run = answer && answer.run && typeof answer.run === 'object' ? (answer.run as PulseRun) : undefined;
      outcome = { ok: Boolean(answer?.ok), run };
    } catch (err) {
      outcome = { ok: false, error: errorMessage(err, 'Failed to run trigger') };
    }
    // the old store's or session's run is put nowhere, and is no failure of the view now shown
    if (scope.ended()) return 'error' in outcome ? { ok: false } : outcome;
    if ('error' in outcome) {
      this.change({ errors: { [key]: outcome.error }, testing: { [key]: false } });
      return outcome;
    }
    if (outcome.run) this.upsert(key, outcome.run);
    this.change({ testing: { [key]: false } });
    await this.loadTriggerRuns(triggerType, triggerId);
    return outcome;
  };

  /**
   * Applies a stream event of the store shown (the lists are that store's: a
   * switch empties them). An event of another store, or one that names no
   * store and so cannot be told from another's, is not applied.
   */
  mergeRunEvent = (event: PulseRunEvent): void => {
    if (!event || typeof event !== 'object') return;
    const { trigger_type: type, trigger_id: id, run_name: name } = event;
    if (!type || !id || !name) return;
    if (typeof event.store !== 'string' || !event.store || !isShownStore(event.store)) return;
    const key = triggerKey(type, id);
    const list = this.state.runsByTrigger[key];
    if (!list) return;
    const stored = list.find((r) => r.run_name === name);
    const merged: PulseRun = { ...(stored ?? {}), run_name: name };
    for (const field of ['run_number', 'status', 'started_at', 'source'] as const) {
      const v = event[field];
      if (v !== undefined && v !== null) (merged as Record<string, unknown>)[field] = v;
    }
    for (const field of ['completed_at', 'duration_ms', 'error', 'total_file_count'] as const) {
      if (field in event) (merged as Record<string, unknown>)[field] = event[field];
    }
    this.upsert(key, merged);
  };
}

export const pulseRunStore = new PulseRunStore({
  listRuns: (type, id) => api.pulseListRuns(type, id),
  testRun: (type, id, body) => api.pulseTestTrigger(type, id, body),
});
// Triggers are a store's instances, and their runs are kept by type and id alone.
registerSessionCache('pulse.runs', 'store', () => pulseRunStore.clear(),
  () => Object.keys(pulseRunStore.getSnapshot().runsByTrigger).length);

export const subscribePulseRuns = pulseRunStore.subscribe;
export const getPulseRunSnapshot = pulseRunStore.getSnapshot;
export const loadTriggerRuns = pulseRunStore.loadTriggerRuns;
export const testTrigger = pulseRunStore.testTrigger;
export const mergeRunEvent = pulseRunStore.mergeRunEvent;
