// Date handling of the calendar: local day and moment texts, parsing of the
// loose texts instances hold, wall-clock times in named zones, and the local
// ranges of the four views.

export const pad2 = (n: number) => String(n).padStart(2, '0');

/** YYYY-MM-DD of a date's local calendar day. */
export function dayKey(d: Date): string {
  return `${String(d.getFullYear()).padStart(4, '0')}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

/** YYYY-MM-DDTHH:MM:SS in local time. */
export function localMomentText(d: Date): string {
  return `${dayKey(d)}T${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
}

export const isValidDate = (d: Date | null | undefined): d is Date => !!d && !Number.isNaN(d.getTime());

/** Local midnight of a calendar day; nothing when the fields name no such day. */
export function localDay(y: number, m: number, d: number): Date | null {
  const out = new Date(y, m - 1, d);
  out.setFullYear(y); // years below 100 would otherwise mean 19xx
  if (out.getFullYear() !== y || out.getMonth() !== m - 1 || out.getDate() !== d) return null;
  return out;
}

export const startOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate());
export function addDays(d: Date, n: number): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n, d.getHours(), d.getMinutes(), d.getSeconds(), d.getMilliseconds());
}

const YMD = /^(\d{4})-(\d{2})-(\d{2})$/;
const YMD_TIME = /(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2})/;
const MDY = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/;

/** A day text: YYYY-MM-DD, a date with a time, the platform's parse, or M/D/YYYY. */
export function parseDayText(text: string | null | undefined): Date | null {
  if (typeof text !== 'string') return null;
  const t = text.trim();
  if (!t) return null;
  const ymd = YMD.exec(t);
  if (ymd) return localDay(+ymd[1], +ymd[2], +ymd[3]);
  if (YMD_TIME.test(t)) return parseMoment(t);
  const platform = new Date(t);
  if (isValidDate(platform)) return platform;
  const mdy = MDY.exec(t);
  if (mdy) return localDay(+mdy[3], +mdy[1], +mdy[2]);
  return null;
}

const ZONED = /(Z|[+-]\d{2}:?\d{2})$/i;
const WALL = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?/;

/** A moment text, read in `zone` when it carries no offset of its own. */
export function parseMoment(text: string | null | undefined, zone?: string | null): Date | null {
  if (typeof text !== 'string') return null;
  const t = text.trim().replace(/^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2})/, '$1T$2');
  if (!t) return null;
  if (ZONED.test(t) && /\d{2}:\d{2}/.test(t)) {
    const d = new Date(t);
    return isValidDate(d) ? d : null;
  }
  const w = WALL.exec(t);
  if (w) {
    const fields = { year: +w[1], month: +w[2], day: +w[3], hour: +w[4], minute: +w[5], second: w[6] ? +w[6] : 0 };
    if (zone) {
      const utc = zonedWallTimeToUtc(fields, zone);
      if (utc) return utc;
    }
    const local = new Date(fields.year, fields.month - 1, fields.day, fields.hour, fields.minute, fields.second);
    return isValidDate(local) ? local : null;
  }
  const d = new Date(t);
  return isValidDate(d) ? d : null;
}

export interface WallFields {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second?: number;
}

const zoneFormats = new Map<string, Intl.DateTimeFormat | null>();
function zoneFormat(zone: string): Intl.DateTimeFormat | null {
  if (!zoneFormats.has(zone)) {
    let f: Intl.DateTimeFormat | null = null;
    try {
      f = new Intl.DateTimeFormat('en-US', {
        timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit',
        hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23',
      });
    } catch {
      f = null;
    }
    zoneFormats.set(zone, f);
  }
  return zoneFormats.get(zone)!;
}

function zoneOffsetMinutes(at: number, fmt: Intl.DateTimeFormat): number {
  const parts: Record<string, number> = {};
  for (const p of fmt.formatToParts(new Date(at))) if (p.type !== 'literal') parts[p.type] = Number(p.value);
  const hour = parts.hour === 24 ? 0 : parts.hour;
  const asUtc = Date.UTC(parts.year, parts.month - 1, parts.day, hour, parts.minute, parts.second);
  return Math.round((asUtc - Math.floor(at / 1000) * 1000) / 60_000);
}

/** The instant at which `zone`'s clocks show the wall fields; nothing for an unknown zone. */
export function zonedWallTimeToUtc(fields: WallFields, zone: string): Date | null {
  const fmt = zoneFormat(zone);
  if (!fmt) return null;
  const wall = Date.UTC(fields.year, fields.month - 1, fields.day, fields.hour, fields.minute, fields.second ?? 0);
  let guess = wall;
  for (let i = 0; i < 2; i++) {
    const candidate = wall - zoneOffsetMinutes(guess, fmt) * 60_000;
    if (Math.abs(candidate - guess) <= 1000) {
      guess = candidate;
      break;
    }
    guess = candidate;
  }
  return new Date(guess);
}

export interface ClockTime {
  hour: number;
  minute: number;
  zone: string | null;
}

const CLOCK = /^(\d{1,2}):(\d{2})(?::\d{2})?\s*([AaPp][Mm])?\s*([A-Za-z_]+(?:\/[A-Za-z0-9_+-]+)+|UTC|GMT)?$/;

/** H:MM with an optional AM/PM and zone name (Area/City). */
export function parseClockTime(text: string | null | undefined): ClockTime | null {
  if (typeof text !== 'string') return null;
  const m = CLOCK.exec(text.trim());
  if (!m) return null;
  let hour = +m[1];
  const minute = +m[2];
  if (minute > 59) return null;
  if (m[3]) {
    if (hour < 1 || hour > 12) return null;
    const pm = m[3].toLowerCase() === 'pm';
    hour = (hour % 12) + (pm ? 12 : 0);
  } else if (hour > 23) return null;
  return { hour, minute, zone: m[4] ?? null };
}

/** H:MM with up to four digits of hours, as minutes. */
export function parseDuration(text: string | null | undefined): number | null {
  if (typeof text !== 'string') return null;
  const m = /^(\d{1,4}):([0-5]\d)$/.exec(text.trim());
  return m ? +m[1] * 60 + +m[2] : null;
}

export const hasTimePart = (v: string) => v.includes('T') || / \d{2}:\d{2}/.test(v);

export type CalendarView = 'year' | 'month' | 'week' | 'day';

export interface Range {
  start: Date;
  end: Date;
}

export function viewRange(view: CalendarView, cursor: Date): Range {
  const y = cursor.getFullYear();
  const m = cursor.getMonth();
  const endOf = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate(), 23, 59, 59, 999);
  switch (view) {
    case 'year':
      return { start: new Date(y, 0, 1), end: endOf(new Date(y, 11, 31)) };
    case 'month':
      return { start: new Date(y, m, 1), end: endOf(new Date(y, m + 1, 0)) };
    case 'week': {
      const sunday = addDays(startOfDay(cursor), -cursor.getDay());
      return { start: sunday, end: endOf(addDays(sunday, 6)) };
    }
    case 'day':
      return { start: startOfDay(cursor), end: endOf(cursor) };
  }
}

/** The cursor moved one step of the view: a year, a month (same day number, clamped), a week or a day. */
export function stepCursor(view: CalendarView, cursor: Date, dir: 1 | -1): Date {
  const y = cursor.getFullYear();
  const m = cursor.getMonth();
  const d = cursor.getDate();
  const clamp = (yy: number, mm: number) => new Date(yy, mm, Math.min(d, new Date(yy, mm + 1, 0).getDate()));
  switch (view) {
    case 'year':
      return clamp(y + dir, m);
    case 'month':
      return clamp(y, m + dir);
    case 'week':
      return addDays(startOfDay(cursor), 7 * dir);
    case 'day':
      return addDays(startOfDay(cursor), dir);
  }
}

export const isLeapYear = (y: number) => (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
