// The Files view's rules: vault rows grouped into documents with their
// versions, the four sorts, the folder list, and the probe that finds an
// instance's versions when the backend cannot list them.

export type StorageTier = 'versioned' | 'docrepo' | 'staging' | 'legacy' | 'unknown';

export const storageTiers: Record<StorageTier, { label: string; color: string }> = {
  versioned: { label: 'versioned', color: 'var(--tier-versioned)' },
  docrepo: { label: 'docrepo', color: 'var(--tier-docrepo)' },
  staging: { label: 'staging', color: 'var(--tier-staging)' },
  legacy: { label: 'legacy', color: 'var(--tier-legacy)' },
  unknown: { label: 'unknown', color: 'var(--tier-legacy)' },
};

export const tierOf = (v: unknown): StorageTier =>
  typeof v === 'string' && Object.prototype.hasOwnProperty.call(storageTiers, v) ? (v as StorageTier) : 'unknown';

export interface VaultInstance {
  instance_id?: unknown;
  object_key?: unknown;
  model_name?: unknown;
  petiole_slot?: unknown;
  classification?: unknown;
  version?: unknown;
  timestamp?: unknown;
}

export interface VaultRow {
  stored_name: string;
  filename?: unknown;
  size?: unknown;
  mime?: unknown;
  modified_at?: unknown;
  on_disk?: unknown;
  storage_tier?: unknown;
  instance?: VaultInstance | null;
}

export interface VaultDocumentGroup {
  key: string;
  filename: string;
  instanceId: string;
  instanceModel: string;
  objectKey: string;
  petioleSlot: string;
  classification: number;
  versions: VaultRow[];
  tier: StorageTier;
  latestVersion: number;
  latestMime: string;
  latestSize: number;
  latestModifiedAt: string | null;
  latestStoredName: string;
}

const text = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : typeof v === 'string' && v.trim() && Number.isFinite(Number(v)) ? Number(v) : 0);
const modifiedOf = (row: VaultRow): string | null => text(row.modified_at) || text(row.instance?.timestamp) || null;

export function groupKey(row: VaultRow): string {
  const inst = row.instance;
  return inst ? `inst:${text(inst.object_key)}:${text(inst.instance_id)}:${text(row.filename)}` : `orph:${row.stored_name}`;
}

/** Rows grouped into documents (in first-seen order), each with its versions newest first. */
export function groupVaultDocuments(rows: readonly VaultRow[]): VaultDocumentGroup[] {
  const byKey = new Map<string, VaultRow[]>();
  for (const row of rows) {
    if (!row || typeof row.stored_name !== 'string') continue;
    const key = groupKey(row);
    const list = byKey.get(key);
    if (list) list.push(row);
    else byKey.set(key, [row]);
  }
  return [...byKey.entries()].map(([key, list]) => {
    const first = list[0];
    const versions = [...list].sort((a, b) => {
      const dv = num(b.instance?.version) - num(a.instance?.version);
      if (dv) return dv;
      const ma = modifiedOf(a) ?? '';
      const mb = modifiedOf(b) ?? '';
      return mb < ma ? -1 : mb > ma ? 1 : 0;
    });
    const latest = versions[0];
    return {
      key,
      filename: text(first.filename),
      instanceId: text(first.instance?.instance_id),
      instanceModel: text(first.instance?.model_name),
      objectKey: text(first.instance?.object_key),
      petioleSlot: text(first.instance?.petiole_slot),
      classification: Math.max(0, ...list.map((r) => num(r.instance?.classification))),
      versions,
      tier: tierOf(latest.storage_tier),
      latestVersion: num(latest.instance?.version),
      latestMime: text(latest.mime),
      latestSize: num(latest.size),
      latestModifiedAt: modifiedOf(latest),
      latestStoredName: latest.stored_name,
    };
  });
}

export type VaultSort = 'name' | 'size' | 'type' | 'newest';

const extensionOf = (name: string) => {
  const lower = name.toLowerCase();
  const dot = lower.lastIndexOf('.');
  return dot >= 0 ? lower.slice(dot + 1) : '';
};

export function sortVaultGroups(groups: readonly VaultDocumentGroup[], sort: VaultSort): VaultDocumentGroup[] {
  const out = [...groups];
  switch (sort) {
    case 'name':
      return out.sort((a, b) => a.filename.localeCompare(b.filename));
    case 'size':
      return out.sort((a, b) => b.latestSize - a.latestSize);
    case 'type':
      return out.sort((a, b) => extensionOf(a.filename).localeCompare(extensionOf(b.filename)) || a.filename.localeCompare(b.filename));
    case 'newest':
      return out.sort((a, b) => {
        const ma = a.latestModifiedAt ?? '';
        const mb = b.latestModifiedAt ?? '';
        return mb < ma ? -1 : mb > ma ? 1 : 0;
      });
  }
}

/** Document rows followed by extra version rows, each stored name once (the first wins). */
export function mergeRows(rows: readonly VaultRow[], extra: readonly VaultRow[]): VaultRow[] {
  const seen = new Set<string>();
  const out: VaultRow[] = [];
  for (const row of [...rows, ...extra]) {
    if (!row || typeof row.stored_name !== 'string' || seen.has(row.stored_name)) continue;
    seen.add(row.stored_name);
    out.push(row);
  }
  return out;
}

export const MAX_PROBED_VERSION = 20;

/**
 * Finds an instance's versions by asking for v1, v2, … up to v20: two empty
 * answers in a row end the search, as does a failed request.
 */
export async function probeVersions(fetchVersion: (version: number) => Promise<unknown>): Promise<VaultRow[]> {
  const rows: VaultRow[] = [];
  let misses = 0;
  for (let version = 1; version <= MAX_PROBED_VERSION && misses < 2; version++) {
    let answer: unknown;
    try {
      answer = await fetchVersion(version);
    } catch {
      break;
    }
    const items = answer && typeof answer === 'object' && Array.isArray((answer as { items?: unknown }).items)
      ? ((answer as { items: VaultRow[] }).items) : [];
    if (items.length === 0) misses++;
    else {
      misses = 0;
      rows.push(...items);
    }
  }
  return rows;
}

export interface VaultFolder {
  kind: 'all' | 'instance' | 'staging' | 'legacy' | 'orphans';
  id: string;
  label: string;
  sublabel: string;
  count: number;
  objectKey?: string;
  instanceId?: string;
  modelName?: string;
}

export function vaultFolders(documents: readonly VaultDocumentGroup[], orphans: readonly VaultDocumentGroup[]): VaultFolder[] {
  const instances = new Map<string, VaultFolder & { newest: string | null }>();
  for (const g of documents) {
    if (!g.instanceId) continue;
    const k = `${g.objectKey}::${g.instanceId}`;
    const f = instances.get(k);
    if (f) {
      f.count++;
      if (g.latestModifiedAt && (!f.newest || g.latestModifiedAt > f.newest)) f.newest = g.latestModifiedAt;
    } else {
      instances.set(k, { kind: 'instance', id: `inst:${g.objectKey}:${g.instanceId}`, label: g.instanceId, sublabel: g.instanceModel,
        count: 1, objectKey: g.objectKey, instanceId: g.instanceId, modelName: g.instanceModel, newest: g.latestModifiedAt });
    }
  }
  const ordered = [...instances.values()].sort((a, b) => {
    if (a.newest && b.newest && a.newest !== b.newest) return a.newest > b.newest ? -1 : 1;
    return (a.modelName ?? '').localeCompare(b.modelName ?? '') || (a.instanceId ?? '').localeCompare(b.instanceId ?? '');
  }).map(({ newest: _newest, ...f }) => f);
  const staging = orphans.filter((g) => g.tier === 'staging').length;
  const legacy = orphans.filter((g) => g.tier === 'legacy').length;
  return [
    { kind: 'all', id: 'all', label: 'All Documents', sublabel: '', count: documents.length },
    ...ordered,
    ...(staging > 0 ? [{ kind: 'staging' as const, id: 'staging', label: 'Staging', sublabel: '', count: staging }] : []),
    ...(legacy > 0 ? [{ kind: 'legacy' as const, id: 'legacy', label: 'Legacy', sublabel: '', count: legacy }] : []),
    ...(orphans.length > 0 ? [{ kind: 'orphans' as const, id: 'orphans', label: 'Orphans', sublabel: 'Unreferenced', count: orphans.length }] : []),
  ];
}
