// The page's one record of what every running or recently run agent task is
// doing, keyed by task id, built from the run events of the app event bus.
// Views read it through one snapshot that stays the same object until the
// next change, so React's external-store hook re-renders only on changes.
// Nothing here is persisted.
import { api } from '../api/endpoints';
import { isShownStore } from '../api/storeEvents';
import { listenAppEvent, type AppEventRemover } from '../bridge';
import { invalidateGraphStore } from '../graph/graphClient';
import { isoNow } from '../state/clock';
import { registerSessionCache } from '../state/sessionScope';
import { dispatchWindowEvent } from '../state/windowEvents';
import type { PendingTool } from './transcript/types';

type Json = Record<string, unknown>;

export interface RunToolCall {
  name: unknown;
  arguments: unknown;
  result: unknown;
  is_error: unknown;
  duration_ms: unknown;
  bytes: unknown;
}

export interface RoundRecord {
  round: unknown;
  timestamp: string;
  thought: unknown;
  tool_calls: unknown;
  usage: unknown;
  cost_estimate: unknown;
}

export interface DelegationApproval {
  approval_request_id: unknown;
  action_description: unknown;
  tool_name: unknown;
  tool_args: unknown;
  risk_level: unknown;
  agent_thought: unknown;
  fc_id: unknown;
}

export interface Delegation {
  child_task_id: string;
  delegated_to: unknown;
  task_title: unknown;
  status: 'running' | 'completed' | 'failed';
  streamingText: string;
  rounds: RoundRecord[];
  pendingTool: string | null;
  pendingApproval: DelegationApproval | null;
}

export interface Injection {
  afterRound: unknown;
  text: unknown;
  injectedAt: unknown;
}

export interface ApprovalRequest {
  task_id: string;
  approval_request_id: unknown;
  action_description: unknown;
  risk_level: unknown;
  context_summary: unknown;
  tool_name: unknown;
  tool_args: unknown;
  timestamp: string;
  agent_thought: unknown;
  fc_id: unknown;
  pending_after_approval: unknown;
}

export interface ApprovalDecision {
  task_id: string;
  decision: string;
  decidedBy: string;
  toolName: string;
  toolArgs: unknown;
  afterRound: number;
  timestamp: string;
  source: 'user';
}

export interface UserQuestion {
  id: string;
  prompt: unknown;
  options: unknown[];
  multi_select: boolean;
  allow_custom: boolean;
}

export interface UserInputRequest {
  task_id: string;
  fc_id: unknown;
  tool_name: string;
  intro: unknown;
  questions: unknown[];
  question: unknown;
  options: unknown;
  multi_select: boolean;
  allow_custom: boolean;
  agent_thought: unknown;
  speaker_id: unknown;
  turn?: number;
  timestamp: string;
}

export interface RtTurn {
  turn: unknown;
  speaker_id: unknown;
  speaker_role: unknown;
  speaker_name?: string;
  started_at: string;
  ended_at: string;
  thought: string;
  tool_calls: RunToolCall[];
  status: unknown;
  is_synthesis?: boolean;
  is_summary?: boolean;
  usage?: unknown;
  cost_estimate?: unknown;
  engine_round?: unknown;
}

export interface RtDecision {
  after_turn: unknown;
  next_speaker: unknown;
  reasoning: unknown;
  terminate: unknown;
}

export interface RtInjection {
  injection_id: unknown;
  text: unknown;
  injected_at: unknown;
  consumed: true;
  provider: unknown;
  model: unknown;
  agent_ids: unknown;
  attached_documents: unknown;
  injected_by: unknown;
}

export interface RtLiveTurn {
  turn: unknown;
  speaker_id: unknown;
  speaker_role: unknown;
  speaker_name?: unknown;
  thought: string;
  started_at: string;
}

interface Tables {
  rounds: Record<string, RoundRecord[]>;
  streaming: Record<string, string>;
  pendingTools: Record<string, PendingTool[]>;
  roundStartedAt: Record<string, number>;
  delegations: Record<string, Delegation[]>;
  injections: Record<string, Injection[]>;
  approvalRequests: Record<string, ApprovalRequest>;
  approvalDecisions: Record<string, ApprovalDecision>;
  userInputRequests: Record<string, UserInputRequest>;
  rtTurns: Record<string, RtTurn[]>;
  rtDecisions: Record<string, RtDecision[]>;
  rtInjections: Record<string, RtInjection[]>;
  rtLiveTurn: Record<string, RtLiveTurn | null>;
  rtCurrentSpeaker: Record<string, string | null>;
  rtParticipantNames: Record<string, Record<string, string>>;
  rtLiveMelody: Record<string, unknown>;
  rtLiveMelodyNote: Record<string, number>;
  rtTurnNotes: Record<string, Record<number, string>>;
}

export type AgentRunSnapshot = Readonly<Tables> & { readonly version: number };

const TABLE_NAMES: (keyof Tables)[] = [
  'rounds', 'streaming', 'pendingTools', 'roundStartedAt', 'delegations', 'injections', 'approvalRequests',
  'approvalDecisions', 'userInputRequests', 'rtTurns', 'rtDecisions', 'rtInjections', 'rtLiveTurn',
  'rtCurrentSpeaker', 'rtParticipantNames', 'rtLiveMelody', 'rtLiveMelodyNote', 'rtTurnNotes',
];

function emptyTables(): Tables {
  return Object.fromEntries(TABLE_NAMES.map((n) => [n, {}])) as unknown as Tables;
}

export const WRITE_TOOL = 'zentha_write';
export const FILE_TOOLS: ReadonlySet<string> = new Set(['write_artifact', 'promote_to_deliverable', 'execute_lab_code']);

/** The task id under which a chat's runs are kept. */
export function chatTaskId(chatId: string): string {
  return `chat-${chatId}`;
}

/** Side effects of applied events; replaceable so they can be observed. */
export interface RunStoreEffects {
  dispatchWindowEvent(name: string, detail: unknown): void;
  clearZenthaCaches(): void;
  /**
   * Invalidates the daemon's snapshot of the store (none: the store shown)
   * and, when it is the store shown, resets the graph caches.
   */
  invalidateStore(store?: string): Promise<void> | void;
  /** True while `store` is the store the page shows. */
  isShownStore(store: string): boolean;
}

export interface FrameScheduler {
  request(cb: () => void): unknown;
  cancel(handle: unknown): void;
}

export interface AgentRunStoreOptions {
  /** Streaming changes notify once per animation frame (default); off, every change notifies at once. */
  coalesce?: boolean;
  effects?: Partial<RunStoreEffects>;
  frames?: FrameScheduler;
}

const defaultEffects: RunStoreEffects = {
  dispatchWindowEvent,
  clearZenthaCaches: () => api.clearZenthaCaches(),
  invalidateStore: (store) => invalidateGraphStore(store),
  isShownStore,
};

function defaultFrames(): FrameScheduler {
  if (typeof requestAnimationFrame === 'function' && typeof cancelAnimationFrame === 'function') {
    return {
      request: (cb) => requestAnimationFrame(() => cb()),
      cancel: (h) => cancelAnimationFrame(h as number),
    };
  }
  return {
    request: (cb) => setTimeout(cb, 16),
    cancel: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  };
}

const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === 'string';
const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v.length > 0;
const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const orDefault = <T>(v: unknown, d: T): unknown => (v === undefined || v === null ? d : v);

/**
 * The value of the "code" field read from argument JSON that may still be
 * streaming: a string cut off by the end of the text is returned as far as it
 * goes; null when the field or its opening quote is not there (yet).
 */
export function extractCodeField(text: string): string | null {
  const at = text.indexOf('"code"');
  if (at < 0) return null;
  const colon = text.indexOf(':', at + 6);
  if (colon < 0) return null;
  let i = colon + 1;
  while (i < text.length && ' \t\n\r'.includes(text[i])) i++;
  if (text[i] !== '"') return null;
  i++;
  let out = '';
  const simple: Record<string, string> = { n: '\n', t: '\t', r: '\r', '"': '"', '\\': '\\', '/': '/', b: '\b', f: '\f' };
  while (i < text.length) {
    const c = text[i];
    if (c === '"') break;
    if (c !== '\\') {
      out += c;
      i++;
      continue;
    }
    if (i + 1 >= text.length) break;
    const e = text[i + 1];
    if (e === 'u') {
      const hex = text.slice(i + 2, i + 6);
      if (!/^[0-9a-fA-F]{4}$/.test(hex)) break;
      out += String.fromCharCode(parseInt(hex, 16));
      i += 6;
      continue;
    }
    out += simple[e] ?? e;
    i += 2;
  }
  return out;
}

export interface WriteRecord {
  objectKey: unknown;
  instanceId: unknown;
  modelName: unknown;
  idLeaf: unknown;
  isUpdate: unknown;
  instance: unknown;
}

/**
 * What tells one write from another within a task: the record it wrote and
 * the version it wrote, which the tool result and the round that lists it
 * both report; a result that names no record or no version is told by its
 * whole text (the backend's answer to one write, the same in both).
 */
export function writeIdentity(record: WriteRecord, resultText: string): string {
  const version = isObject(record.instance) ? record.instance.version : undefined;
  const type = nonEmpty(record.modelName) ? record.modelName : nonEmpty(record.objectKey) ? record.objectKey : '';
  if (nonEmpty(record.instanceId) && (isNum(version) || nonEmpty(version))) return `${type}\n${record.instanceId}\n${String(version)}`;
  return resultText;
}

/** The write a store-write tool result reports; none unless it is JSON with `ok` true. */
export function parseWriteResult(result: unknown): WriteRecord | null {
  if (!isText(result)) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(result);
  } catch {
    return null;
  }
  if (!isObject(parsed) || parsed.ok !== true) return null;
  return {
    objectKey: parsed.object_key,
    instanceId: parsed.instance_id,
    modelName: parsed.model_name,
    idLeaf: parsed.id_leaf,
    isUpdate: parsed.is_update,
    instance: parsed.instance,
  };
}

type Notify = 'now' | 'frame' | null;
type Handler = (task: string, p: Json) => Notify;

// Events applied even when their `_seq` was seen: they end or reset live state,
// or carry no run state (the melody).
const UNFILTERED = new Set(['agent:error', 'task:completed', 'task:failed', 'agent:score', 'agent:note_start']);

export class AgentRunStore {
  private t: Tables = emptyTables();
  private version = 0;
  private snapshot: AgentRunSnapshot | null = null;
  private readonly listeners = new Set<() => void>();
  private readonly applied = new Map<string, Set<unknown>>();
  private readonly waitingNotes = new Map<string, string>();
  /** Tasks this session started from the page; they end with it. */
  private readonly admitted = new Set<string>();
  /** The store each task the page started runs in: what it writes belongs there. */
  private readonly stores = new Map<string, string>();
  /** Tasks of ended sessions: a run that outlives its user's session sends on, and is not heard. */
  private readonly ended = new Set<string>();
  /**
   * The writes applied, by task: a run tells of each write twice (its tool
   * result, then the round that lists it), and each is applied once.
   */
  private readonly writesApplied = new Map<string, Set<string>>();
  private pendingFrame: { handle: unknown } | null = null;
  private readonly coalesce: boolean;
  private readonly effects: RunStoreEffects;
  private readonly frames: FrameScheduler;
  private readonly handlers: Record<string, Handler>;

  constructor(opts: AgentRunStoreOptions = {}) {
    this.coalesce = opts.coalesce ?? true;
    this.effects = { ...defaultEffects, ...opts.effects };
    this.frames = opts.frames ?? defaultFrames();
    this.handlers = this.buildHandlers();
  }

  /** Every event name the store hears. */
  get eventNames(): string[] {
    return Object.keys(this.handlers);
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getSnapshot = (): AgentRunSnapshot => {
    if (this.snapshot && this.snapshot.version === this.version) return this.snapshot;
    const snap = { version: this.version } as Record<string, unknown>;
    for (const name of TABLE_NAMES) snap[name] = { ...this.t[name] };
    this.snapshot = snap as unknown as AgentRunSnapshot;
    return this.snapshot;
  };

  /** Hears every run event on the app event bus; resolves to the function that stops it. */
  async listen(): Promise<AppEventRemover> {
    const removers = await Promise.all(
      this.eventNames.map((name) => listenAppEvent(name, ({ payload }) => this.apply(name, payload))),
    );
    return () => removers.forEach((r) => r());
  }

  /** Applies one run event; unknown names and payloads without a task id change nothing. */
  apply(name: string, payload: unknown): void {
    const handler = this.handlers[name];
    if (!handler || !isObject(payload) || !nonEmpty(payload.task_id)) return;
    const task = payload.task_id;
    if (this.ended.has(task)) return;
    const seq = payload._seq;
    if (!UNFILTERED.has(name) && seq !== undefined && seq !== null) {
      let seen = this.applied.get(task);
      if (!seen) this.applied.set(task, (seen = new Set()));
      if (seen.has(seq)) return;
      seen.add(seq);
    }
    let notify: Notify;
    try {
      notify = handler(task, payload);
    } catch (err) {
      console.error(`[agent-runs] ${name} could not be applied`, err);
      notify = 'now';
    }
    if (notify) this.changed(notify);
  }

  /** How many tasks the store knows anything of. */
  get taskCount(): number {
    const tasks = new Set<string>();
    for (const name of TABLE_NAMES) for (const task of Object.keys(this.t[name])) tasks.add(task);
    return tasks.size;
  }

  /**
   * The page starts (or continues) this task in `store`: its events are heard
   * again, even if an ended session knew it.
   */
  admit(task: string, store?: string): void {
    this.admitted.add(task);
    this.ended.delete(task);
    if (store) this.stores.set(task, store);
  }

  /** The store the page last started (or continued) this task in; undefined for a task it did not start. */
  storeOf(task: string): string | undefined {
    return this.stores.get(task);
  }

  /** True for a task of an ended session that the page has not started again. */
  isEnded(task: string): boolean {
    return this.ended.has(task);
  }

  /** Tasks another view knew in the ended session: not heard again unless started anew. */
  endTasks(tasks: Iterable<string>): void {
    for (const task of tasks) if (!this.admitted.has(task)) this.ended.add(task);
  }

  /** Forgets every run (the session ended); the runs it knew are not heard again unless started anew. */
  clear(): void {
    for (const name of TABLE_NAMES) for (const task of Object.keys(this.t[name])) this.ended.add(task);
    for (const task of this.admitted) this.ended.add(task);
    this.admitted.clear();
    this.stores.clear();
    this.writesApplied.clear();
    // in place: the handlers hold this very object
    Object.assign(this.t, emptyTables());
    this.applied.clear();
    this.waitingNotes.clear();
    this.changed('now');
  }

  reset(task: string): void {
    const t = this.t;
    for (const name of ['rounds', 'pendingTools', 'delegations', 'injections', 'rtTurns', 'rtDecisions', 'rtInjections'] as const) {
      t[name][task] = [];
    }
    t.streaming[task] = '';
    t.rtLiveTurn[task] = null;
    t.rtCurrentSpeaker[task] = null;
    for (const name of ['roundStartedAt', 'approvalRequests', 'approvalDecisions', 'userInputRequests', 'rtParticipantNames', 'rtTurnNotes'] as const) {
      delete t[name][task];
    }
    this.applied.delete(task);
    this.changed('now');
  }

  clearLive(task: string): void {
    const t = this.t;
    t.rtLiveTurn[task] = null;
    t.rtCurrentSpeaker[task] = null;
    t.streaming[task] = '';
    t.pendingTools[task] = [];
    delete t.roundStartedAt[task];
    this.changed('now');
  }

  recordApprovalDecision(task: string, decision: string, decidedBy: string, toolName: string, toolArgs: unknown): void {
    const rounds = this.t.rounds[task] ?? [];
    const last = rounds.length ? Number(rounds[rounds.length - 1].round) : 0;
    this.t.approvalDecisions[task] = {
      task_id: task, decision, decidedBy, toolName, toolArgs,
      afterRound: Number.isFinite(last) ? last : 0, timestamp: isoNow(), source: 'user',
    };
    delete this.t.approvalRequests[task];
    this.changed('now');
  }

  clearUserInputRequest(task: string): void {
    if (!(task in this.t.userInputRequests)) return;
    delete this.t.userInputRequests[task];
    this.changed('now');
  }

  syncUserInputRequest(task: string, agentStatus: unknown, final: unknown): void {
    if (agentStatus === 'awaiting_user_input') {
      if (isObject(final) && final.fc_id !== undefined && final.fc_id !== null && !(task in this.t.userInputRequests)) {
        this.t.userInputRequests[task] = userInputRequest(task, final);
        this.changed('now');
      }
      return;
    }
    this.clearUserInputRequest(task);
  }

  // ---- notification ----

  private changed(kind: 'now' | 'frame'): void {
    this.version += 1;
    if (kind === 'now' || !this.coalesce) {
      this.notifyNow();
      return;
    }
    if (this.pendingFrame) return;
    const pending = { handle: undefined as unknown };
    this.pendingFrame = pending;
    pending.handle = this.frames.request(() => {
      if (this.pendingFrame !== pending) return;
      this.notifyNow();
    });
  }

  private notifyNow(): void {
    if (this.pendingFrame) {
      this.frames.cancel(this.pendingFrame.handle);
      this.pendingFrame = null;
    }
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (err) {
        console.error('[agent-runs] listener failed', err);
      }
    }
  }

  // ---- side effects ----

  private filesChanged(task: string): void {
    this.effects.dispatchWindowEvent('app:files-changed', { appId: 'workflows', sessionId: task });
  }

  /**
   * The five ordered steps after approved store writes; a failing step never
   * stops the next. The records belong to the task's store: they name it, and
   * the page's caches are cleared only while it is the store shown. Records
   * of a task the page did not start cannot be told from another store's, so
   * they are not put in any view; the views read the store shown again.
   */
  private async applyWrites(task: string, records: WriteRecord[]): Promise<void> {
    if (!records.length) return;
    const store = this.stores.get(task);
    const step = async (name: string, fn: () => unknown) => {
      try {
        await fn();
      } catch (err) {
        console.debug(`[agent-runs] write step ${name} failed`, err);
      }
    };
    for (const r of records) {
      if (store && r.instance !== undefined && r.instance !== null) {
        await step('instance-stream', () =>
          this.effects.dispatchWindowEvent('zentha:instance-stream', { instance: r.instance, isUpdate: r.isUpdate, store }));
      }
    }
    if (!store || this.effects.isShownStore(store)) await step('clear caches', () => this.effects.clearZenthaCaches());
    await step('invalidate', () => this.effects.invalidateStore(store));
    for (const r of records) {
      const type = nonEmpty(r.modelName) ? r.modelName : nonEmpty(r.objectKey) ? r.objectKey.replace(/_instance$/, '') : '';
      if (store && r.instanceId !== undefined && r.instanceId !== null && r.instanceId !== '' && type) {
        await step('instance-created', () =>
          this.effects.dispatchWindowEvent('instance-created', { instanceType: type, instanceId: r.instanceId, idLeaf: r.idLeaf, store }));
      }
    }
    await step('refresh', () => this.effects.dispatchWindowEvent('corvane:refresh', store ? { kind: 'agent_write', store } : { kind: 'agent_write' }));
  }

  /**
   * Applies the writes among `results` that this task has not applied yet.
   * A write is told of twice, at its tool result and again in the round that
   * lists it; applied at each, it would be announced twice, and the round's
   * replay would take the views back to the written record after the user
   * had moved on. Kept for the session: a later run of the task (a branch, a
   * continuation) may list the same write again.
   */
  private writes(task: string, results: unknown[]): void {
    let applied = this.writesApplied.get(task);
    const records: WriteRecord[] = [];
    for (const result of results) {
      const record = parseWriteResult(result);
      if (!record) continue;
      const identity = writeIdentity(record, result as string);
      if (applied?.has(identity)) continue;
      if (!applied) this.writesApplied.set(task, (applied = new Set()));
      applied.add(identity);
      records.push(record);
    }
    void this.applyWrites(task, records);
  }

  // ---- event handlers ----

  private pending(task: string): PendingTool[] {
    return this.t.pendingTools[task] ?? [];
  }

  private clearStreamingAndTools(task: string): void {
    this.t.streaming[task] = '';
    this.t.pendingTools[task] = [];
    delete this.t.roundStartedAt[task];
  }

  private updateChild(task: string, childId: unknown, fn: (c: Delegation) => Delegation): Notify | false {
    const list = this.t.delegations[task];
    const at = list ? list.findIndex((c) => c.child_task_id === childId) : -1;
    if (!list || at < 0) return false;
    const next = [...list];
    next[at] = fn(list[at]);
    this.t.delegations[task] = next;
    return null;
  }

  private buildHandlers(): Record<string, Handler> {
    const t = this.t;
    const now = () => Date.now();
    const child = (kind: 'now' | 'frame', fn: (c: Delegation, p: Json) => Delegation): Handler => (task, p) =>
      this.updateChild(task, p.child_task_id, (c) => fn(c, p)) === false ? null : kind;
    const liveTurnNull: Handler = (task) => {
      t.rtLiveTurn[task] = null;
      return 'now';
    };

    return {
      // The replay filter is per run: every run numbers its events from 1 again.
      'task:dispatched': (task) => {
        this.applied.delete(task);
        return null;
      },
      'agent:session_meta': (task) => {
        this.applied.delete(task);
        for (const name of ['rounds', 'delegations', 'injections', 'rtTurns', 'rtDecisions', 'rtInjections', 'pendingTools'] as const) {
          t[name][task] = [];
        }
        t.rtLiveTurn[task] = null;
        t.rtCurrentSpeaker[task] = null;
        for (const name of ['rtParticipantNames', 'approvalRequests', 'approvalDecisions', 'userInputRequests'] as const) {
          delete t[name][task];
        }
        t.streaming[task] = '';
        t.roundStartedAt[task] = now();
        return 'now';
      },
      'agent:token': (task, p) => {
        if (!isText(p.delta)) return null;
        t.streaming[task] = (t.streaming[task] ?? '') + p.delta;
        const live = t.rtLiveTurn[task];
        if (live) t.rtLiveTurn[task] = { ...live, thought: live.thought + p.delta };
        return 'frame';
      },
      'agent:token_reset': (task) => {
        t.streaming[task] = '';
        const live = t.rtLiveTurn[task];
        if (live) t.rtLiveTurn[task] = { ...live, thought: '' };
        if (this.pending(task).length) t.pendingTools[task] = [];
        return 'now';
      },
      'agent:round': (task, p) => {
        const rounds = t.rounds[task] ?? [];
        if (rounds.some((r) => r.round === p.round)) return null;
        t.rounds[task] = [...rounds, roundRecord(p)];
        t.pendingTools[task] = [];
        t.streaming[task] = '';
        t.roundStartedAt[task] = now();
        const calls = Array.isArray(p.tool_calls) ? p.tool_calls.filter(isObject) : [];
        this.writes(task, calls.filter((c) => c.name === WRITE_TOOL).map((c) => c.result));
        if (calls.some((c) => isText(c.name) && FILE_TOOLS.has(c.name))) this.filesChanged(task);
        return 'now';
      },
      'agent:tool_start': (task, p) => {
        const tools = this.pending(task);
        const at = p.id !== undefined && p.id !== null ? tools.findIndex((x) => x.id === p.id) : -1;
        if (at >= 0) {
          const old = tools[at];
          const next = [...tools];
          next[at] = {
            ...old,
            args: { ...old.args, ...(isObject(p.args) ? p.args : {}) },
            tool_name: nonEmpty(p.tool_name) ? p.tool_name : old.tool_name,
            started_at: isNum(old.started_at) ? old.started_at : epochOf(p.started_at) ?? now(),
          };
          t.pendingTools[task] = next;
        } else {
          t.pendingTools[task] = [...tools, newPendingTool(task, p.id, p.tool_name, isObject(p.args) ? { ...p.args } : {}, epochOf(p.started_at) ?? now())];
        }
        t.streaming[task] = '';
        return 'now';
      },
      'agent:tool_args_delta': (task, p) => {
        if (p.id === undefined || p.id === null || p.id === '') return null;
        const code = isText(p.args_json_so_far) ? extractCodeField(p.args_json_so_far) : null;
        const tools = this.pending(task);
        const at = tools.findIndex((x) => x.id === p.id);
        if (at < 0) {
          t.pendingTools[task] = [...tools, newPendingTool(task, p.id, p.tool_name, code === null ? {} : { code }, now())];
          return 'frame';
        }
        if (code === null) return null;
        const next = [...tools];
        next[at] = { ...tools[at], args: { ...tools[at].args, code } };
        t.pendingTools[task] = next;
        return 'frame';
      },
      'agent:tool_progress': (task, p) => {
        const tools = this.pending(task);
        if (!tools.length) return null;
        const byId = p.id !== undefined && p.id !== null;
        const matches = (x: PendingTool) => (byId ? x.id === p.id : x.tool_name === p.tool_name);
        if (!tools.some(matches)) return null;
        const chunk = nonEmpty(p.chunk) ? p.chunk : null;
        const frame = chunk !== null && p.stream === 'browser_frame';
        const output = chunk !== null && (p.stream === 'stdout' || p.stream === 'stderr');
        const artifact = nonEmpty(p.artifact) ? p.artifact : null;
        t.pendingTools[task] = tools.map((x) => {
          if (!matches(x)) return x;
          const n: PendingTool = { ...x };
          if (frame) {
            n.browser_frame = chunk!;
            n.browser_url = pickText(p.url, p.browser_url) ?? x.browser_url;
            n.browser_title = pickText(p.title, p.browser_title) ?? x.browser_title;
            n.browser_session_key = pickText(p.session_key, p.browser_session_key) ?? x.browser_session_key;
          }
          if (artifact !== null && !x.artifacts.includes(artifact)) n.artifacts = [...x.artifacts, artifact];
          if (output) {
            if (p.stream === 'stdout') n.stdout_buffer = x.stdout_buffer + chunk;
            else n.stderr_buffer = x.stderr_buffer + chunk;
          }
          if (!frame && !output && artifact === null) n.progress_message = isText(p.message) ? p.message : null;
          if (isNum(p.elapsed_ms)) n.progress_elapsed_ms = p.elapsed_ms;
          return n;
        });
        if (artifact !== null) this.filesChanged(task);
        return output || artifact !== null ? 'now' : 'frame';
      },
      'agent:tool_result': (task, p) => {
        const tools = this.pending(task);
        const byId = p.id !== undefined && p.id !== null;
        const at = tools.findIndex((x) => (byId ? x.id === p.id : x.tool_name === p.tool_name));
        const removed = at >= 0 ? tools[at] : null;
        if (removed) t.pendingTools[task] = tools.filter((_, i) => i !== at);
        const name = nonEmpty(p.tool_name) ? p.tool_name : removed?.tool_name;
        const ok = p.is_error !== true;
        if (ok && name && FILE_TOOLS.has(name)) this.filesChanged(task);
        if (ok && name === WRITE_TOOL) this.writes(task, [p.result]);
        return removed ? 'frame' : null;
      },
      'agent:injection': (task, p) => {
        const list = t.injections[task] ?? [];
        if (list.some((i) => i.afterRound === p.after_round && i.text === p.text)) return null;
        t.injections[task] = [...list, { afterRound: p.after_round, text: p.text, injectedAt: p.injected_at }];
        return 'now';
      },
      'agent:approval_requested': (task, p) => {
        t.approvalRequests[task] = {
          task_id: task,
          approval_request_id: p.approval_request_id,
          action_description: p.action_description,
          risk_level: p.risk_level,
          context_summary: p.context_summary,
          tool_name: orDefault(p.tool_name, ''),
          tool_args: orDefault(p.tool_args, {}),
          timestamp: isoNow(),
          agent_thought: orDefault(p.agent_thought, ''),
          fc_id: p.fc_id,
          pending_after_approval: orDefault(p.pending_after_approval, []),
        };
        this.clearStreamingAndTools(task);
        return 'now';
      },
      'agent:user_input_requested': (task, p) => {
        t.userInputRequests[task] = userInputRequest(task, p);
        this.clearStreamingAndTools(task);
        return 'now';
      },
      'agent:error': (task) => {
        this.clearStreamingAndTools(task);
        return 'now';
      },
      'task:completed': (task) => this.taskEnded(task),
      'task:failed': (task) => this.taskEnded(task),
      'agent:delegation_start': (task, p) => {
        const list = t.delegations[task] ?? [];
        if (list.some((c) => c.child_task_id === p.child_task_id)) return null;
        t.delegations[task] = [...list, {
          child_task_id: p.child_task_id as string,
          delegated_to: p.delegated_to,
          task_title: p.task_title,
          status: 'running',
          streamingText: '',
          rounds: [],
          pendingTool: null,
          pendingApproval: null,
        }];
        return 'now';
      },
      'agent:delegation_token': child('frame', (c, p) => (isText(p.delta) ? { ...c, streamingText: c.streamingText + p.delta } : c)),
      'agent:delegation_tool_start': child('frame', (c, p) => ({ ...c, pendingTool: isText(p.tool_name) ? p.tool_name : null, streamingText: '' })),
      'agent:delegation_tool_result': child('now', (c) => ({ ...c, pendingTool: null })),
      'agent:delegation_round': child('now', (c, p) => ({
        ...c,
        rounds: c.rounds.some((r) => r.round === p.round) ? c.rounds : [...c.rounds, roundRecord(p)],
        streamingText: '',
      })),
      'agent:delegation_end': child('now', (c, p) => ({
        ...c, status: p.status === 'completed' ? 'completed' : 'failed', streamingText: '', pendingApproval: null,
      })),
      'agent:delegation_approval_requested': child('now', (c, p) => ({
        ...c,
        pendingApproval: {
          approval_request_id: p.approval_request_id,
          action_description: p.action_description,
          tool_name: orDefault(p.tool_name, ''),
          tool_args: orDefault(p.tool_args, {}),
          risk_level: orDefault(p.risk_level, 'medium'),
          agent_thought: p.agent_thought,
          fc_id: p.fc_id,
        },
      })),
      'agent:round_table_started': (task, p) => {
        for (const name of ['rtTurns', 'rtDecisions', 'rtInjections'] as const) t[name][task] = t[name][task] ?? [];
        t.rtLiveTurn[task] = null;
        t.rtCurrentSpeaker[task] = isText(p.moderator_id) ? p.moderator_id : null;
        const names: Record<string, string> = {};
        for (const part of Array.isArray(p.participants) ? p.participants : []) {
          if (!isObject(part) || !nonEmpty(part.agent_id) || !isText(part.name)) continue;
          const name = part.name.trim();
          if (name) names[part.agent_id] = name;
        }
        t.rtParticipantNames[task] = names;
        return 'now';
      },
      'agent:turn_started': (task, p) => {
        const speaker = isText(p.speaker_id) ? p.speaker_id : null;
        t.rtCurrentSpeaker[task] = speaker;
        if (speaker !== null) {
          if (nonEmpty(p.speaker_name) && p.speaker_name.trim()) this.recordName(task, speaker, p.speaker_name.trim());
          const key = `${task}:${speaker}`;
          const note = this.waitingNotes.get(key);
          if (note !== undefined && isNum(p.turn)) {
            this.waitingNotes.delete(key);
            t.rtTurnNotes[task] = { ...(t.rtTurnNotes[task] ?? {}), [p.turn]: note };
          }
        }
        t.rtLiveTurn[task] = {
          turn: p.turn, speaker_id: p.speaker_id, speaker_role: p.speaker_role, speaker_name: p.speaker_name,
          thought: '', started_at: isoNow(),
        };
        return 'now';
      },
      'agent:turn_complete': (task, p) => {
        const live = t.rtLiveTurn[task] ?? null;
        const sameTurn = live !== null && live.turn === p.turn;
        const thought = isText(p.thought) && p.thought.trim() ? p.thought : sameTurn ? live!.thought : '';
        const names = t.rtParticipantNames[task] ?? {};
        const speaker = isText(p.speaker_id) ? p.speaker_id : '';
        const name = [p.speaker_name, live?.speaker_name, names[speaker]].find((n) => nonEmpty(n) && n.trim()) as string | undefined;
        if (name && speaker) this.recordName(task, speaker, name);
        const calls = (Array.isArray(p.tool_calls) ? p.tool_calls : []).filter(isObject).map(reduceCall);
        const turn: RtTurn = {
          turn: p.turn,
          speaker_id: p.speaker_id,
          speaker_role: p.speaker_role,
          ...(name ? { speaker_name: name } : {}),
          started_at: live ? live.started_at : isoNow(),
          ended_at: isoNow(),
          thought,
          tool_calls: calls,
          status: p.status,
          is_synthesis: p.synthesis === true,
          usage: p.usage,
          cost_estimate: p.cost_estimate,
          engine_round: p.engine_round,
        };
        const turns = t.rtTurns[task] ?? [];
        const at = turns.findIndex((x) => x.turn === p.turn);
        t.rtTurns[task] = at >= 0 ? turns.map((x, i) => (i === at ? turn : x)) : [...turns, turn];
        t.rtLiveTurn[task] = null;
        if (calls.some((c) => c.is_error !== true && isText(c.name) && FILE_TOOLS.has(c.name))) this.filesChanged(task);
        return 'now';
      },
      'agent:turn_retracted': liveTurnNull,
      'agent:moderator_decision': (task, p) => {
        const list = t.rtDecisions[task] ?? [];
        if (!list.some((d) => d.after_turn === p.after_turn && d.next_speaker === p.next_speaker)) {
          t.rtDecisions[task] = [...list, { after_turn: p.after_turn, next_speaker: p.next_speaker, reasoning: p.reasoning, terminate: p.terminate }];
        }
        if (!p.terminate && nonEmpty(p.next_speaker)) t.rtCurrentSpeaker[task] = p.next_speaker;
        return 'now';
      },
      'agent:human_injection': (task, p) => {
        const list = t.rtInjections[task] ?? [];
        if (list.some((i) => i.injected_at === p.injected_at && i.text === p.text)) return null;
        t.rtInjections[task] = [...list, {
          injection_id: p.injection_id, text: p.text, injected_at: p.injected_at, consumed: true, provider: p.provider,
          model: p.model, agent_ids: p.agent_ids, attached_documents: p.attached_documents, injected_by: p.injected_by,
        }];
        return 'now';
      },
      'agent:transcript_summarized': (task, p) => {
        const turns = t.rtTurns[task] ?? [];
        const last = turns.length ? turns[turns.length - 1].turn : 0;
        const stamp = isoNow();
        t.rtTurns[task] = [...turns, {
          turn: last, speaker_id: 'moderator', speaker_role: 'moderator', started_at: stamp, ended_at: stamp,
          thought: isText(p.summary) ? p.summary : '', tool_calls: [], status: 'summary', is_summary: true,
        }];
        return 'now';
      },
      'agent:synthesis_started': (task, p) => {
        t.rtCurrentSpeaker[task] = isText(p.moderator_id) ? p.moderator_id : null;
        t.rtLiveTurn[task] = {
          turn: (isNum(p.after_turn) ? p.after_turn : 0) + 1, speaker_id: p.moderator_id,
          speaker_role: 'moderator (synthesis)', thought: '', started_at: isoNow(),
        };
        return 'now';
      },
      'agent:round_table_paused': liveTurnNull,
      'agent:score': (task, p) => {
        t.rtLiveMelody[task] = p.melody;
        t.rtLiveMelodyNote[task] = 0;
        return 'now';
      },
      'agent:note_start': (task, p) => {
        if (isNum(p.index)) t.rtLiveMelodyNote[task] = p.index;
        if (nonEmpty(p.speaker_id) && isText(p.note) && p.note.length === 1 && 'TAR'.includes(p.note)) {
          this.waitingNotes.set(`${task}:${p.speaker_id}`, p.note);
        }
        return 'now';
      },
    };
  }

  private taskEnded(task: string): Notify {
    this.clearStreamingAndTools(task);
    delete this.t.approvalRequests[task];
    delete this.t.userInputRequests[task];
    return 'now';
  }

  private recordName(task: string, speaker: string, name: string): void {
    const names = this.t.rtParticipantNames[task] ?? {};
    if (names[speaker]) return;
    this.t.rtParticipantNames[task] = { ...names, [speaker]: name };
  }
}

function pickText(...values: unknown[]): string | undefined {
  return values.find(isText) as string | undefined;
}

function epochOf(v: unknown): number | undefined {
  if (isNum(v)) return v;
  if (isText(v)) {
    const ms = Date.parse(v);
    if (Number.isFinite(ms)) return ms;
  }
  return undefined;
}

function newPendingTool(task: string, id: unknown, toolName: unknown, args: Json, startedAt: number): PendingTool {
  return {
    id: id as string,
    task_id: task,
    tool_name: isText(toolName) ? toolName : '',
    args,
    started_at: startedAt,
    stdout_buffer: '',
    stderr_buffer: '',
    artifacts: [],
  };
}

function roundRecord(p: Json): RoundRecord {
  return { round: p.round, timestamp: isoNow(), thought: p.thought, tool_calls: p.tool_calls, usage: p.usage, cost_estimate: p.cost_estimate };
}

function reduceCall(c: Json): RunToolCall {
  return { name: c.name, arguments: c.arguments, result: c.result, is_error: c.is_error, duration_ms: c.duration_ms, bytes: c.bytes };
}

function userInputRequest(task: string, p: Json): UserInputRequest {
  let questions: unknown[] = [];
  if (Array.isArray(p.questions) && p.questions.length) {
    questions = p.questions;
  } else if (isText(p.question)) {
    questions = [{
      id: 'q',
      prompt: p.question,
      options: Array.isArray(p.options) ? p.options : [],
      multi_select: p.multi_select === true,
      allow_custom: p.allow_custom !== false,
    } satisfies UserQuestion];
  }
  const first = isObject(questions[0]) ? questions[0] : null;
  const req: UserInputRequest = {
    task_id: task,
    fc_id: p.fc_id,
    tool_name: nonEmpty(p.tool_name) ? p.tool_name : 'ask_user',
    intro: orDefault(p.intro, ''),
    questions,
    question: isText(p.question) ? p.question : first && isText(first.prompt) ? first.prompt : '',
    options: Array.isArray(p.options) ? p.options : first && Array.isArray(first.options) ? first.options : [],
    multi_select: p.multi_select === true,
    allow_custom: p.allow_custom !== false,
    agent_thought: orDefault(p.agent_thought, ''),
    speaker_id: p.speaker_id,
    timestamp: isoNow(),
  };
  if (isNum(p.turn)) req.turn = p.turn;
  return req;
}

// ---- the page's run state ----

export const agentRunStore = new AgentRunStore();
registerSessionCache('agents.runs', 'session', () => agentRunStore.clear(), () => agentRunStore.taskCount);

let listening: Promise<AppEventRemover> | null = null;

/** Starts hearing run events for the page's run state (once; later calls share the first). */
export function startAgentRunStore(): Promise<AppEventRemover> {
  if (!listening) {
    listening = agentRunStore.listen().catch((err) => {
      listening = null;
      console.error('[agent-runs] could not listen to run events', err);
      return () => undefined;
    });
  }
  return listening;
}

export const subscribeAgentRuns = (listener: () => void) => agentRunStore.subscribe(listener);
export const getAgentRunSnapshot = () => agentRunStore.getSnapshot();
export const resetAgentRun = (task: string) => agentRunStore.reset(task);
export const clearAgentRunLive = (task: string) => agentRunStore.clearLive(task);
export const recordApprovalDecision = (task: string, decision: string, decidedBy: string, toolName: string, toolArgs: unknown) =>
  agentRunStore.recordApprovalDecision(task, decision, decidedBy, toolName, toolArgs);
/** The store the page started (or continued) the task's run in; undefined for a run it did not start. */
export const storeOfRun = (task: string) => agentRunStore.storeOf(task);
export const clearUserInputRequest = (task: string) => agentRunStore.clearUserInputRequest(task);
export const syncUserInputRequest = (task: string, agentStatus: unknown, final: unknown) =>
  agentRunStore.syncUserInputRequest(task, agentStatus, final);
