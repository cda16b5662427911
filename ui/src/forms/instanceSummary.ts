// A referenced instance read at a glance: up to three of its leaf texts,
// fitted together into 110 characters without cutting any below 18.
import { locationText } from '../fields/location';

export interface InstanceRecord {
  instanceId?: unknown;
  instanceType?: unknown;
  leafValues?: Record<string, { values?: unknown; ofBranch?: unknown } | undefined>;
  petioleOrder?: unknown;
  [key: string]: unknown;
}

export type InstanceDetails = Record<string, InstanceRecord>;

export interface InstanceSummary {
  primary: string;
  secondary: string[];
  /** The texts before fitting, for tooltips. */
  full: string[];
}

export const SUMMARY_LIMIT = 110;
export const SUMMARY_MIN_SHARE = 18;

export const detailsKey = (type: string, id: string) => `${type}|${id}`;

export function cutText(t: string, n: number): string {
  if (t.length <= n) return t;
  if (n <= 1) return '…';
  return `${t.slice(0, n - 1).replace(/\s+$/, '')}…`;
}

/** Texts fitted into `limit` characters: short ones whole, the long ones share the rest. */
export function fitTexts(texts: readonly string[], limit = SUMMARY_LIMIT, minShare = SUMMARY_MIN_SHARE): string[] {
  const total = texts.reduce((n, t) => n + t.length, 0);
  if (total <= limit || texts.length === 0) return [...texts];
  const share = Math.floor(limit / texts.length);
  const keepUpTo = Math.max(share, minShare);
  const whole = texts.map((t) => t.length <= keepUpTo);
  const used = texts.reduce((n, t, i) => n + (whole[i] ? t.length : 0), 0);
  const cutCount = whole.filter((w) => !w).length;
  const each = cutCount ? Math.max(minShare, Math.floor((limit - used) / cutCount)) : 0;
  return texts.map((t, i) => (whole[i] ? t : cutText(t, each)));
}

function leafText(leaf: { values?: unknown; ofBranch?: unknown } | undefined): string {
  if (!leaf) return '';
  const values = Array.isArray(leaf.values) ? leaf.values : leaf.values === undefined ? [] : [leaf.values];
  const first = values[0];
  let t: string;
  if (first === undefined || first === null) t = '';
  else if (typeof first === 'object' || String(leaf.ofBranch ?? '').toLowerCase() === 'location') t = locationText(first);
  else t = String(first);
  // eslint-disable-next-line no-control-regex
  return t.replace(/[\s\u0000-\u001f\u007f]+/g, ' ').trim();
}

export function findDetails(details: InstanceDetails, type: string, id: string): InstanceRecord | undefined {
  const own = details[detailsKey(type, id)];
  if (own) return own;
  const suffix = `|${id}`;
  for (const [k, v] of Object.entries(details)) if (k.endsWith(suffix)) return v;
  return undefined;
}

export function instanceSummary(details: InstanceDetails, type: string, id: string): InstanceSummary {
  const record = findDetails(details, type, id);
  if (!record || !record.leafValues) return { primary: '', secondary: [], full: [] };
  const leaves = record.leafValues;
  const order = Array.isArray(record.petioleOrder) ? (record.petioleOrder as unknown[]).map(String) : Object.keys(leaves);
  const usable = (name: string) => {
    if (name.startsWith('_')) return '';
    const t = leafText(leaves[name]);
    return t === '' || t === id ? '' : t;
  };
  const texts: string[] = [];
  for (const name of order) {
    if (texts.length >= 3) break;
    const t = usable(name);
    if (t) texts.push(t);
  }
  if (texts.length === 0) {
    for (const name of Object.keys(leaves)) {
      if (order.includes(name)) continue;
      if (texts.length >= 3) break;
      const t = usable(name);
      if (t) texts.push(t);
    }
  }
  const fitted = fitTexts(texts);
  return { primary: fitted[0] ?? '', secondary: fitted.slice(1), full: texts };
}

/** The id's summary as one line, or "Untitled Instance". */
export function summaryLine(s: InstanceSummary): string {
  return s.primary ? [s.primary, ...s.secondary].join(' | ') : 'Untitled Instance';
}

/** Whether the id or any leaf value of its details holds the search text. */
export function matchesInstance(details: InstanceDetails, type: string, id: string, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q || id.toLowerCase().includes(q)) return true;
  const record = findDetails(details, type, id);
  if (!record?.leafValues) return false;
  return Object.values(record.leafValues).some((leaf) => {
    const values = Array.isArray(leaf?.values) ? leaf.values : [leaf?.values];
    return values.some((v) => v !== undefined && v !== null && (typeof v === 'object' ? JSON.stringify(v) : String(v)).toLowerCase().includes(q));
  });
}
