// What never leaves the page in usage events, and never stays in the page's
// request log: bodies, free text and personal or secret fields.

export const SANITIZED_KEYS: readonly string[] = Object.freeze([
  'body',
  'request_body',
  'response_body',
  'payload',
  'values',
  'instance_id',
  'instance_ids',
  'ssn',
  'email',
  'phone',
  'password',
  'token',
  'authorization',
  'message',
  'prompt',
  'response',
  'ontology',
  'record',
  'records',
]);

const SANITIZED = new Set(SANITIZED_KEYS);

const MAX_TEXT = 500;
const MAX_OBJECT_JSON = 2000;
const MAX_PROPS = 16;

/**
 * Usage event properties as sent: only an object is accepted; listed keys and
 * undefined values dropped, long texts cut, large or unserialisable objects
 * dropped, at most 16 kept in order. Null when nothing remains.
 */
export function sanitizeProps(props: unknown): Record<string, unknown> | null {
  if (typeof props !== 'object' || props === null || Array.isArray(props)) return null;
  const out: Record<string, unknown> = {};
  let kept = 0;
  for (const [key, value] of Object.entries(props as Record<string, unknown>)) {
    if (kept >= MAX_PROPS) break;
    if (SANITIZED.has(key) || value === undefined) continue;
    let v: unknown = value;
    if (typeof v === 'string') {
      if (v.length > MAX_TEXT) v = `${v.slice(0, MAX_TEXT)}…`;
    } else if (typeof v === 'object' && v !== null) {
      let json: string | undefined;
      try {
        json = JSON.stringify(v);
      } catch {
        continue;
      }
      if (json === undefined || json.length > MAX_OBJECT_JSON) continue;
    } else if (typeof v === 'function' || typeof v === 'symbol' || typeof v === 'bigint') {
      continue;
    }
    out[key] = v;
    kept += 1;
  }
  return kept > 0 ? out : null;
}

// ---- redaction of logged request and response previews ----------------------

function words(key: string): string[] {
  return key
    .replace(/([a-z0-9])([A-Z])/g, '$1_$2')
    .toLowerCase()
    .split(/[^a-z0-9]+/)
    .filter(Boolean);
}

// The request log also keeps out what instance answers carry: a record's
// leaf map, and the leaf-value lists of card numbers and CVVs (D8), which
// answers key by leaf type.
const LOG_ONLY_KEYS = ['petiole', 'card_number', 'cvv'];

const SANITIZED_WORDS = [...SANITIZED_KEYS, ...LOG_ONLY_KEYS].map(words);

/**
 * A key is secret when its words contain one of the listed keys' words in a
 * row: "token" also covers "access_token" and "refreshToken", "values" covers
 * "leafValues".
 */
export function isRedactedKey(key: string): boolean {
  const w = words(key);
  for (const entry of SANITIZED_WORDS) {
    for (let i = 0; i + entry.length <= w.length; i++) {
      let match = true;
      for (let j = 0; j < entry.length; j++) {
        if (w[i + j] !== entry[j]) {
          match = false;
          break;
        }
      }
      if (match) return true;
    }
  }
  return false;
}

export const REDACTED = '[redacted]';

/** A deep copy with the values of secret keys replaced by "[redacted]". */
export function redactSecrets(value: unknown, depth = 0): unknown {
  if (depth > 64 || typeof value !== 'object' || value === null) return value;
  if (Array.isArray(value)) return value.map((v) => redactSecrets(v, depth + 1));
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value as Record<string, unknown>)) {
    out[k] = isRedactedKey(k) ? REDACTED : redactSecrets(v, depth + 1);
  }
  return out;
}
