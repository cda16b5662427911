// The round-table transcript's one time-ordered list: the user's prompts
// (injections) and the agents' turns, grouped under the prompt they answer.
// Pure functions, so the merge can be checked on its own.

import type { ToolCall, TurnRecord } from '../../agents/transcript';

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** A turn as the backend keeps it; every field may be missing in old records. */
export interface RoundTableTurn {
  turn?: unknown;
  speaker_id?: unknown;
  speaker_role?: unknown;
  speaker_name?: unknown;
  started_at?: unknown;
  ended_at?: unknown;
  thought?: unknown;
  tool_calls?: unknown;
  status?: unknown;
  is_human?: unknown;
  is_summary?: unknown;
  is_synthesis?: unknown;
  usage?: unknown;
  cost_estimate?: unknown;
  injected_by?: unknown;
  attached_documents?: unknown;
  engine_round?: unknown;
}

export interface ModeratorDecision {
  after_turn?: unknown;
  next_speaker?: unknown;
  router?: unknown;
  terminate?: unknown;
}

export interface Injection {
  injection_id?: unknown;
  text?: unknown;
  kind?: unknown;
  injected_at?: unknown;
  injected_by?: unknown;
  consumed?: unknown;
  provider?: unknown;
  model?: unknown;
  agent_ids?: unknown;
  attached_documents?: unknown;
}

export interface Branch {
  version_index: number;
  is_active: boolean;
  owned_injection_id: string;
  run_name: string;
  created_at: string;
}

/** Routers after which the table counts as unmoderated. */
export const UNMODERATED_ROUTERS: ReadonlySet<string> = new Set([
  'speaker_picks', 'stop_deferred_unspoken', 'stop_pause', 'autonomous_idle_stop', 'agent_scope_override',
]);
/** Routers after whose decision no hand-off is drawn. */
export const NO_HANDOFF_ROUTERS: ReadonlySet<string> = new Set(['single_agent', 'chat_pause', 'stop_deferred_unspoken']);

export function timeOf(value: unknown): number {
  const t = typeof value === 'string' ? Date.parse(value) : NaN;
  return Number.isFinite(t) ? t : 0;
}

export function turnNumber(turn: RoundTableTurn): number {
  const n = Number(turn.turn);
  return Number.isFinite(n) ? n : 0;
}

export function shortName(id: string): string {
  if (!id) return '?';
  return id.length > 18 ? `${id.slice(0, 16)}…` : id;
}

export function participantName(names: Record<string, string>, id: string): string {
  const given = names[id];
  return given && given.trim() ? given : shortName(id);
}

export function isUnmoderated(decisions: ModeratorDecision[]): boolean {
  return decisions.length === 0 || decisions.some((d) => UNMODERATED_ROUTERS.has(text(d.router)));
}

/** One decision per turn number, the last one winning. */
export function decisionsByTurn(decisions: ModeratorDecision[]): Map<number, ModeratorDecision> {
  const out = new Map<number, ModeratorDecision>();
  for (const d of decisions) {
    const n = Number(d.after_turn);
    if (Number.isFinite(n)) out.set(n, d);
  }
  return out;
}

export interface InjectionEntry {
  kind: 'injection';
  injection: Injection;
  time: number;
}

export interface TurnEntry {
  kind: 'turn';
  turn: RoundTableTurn;
  time: number;
}

export type TimelineEntry = InjectionEntry | TurnEntry;

export interface TimelineGroup {
  injection: Injection | null;
  turns: RoundTableTurn[];
}

const SHOWN_KINDS = new Set(['', 'prompt', 'text']);

/** Prompts and turns in time order (prompts first at equal times), matched human turns folded into their prompt. */
export function mergeTimeline(turns: RoundTableTurn[], injections: Injection[]): TimelineEntry[] {
  const sortedTurns = [...turns].sort((a, b) => turnNumber(a) - turnNumber(b));
  const shown = injections
    .filter((i) => SHOWN_KINDS.has(text(i.kind)) && text(i.text).trim() !== '')
    .sort((a, b) => timeOf(a.injected_at) - timeOf(b.injected_at));
  const humans = sortedTurns.filter((t) => t.is_human === true);
  const matched = new Set<RoundTableTurn>();
  const entries: TimelineEntry[] = [];
  for (const inj of shown) {
    const want = text(inj.text).trim();
    const at = timeOf(inj.injected_at);
    let best: RoundTableTurn | null = null;
    for (const h of humans) {
      if (matched.has(h) || text(h.thought).trim() !== want) continue;
      if (!best || Math.abs(timeOf(h.started_at) - at) < Math.abs(timeOf(best.started_at) - at)) best = h;
    }
    if (best) matched.add(best);
    entries.push({ kind: 'injection', injection: inj, time: best ? timeOf(best.started_at) : at });
  }
  for (const h of humans) {
    if (matched.has(h)) continue;
    entries.push({
      kind: 'injection',
      injection: { text: text(h.thought), injected_by: h.injected_by, attached_documents: h.attached_documents, injected_at: h.started_at, consumed: true },
      time: timeOf(h.started_at),
    });
  }
  for (const t of sortedTurns) if (t.is_human !== true) entries.push({ kind: 'turn', turn: t, time: timeOf(t.started_at) });
  return entries.sort((a, b) => {
    if (a.time !== b.time) return a.time - b.time;
    if (a.kind !== b.kind) return a.kind === 'injection' ? -1 : 1;
    if (a.kind === 'turn' && b.kind === 'turn') return turnNumber(a.turn) - turnNumber(b.turn);
    return 0;
  });
}

/** Each prompt opens a group; turns before the first prompt form a leading group without one. */
export function groupTimeline(entries: TimelineEntry[]): TimelineGroup[] {
  const groups: TimelineGroup[] = [];
  for (const e of entries) {
    if (e.kind === 'injection') groups.push({ injection: e.injection, turns: [] });
    else if (groups.length) groups[groups.length - 1].turns.push(e.turn);
    else groups.push({ injection: null, turns: [e.turn] });
  }
  return groups;
}

function toolCalls(list: unknown): ToolCall[] {
  return (Array.isArray(list) ? list : []).filter(isObject).map((c) => ({
    name: text(c.name),
    args: isObject(c.arguments) ? c.arguments : {},
    result: typeof c.result === 'string' ? c.result : c.result === undefined || c.result === null ? '' : JSON.stringify(c.result),
    is_error: c.is_error === true,
    ...(typeof c.duration_ms === 'number' ? { duration_ms: c.duration_ms } : {}),
    ...(typeof c.bytes === 'number' ? { bytes: c.bytes } : {}),
  }));
}

export function toTurnRecord(turn: RoundTableTurn, names: Record<string, string>): TurnRecord {
  const speaker = text(turn.speaker_id);
  const given = text(turn.speaker_name).trim();
  const record: TurnRecord = {
    turn: turnNumber(turn),
    speaker_id: speaker,
    speaker_role: text(turn.speaker_role),
    speaker_name: given || names[speaker] || undefined,
    started_at: text(turn.started_at),
    ended_at: text(turn.ended_at),
    thought: text(turn.thought),
    tool_calls: toolCalls(turn.tool_calls),
    status: text(turn.status) || undefined,
    is_human: turn.is_human === true,
    is_summary: turn.is_summary === true,
    is_synthesis: turn.is_synthesis === true,
  };
  if (isObject(turn.usage)) record.usage = turn.usage;
  if (isObject(turn.cost_estimate)) record.cost_estimate = turn.cost_estimate;
  if (typeof turn.engine_round === 'number') record.engine_round = turn.engine_round;
  return record;
}

/** The hand-off drawn under a turn, or null. */
export function handoffOf(
  turn: number, decisions: Map<number, ModeratorDecision>, participants: string[], moderated: boolean,
  names: Record<string, string>,
): { terminate: boolean; name: string | null } | null {
  if (participants.length <= 1 || !moderated) return null;
  const d = decisions.get(turn);
  if (!d || NO_HANDOFF_ROUTERS.has(text(d.router))) return null;
  if (d.terminate === true) return { terminate: true, name: null };
  const next = text(d.next_speaker);
  if (!next || !participants.includes(next)) return null;
  return { terminate: false, name: participantName(names, next) };
}

const asBranches = (v: unknown): Branch[] => (Array.isArray(v) ? (v.filter(isObject) as unknown as Branch[]) : []);

/** The branch versions an injection belongs to, and the id the injection counts under. */
export function branchesOf(injection: Injection, byInjection: Record<string, unknown>): { id: string; branches: Branch[] } {
  const ownId = text(injection.injection_id);
  let list = ownId ? asBranches(byInjection[ownId]) : [];
  if (ownId) {
    for (const other of Object.values(byInjection).map(asBranches)) {
      if (other.length > list.length && other.some((b) => b.owned_injection_id === ownId)) list = other;
    }
  }
  const at = text(injection.injected_at);
  if (list.length <= 1 && at && text(injection.text).trim()) {
    for (const other of Object.values(byInjection).map(asBranches)) {
      if (other.length > list.length && other.some((b) => b.created_at === at)) list = other;
    }
  }
  const id = ownId || (list.find((b) => b.is_active) ?? list[0])?.owned_injection_id || '';
  return { id, branches: list };
}
