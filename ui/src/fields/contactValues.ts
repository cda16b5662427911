// Value rules of the contact, payment, identifier, secret and code editors.
import { text, type FieldLike } from './FieldFrame';

// ---- e-mail and web addresses -------------------------------------------------------------

export function isValidEmail(value: string): boolean {
  return /^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}$/.test(value);
}

export function websiteTarget(value: string): string | null {
  const t = value.trim();
  if (t === '') return null;
  return /^[A-Za-z][A-Za-z0-9+.-]*:\/\//.test(t) ? t : `https://${t}`;
}

export function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

// ---- phones --------------------------------------------------------------------------------

export interface PhoneCountry {
  code: string;
  iso: string;
  label: string;
  mask: string;
}

export const PhoneCountries: readonly PhoneCountry[] = [
  { code: '+1', iso: 'US', label: 'United States', mask: '(000) 000-0000' },
  { code: '+1', iso: 'CA', label: 'Canada', mask: '(000) 000-0000' },
  { code: '+44', iso: 'GB', label: 'United Kingdom', mask: '0000 000000' },
  { code: '+33', iso: 'FR', label: 'France', mask: '0 00 00 00 00' },
  { code: '+49', iso: 'DE', label: 'Germany', mask: '000 0000000' },
  { code: '+34', iso: 'ES', label: 'Spain', mask: '000 000 000' },
  { code: '+39', iso: 'IT', label: 'Italy', mask: '000 000 0000' },
  { code: '+90', iso: 'TR', label: 'Türkiye', mask: '(000) 000 00 00' },
  { code: '+98', iso: 'IR', label: 'Iran', mask: '(000) 000 0000' },
  { code: '+91', iso: 'IN', label: 'India', mask: '00000 00000' },
  { code: '+86', iso: 'CN', label: 'China', mask: '000 0000 0000' },
  { code: '+81', iso: 'JP', label: 'Japan', mask: '00-0000-0000' },
  { code: '+82', iso: 'KR', label: 'South Korea', mask: '00-0000-0000' },
  { code: '+61', iso: 'AU', label: 'Australia', mask: '0 0000 0000' },
  { code: '+55', iso: 'BR', label: 'Brazil', mask: '(00) 00000-0000' },
  { code: '+52', iso: 'MX', label: 'Mexico', mask: '000 000 0000' },
];

export function readPhone(value: unknown): { country: PhoneCountry; number: string } {
  const v = text(value);
  if (v === '') return { country: PhoneCountries[0], number: '' };
  const country = PhoneCountries.find((c) => v.startsWith(c.code));
  if (!country) return { country: PhoneCountries[0], number: v };
  return { country, number: v.slice(country.code.length).trim() };
}

export function writePhone(country: PhoneCountry, number: string): string {
  return number === '' ? country.code : `${country.code} ${number}`;
}

// ---- postal codes ----------------------------------------------------------------------------

export function zipFormat(value: string): string {
  if (value.length > 5) return 'ZIP+4';
  if (value.length === 5) return 'ZIP-5';
  return '—';
}

// ---- cards -----------------------------------------------------------------------------------

export type CardBrand = 'visa' | 'mastercard' | 'amex' | 'discover' | 'jcb' | 'diners' | 'unknown';

export const CARD_BRANDS: Record<CardBrand, { mask: string; badge: string; color: string }> = {
  visa: { mask: '0000 0000 0000 0000', badge: 'VISA', color: 'var(--card-visa)' },
  mastercard: { mask: '0000 0000 0000 0000', badge: 'MC', color: 'var(--card-mastercard)' },
  amex: { mask: '0000 000000 00000', badge: 'AMEX', color: 'var(--card-amex)' },
  discover: { mask: '0000 0000 0000 0000', badge: 'DISC', color: 'var(--card-discover)' },
  jcb: { mask: '0000 0000 0000 0000', badge: 'JCB', color: 'var(--card-jcb)' },
  diners: { mask: '0000 000000 0000', badge: 'DINE', color: 'var(--card-diners)' },
  unknown: { mask: '0000 0000 0000 0000', badge: '—', color: 'var(--text-muted)' },
};

const within = (digits: string, len: number, lo: number, hi: number) => {
  if (digits.length < len) return false;
  const n = Number(digits.slice(0, len));
  return n >= lo && n <= hi;
};

export function detectCardBrand(value: unknown): CardBrand {
  const d = text(value).replace(/\D/g, '');
  if (d === '') return 'unknown';
  if (d.startsWith('4')) return 'visa';
  if (within(d, 2, 51, 55) || within(d, 2, 22, 27)) return 'mastercard';
  if (d.startsWith('34') || d.startsWith('37')) return 'amex';
  if (d.startsWith('6011') || d.startsWith('65') || within(d, 3, 644, 649) || d.startsWith('622')) return 'discover';
  if (d.startsWith('35')) return 'jcb';
  if (within(d, 3, 300, 305) || d.startsWith('36') || d.startsWith('38')) return 'diners';
  return 'unknown';
}

export function hiddenCardText(value: unknown): string {
  const d = text(value).replace(/\D/g, '');
  return d === '' ? '•••• •••• •••• ••••' : `•••• •••• •••• ${d.slice(-4)}`;
}

/** 'expired', 'valid' or null for an incomplete value. */
export function expiryStatus(value: string, now: Date = new Date()): 'expired' | 'valid' | null {
  const m = /^(\d{2})\/(\d{2})$/.exec(value);
  if (!m) return null;
  const month = Number(m[1]);
  const year = Number(m[2]);
  if (month < 1 || month > 12) return null;
  const thisYear = now.getFullYear() % 100;
  const thisMonth = now.getMonth() + 1;
  return year < thisYear || (year === thisYear && month < thisMonth) ? 'expired' : 'valid';
}

// ---- vehicle identification numbers -------------------------------------------------------------

export function normaliseVin(value: string): string {
  return value.toUpperCase().replace(/[^A-Z0-9]/g, '').slice(0, 17);
}

export function vinParts(vin: string): [string, string, string] {
  return [vin.slice(0, 3), vin.slice(3, 9), vin.slice(9, 17)];
}

export const vinHasForbiddenLetters = (vin: string) => /[IOQ]/.test(vin);

// ---- interest rates ---------------------------------------------------------------------------------

export const sanitiseRate = (value: string) => value.replace(/[^0-9.-]/g, '');

export function rateDisplay(value: string): { rate: number; label: string; width: number; tone: 'danger' | 'warning' | 'text' } {
  const n = Number(value);
  const rate = value.trim() !== '' && Number.isFinite(n) ? n : 0;
  const ok = value.trim() !== '' && Number.isFinite(n);
  return {
    rate,
    label: ok ? rate.toFixed(2) : '0.00',
    width: Math.min(100, Math.max(0, rate)),
    tone: rate < 0 ? 'danger' : rate > 20 ? 'warning' : 'text',
  };
}

// ---- secrets -------------------------------------------------------------------------------------------

export function secureRandomAvailable(): boolean {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  return !!c && typeof c.getRandomValues === 'function';
}

/** A hex secret of `bytes` random bytes from the platform's cryptographic source; throws without one. */
export function generateSecret(bytes = 32): string {
  if (!secureRandomAvailable()) throw new Error('No secure random source available');
  const buf = new Uint8Array(bytes);
  globalThis.crypto.getRandomValues(buf);
  return Array.from(buf, (b) => b.toString(16).padStart(2, '0')).join('');
}

export function secretStrength(value: string): 'strong' | 'ok' | 'weak' | '—' {
  if (value.length >= 48) return 'strong';
  if (value.length >= 24) return 'ok';
  if (value.length >= 1) return 'weak';
  return '—';
}

// ---- code ----------------------------------------------------------------------------------------------

const CODE_LEAVES = new Set([
  'ZenthaExpression', 'WebhookSamplePayload', 'AgentTaskTemplate', 'AgentSystemPrompt', 'TriggerInput',
  'WebhookHeaderMap', 'Dictionary', 'TaskInputSpec',
]);
const CODE_NAME_WORDS = [
  'json', 'payload', 'expression', 'template', 'systemprompt', 'system_prompt', 'headers', 'script', 'sourcecode',
  'source_code', 'codeblock', 'code_block',
];
const JSON_LEAVES = new Set(['WebhookSamplePayload', 'AgentTaskTemplate', 'TriggerInput', 'WebhookHeaderMap', 'Dictionary', 'TaskInputSpec']);

const leafOf = (f: FieldLike) => f.target_leaf_type || f.ofBranch || '';

export function isCodeBlockField(field: FieldLike): boolean {
  if (CODE_LEAVES.has(leafOf(field))) return true;
  const names = `${field.name ?? ''} ${field.display_name ?? ''}`.toLowerCase();
  return CODE_NAME_WORDS.some((w) => names.includes(w));
}

export type CodeLanguage = 'markdown' | 'python' | 'json' | 'text';

export function codeLanguageForField(field: FieldLike, value: unknown): CodeLanguage {
  const leaf = leafOf(field);
  const name = (field.name ?? '').toLowerCase();
  const display = (field.display_name ?? '').toLowerCase();
  if (leaf === 'AgentSystemPrompt' || name.includes('systemprompt') || name.includes('system_prompt')) return 'markdown';
  if (leaf === 'ZenthaExpression' || name.includes('expression') || name.includes('python') || display.includes('python')) return 'python';
  if (JSON_LEAVES.has(leaf) || ['json', 'payload', 'template', 'headers'].some((w) => name.includes(w))) return 'json';
  const t = text(value).trim();
  if ((t.startsWith('{') && t.endsWith('}')) || (t.startsWith('[') && t.endsWith(']'))) {
    try {
      JSON.parse(t);
      return 'json';
    } catch {
      return 'text';
    }
  }
  return 'text';
}
