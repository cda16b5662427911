// One chat's records as the view shows them: what the live run has streamed,
// what the backend has stored for the chat, and what a voice call added
// locally. The same item may arrive from more than one of them; each shows once.

import type { Injection, ModeratorDecision, RoundTableTurn } from './roundTable';

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const objects = <T>(list: unknown): T[] => (Array.isArray(list) ? list.filter(isObject) as T[] : []);

/** Live turns, then stored ones, each turn number once (first kept); then voice turns that add something new. */
export function mergeChatTurns(live: readonly unknown[], stored: unknown, voice: readonly RoundTableTurn[] = []): RoundTableTurn[] {
  const seen = new Set<number>();
  const out: RoundTableTurn[] = [];
  for (const t of [...objects<RoundTableTurn>(live), ...objects<RoundTableTurn>(stored)]) {
    const n = t.turn;
    if (typeof n === 'number' && Number.isFinite(n)) {
      if (seen.has(n)) continue;
      seen.add(n);
    }
    out.push(t);
  }
  if (!voice.length) return out;
  const spoken = new Set(objects<RoundTableTurn>(stored).map((t) => text(t.thought).trim()));
  for (const t of voice) {
    const n = Number(t.turn);
    if (seen.has(n)) continue;
    if (t.is_human !== true && spoken.has(text(t.thought).trim())) continue;
    seen.add(n);
    out.push(t);
  }
  return out;
}

/** The live run's decisions when it has any, else the stored ones. */
export function mergeChatDecisions(live: readonly unknown[], stored: unknown): ModeratorDecision[] {
  const fromLive = objects<ModeratorDecision>(live);
  return fromLive.length ? fromLive : objects<ModeratorDecision>(stored);
}

const injectionKey = (i: Injection) => `${text(i.injected_at)}|${text(i.text).trim()}`;
const blank = (v: unknown) => text(v).trim() === '';
const emptyList = (v: unknown) => !Array.isArray(v) || v.length === 0;

/**
 * Live injections first; a stored one with the same time and text completes the
 * live entry (its id, who sent it, its documents) instead of showing twice;
 * voice injections come last when neither source already has their text.
 */
export function mergeChatInjections(live: readonly unknown[], stored: unknown, voice: readonly Injection[] = []): Injection[] {
  const byKey = new Map<string, number>();
  const out: Injection[] = [];
  for (const i of objects<Injection>(live)) {
    const key = injectionKey(i);
    if (byKey.has(key)) continue;
    byKey.set(key, out.length);
    out.push(i);
  }
  const storedList = objects<Injection>(stored);
  for (const i of storedList) {
    const key = injectionKey(i);
    const at = byKey.get(key);
    if (at === undefined) {
      byKey.set(key, out.length);
      out.push(i);
      continue;
    }
    const earlier = out[at];
    const patch: Injection = {};
    if (blank(earlier.injection_id) && !blank(i.injection_id)) patch.injection_id = i.injection_id;
    if (!blank(i.injected_by)) patch.injected_by = i.injected_by;
    if (emptyList(earlier.attached_documents) && i.attached_documents !== undefined) patch.attached_documents = i.attached_documents;
    if (Object.keys(patch).length) out[at] = { ...earlier, ...patch };
  }
  if (!voice.length) return out;
  const storedTexts = new Set(storedList.map((i) => text(i.text).trim()));
  for (const i of voice) {
    const key = injectionKey(i);
    if (byKey.has(key) || storedTexts.has(text(i.text).trim())) continue;
    byKey.set(key, out.length);
    out.push(i);
  }
  return out;
}

/**
 * The rounds of a run that went on outside the round table (after an approval
 * or an answer), as turns of `speaker` after the others; a round whose text a
 * turn already holds, or that says and does nothing, is left out.
 */
export function withContinuedRounds(turns: RoundTableTurn[], rounds: readonly unknown[], speaker: string): RoundTableTurn[] {
  const fresh = objects<Json>(rounds).filter((r) => text(r.thought).trim() || !emptyList(r.tool_calls));
  if (!fresh.length) return turns;
  const said = new Set(turns.map((t) => text(t.thought).trim()).filter(Boolean));
  let next = turns.reduce((n, t) => (typeof t.turn === 'number' && Number.isFinite(t.turn) ? Math.max(n, t.turn) : n), 0) + 1;
  const out = [...turns];
  for (const r of fresh) {
    const thought = text(r.thought).trim();
    if (thought && said.has(thought)) continue;
    out.push({ turn: next++, speaker_id: speaker, speaker_role: 'agent', started_at: r.timestamp, ended_at: r.timestamp,
      thought: r.thought, tool_calls: Array.isArray(r.tool_calls) ? r.tool_calls : [], usage: r.usage,
      cost_estimate: r.cost_estimate, status: 'completed' });
  }
  return out;
}
