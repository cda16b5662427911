// One result per instance: the latest version of each, in the order in which
// the instances first appeared.

export interface ProcessedInstance {
  instanceType: string;
  instanceId: string;
  leafValues: Record<string, { ofBranch?: string; values: unknown[] }>;
  petioleOrder?: string[];
  version?: number | string;
  createdAt?: number | string;
  updatedAt?: number | string;
  timestamp?: number | string;
  [key: string]: unknown;
}

export const resultKey = (inst: { instanceType?: unknown; instanceId?: unknown }): string =>
  `${String(inst.instanceType ?? '')}-${String(inst.instanceId ?? '')}`;

function timeOf(inst: Record<string, unknown>): number {
  const raw = inst.updatedAt ?? inst.createdAt ?? inst.timestamp;
  if (typeof raw === 'number') return Number.isFinite(raw) ? raw : -Infinity;
  if (typeof raw === 'string') {
    const t = Date.parse(raw);
    return Number.isNaN(t) ? -Infinity : t;
  }
  return -Infinity;
}

function versionOf(inst: Record<string, unknown>): number {
  const v = inst.version;
  if (typeof v === 'number') return Number.isFinite(v) ? v : -Infinity;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v);
    return Number.isFinite(n) ? n : -Infinity;
  }
  return -Infinity;
}

export function dedupeLatest<T extends { instanceType?: unknown; instanceId?: unknown }>(instances: readonly T[]): T[] {
  const winners = new Map<string, T>();
  for (const inst of instances) {
    const key = resultKey(inst);
    const held = winners.get(key);
    if (held === undefined) {
      winners.set(key, inst);
      continue;
    }
    const a = inst as unknown as Record<string, unknown>;
    const b = held as unknown as Record<string, unknown>;
    const ta = timeOf(a);
    const tb = timeOf(b);
    // Later in the input wins ties, so ">=" on the version.
    if (ta > tb || (ta === tb && versionOf(a) >= versionOf(b))) winners.set(key, inst);
  }
  // A Map keeps each key where it was first set, which is where it first appeared.
  return [...winners.values()];
}
