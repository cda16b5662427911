// Small text helpers shared by the tool summaries and result renderers.

/** Texts of at most n characters stay; longer ones keep n−1 characters and "…". */
export function cut(x: unknown, n: number): string {
  let s: string;
  if (x == null) s = '';
  else if (typeof x === 'string') s = x;
  else s = JSON.stringify(x) ?? '';
  return s.length <= n ? s : `${s.slice(0, Math.max(0, n - 1))}…`;
}

/** The first n characters followed by "..." when the text is longer. */
export function clip(x: unknown, n: number): string {
  const s = typeof x === 'string' ? x : x == null ? '' : String(x);
  return s.length <= n ? s : `${s.slice(0, n)}...`;
}

/** Bytes as kilobytes with one decimal ("1.5"). */
export function kb(bytes: number): string {
  return (bytes / 1024).toFixed(1);
}

/** "<n> <noun>", the noun losing its final "s" for a count of one. */
export function counted(n: number, noun: string): string {
  return `${n} ${n === 1 && noun.endsWith('s') ? noun.slice(0, -1) : noun}`;
}

/** Bytes of a text as UTF-8. */
export function byteLength(s: string): number {
  return new TextEncoder().encode(s).length;
}

/** Lines of a text; a final line break does not start another line. */
export function lineCount(s: string): number {
  if (!s) return 0;
  const n = s.split('\n').length;
  return s.endsWith('\n') ? n - 1 : n;
}

/** The tool result as text: texts as they are, other values as JSON. */
export function resultText(result: unknown): string {
  if (result == null) return '';
  if (typeof result === 'string') return result;
  try {
    return JSON.stringify(result) ?? '';
  } catch {
    return String(result);
  }
}

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: Json };

/** The text parsed as JSON, or undefined. */
export function parseJson(text: string): Json | undefined {
  try {
    return JSON.parse(text) as Json;
  } catch {
    return undefined;
  }
}

export function isObject(v: unknown): v is JsonObject {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** The result as a JSON object, or null. */
export function jsonObject(result: unknown): JsonObject | null {
  if (isObject(result)) return result as JsonObject;
  const v = parseJson(resultText(result).trim());
  return isObject(v) ? v : null;
}

/** Tool arguments as an object: objects as they are, JSON text parsed, anything else empty. */
export function argsObject(args: unknown): Record<string, unknown> {
  if (isObject(args)) return args;
  if (typeof args === 'string') {
    const v = parseJson(args);
    if (isObject(v)) return v;
  }
  return {};
}

/** The first of the named fields that is a non-empty text (or a number). */
export function firstText(o: Record<string, unknown> | null | undefined, ...keys: string[]): string | null {
  if (!o) return null;
  for (const k of keys) {
    const v = o[k];
    if (typeof v === 'string' && v !== '') return v;
    if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  }
  return null;
}
