#!/usr/bin/env node
// Prints next-occurrence tables computed by cron-parser (an independent cron
// implementation) as JSON on standard output, for comparison with our own.
//
// Every expression here has six fields (seconds first): cron-parser has no year
// field and reads five fields as minutes-first, so those forms are left to our
// own unit tests. The generated expressions stay inside the dialect both sides
// share: no `?`, `L`, `#`, `H`, no shorthands beyond the five common ones.
//
// Output: {"cases": [{"expression", "start", "next": [...], "stopped"?: text}
//                    | {"expression", "error": text}]}
'use strict';

const { CronExpressionParser } = require('cron-parser');

const SEED = Number(process.env.CRON_ORACLE_SEED || 20240229);
const GENERATED = Number(process.env.CRON_ORACLE_COUNT || 300);
const STARTS_PER_EXPRESSION = 4;
const OCCURRENCES = 5;

// mulberry32: small, seeded, the same on every machine.
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const rand = rng(SEED);
const int = (lo, hi) => lo + Math.floor(rand() * (hi - lo + 1));
const pick = (list) => list[int(0, list.length - 1)];

const MONTHS = ['JAN', 'feb', 'Mar', 'apr', 'MAY', 'jun', 'Jul', 'aug', 'SEP', 'oct', 'Nov', 'dec'];
const DAYS = ['SUN', 'mon', 'Tue', 'wed', 'THU', 'fri', 'Sat'];

// One field of the given range. `names` (optional) spell values min..min+11.
function field(min, max, names, starWeight) {
  const value = () => {
    const v = int(min, max);
    if (names && rand() < 0.3 && v - min < names.length) return names[v - min];
    return String(v);
  };
  const kind = rand();
  if (kind < starWeight) return '*';
  if (kind < starWeight + 0.15) return `*/${int(1, Math.max(2, Math.floor((max - min) / 2)))}`;
  if (kind < starWeight + 0.35) return value();
  if (kind < starWeight + 0.5) {
    const a = int(min, max);
    const b = int(a, max);
    return `${a}-${b}`;
  }
  if (kind < starWeight + 0.6) {
    const a = int(min, max);
    const b = int(a, max);
    return `${a}-${b}/${int(1, 5)}`;
  }
  if (kind < starWeight + 0.7) return `${int(min, max)}/${int(1, 10)}`;
  // a list of distinct single values
  const set = new Set();
  const n = int(2, 4);
  while (set.size < n) set.add(int(min, max));
  return [...set].map(String).join(',');
}

function generated() {
  const out = [];
  while (out.length < GENERATED) {
    // Seconds and minutes mostly pinned, so that occurrences are spread over
    // days and months rather than all falling in the next minute.
    const second = rand() < 0.6 ? String(int(0, 59)) : field(0, 59, null, 0.2);
    const minute = rand() < 0.5 ? String(int(0, 59)) : field(0, 59, null, 0.2);
    const hour = field(0, 23, null, 0.3);
    const dom = field(1, 31, null, 0.5);
    const month = field(1, 12, MONTHS, 0.5);
    const dow = field(0, 7, DAYS, 0.5);
    const expression = [second, minute, hour, dom, month, dow].join(' ');
    // cron-parser refuses a value given twice (1,1 or 0,7); ours takes the
    // union. Those are simply not generated.
    try {
      CronExpressionParser.parse(expression, { tz: 'UTC' });
    } catch (err) {
      if (/duplicate values found/.test(err.message)) continue;
    }
    out.push(expression);
  }
  return out;
}

// Written by hand: edges of the calendar and of the dialect.
const HAND_WRITTEN = [
  '* * * * * *',
  '*/10 * * * * *',
  '0 */15 * * * *',
  '30 30 */6 * * *',
  '0 0 0 29 2 *',
  '0 0 12 31 * *',
  '0 0 0 1 1 *',
  '59 59 23 31 12 *',
  '0 0 0 * * 0',
  '0 0 0 * * 7',
  '0 0 0 * * 5-7',
  '0 0 0 * * 1/2',
  '0 0 0 * * */3',
  '0 0 9 * * MON-FRI',
  '0 0 9 * * sat,SUN',
  '0 0 0 13 * 5',
  '0 0 0 */2 * 1',
  '0 0 0 1-7 * 1',
  '0 0 0 30 2 1',
  '0 0 0 1 JAN-mar/2 *',
  '0 0 0 1 jun-dec *',
  '15-45/10 5-10 3 * * *',
  '0 0 0 31 4 *',
  '0 0 0 30 2 *',
  '0 0 0 30,31 2 *',
  '@yearly',
  '@monthly',
  '@weekly',
  '@daily',
  '@hourly',
  // refused by both
  '60 * * * * *',
  '* 60 * * * *',
  '* * 24 * * *',
  '* * * 0 * *',
  '* * * 32 * *',
  '* * * * 0 *',
  '* * * * 13 *',
  '* * * * * 8',
  '*/0 * * * * *',
  '5-1 * * * * *',
  '1-2-3 * * * * *',
  '1,,2 * * * * *',
  '* * * * * monday',
  '* * * * jan-foo *',
  '*/2/3 * * * * *',
];

const STARTS = [
  '2024-01-31T12:34:56.789Z',
  '2023-12-31T23:59:59.000Z',
  '2024-02-28T23:59:30.000Z',
  '2024-02-29T00:00:00.000Z',
  '2099-12-31T23:00:00.000Z',
  '2100-02-27T00:00:00.000Z',
  '1999-12-31T23:59:59.999Z',
  '2025-06-15T07:07:07.000Z',
  '2021-03-01T00:00:00.000Z',
  '2030-11-30T18:45:00.500Z',
];

function startsFor() {
  const chosen = new Set();
  while (chosen.size < STARTS_PER_EXPRESSION - 1) chosen.add(pick(STARTS));
  // and one random instant between 1990 and 2090
  const ms = Date.UTC(1990, 0, 1) + Math.floor(rand() * (Date.UTC(2090, 0, 1) - Date.UTC(1990, 0, 1)));
  chosen.add(new Date(ms).toISOString());
  return [...chosen];
}

const cases = [];
for (const expression of [...HAND_WRITTEN, ...generated()]) {
  try {
    CronExpressionParser.parse(expression, { tz: 'UTC' });
  } catch (err) {
    cases.push({ expression, error: err.message });
    continue;
  }
  for (const start of startsFor()) {
    const entry = { expression, start, next: [] };
    const it = CronExpressionParser.parse(expression, { currentDate: start, tz: 'UTC' });
    try {
      for (let i = 0; i < OCCURRENCES; i++) entry.next.push(it.next().toISOString());
    } catch (err) {
      // cron-parser gives up after a fixed number of steps on sparse schedules.
      entry.stopped = err.message;
    }
    cases.push(entry);
  }
}
process.stdout.write(JSON.stringify({ seed: SEED, cases }) + '\n');
