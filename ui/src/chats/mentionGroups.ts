// The backend's mention search ("@" in a chat composer) as composer groups.

import type { MentionGroup } from '../composer';
import { searchMentions } from './chatClient';

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

/** The backend's mention search as composer groups; empty groups are left out. */
export function mentionGroups(answer: unknown): MentionGroup[] {
  // an entry may come as a bare text: it is then its own id and label
  const list = (key: string): Json[] => (isObject(answer) && Array.isArray(answer[key]) ? answer[key] as unknown[] : [])
    .map((e) => (typeof e === 'string' ? { id: e, label: e } : e)).filter(isObject);
  const instances = list('instances').map((i) => {
    const id = str(i.id ?? i.instance_id ?? i.instanceId);
    const label = str(i.label);
    const context = str(i.context);
    return { id, label: id, context: label === id ? context : context ? `${context} · ${label}` : label };
  });
  const plain = (key: string) => list(key).map((e) => ({ id: str(e.id), label: str(e.label ?? e.id), context: e.context === undefined ? null : str(e.context) }));
  const groups: MentionGroup[] = [
    { heading: 'Instances', entries: instances.filter((e) => e.id) },
    { heading: 'Instance Types', entries: plain('instance_types').filter((e) => e.id) },
    { heading: 'Leaves', entries: plain('leaf_types').filter((e) => e.id) },
  ];
  return groups.filter((g) => g.entries.length);
}

/** The mention search in `store`, the store the message being written goes to. */
export async function fetchMentionGroups(query: string, store: string): Promise<MentionGroup[]> {
  return mentionGroups(await searchMentions(query, 8, store));
}

