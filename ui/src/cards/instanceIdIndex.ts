// Which type an instance id belongs to, page-wide: cards use it to tell a
// reference from a plain value.
import type { InstanceIdMap } from '../graph/graphFilters';
import { registerSessionCache } from '../state/sessionScope';

export interface InstanceIdEntry {
  leaf_type?: string;
  ids?: unknown[];
}

export class InstanceIdIndex {
  private byId = new Map<string, string>();
  private idsByType = new Map<string, string[]>();
  private leafTypeByType = new Map<string, string>();
  private version = 0;
  private listeners = new Set<() => void>();

  load(map: Record<string, InstanceIdEntry | undefined> | InstanceIdMap | null | undefined): void {
    this.byId = new Map();
    this.idsByType = new Map();
    this.leafTypeByType = new Map();
    if (map && typeof map === 'object') {
      for (const [type, entry] of Object.entries(map)) this.add(type, entry as InstanceIdEntry | undefined);
    }
    this.changed();
  }

  /** Forgets every id. */
  clear(): void {
    this.load(null);
  }

  patchType(type: string, entry: InstanceIdEntry | undefined): void {
    for (const id of this.idsByType.get(type) ?? []) {
      if (this.byId.get(id) === type) this.byId.delete(id);
    }
    this.idsByType.delete(type);
    this.leafTypeByType.delete(type);
    this.add(type, entry);
    this.changed();
  }

  snapshot(): Record<string, { leaf_type?: string; ids: string[] }> {
    const out: Record<string, { leaf_type?: string; ids: string[] }> = {};
    for (const [type, ids] of this.idsByType) {
      const leafType = this.leafTypeByType.get(type);
      out[type] = leafType === undefined ? { ids: [...ids] } : { leaf_type: leafType, ids: [...ids] };
    }
    return out;
  }

  get size(): number {
    return this.idsByType.size;
  }

  /** Goes up on every change; lets views memoise on it. */
  get generation(): number {
    return this.version;
  }

  idToType(id: string): string | undefined {
    return this.byId.get(String(id));
  }

  typeToIds(type: string): string[] {
    return this.idsByType.get(type) ?? [];
  }

  typeToLeafType(type: string): string | undefined {
    return this.leafTypeByType.get(type);
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private add(type: string, entry: InstanceIdEntry | undefined): void {
    if (!entry || typeof entry !== 'object') return;
    const ids = Array.isArray(entry.ids) ? entry.ids.map((id) => String(id)) : [];
    this.idsByType.set(type, ids);
    if (typeof entry.leaf_type === 'string' && entry.leaf_type) this.leafTypeByType.set(type, entry.leaf_type);
    for (const id of ids) this.byId.set(id, type);
  }

  private changed(): void {
    this.version++;
    for (const l of [...this.listeners]) {
      try {
        l();
      } catch (err) {
        console.error('[cards] instance-id index listener failed', err);
      }
    }
  }
}

export const instanceIdIndex = new InstanceIdIndex();
registerSessionCache('cards.instanceIds', 'store', () => instanceIdIndex.clear(), () => instanceIdIndex.size);
