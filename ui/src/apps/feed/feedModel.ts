// Pure rules of the activity feed: day grouping in answer order, the entry
// text without its own instance id, and the search filter.

export interface FeedEntry {
  timestamp?: unknown;
  text?: unknown;
  instanceType?: unknown;
  instanceId?: unknown;
  version?: unknown;
  approved_by?: unknown;
  actor?: unknown;
}

export interface DayGroup {
  label: string;
  entries: FeedEntry[];
}

export const STAFF_TYPE = 'Staff';

const str = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');

export function entryDate(entry: FeedEntry): Date | null {
  const t = entry.timestamp;
  if (typeof t !== 'string' && typeof t !== 'number') return null;
  if (typeof t === 'string' && !t.trim()) return null;
  const d = new Date(t);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function dayLabel(date: Date, timeZone?: string): string {
  return new Intl.DateTimeFormat('en-US', {
    weekday: 'long', year: 'numeric', month: 'long', day: 'numeric', ...(timeZone ? { timeZone } : {}),
  }).format(date);
}

export function timeLabel(date: Date, timeZone?: string): string {
  return new Intl.DateTimeFormat('en-GB', {
    hour: '2-digit', minute: '2-digit', hourCycle: 'h23', ...(timeZone ? { timeZone } : {}),
  }).format(date);
}

/** Consecutive entries of one day share a group; a day that comes back starts a new one. */
export function groupByDay(entries: readonly FeedEntry[], timeZone?: string): DayGroup[] {
  const groups: DayGroup[] = [];
  for (const entry of entries) {
    const date = entryDate(entry);
    if (!date) continue;
    const label = dayLabel(date, timeZone);
    const last = groups[groups.length - 1];
    if (last && last.label === label) last.entries.push(entry);
    else groups.push({ label, entries: [entry] });
  }
  return groups;
}

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** The text without whole-word occurrences of the entry's own id, white space folded. */
export function entryText(entry: FeedEntry): string {
  let text = str(entry.text);
  const id = str(entry.instanceId);
  if (id) {
    // "word" boundaries that also hold for ids starting or ending in punctuation
    text = text.replace(new RegExp(`(?<![\\w])${escapeRegExp(id)}(?![\\w])`, 'g'), '');
  }
  return text.replace(/\s{2,}/g, ' ').trim();
}

export function matchesSearch(entry: FeedEntry, search: string): boolean {
  const q = search.trim().toLowerCase();
  if (!q) return true;
  return [entry.text, entry.instanceId, entry.actor, entry.instanceType].some((v) => str(v).toLowerCase().includes(q));
}

export function filterGroups(groups: readonly DayGroup[], search: string): DayGroup[] {
  if (!search.trim()) return groups.slice();
  return groups
    .map((g) => ({ label: g.label, entries: g.entries.filter((e) => matchesSearch(e, search)) }))
    .filter((g) => g.entries.length > 0);
}

export const plural = (n: number, word: string, many = `${word}s`) => `${n} ${n === 1 ? word : many}`;

export function numericVersion(v: unknown): number | null {
  if (typeof v === 'number' && Number.isFinite(v)) return v;
  if (typeof v === 'string' && v.trim() && Number.isFinite(Number(v))) return Number(v);
  return null;
}
