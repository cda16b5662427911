// Which rows of a chart's data a selection keeps, and the instances that
// table rows or chart points name.

export interface ProjectedInstance {
  instanceType: string;
  instanceId: string;
  leafValues: Record<string, never>;
}

const isRecord = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

function asTime(v: unknown): number {
  if (typeof v === 'number') return v;
  if (v instanceof Date) return v.getTime();
  return typeof v === 'string' ? Date.parse(v) : NaN;
}

function within(value: unknown, low: unknown, high: unknown): boolean {
  if (value === undefined || value === null) return false;
  if (typeof value === 'number') return value >= Number(low) && value <= Number(high);
  if (value instanceof Date || (typeof value === 'string' && !Number.isNaN(Date.parse(value)))) {
    const t = asTime(value);
    return t >= asTime(low) && t <= asTime(high);
  }
  const text = String(value);
  return text >= String(low) && text <= String(high);
}

/** Whether a row satisfies every [low, high] field of a selection; other fields impose nothing. */
export function rowInSelection(row: Record<string, unknown>, selection: Record<string, unknown>): boolean {
  for (const [field, range] of Object.entries(selection)) {
    if (!Array.isArray(range) || range.length !== 2) continue;
    if (!within(row[field], range[0], range[1])) return false;
  }
  return true;
}

/** A selection signal that selects something: an object with a key not beginning "_". */
export function isActiveSelection(value: unknown): value is Record<string, unknown> {
  return isRecord(value) && Object.keys(value).some((k) => !k.startsWith('_'));
}

function text(v: unknown): string {
  return typeof v === 'string' ? v.trim() : typeof v === 'number' ? String(v) : '';
}

function distinct(pairs: [string, string][]): ProjectedInstance[] {
  const seen = new Set<string>();
  const out: ProjectedInstance[] = [];
  for (const [type, id] of pairs) {
    if (!type || !id) continue;
    const key = `${type}:${id}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ instanceType: type, instanceId: id, leafValues: {} });
  }
  return out;
}

/** The distinct instances named by a table's instance_type and instance_id columns. */
export function tableInstances(columns: unknown[], data: unknown[][]): ProjectedInstance[] {
  const t = columns.indexOf('instance_type');
  const i = columns.indexOf('instance_id');
  if (t < 0 || i < 0) return [];
  return distinct(data.filter(Array.isArray).map((row) => [text(row[t]), text(row[i])]));
}

/** The distinct instances named by chart rows (instance_type/instanceType, instance_id/instanceId). */
export function rowInstances(rows: unknown[]): ProjectedInstance[] {
  return distinct(rows.filter(isRecord).map((r) => [text(r.instance_type ?? r.instanceType), text(r.instance_id ?? r.instanceId)]));
}

/** The (type, id) a clicked datum names, when both are texts. */
export function datumInstance(datum: unknown): [string, string] | null {
  if (!isRecord(datum)) return null;
  const type = datum.instance_type ?? datum.instanceType;
  const id = datum.instance_id ?? datum.instanceId;
  return typeof type === 'string' && typeof id === 'string' ? [type, id] : null;
}

/**
 * Shows the instances in the results panel. They are records of `store`, the
 * store the notebook's outputs were computed in, and the panel takes them only
 * while that store is shown: two stores hold the same types and ids.
 */
export function projectInstances(instances: ProjectedInstance[], store: string): void {
  if (!instances.length) return;
  try {
    window.dispatchEvent(new CustomEvent('d3graph:instances', { detail: { instances, source: 'notebook', traversalUnlocked: true, store } }));
  } catch (err) {
    console.debug('[lab] projection failed', err);
  }
}
