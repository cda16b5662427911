export interface WorkspaceStore {
  id: string;
  label: string;
  active: boolean;
}

export interface LocationPreset {
  kind: 'location';
  location: Record<string, unknown>;
}

export type PanelId = 'results' | 'create' | 'ai';

/** Store ids that are the system's own and never listed as workspaces. */
export const HIDDEN_STORE_IDS: ReadonlySet<string> = new Set(['auth', 'api', 'config', 'clearance', 'agents']);

export function storeLabel(store: WorkspaceStore): string {
  return store.id === 'default' ? 'Main' : store.label || store.id;
}

/** The stores of a GET/POST answer; null when the answer has the wrong shape. */
export function parseStores(answer: unknown): WorkspaceStore[] | null {
  const list = typeof answer === 'object' && answer !== null ? (answer as { stores?: unknown }).stores : undefined;
  if (!Array.isArray(list)) return null;
  const out: WorkspaceStore[] = [];
  for (const s of list) {
    if (typeof s !== 'object' || s === null) return null;
    const { id, label, active } = s as Record<string, unknown>;
    if (typeof id !== 'string' || !id) return null;
    out.push({ id, label: typeof label === 'string' ? label : id, active: active === true });
  }
  return out;
}

/** The remembered store if listed, else the active one, else "default" if listed, else the first. */
export function pickStore(stores: readonly WorkspaceStore[], remembered: string | null): string {
  const want = remembered || 'default';
  if (stores.some((s) => s.id === want)) return want;
  const active = stores.find((s) => s.active);
  if (active) return active.id;
  if (stores.some((s) => s.id === 'default')) return 'default';
  return stores[0]?.id ?? 'default';
}

/** "MM/DD/YYYY" of a date. */
export function datePreset(d: Date): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(d.getMonth() + 1)}/${two(d.getDate())}/${d.getFullYear()}`;
}

/** The type "Event", else the first containing "event" in any case, else the first. */
export function eventType(types: readonly string[]): string {
  if (types.includes('Event')) return 'Event';
  return types.find((t) => t.toLowerCase().includes('event')) ?? types[0] ?? '';
}

/** A "value" node id like "<x>-<leaf type parts>-<value>" as leaf type and value. */
export function leafOfValueId(id: string): { leafType: string; value: string } | null {
  const parts = id.split('-');
  if (parts.length < 3) return null;
  return { leafType: parts.slice(1, -1).join('-'), value: parts[parts.length - 1] };
}

/** "type:id" roots of an instance; leaf and type roots are not instances. */
export function instanceOfRootKey(rootKey: string | null | undefined): { instanceType: string; instanceId: string } | null {
  if (!rootKey || rootKey.startsWith('leaf::') || rootKey.startsWith('type::')) return null;
  const at = rootKey.indexOf(':');
  if (at <= 0 || at === rootKey.length - 1) return null;
  return { instanceType: rootKey.slice(0, at), instanceId: rootKey.slice(at + 1) };
}

export interface PrefillRequest {
  instanceType: string;
  initialValues: Record<string, unknown> | null;
  location: LocationPreset | null;
}

/** A "corvane:create-instance-with-prefill" detail as the shell takes it; null when it is ignored. */
export function parsePrefill(detail: unknown): PrefillRequest | null {
  if (typeof detail !== 'object' || detail === null) return null;
  const d = detail as Record<string, unknown>;
  const type = typeof d.instanceType === 'string' ? d.instanceType.trim() : '';
  if (!type) return null;
  const iv = d.initialValues;
  const initialValues = typeof iv === 'object' && iv !== null && !Array.isArray(iv) ? (iv as Record<string, unknown>) : null;
  const p = d.prefill as Record<string, unknown> | null | undefined;
  const loc = p && typeof p === 'object' && p.kind === 'location' && typeof p.location === 'object' && p.location !== null && !Array.isArray(p.location)
    ? { kind: 'location' as const, location: p.location as Record<string, unknown> }
    : null;
  return { instanceType: type, initialValues, location: loc };
}
