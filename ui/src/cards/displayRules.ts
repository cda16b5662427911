// How leaf values read on screen: plain text, money, locations, links and
// objects. Every card, header and summary goes through these, so one value
// reads the same everywhere.
import { safeLinkHref } from '../bridge';
import { sessionMap } from '../state/sessionScope';

const MONEY_BRANCHES = new Set(['MoneyValue', 'InMoney', 'OutMoney', 'inMoney', 'outMoney']);

export function isMoneyBranch(ofBranch: string | null | undefined): boolean {
  return typeof ofBranch === 'string' && MONEY_BRANCHES.has(ofBranch);
}

/** None reads as empty, text as itself, numbers and booleans as text, objects as JSON. */
export function valueText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'object') {
    try {
      return JSON.stringify(value) ?? String(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

function twoDecimals(amount: number): string {
  try {
    return amount.toLocaleString(undefined, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  } catch {
    return amount.toFixed(2);
  }
}

/** An amount with its currency, as an object or as its JSON text: {"amount": 120000, "currency": "EUR"}. */
function moneyObject(value: unknown): { amount: number; currency: string } | null {
  let v = value;
  if (typeof v === 'string' && v.trim().startsWith('{')) {
    try {
      v = JSON.parse(v);
    } catch {
      return null;
    }
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  const { amount, currency } = v as { amount?: unknown; currency?: unknown };
  const n = typeof amount === 'number' ? amount : typeof amount === 'string' && amount.trim() ? Number(amount) : NaN;
  if (!Number.isFinite(n) || typeof currency !== 'string' || !/^[A-Za-z]{3}$/.test(currency.trim())) return null;
  return { amount: n, currency: currency.trim().toUpperCase() };
}

/** "GBP 1234.5" -> "GBP 1,234.50", "-12" -> "$-12.00", {"amount": 5, "currency": "eur"} -> "EUR 5.00";
 *  null when the value holds no finite amount. */
export function moneyForm(value: unknown): string | null {
  const object = moneyObject(value);
  if (object) return `${object.currency} ${twoDecimals(object.amount)}`;
  const text = valueText(value).trim();
  if (!text) return null;
  const digits = text
    .replace(/[,\s]/g, '')
    .replace(/^\+/, '')
    .replace(/^\$/, '')
    .replace(/[^0-9.-]/g, '');
  if (!digits) return null;
  const amount = Number(digits);
  if (!Number.isFinite(amount)) return null;
  const code = /^([A-Za-z]{3})(?![A-Za-z])/.exec(text);
  let prefix: string;
  if (code) prefix = `${code[1].toUpperCase()} `;
  else prefix = /^[^0-9-]*/.exec(text)?.[0] || '$';
  return `${prefix}${twoDecimals(amount)}`;
}

/** The money form for money leaves, else null. */
export function moneyFormFor(ofBranch: string | null | undefined, value: unknown): string | null {
  return isMoneyBranch(ofBranch) ? moneyForm(value) : null;
}

const isText = (v: unknown): v is string => typeof v === 'string';
const trimmedText = (v: unknown): string => (isText(v) ? v.trim() : '');
const finite = (v: unknown): boolean => typeof v === 'number' && Number.isFinite(v);

function looksLikeLocation(text: string): boolean {
  return (text.startsWith('{') && text.includes('lat') && text.includes('lng'))
    || text.includes('formatted_address')
    || text.includes('place_id');
}

function quoted(text: string, key: string): string | null {
  const m = new RegExp(`"${key}"\\s*:\\s*"((?:[^"\\\\]|\\\\.)*)"`).exec(text);
  return m ? m[1].trim() : null;
}

function quotedNumber(text: string, key: string): string | null {
  const m = new RegExp(`"${key}"\\s*:\\s*(-?[0-9]+(?:\\.[0-9]+)?(?:[eE][+-]?[0-9]+)?)`).exec(text);
  return m ? m[1] : null;
}

type LocationOrder = 'address-first' | 'query-first';

function labelOfObject(doc: Record<string, unknown>, order: LocationOrder, depth: number): string | null {
  const hasPoint = finite(doc.lat) && finite(doc.lng);
  const address = trimmedText(doc.formatted_address) || trimmedText(doc.formattedAddress);
  let query = trimmedText(doc.query);
  const usable = (hasPoint || address || isText(doc.place_id) || isText(doc.provider)) && (address || query);
  if (!usable) return null;
  if (order === 'query-first' && query && depth < 8 && query.startsWith('{')) {
    try {
      const inner: unknown = JSON.parse(query);
      if (inner && typeof inner === 'object' && !Array.isArray(inner)) {
        const o = inner as Record<string, unknown>;
        query = trimmedText(o.query) || trimmedText(o.formatted_address) || trimmedText(o.formattedAddress) || query;
      }
    } catch {
      // a query that only looks like JSON stays as written
    }
  }
  const picks = order === 'address-first' ? [address, query] : [query, address];
  for (const p of picks) if (p) return p;
  return hasPoint ? `${doc.lat}, ${doc.lng}` : null;
}

function locationLabelOf(text: string, order: LocationOrder): string | null {
  if (!looksLikeLocation(text)) return null;
  try {
    const doc: unknown = JSON.parse(text);
    if (!doc || typeof doc !== 'object' || Array.isArray(doc)) return null;
    return labelOfObject(doc as Record<string, unknown>, order, 0);
  } catch {
    if (!/"lat"/.test(text) || !/"lng"/.test(text)) return null;
    const keys = order === 'address-first' ? ['formatted_address', 'query'] : ['query', 'formatted_address'];
    for (const key of keys) {
      const found = quoted(text, key);
      if (found) return found;
    }
    const lat = quotedNumber(text, 'lat');
    const lng = quotedNumber(text, 'lng');
    return lat !== null && lng !== null ? `${lat}, ${lng}` : null;
  }
}

/** The readable label of a location value in a leaf row, or null when it is none. */
export function locationLabel(value: unknown): string | null {
  const text = valueText(value).trim();
  return text ? locationLabelOf(text, 'address-first') : null;
}

const summaryCache = sessionMap<string, string>('cards.locationSummaries', 'session');
const SUMMARY_CACHE_LIMIT = 5000;

/** The short label of a location in summaries and headers; any other text unchanged. */
export function locationSummary(value: unknown): string {
  const text = valueText(value);
  const held = summaryCache.get(text);
  if (held !== undefined) return held;
  const label = locationLabelOf(text.trim(), 'query-first') ?? text;
  if (summaryCache.size >= SUMMARY_CACHE_LIMIT) summaryCache.clear();
  summaryCache.set(text, label);
  return label;
}

const BARE_HOST = /^(www\.)?[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?\.[A-Za-z]{2,}(\/\S*)?$/;

export function isHyperlinkBranch(ofBranch: string | null | undefined): boolean {
  return typeof ofBranch === 'string' && ofBranch.toLowerCase() === 'hyperlink';
}

/**
 * The address a hyperlink value opens, or null: an address with a scheme as
 * written (only when the page's one URL rule lets it out), a bare host with
 * "https://" in front, anything else no link.
 */
export function linkHref(value: unknown): string | null {
  const text = valueText(value).trim();
  if (!text || /\s/.test(text)) return null;
  let candidate: string | null = null;
  if (/^[A-Za-z][A-Za-z0-9+.-]*:/.test(text) && !BARE_HOST.test(text)) {
    try {
      new URL(text);
      candidate = text;
    } catch {
      candidate = null;
    }
  } else if (BARE_HOST.test(text)) {
    candidate = `https://${text}`;
  }
  if (!candidate) return null;
  return safeLinkHref(candidate) || null;
}

export function linkHrefFor(ofBranch: string | null | undefined, value: unknown): string | null {
  return isHyperlinkBranch(ofBranch) ? linkHref(value) : null;
}

export const OBJECT_TEXT_LIMIT = 1200;

/** Objects that are not plain text: indented JSON, cut to 1,200 characters. */
export function objectText(value: unknown): string | null {
  if (value === null || typeof value !== 'object') return null;
  let text: string;
  try {
    text = JSON.stringify(value, null, 2) ?? String(value);
  } catch {
    text = String(value);
  }
  return text.length > OBJECT_TEXT_LIMIT ? `${text.slice(0, OBJECT_TEXT_LIMIT)}…` : text;
}

/** What a leaf row shows: money, then a location label, then object JSON, then the text. */
export function shownValue(ofBranch: string, value: unknown, displayExtra?: string | null): string {
  if (displayExtra !== undefined && displayExtra !== null) return displayExtra;
  const money = moneyFormFor(ofBranch, value);
  if (money !== null) return money;
  // an amount with its currency reads as money whatever branch holds it, never as its JSON
  const amount = moneyObject(value);
  if (amount) return `${amount.currency} ${twoDecimals(amount.amount)}`;
  if (ofBranch.toLowerCase() === 'location') {
    const label = locationLabel(value);
    if (label !== null) return label;
  }
  return objectText(value) ?? valueText(value);
}

/** A value in one-line summaries: money in money form, locations by their short label. */
export function summaryValue(ofBranch: string, value: unknown): string {
  return moneyFormFor(ofBranch, value) ?? locationSummary(value);
}

export function looksStructured(text: string): boolean {
  const t = text.trim();
  if (text.includes('\n')) return true;
  return (t.startsWith('{') && t.endsWith('}')) || (t.startsWith('[') && t.endsWith(']'));
}
