// Cron expressions as five editable columns and the plain-language reading of
// the simple ones (plain numbers and ranges); anything richer is a custom schedule.

export const CRON_FIELDS = ['minute', 'hour', 'dayOfMonth', 'month', 'dayOfWeek'] as const;
export type CronParts = [string, string, string, string, string];

export const CRON_PRESETS: ReadonlyArray<{ label: string; expression: string }> = [
  { label: 'Every 5 min', expression: '*/5 * * * *' },
  { label: 'Every hour', expression: '0 * * * *' },
  { label: 'Workdays 9am', expression: '0 9 * * 1-5' },
  { label: 'Daily midnight', expression: '0 0 * * *' },
  { label: 'Weekly Mon 8am', expression: '0 8 * * 1' },
  { label: 'Monthly 1st', expression: '0 0 1 * *' },
];

export function parseCron(value: unknown): CronParts {
  const words = String(value ?? '').trim().split(/\s+/).filter((w) => w !== '');
  const parts: CronParts = ['*', '*', '*', '*', '*'];
  for (let i = 0; i < 5; i++) if (words[i] !== undefined) parts[i] = words[i];
  return parts;
}

export function composeCron(parts: readonly string[]): string {
  const out: string[] = [];
  for (let i = 0; i < 5; i++) {
    const p = String(parts[i] ?? '').trim();
    out.push(p === '' ? '*' : p);
  }
  return out.join(' ');
}

/** null: not a simple field; []: "*" or an empty range. */
function fieldValues(text: string): number[] | null | 'any' {
  if (text === '*') return 'any';
  if (/^\d+$/.test(text)) return [Number(text)];
  const range = /^(\d+)-(\d+)$/.exec(text);
  if (!range) return null;
  const a = Number(range[1]);
  const b = Number(range[2]);
  const out: number[] = [];
  for (let v = a; v <= b; v++) out.push(v);
  return out;
}

const two = (n: number) => String(n).padStart(2, '0');

function clock(h: number, m: number): string {
  const hour = h % 12 === 0 ? 12 : h % 12;
  return `${hour}:${two(m)} ${h < 12 ? 'AM' : 'PM'}`;
}

const DAY_NAMES = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const MONTH_NAMES = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

function ordinal(n: number): string {
  const mod100 = n % 100;
  if (mod100 >= 11 && mod100 <= 13) return `${n}th`;
  switch (n % 10) {
    case 1: return `${n}st`;
    case 2: return `${n}nd`;
    case 3: return `${n}rd`;
    default: return `${n}th`;
  }
}

function timePhrase(minutes: number[] | 'any', hours: number[] | 'any'): string | null {
  if (minutes !== 'any' && hours !== 'any') {
    if (minutes.length === 1 && hours.length === 1) return `at ${clock(hours[0], minutes[0])}`;
    if (minutes.length === 1 && hours.length > 1) {
      return `at :${two(minutes[0])} between ${clock(hours[0], 0)}–${clock(hours[hours.length - 1], 0)}`;
    }
    if (minutes.length > 1 && hours.length === 1) {
      return `every minute ${minutes[0]}–${minutes[minutes.length - 1]} of ${clock(hours[0], 0).replace(':00 ', '')}`;
    }
    return null;
  }
  if (minutes !== 'any') return minutes.length === 1 ? `at :${two(minutes[0])} every hour` : null;
  if (hours !== 'any') return hours.length === 1 ? `every minute of ${clock(hours[0], 0)}` : null;
  return 'every minute';
}

/** The reading of a cron expression, or null when it has none ("custom schedule"). */
export function describeCronSchedule(expression: string | readonly string[]): string | null {
  const parts = typeof expression === 'string' ? parseCron(expression) : parseCron(composeCron(expression));
  const values = parts.map(fieldValues);
  if (values.some((v) => v === null)) return null;
  const [minutes, hours, dom, months, dow] = values as Array<number[] | 'any'>;
  const phrases: string[] = [];
  const time = timePhrase(minutes, hours);
  if (time === null) return null;
  phrases.push(time);
  if (dow !== 'any' && dow.length > 0) {
    const names = dow.map((v) => DAY_NAMES[v % 7]);
    if (names.length === 1) phrases.push(`on ${names[0]}`);
    else if (names.length === 7) phrases.push('daily');
    else if (names.length <= 3) phrases.push(`on ${names.join(', ')}`);
    else phrases.push(`${names[0]}–${names[names.length - 1]}`);
  }
  if (dom !== 'any' && dom.length > 0) {
    phrases.push(dom.length === 1 ? `on the ${ordinal(dom[0])}` : `on days ${dom.join(',')}`);
  }
  if (months !== 'any' && months.length > 0) {
    const names = months.map((m) => MONTH_NAMES[m - 1] ?? String(m));
    if (names.length === 1) phrases.push(`in ${names[0]}`);
    else if (names.length === 12) phrases.push('all year');
    else phrases.push(`in ${names.join(', ')}`);
  }
  return phrases.join(' ');
}

export function cronFooter(expression: string): string {
  const d = describeCronSchedule(expression);
  return d === null ? 'custom schedule' : `runs ${d}`;
}
