// Turns instance records into calendar items (events, tasks, birthdays and
// every other date leaf), and lays items out on local days.
import {
  addDays, dayKey, hasTimePart, isLeapYear, isValidDate, localMomentText, parseClockTime, parseDayText,
  parseDuration, parseMoment, startOfDay, zonedWallTimeToUtc, type Range,
} from './calendarDates';

export type CalendarKind = 'event' | 'task' | 'birthday' | 'dateLeaf';

export interface CalendarItem {
  id: string;
  instanceType: string;
  instanceId: string;
  title: string;
  start: string;
  end?: string;
  kind: CalendarKind;
  assignedTo?: string[];
}

type Leaf = { values?: unknown; ofBranch?: unknown };
type LeafValues = Record<string, Leaf>;

export const LEAVES = {
  eventDate: ['onDate', 'hasStartDate', 'startDate', 'date', 'hasDate'],
  eventTime: ['atTime', 'startTime'],
  eventDuration: ['hasDuration'],
  start: ['hasStartDate', 'startDate', 'StartDate', 'date', 'hasDate', 'onDate'],
  end: ['hasEndDate', 'endDate', 'EndDate', 'hasDueDate', 'dueDate'],
  taskDate: ['hasDueDate', 'onDate', 'hasDate', 'date'],
  title: ['title', 'hasTitle', 'name', 'hasName', 'summary', 'subject'],
  taskTitle: ['hasToDoList', 'title', 'hasTitle', 'name', 'hasName', 'summary', 'subject'],
  birthdayName: ['hasGivenName', 'hasTitle', 'name', 'hasName', 'title'],
} as const;

const valuesOf = (leaf: Leaf | undefined): string[] =>
  Array.isArray(leaf?.values) ? leaf!.values.filter((v): v is string => typeof v === 'string') : [];

/** The first value of the first listed leaf whose first value is not empty. */
export function firstLeafValue(leaves: LeafValues, names: readonly string[]): string | undefined {
  for (const name of names) {
    const v = valuesOf(leaves[name])[0];
    if (v && v.trim()) return v;
  }
  return undefined;
}

function zoneOf(leaves: LeafValues): string | undefined {
  for (const leaf of Object.values(leaves)) {
    if (leaf?.ofBranch !== 'Timezone') continue;
    const v = valuesOf(leaf)[0]?.trim();
    if (v) return v;
  }
  return undefined;
}

/** A value as an item's start or end text: a local moment when it has a time part, else a day. */
function pointText(value: string, zone: string | undefined, forceMoment = false): string | null {
  if (forceMoment || hasTimePart(value)) {
    const d = parseMoment(value, zone);
    return d ? localMomentText(d) : null;
  }
  const d = parseDayText(value);
  return d ? dayKey(d) : null;
}

function eventTimes(leaves: LeafValues, zone: string | undefined): { start?: string; end?: string } {
  let start: string | undefined;
  let end: string | undefined;
  const dateText = firstLeafValue(leaves, LEAVES.eventDate);
  const date = dateText ? parseDayText(dateText) : null;
  if (date) {
    const timeText = firstLeafValue(leaves, LEAVES.eventTime);
    if (timeText === undefined) {
      start = dayKey(date);
    } else {
      const clock = parseClockTime(timeText);
      if (clock) {
        const fields = { year: date.getFullYear(), month: date.getMonth() + 1, day: date.getDate(), hour: clock.hour, minute: clock.minute };
        const tz = clock.zone ?? zone;
        const moment = (tz && zonedWallTimeToUtc(fields, tz))
          || new Date(fields.year, fields.month - 1, fields.day, fields.hour, fields.minute);
        start = localMomentText(moment);
        const minutes = parseDuration(firstLeafValue(leaves, LEAVES.eventDuration));
        if (minutes !== null) end = localMomentText(new Date(moment.getTime() + minutes * 60_000));
      }
    }
  }
  if (start === undefined) {
    const v = firstLeafValue(leaves, LEAVES.start);
    start = (v && pointText(v, zone)) || undefined;
  }
  if (end === undefined) {
    const v = firstLeafValue(leaves, LEAVES.end);
    end = (v && pointText(v, zone)) || undefined;
  }
  return { start, end };
}

export interface InstanceRecord {
  instanceType?: unknown;
  instanceId?: unknown;
  leafValues?: unknown;
}

export function extractCalendarItems(instances: readonly InstanceRecord[], now: Date = new Date()): CalendarItem[] {
  const out: CalendarItem[] = [];
  for (const inst of instances) {
    const type = typeof inst?.instanceType === 'string' ? inst.instanceType : '';
    const id = typeof inst?.instanceId === 'string' ? inst.instanceId : typeof inst?.instanceId === 'number' ? String(inst.instanceId) : '';
    const leaves = inst?.leafValues;
    if (!type || !id || !leaves || typeof leaves !== 'object') continue;
    const lv = leaves as LeafValues;
    const zone = zoneOf(lv);
    const base = { instanceType: type, instanceId: id };
    if (type === 'Event') {
      const { start, end } = eventTimes(lv, zone);
      if (!start) continue;
      out.push({ ...base, id: `${type}:${id}`, title: firstLeafValue(lv, LEAVES.title) ?? `Event ${id}`, start,
        ...(end ? { end } : {}), kind: 'event' });
    } else if (type === 'Task') {
      const v = firstLeafValue(lv, LEAVES.taskDate);
      const start = v ? pointText(v, zone) : null;
      if (!start) continue;
      const assignedTo = valuesOf(lv.assignedTo).filter((a) => a.trim());
      out.push({ ...base, id: `${type}:${id}`, title: firstLeafValue(lv, LEAVES.taskTitle) ?? `Task ${id}`, start,
        kind: 'task', ...(assignedTo.length ? { assignedTo } : {}) });
    } else {
      for (const [name, leaf] of Object.entries(lv)) {
        const branch = leaf?.ofBranch;
        if (branch !== 'Date' && branch !== 'DateTime') continue;
        valuesOf(leaf).forEach((value, index) => {
          if (!value.trim()) return;
          if (name === 'hasDOB') {
            out.push(...birthdays(type, id, lv, value, now));
            return;
          }
          const start = pointText(value, zone, branch === 'DateTime');
          if (!start) return;
          out.push({ ...base, id: [type, id, name, index].join(':'),
            title: firstLeafValue(lv, LEAVES.title) ?? `${type} ${id} • ${name}`, start, kind: 'dateLeaf' });
        });
      }
    }
  }
  return out;
}

function birthdays(type: string, id: string, lv: LeafValues, value: string, now: Date): CalendarItem[] {
  const born = parseDayText(value);
  if (!born) return [];
  const month = born.getMonth();
  const day = born.getDate();
  const name = firstLeafValue(lv, LEAVES.birthdayName) ?? id;
  const out: CalendarItem[] = [];
  for (let year = born.getFullYear(); year <= now.getFullYear() + 5; year++) {
    if (month === 1 && day === 29 && !isLeapYear(year)) continue;
    const d = new Date(year, month, day);
    out.push({ instanceType: type, instanceId: id, id: [type, id, 'hasDOB', year].join(':'),
      title: `🎂 ${name} (${id})`, start: dayKey(d), kind: 'birthday' });
  }
  return out;
}

/** The instant an item's start or end text names (local). */
export function pointDate(text: string | undefined): Date | null {
  if (!text) return null;
  if (/^\d{4}-\d{2}-\d{2}$/.test(text)) return parseDayText(text);
  const d = parseMoment(text);
  return isValidDate(d) ? d : null;
}

export const isWholeDay = (item: CalendarItem) => /^\d{4}-\d{2}-\d{2}$/.test(item.start);

/** Ascending by start; items whose start does not parse go last in their order. */
export function sortItems(items: readonly CalendarItem[]): CalendarItem[] {
  return items
    .map((item, i) => ({ item, i, t: pointDate(item.start)?.getTime() ?? null }))
    .sort((a, b) => (a.t === null ? (b.t === null ? a.i - b.i : 1) : b.t === null ? -1 : a.t - b.t || a.i - b.i))
    .map((x) => x.item);
}

export function itemsInRange(items: readonly CalendarItem[], range: Range): CalendarItem[] {
  const endLimit = addDays(range.end, 1).getTime();
  return items.filter((item) => {
    const s = pointDate(item.start);
    if (!s) return false;
    const e = pointDate(item.end) ?? s;
    return s.getTime() <= endLimit && e.getTime() >= range.start.getTime();
  });
}

export type Segment = 'single' | 'start' | 'middle' | 'end';

export interface DaySlot {
  item: CalendarItem;
  segment: Segment;
  dayIndex: number;
  totalDays: number;
}

export const MAX_SPAN_DAYS = 400;

/** Local day → the items (and which part of them) that day shows. */
export function buildDayMap(items: readonly CalendarItem[]): Map<string, DaySlot[]> {
  const map = new Map<string, DaySlot[]>();
  const put = (key: string, slot: DaySlot) => {
    const list = map.get(key);
    if (list) list.push(slot);
    else map.set(key, [slot]);
  };
  for (const item of items) {
    const s = pointDate(item.start);
    if (!s) {
      put(item.start.slice(0, 10), { item, segment: 'single', dayIndex: 0, totalDays: 1 });
      continue;
    }
    const e = pointDate(item.end);
    const first = startOfDay(s);
    let total = 1;
    if (e && e.getTime() > s.getTime()) {
      const last = startOfDay(e);
      total = Math.round((last.getTime() - first.getTime()) / 86_400_000) + 1;
      total = Math.max(1, Math.min(total, MAX_SPAN_DAYS));
    }
    for (let i = 0; i < total; i++) {
      const segment: Segment = total === 1 ? 'single' : i === 0 ? 'start' : i === total - 1 ? 'end' : 'middle';
      put(dayKey(addDays(first, i)), { item, segment, dayIndex: i, totalDays: total });
    }
  }
  return map;
}

/** Whether the item wears the "24h" badge. */
export function isAllDayBadge(item: CalendarItem): boolean {
  if (item.kind === 'birthday' || item.kind === 'dateLeaf') return false;
  if (isWholeDay(item)) return true;
  const s = pointDate(item.start);
  const e = pointDate(item.end);
  return !!s && !!e && e.getTime() - s.getTime() >= 24 * 3_600_000;
}
