// The chats workspace's data helpers: the agent roster (with its fall-back to
// the store's Agent instances), titles of new chats, readable agent errors,
// list times and status colours.

import { getApiBaseUrl } from '../api';
import { readInTurn } from '../api/apiHelpers';
import { api } from '../api/endpoints';
import { isScopeEnded, scopedFetch } from '../state/sessionScope';

export interface AgentRosterEntry {
  agent_id: string;
  display_name: string;
  role: string;
  is_system: boolean;
  ontology_binding?: string[];
}

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
const nonBlank = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';

const byName = (a: AgentRosterEntry, b: AgentRosterEntry) => a.display_name.localeCompare(b.display_name);

function rosterFromAnswer(answer: unknown): AgentRosterEntry[] {
  const agents = isObject(answer) && Array.isArray(answer.agents) ? answer.agents : [];
  const out: AgentRosterEntry[] = [];
  for (const a of agents) {
    if (!isObject(a) || typeof a.id !== 'string') continue;
    const entry: AgentRosterEntry = {
      agent_id: a.id,
      display_name: nonBlank(a.name) ? a.name : nonBlank(a.role) ? a.role : a.id,
      role: typeof a.role === 'string' ? a.role : '',
      is_system: a.is_system === true,
    };
    if (Array.isArray(a.ontology_binding)) entry.ontology_binding = a.ontology_binding.map(String);
    out.push(entry);
  }
  return out.sort((x, y) => (x.is_system === y.is_system ? byName(x, y) : x.is_system ? -1 : 1));
}

function firstLeaf(leaves: Json, name: string): string | undefined {
  const v = leaves[name];
  const list = Array.isArray(v) ? v : isObject(v) && Array.isArray(v.values) ? v.values : [];
  const first = list[0];
  return first === undefined || first === null ? undefined : String(first);
}

function rosterFromInstances(answer: unknown): AgentRosterEntry[] {
  const list = Array.isArray(answer) ? answer : isObject(answer) && Array.isArray(answer.instances) ? answer.instances : [];
  const out: AgentRosterEntry[] = [];
  for (const inst of list) {
    if (!isObject(inst)) continue;
    const raw = inst.instanceId ?? inst.instance_id ?? inst.id;
    if (raw === undefined || raw === null || raw === '') continue;
    const id = String(raw);
    const leaves = isObject(inst.leafValues) ? inst.leafValues : isObject(inst.leaf_values) ? inst.leaf_values : {};
    const name = firstLeaf(leaves, 'hasName') ?? firstLeaf(leaves, 'hasLabel') ?? firstLeaf(leaves, 'hasRole') ?? id;
    out.push({ agent_id: id, display_name: name, role: firstLeaf(leaves, 'hasRole') ?? '', is_system: false });
  }
  return out.sort(byName);
}

/**
 * The agents a chat can address: the backend's roster, else the store's Agent
 * instances. A load the session or store ended fails with the end's error.
 */
export async function loadAgentRoster(): Promise<AgentRosterEntry[]> {
  const roster = async () => {
    const response = await scopedFetch(`${getApiBaseUrl()}/apps/agent/roster`);
    return response.ok ? rosterFromAnswer(await response.json()) : [];
  };
  const agentInstances = async () => {
    const found = rosterFromInstances(await api.queryByInstanceType('Agent'));
    if (!found.length) console.warn('[chats] agent roster query returned no instances');
    return found;
  };
  try {
    return await readInTurn([roster, agentInstances], {
      accept: (found) => found.length > 0,
      onFallback: (reason) => {
        if (!Array.isArray(reason)) console.warn('[chats] agent roster endpoint unavailable — falling back to workspace query');
      },
    });
  } catch (err) {
    if (isScopeEnded(err)) throw err;
    console.warn('[chats] agent roster query failed', err);
    return [];
  }
}

/** A new chat's title from its first message. */
export function chatTitle(text: string, hasAttachments: boolean): string {
  const t = text.trim();
  if (!t) return hasAttachments ? 'Image chat' : '';
  return t.length <= 60 ? t : `${t.slice(0, 57).trimEnd()}…`;
}

const TRACEBACK = 'Traceback (most recent call last)';

/** An agent error message as the user should read it. */
export function readableAgentError(message: string): string {
  const m = /'message':\s*'([^']+)'/.exec(message);
  if (m) return m[1];
  const at = message.indexOf(TRACEBACK);
  if (at > 0) return message.slice(0, at).trim();
  return message;
}

/** `last_active` as a list shows it: the time today, else the short date. */
export function relativeTime(value: string | undefined, now: Date = new Date()): string {
  if (!value) return '';
  const t = new Date(value);
  if (Number.isNaN(t.getTime())) return '';
  if (now.getTime() - t.getTime() < 24 * 3600 * 1000) {
    return t.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  }
  return t.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

export function statusColor(status: string | undefined): string {
  switch (status) {
    case 'running': return 'var(--accent-mark)';
    case 'idle': case 'completed': return 'var(--text-secondary)';
    case 'failed': case 'cancelled': return 'var(--danger-mark)';
    case 'awaiting_approval': case 'awaiting_user_input': case 'paused': return 'var(--warning-mark)';
    default: return 'var(--text-secondary)';
  }
}

/** Chats whose title or id holds the query, in any case. */
export function filterChats<T extends { title?: string; conv_id: string }>(chats: T[], query: string): T[] {
  const q = query.trim().toLowerCase();
  if (!q) return chats;
  return chats.filter((c) => `${c.title ?? ''}  ${c.conv_id}`.toLowerCase().includes(q));
}
