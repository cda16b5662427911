// Reading and writing the text values of the time-like editors: times of day
// with half-day and zone, durations, dates, date-times and years.
import { resolveTimeZone } from '../api/requestLayer';
import { text, type FieldLike } from './FieldFrame';

const two = (n: number) => String(n).padStart(2, '0');

// ---- zones ------------------------------------------------------------------------

export const TIME_FIELD_ZONES = [
  'UTC', 'America/Los_Angeles', 'America/Denver', 'America/Chicago', 'America/New_York', 'America/Toronto',
  'America/Sao_Paulo', 'Europe/London', 'Europe/Berlin', 'Europe/Paris', 'Europe/Madrid', 'Europe/Istanbul',
  'Europe/Moscow', 'Africa/Johannesburg', 'Asia/Dubai', 'Asia/Tehran', 'Asia/Karachi', 'Asia/Kolkata',
  'Asia/Bangkok', 'Asia/Singapore', 'Asia/Shanghai', 'Asia/Tokyo', 'Asia/Seoul', 'Australia/Sydney', 'Pacific/Auckland',
];

export const TIME_ZONE_FIELD_ZONES = [
  'UTC', 'America/Los_Angeles', 'America/Denver', 'America/Chicago', 'America/New_York', 'America/Toronto',
  'Europe/London', 'Europe/Paris', 'Europe/Berlin', 'Europe/Istanbul', 'Africa/Johannesburg', 'Asia/Dubai',
  'Asia/Tehran', 'Asia/Kolkata', 'Asia/Singapore', 'Asia/Shanghai', 'Asia/Tokyo', 'Asia/Seoul', 'Australia/Sydney',
  'Pacific/Auckland',
];

/** The platform's zone list when it offers one, else the given fallback. */
export function supportedZones(fallback: readonly string[]): string[] {
  try {
    const intl = Intl as unknown as { supportedValuesOf?: (key: string) => string[] };
    const list = intl.supportedValuesOf?.('timeZone');
    if (Array.isArray(list) && list.length > 0) return [...list];
  } catch {
    // no list on this platform
  }
  return [...fallback];
}

export function userTimeZone(): string {
  return resolveTimeZone();
}

/** "GMT+1" and the like at the present moment; empty for a zone the platform does not know. */
export function shortOffset(zone: string, at: Date = new Date()): string {
  if (!zone) return '';
  try {
    const part = new Intl.DateTimeFormat('en-US', { timeZone: zone, timeZoneName: 'shortOffset' })
      .formatToParts(at)
      .find((p) => p.type === 'timeZoneName');
    return part?.value ?? '';
  } catch {
    return '';
  }
}

export function zoneLabel(zone: string): string {
  const last = zone.split('/').pop() ?? zone;
  return last.replace(/_/g, ' ');
}

// ---- time of day --------------------------------------------------------------------

export interface TimeValue {
  time: string; // "HH:MM" or ""
  halfDay: '' | 'AM' | 'PM';
  zone: string;
}

export interface TimeMode {
  twelveHour: boolean;
  showZone: boolean;
}

export function timeMode(field: FieldLike): TimeMode {
  const format = text(field.format) || text(field.input_placeholder);
  const placeholder = text(field.input_placeholder);
  const twelveHour = /\b(am|pm)\b/i.test(format) || /AM|PM/.test(placeholder);
  const leaf = field.target_leaf_type || field.ofBranch;
  const showZone = leaf === 'Time' || /timezone|\btz\b/i.test(format);
  return { twelveHour, showZone };
}

export function parseTimeValue(value: unknown): TimeValue {
  const s = text(value);
  const t = /(\d{1,2})[:.](\d{2})/.exec(s);
  const h = /\b(am|pm)\b/i.exec(s);
  const z = /\b[A-Za-z][A-Za-z_]*\/[A-Za-z][A-Za-z0-9_+-]*(?:\/[A-Za-z][A-Za-z0-9_+-]*)?/.exec(s) ?? /\bUTC\b/.exec(s) ?? /\bGMT\b/.exec(s);
  return {
    time: t ? `${t[1].padStart(2, '0')}:${t[2]}` : '',
    halfDay: h ? (h[1].toUpperCase() as 'AM' | 'PM') : '',
    zone: z ? z[0] : '',
  };
}

export function writeTimeValue(v: TimeValue, mode: TimeMode): string {
  const parts: string[] = [];
  if (v.time) {
    parts.push(v.time);
    if (mode.twelveHour) parts.push(v.halfDay || 'AM');
  }
  if (mode.showZone && v.zone) parts.push(v.zone);
  return parts.join(' ');
}

// ---- durations ------------------------------------------------------------------------

export interface DurationParts {
  days: number;
  hours: number;
  minutes: number;
}

export function normaliseMinutes(total: number): DurationParts {
  const t = Number.isFinite(total) && total > 0 ? Math.floor(total) : 0;
  return { days: Math.floor(t / 1440), hours: Math.floor((t % 1440) / 60), minutes: t % 60 };
}

export function parseDuration(value: unknown): DurationParts {
  const s = text(value).trim();
  if (s === '') return { days: 0, hours: 0, minutes: 0 };
  const clockForm = /^(\d{1,4}):(\d{1,2})$/.exec(s);
  if (clockForm) {
    const hours = Number(clockForm[1]);
    const minutes = Math.min(59, Math.max(0, Number(clockForm[2])));
    return { days: Math.floor(hours / 24), hours: hours % 24, minutes };
  }
  const units = [...s.matchAll(/(\d+(?:\.\d+)?)\s*([dhm])/gi)];
  if (units.length > 0) {
    let total = 0;
    for (const [, n, unit] of units) {
      const u = unit.toLowerCase();
      total += Number(n) * (u === 'd' ? 1440 : u === 'h' ? 60 : 1);
    }
    return normaliseMinutes(total);
  }
  if (/^\d+(?:\.\d+)?$/.test(s)) return normaliseMinutes(Number(s));
  return { days: 0, hours: 0, minutes: 0 };
}

export function durationMinutes(d: DurationParts): number {
  return d.days * 1440 + d.hours * 60 + d.minutes;
}

export function writeDuration(d: DurationParts): string {
  const n = normaliseMinutes(durationMinutes(d));
  if (durationMinutes(n) === 0) return '';
  return `${n.days * 24 + n.hours}:${two(n.minutes)}`;
}

export function durationSummary(d: DurationParts): string {
  const parts: string[] = [];
  if (d.days) parts.push(`${d.days}d`);
  if (d.hours) parts.push(`${d.hours}h`);
  if (d.minutes) parts.push(`${d.minutes}m`);
  return parts.length ? parts.join(' ') : '0m';
}

// ---- dates -----------------------------------------------------------------------------

/** "YYYY-MM-DD" when year, month and day name a real calendar date. */
export function isoDate(year: number, month: number, day: number): string | null {
  if (![year, month, day].every(Number.isInteger)) return null;
  const d = new Date(Date.UTC(2000, month - 1, day));
  d.setUTCFullYear(year);
  if (d.getUTCFullYear() !== year || d.getUTCMonth() !== month - 1 || d.getUTCDate() !== day) return null;
  return `${String(year).padStart(4, '0')}-${two(month)}-${two(day)}`;
}

export function storedDateToDisplay(value: unknown): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text(value));
  return m ? `${m[2]}/${m[3]}/${m[1]}` : '';
}

/** What a typed MM/DD/YYYY entry writes: a stored date, "" to clear, or null for nothing. */
export function displayDateToStored(entry: string): string | null {
  if (!/\d/.test(entry)) return '';
  const m = /^(\d{2})\/(\d{2})\/(\d{4})$/.exec(entry);
  if (!m) return null;
  return isoDate(Number(m[3]), Number(m[1]), Number(m[2]));
}

export function localDateLabel(stored: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(stored);
  if (!m) return '';
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return d.toLocaleDateString(undefined, { weekday: 'short', month: 'short', day: 'numeric', year: 'numeric' });
}

export interface DateTimeValue {
  date: string; // "YYYY-MM-DD" or ""
  time: string; // twelve-hour "HH:MM" or ""
  halfDay: 'AM' | 'PM';
}

export function parseDateTime(value: unknown): DateTimeValue {
  const m = /^(\d{4}-\d{2}-\d{2})(?:[T ](\d{2}):(\d{2}))?/.exec(text(value).trim());
  if (!m) return { date: '', time: '', halfDay: 'AM' };
  if (m[2] === undefined) return { date: m[1], time: '', halfDay: 'AM' };
  const h24 = Number(m[2]);
  const h12 = h24 % 12 === 0 ? 12 : h24 % 12;
  return { date: m[1], time: `${two(h12)}:${m[3]}`, halfDay: h24 >= 12 ? 'PM' : 'AM' };
}

export function writeDateTime(v: DateTimeValue): string {
  if (!v.date) return '';
  const t = /^(\d{2}):(\d{2})$/.exec(v.time);
  if (!t) return v.date;
  const h = (Number(t[1]) % 12) + (v.halfDay === 'PM' ? 12 : 0);
  return `${v.date}T${two(h)}:${t[2]}`;
}

// ---- years ------------------------------------------------------------------------------

export function readYear(value: unknown): number | null {
  const s = text(value).trim();
  return /^\d{4}$/.test(s) ? Number(s) : null;
}

export function writeYear(year: number): string {
  return String(Math.min(9999, Math.max(0, Math.trunc(year))));
}

// ---- masked time input ----------------------------------------------------------------------

export function mentionsHalfDay(format: unknown): boolean {
  return /am|pm/i.test(text(format));
}

/** Sets the half-day word of a time text: replaces the other one, or appends it; empty stays empty. */
export function setHalfDay(value: string, halfDay: 'AM' | 'PM'): string {
  if (value === '') return value;
  if (/\b(am|pm)\b/i.test(value)) return value.replace(/\b(am|pm)\b/i, halfDay);
  return `${value} ${halfDay}`;
}
