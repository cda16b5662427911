// Small texts of the Pulse views: relative times, sizes, plurals, run durations.

export const plural = (n: number, one: string, many: string = `${one}s`): string => `${n} ${n === 1 ? one : many}`;

/** "just now", "<n>s ago", "<n>m ago", "<n>h ago", else the local date and time; "never" without a value. */
export function relativeTime(value: string | null | undefined, now: number = Date.now()): string {
  if (value === null || value === undefined || value === '') return 'never';
  const t = Date.parse(value);
  if (!Number.isFinite(t)) return value;
  const ago = Math.max(0, now - t);
  if (ago < 5000) return 'just now';
  if (ago < 60_000) return `${Math.floor(ago / 1000)}s ago`;
  if (ago < 3_600_000) return `${Math.floor(ago / 60_000)}m ago`;
  if (ago < 86_400_000) return `${Math.floor(ago / 3_600_000)}h ago`;
  return new Date(t).toLocaleString();
}

/** "now" below 5 s, else "<n>s", "<n>m", "<n>h", "<n>d"; empty without a readable time. */
export function shortRelative(value: string | null | undefined, now: number = Date.now()): string {
  const t = value ? Date.parse(value) : NaN;
  if (!Number.isFinite(t)) return '';
  const ago = Math.max(0, now - t);
  if (ago < 5000) return 'now';
  if (ago < 60_000) return `${Math.floor(ago / 1000)}s`;
  if (ago < 3_600_000) return `${Math.floor(ago / 60_000)}m`;
  if (ago < 86_400_000) return `${Math.floor(ago / 3_600_000)}h`;
  return `${Math.floor(ago / 86_400_000)}d`;
}

/** "<n> B", "<x.x> KB", "<x.x> MB", and with `giga` "<x.xx> GB" past that. */
export function sizeText(bytes: number, giga = true): string {
  const b = Number.isFinite(bytes) ? bytes : 0;
  if (b < 1024) return `${b} B`;
  if (b < 1024 ** 2) return `${(b / 1024).toFixed(1)} KB`;
  if (b < 1024 ** 3 || !giga) return `${(b / 1024 ** 2).toFixed(1)} MB`;
  return `${(b / 1024 ** 3).toFixed(2)} GB`;
}

/** "<n>ms" below a second, "<s>s" below a minute (one decimal), else "<m>m <r>s". */
export function runDurationText(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)}ms`;
  const s = Math.round(ms / 100) / 10;
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  return `${m}m ${Math.round(s - m * 60)}s`;
}

/** Short month, day, two-digit hour and minute in local time; an unparsable text unchanged. */
export function startText(value: string): string {
  const t = Date.parse(value);
  if (!Number.isFinite(t)) return value;
  return new Date(t).toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

export const asText = (v: unknown): string => (v === undefined || v === null ? '' : String(v));

export const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

/** Text as it is, else two-space JSON (the plain text form when that fails). */
export function displayValue(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value === undefined || value === null) return 'null';
  try {
    return JSON.stringify(value, null, 2) ?? String(value);
  } catch {
    return String(value);
  }
}

export const pct = (x: number): string => `${Math.round(x)}%`;
