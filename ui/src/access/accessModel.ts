// What the Access console computes from the backend's records: clearance
// labels, the new-MCP-server forms, the provider keys of store "api", the
// activity lines and the lines of a model pull.

export interface ClearanceLevel {
  label: string;
  colour: string;
}

export const MUTED = 'var(--text-secondary)';

export const CLEARANCE_LEVELS: readonly ClearanceLevel[] = [
  { label: 'Unclassified', colour: MUTED },
  { label: 'Restricted', colour: 'var(--clearance-restricted)' },
  { label: 'Confidential', colour: 'var(--clearance-confidential)' },
  { label: 'Secret', colour: 'var(--clearance-secret)' },
  { label: 'Top Secret', colour: 'var(--clearance-top-secret)' },
  { label: 'Top Secret / SCI', colour: 'var(--clearance-sci)' },
];

export function levelInfo(level: number): ClearanceLevel {
  return CLEARANCE_LEVELS[level] ?? { label: `Level ${level}`, colour: MUTED };
}

/** The levels from `low` to `high`, both included. */
export function levelRange(low: number, high: number): number[] {
  const out: number[] = [];
  for (let n = low; n <= high; n += 1) out.push(n);
  return out;
}

export const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
export const text = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');
export const num = (v: unknown, fallback = 0): number => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() ? Number(v) : NaN;
  return Number.isFinite(n) ? n : fallback;
};

// ---- MCP servers -----------------------------------------------------------------------------

export interface McpServerSpec {
  name: string;
  command: string;
  args: string[];
  env: Record<string, string>;
}

export type Parsed<T> = { ok: true; value: T } | { ok: false; error: string };

/** The "Fields" form: arguments split on whitespace, env from KEY=value lines. */
export function serverFromFields(name: string, command: string, argsText: string, envText: string): McpServerSpec {
  const env: Record<string, string> = {};
  for (const line of envText.split('\n')) {
    if (!line.trim()) continue;
    const at = line.indexOf('=');
    if (at < 1) continue;
    env[line.slice(0, at)] = line.slice(at + 1);
  }
  return { name: name.trim(), command: command.trim(), args: argsText.split(/\s+/).filter(Boolean), env };
}

function stringList(v: unknown): string[] {
  return Array.isArray(v) ? v.map((x) => (typeof x === 'string' ? x : JSON.stringify(x))) : [];
}

function stringMap(v: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (isRecord(v)) for (const [k, x] of Object.entries(v)) out[k] = typeof x === 'string' ? x : JSON.stringify(x);
  return out;
}

/** Whether the pasted text is an mcpServers block (then no separate name is asked). */
export function isServersBlock(json: string): boolean {
  try {
    const v: unknown = JSON.parse(json);
    return isRecord(v) && 'mcpServers' in v;
  } catch {
    return false;
  }
}

/** The "JSON" form: one server config, or an mcpServers block holding exactly one. */
export function serverFromJson(json: string, serverName: string): Parsed<McpServerSpec> {
  let parsed: unknown;
  try {
    parsed = JSON.parse(json);
  } catch {
    return { ok: false, error: 'Invalid JSON — check syntax and try again.' };
  }
  if (!isRecord(parsed)) return { ok: false, error: 'JSON must be an object.' };
  if ('mcpServers' in parsed) {
    const block = isRecord(parsed.mcpServers) ? parsed.mcpServers : {};
    const entries = Object.entries(block);
    if (entries.length === 0) return { ok: false, error: 'mcpServers object is empty.' };
    if (entries.length > 1) return { ok: false, error: 'Paste one server at a time.' };
    const [name, entry] = entries[0];
    const cfg = isRecord(entry) ? entry : {};
    if (typeof cfg.command !== 'string' || !cfg.command.trim()) {
      return { ok: false, error: `Missing "command" in mcpServers.${name}.` };
    }
    return { ok: true, value: { name, command: cfg.command, args: stringList(cfg.args), env: stringMap(cfg.env) } };
  }
  if (typeof parsed.command !== 'string' || !parsed.command.trim()) {
    return { ok: false, error: 'Missing "command" field in JSON.' };
  }
  if (!serverName.trim()) return { ok: false, error: 'Enter a Server Name above the JSON.' };
  return { ok: true, value: { name: serverName.trim(), command: parsed.command, args: stringList(parsed.args), env: stringMap(parsed.env) } };
}

export interface McpStatusLook {
  label: string;
  colour: string;
}

export function mcpStatusLook(status: string): McpStatusLook {
  switch (status) {
    case 'connected': return { label: 'CONNECTED', colour: 'var(--mcp-connected)' };
    case 'connecting': return { label: 'CONNECTING', colour: 'var(--mcp-connecting)' };
    case 'error': return { label: 'ERROR', colour: 'var(--mcp-error)' };
    case 'disconnected': return { label: 'OFFLINE', colour: MUTED };
    default: return { label: status.toUpperCase(), colour: MUTED };
  }
}

// ---- provider keys ---------------------------------------------------------------------------

export interface ApiKeyRow {
  id: string;
  version: number;
  keyType: string;
  key: string;
  instance: Record<string, unknown>;
}

const PROVIDERS: Record<string, ClearanceLevel> = {
  GEMINI_API_KEY: { label: 'Gemini', colour: 'var(--provider-gemini)' },
  OPENAI_API_KEY: { label: 'OpenAI', colour: 'var(--provider-openai)' },
  ANTHROPIC_API_KEY: { label: 'Anthropic', colour: 'var(--provider-anthropic)' },
  XAI_API_KEY: { label: 'xAI (Grok)', colour: 'var(--provider-xai)' },
  DEEPSEEK_API_KEY: { label: 'DeepSeek', colour: 'var(--provider-deepseek)' },
};

export function providerLook(keyType: string): ClearanceLevel {
  return PROVIDERS[keyType] ?? { label: keyType, colour: MUTED };
}

function leafMap(instance: Record<string, unknown>): Record<string, unknown> {
  for (const name of ['leafValues', 'leaves', 'petiole']) if (isRecord(instance[name])) return instance[name];
  return {};
}

function firstValue(leaf: unknown): string {
  if (!isRecord(leaf)) return text(leaf);
  const values = leaf.values ?? leaf.value;
  if (Array.isArray(values)) return text(values[0]);
  return text(values);
}

function leafValue(leaves: Record<string, unknown>, names: string[], branch: string): string {
  for (const name of names) {
    const v = firstValue(leaves[name]);
    if (v) return v;
  }
  for (const leaf of Object.values(leaves)) {
    if (isRecord(leaf) && leaf.ofBranch === branch) {
      const v = firstValue(leaf);
      if (v) return v;
    }
  }
  return '';
}

const typeOf = (i: Record<string, unknown>) => text(i.instanceType ?? i.instance_type ?? i.type);
const idOf = (i: Record<string, unknown>) => text(i.instanceId ?? i.instance_id ?? i.id);

/** The store's API instances, one per id: the highest version (a missing one counts as 1). */
export function apiKeyRows(instances: unknown): ApiKeyRow[] {
  const best = new Map<string, ApiKeyRow>();
  for (const raw of Array.isArray(instances) ? instances : []) {
    if (!isRecord(raw)) continue;
    const type = typeOf(raw);
    if (type !== 'API' && type !== 'api_instance') continue;
    const id = idOf(raw);
    if (!id) continue;
    const version = Math.max(1, num(raw.version, 1));
    const held = best.get(id);
    if (held && held.version >= version) continue;
    const leaves = leafMap(raw);
    best.set(id, {
      id, version, instance: raw,
      keyType: leafValue(leaves, ['APIType', 'isType', 'apiType'], 'APIType') || 'Unknown',
      key: leafValue(leaves, ['APIKey', 'hasAPIKey', 'apiKey'], 'APIKey'),
    });
  }
  return [...best.values()];
}

/** First 4 characters, eight "*", last 4. */
export function maskKey(key: string): string {
  return `${key.slice(0, 4)}********${key.slice(-4)}`;
}

// ---- activity --------------------------------------------------------------------------------

export interface ActivityLine {
  id: string;
  time: string;
  kind: 'grant' | 'revoke';
  subject: string;
  level: string | null;
  actor: string;
}

function stamp(e: Record<string, unknown>): string {
  return text(e.granted_at) || text(e.revoked_at) || text(e._ts);
}

export function localTime(value: string): string {
  if (!value) return '—';
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? value : d.toLocaleString();
}

/** Newest first; subjects and actors by username when known. */
export function activityLines(events: unknown, usernames: Map<string, string>): ActivityLine[] {
  const who = (id: string) => (!id ? '—' : id === 'system_bootstrap' ? 'system' : usernames.get(id) ?? id);
  const list = (Array.isArray(events) ? events : []).filter(isRecord);
  const dated = list.map((e, i) => ({ e, i, t: Date.parse(stamp(e)) }));
  dated.sort((a, b) => {
    const ta = Number.isNaN(a.t) ? -Infinity : a.t;
    const tb = Number.isNaN(b.t) ? -Infinity : b.t;
    return tb - ta || b.i - a.i;
  });
  return dated.map(({ e, i }) => {
    const grant = e.record_type === 'clearance_grant';
    const hasLevel = grant && e.level !== undefined && e.level !== null && e.level !== '';
    return {
      id: text(e.id) || String(i),
      time: localTime(stamp(e)),
      kind: grant ? 'grant' : 'revoke',
      subject: who(text(e.subject_id)),
      level: hasLevel ? levelInfo(num(e.level)).label : null,
      actor: who(text(grant ? e.granted_by : e.revoked_by)),
    };
  });
}

// ---- model pulls -----------------------------------------------------------------------------

export type PullUpdate =
  | { kind: 'error'; text: string }
  | { kind: 'done' }
  | { kind: 'progress'; status: string; percent: number | null };

/** One line of a pull stream; null for blank lines and lines that are not JSON. */
export function pullLine(line: string): PullUpdate | null {
  let t = line.trim();
  if (t.startsWith('data:')) t = t.slice(5).trim();
  if (!t) return null;
  let v: unknown;
  try {
    v = JSON.parse(t);
  } catch {
    return null;
  }
  if (!isRecord(v)) return null;
  if (v.error !== undefined && v.error !== null && v.error !== '') return { kind: 'error', text: `Error: ${text(v.error) || JSON.stringify(v.error)}` };
  const status = text(v.status);
  if (status === 'done' || status === 'success') return { kind: 'done' };
  const total = num(v.total, NaN);
  const completed = num(v.completed, NaN);
  const percent = Number.isFinite(total) && Number.isFinite(completed) && total > 0 ? Math.round((completed / total) * 100) : null;
  return { kind: 'progress', status, percent };
}

export function pullText(update: PullUpdate): string {
  if (update.kind === 'error') return update.text;
  if (update.kind === 'done') return 'Done';
  return update.percent === null ? update.status : `${update.status} — ${update.percent}%`;
}
