// What changed between two stored versions of an instance, leaf by leaf.

export interface VersionRecord {
  version?: unknown;
  createdAt?: unknown;
  timestamp?: unknown;
  created_by_staff_id?: unknown;
  edited_by_staff_id?: unknown;
  approved_by_staff_id?: unknown;
  leafValues?: Record<string, { ofBranch?: unknown; values?: unknown } | undefined>;
  classification?: unknown;
}

export interface DiffRow {
  leaf: string;
  branch: string;
  before: string[] | null;
  after: string[];
}

const quoted = (t: string, key: string): string | undefined => {
  const m = new RegExp(`"${key}"\\s*:\\s*"([^"]*)"`).exec(t) ?? new RegExp(`"${key}"\\s*:\\s*(-?[\\d.]+)`).exec(t);
  return m ? m[1] : undefined;
};

function locationShown(v: unknown): string {
  let value = v;
  if (typeof v === 'string') {
    const t = v.trim();
    const jsonLike = (t.startsWith('{') && t.includes('lat') && t.includes('lng')) || t.includes('formatted_address') || t.includes('place_id');
    if (!jsonLike) return v;
    try {
      value = JSON.parse(t);
    } catch {
      const address = quoted(t, 'formatted_address') ?? quoted(t, 'query');
      if (address) return address;
      const lat = quoted(t, 'lat');
      const lng = quoted(t, 'lng');
      return lat !== undefined && lng !== undefined ? `${lat}, ${lng}` : v;
    }
  }
  if (value && typeof value === 'object') {
    const r = value as { formatted_address?: unknown; query?: unknown; lat?: unknown; lng?: unknown };
    if (typeof r.formatted_address === 'string' && r.formatted_address) return r.formatted_address;
    if (typeof r.query === 'string' && r.query) return r.query;
    if (r.lat !== undefined && r.lng !== undefined) return `${r.lat}, ${r.lng}`;
    return JSON.stringify(value);
  }
  return value === null || value === undefined ? '' : String(value);
}

function leafTexts(leaf: { ofBranch?: unknown; values?: unknown } | undefined): string[] {
  if (!leaf) return [];
  const list = Array.isArray(leaf.values) ? leaf.values : leaf.values === undefined ? [] : [leaf.values];
  const location = String(leaf.ofBranch ?? '').toLowerCase() === 'location';
  return list
    .map((v) => (location ? locationShown(v) : typeof v === 'object' && v !== null ? JSON.stringify(v) : v === null || v === undefined ? '' : String(v)))
    .filter((t) => t.trim() !== '');
}

const same = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((v, i) => v === b[i]);
const levelOf = (v: unknown) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};

/** Rows of change from `previous` to `current`; every leaf of the oldest version when there is no previous one. */
export function versionDiff(current: VersionRecord, previous: VersionRecord | null): DiffRow[] {
  const rows: DiffRow[] = [];
  const now = current.leafValues ?? {};
  const then = previous?.leafValues ?? {};
  const names = [...new Set([...Object.keys(now), ...Object.keys(then)])];
  for (const leaf of names) {
    if (leaf === '_classification' || leaf === '__flat___classification') continue;
    const after = leafTexts(now[leaf]);
    const branch = String(now[leaf]?.ofBranch ?? then[leaf]?.ofBranch ?? '');
    if (!previous) {
      rows.push({ leaf, branch, before: null, after });
      continue;
    }
    const before = leafTexts(then[leaf]);
    const branchBefore = String(then[leaf]?.ofBranch ?? '');
    if (!same(before, after) || (leaf in then && leaf in now && branchBefore !== branch)) rows.push({ leaf, branch, before, after });
  }
  const level = levelOf(current.classification);
  if (previous) {
    const was = levelOf(previous.classification);
    if (was !== level) rows.push({ leaf: 'Classification', branch: '_classification', before: [String(was)], after: [String(level)] });
  } else if (level !== 0) {
    rows.push({ leaf: 'Classification', branch: '_classification', before: null, after: [String(level)] });
  }
  return rows.sort((a, b) => a.leaf.localeCompare(b.leaf));
}

/** "Mon, Jan 5, 2026, 3:04 PM"; a time that does not parse is shown as given. */
export function versionTime(raw: unknown): string {
  const t = typeof raw === 'string' || typeof raw === 'number' ? raw : '';
  const ms = typeof t === 'number' ? t : Date.parse(t);
  if (t === '' || !Number.isFinite(ms)) return String(t);
  return new Date(ms).toLocaleString('en-US', { weekday: 'short', month: 'short', day: 'numeric', year: 'numeric', hour: 'numeric', minute: '2-digit', hour12: true });
}
