// The calendar's date rules, run once per time zone by the test files beside
// this one (each sets TZ before any date is made): expectations that depend
// on the zone are given per zone.
import { describe, expect, it } from 'vitest';
import { parseDayText, parseMoment, stepCursor, viewRange, zonedWallTimeToUtc, dayKey, localMomentText } from './calendarDates';
import { buildDayMap, extractCalendarItems, isAllDayBadge, itemsInRange, sortItems, type CalendarItem } from './calendarItems';

export type Zone = 'America/New_York' | 'Asia/Tokyo';

const leaf = (values: string[], ofBranch = 'text') => ({ values, ofBranch });
const NOW = new Date(2025, 5, 1, 12, 0, 0);

export function calendarCases(zone: Zone): void {
  const east = zone === 'Asia/Tokyo';
  const items = (leafValues: Record<string, unknown>, instanceType = 'Event', instanceId = 'e1') =>
    extractCalendarItems([{ instanceType, instanceId, leafValues }], NOW);

  describe(`calendar dates in ${zone}`, () => {
    it('runs in the zone it names', () => {
      expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe(zone);
    });

    it.each<[string, Record<string, unknown>, { start: string; end?: string } | null]>([
      ['9:30 PM New York plus 1:30', { onDate: leaf(['2025-03-10']), atTime: leaf(['9:30 PM America/New_York']), hasDuration: leaf(['1:30']) },
        east ? { start: '2025-03-11T10:30:00', end: '2025-03-11T12:00:00' } : { start: '2025-03-10T21:30:00', end: '2025-03-10T23:00:00' }],
      ['a time in the Timezone leaf\'s zone', { onDate: leaf(['2025-03-10']), atTime: leaf(['09:00']), tz: leaf(['Europe/London'], 'Timezone') },
        east ? { start: '2025-03-10T18:00:00' } : { start: '2025-03-10T05:00:00' }],
      ['the time\'s own zone over the Timezone leaf', { onDate: leaf(['2025-07-01']), atTime: leaf(['12:00 UTC']), tz: leaf(['Asia/Tokyo'], 'Timezone') },
        east ? { start: '2025-07-01T21:00:00' } : { start: '2025-07-01T08:00:00' }],
      ['an unknown zone means local time', { onDate: leaf(['2025-03-10']), atTime: leaf(['9:05 Mars/Olympus']) }, { start: '2025-03-10T09:05:00' }],
      ['a time that does not parse falls back to the start list', { onDate: leaf(['2025-03-10']), atTime: leaf(['after lunch']), hasEndDate: leaf(['2025-03-12']) },
        { start: '2025-03-10', end: '2025-03-12' }],
      ['no time: the day', { onDate: leaf(['3/10/2025']) }, { start: '2025-03-10' }],
      ['a duration beyond 59 minutes is ignored', { onDate: leaf(['2025-03-10']), atTime: leaf(['10:00']), hasDuration: leaf(['1:75']) },
        { start: '2025-03-10T10:00:00' }],
      ['the first non-empty start leaf wins even when it does not parse', { hasStartDate: leaf(['not a date']), startDate: leaf(['x']), date: leaf(['2025-01-05 08:00']), tz: leaf(['UTC'], 'Timezone') },
        null],
      ['no date at all: skipped', { title: leaf(['Nothing']) }, null],
    ])('event: %s', (_name, leafValues, want) => {
      const got = items(leafValues);
      if (!want) {
        // the first non-empty start leaf wins even when it does not parse
        expect(got).toEqual([]);
        return;
      }
      expect(got).toHaveLength(1);
      expect({ start: got[0].start, ...(got[0].end ? { end: got[0].end } : {}) }).toEqual(want);
      expect(got[0].title).toBe('Event e1');
    });

    it('tasks need their date and carry their assignees', () => {
      expect(items({ hasToDoList: leaf(['Ship']), hasDueDate: leaf(['2025-03-12T17:00:00Z']), assignedTo: leaf(['S-1', ' ', 'S-2']) }, 'Task', 't1'))
        .toEqual([{ id: 'Task:t1', instanceType: 'Task', instanceId: 't1', title: 'Ship', kind: 'task', assignedTo: ['S-1', 'S-2'],
          start: east ? '2025-03-13T02:00:00' : '2025-03-12T13:00:00' }]);
      expect(items({ title: leaf(['No date']) }, 'Task', 't2')).toEqual([]);
    });

    it('a 29 February birthday shows only in leap years, up to five years ahead', () => {
      const got = items({ hasDOB: leaf(['1996-02-29'], 'Date'), hasGivenName: leaf(['Lea']) }, 'Person', 'p9');
      expect(got.map((i) => i.start)).toEqual(['1996', '2000', '2004', '2008', '2012', '2016', '2020', '2024', '2028'].map((y) => `${y}-02-29`));
      expect(got[0]).toMatchObject({ id: 'Person:p9:hasDOB:1996', title: '🎂 Lea (p9)', kind: 'birthday' });
    });

    it('date leaves of other types: one item per value, unparsable ones skipped', () => {
      const got = items({ signedOn: leaf(['2025-03-10', 'garbage', '2025-03-11T08:00:00'], 'Date'),
        reviewedAt: leaf(['2025-03-12T08:00:00Z'], 'DateTime'), note: leaf(['2025-03-13'], 'text') }, 'Contract', 'c1');
      expect(got.map((i) => [i.id, i.start, i.title])).toEqual([
        ['Contract:c1:signedOn:0', '2025-03-10', 'Contract c1 • signedOn'],
        ['Contract:c1:signedOn:2', '2025-03-11T08:00:00', 'Contract c1 • signedOn'],
        ['Contract:c1:reviewedAt:0', east ? '2025-03-12T17:00:00' : '2025-03-12T04:00:00', 'Contract c1 • reviewedAt'],
      ]);
    });

    it('an event on 10 March sits in the 10 March cell', () => {
      const map = buildDayMap(items({ onDate: leaf(['2025-03-10']) }));
      expect([...map.keys()]).toEqual(['2025-03-10']);
    });

    it('a three-day event gives start, middle and end segments', () => {
      const map = buildDayMap(items({ hasStartDate: leaf(['2025-03-10']), hasEndDate: leaf(['2025-03-12']) }));
      expect([...map.entries()].map(([k, [s]]) => [k, s.segment, s.dayIndex, s.totalDays])).toEqual([
        ['2025-03-10', 'start', 0, 3], ['2025-03-11', 'middle', 1, 3], ['2025-03-12', 'end', 2, 3],
      ]);
    });

    it('a span is capped at 400 days, and an end before the start shows only the start day', () => {
      const long: CalendarItem = { id: 'x', instanceType: 'Event', instanceId: 'x', title: 'x', kind: 'event', start: '2020-01-01', end: '2030-01-01' };
      expect(buildDayMap([long]).size).toBe(400);
      expect([...buildDayMap([{ ...long, end: '2019-01-01' }]).keys()]).toEqual(['2020-01-01']);
      expect([...buildDayMap([{ ...long, start: 'someday-x', end: undefined }]).keys()]).toEqual(['someday-x']);
    });

    it('sorting, ranges and the 24h badge', () => {
      const mk = (id: string, start: string, end?: string, kind: CalendarItem['kind'] = 'event'): CalendarItem =>
        ({ id, instanceType: 'Event', instanceId: id, title: id, kind, start, ...(end ? { end } : {}) });
      const list = [mk('bad', 'never'), mk('b', '2025-03-11T09:00:00'), mk('a', '2025-03-10')];
      expect(sortItems(list).map((i) => i.id)).toEqual(['a', 'b', 'bad']);
      const march = viewRange('month', new Date(2025, 2, 15));
      expect([dayKey(march.start), localMomentText(march.end)]).toEqual(['2025-03-01', '2025-03-31T23:59:59']);
      const week = viewRange('week', new Date(2025, 2, 12));
      expect([dayKey(week.start), dayKey(week.end)]).toEqual(['2025-03-09', '2025-03-15']);
      expect(itemsInRange([mk('in', '2025-02-27', '2025-03-01'), mk('out', '2025-02-20'), mk('after', '2025-04-01')], march)
        .map((i) => i.id)).toEqual(['in', 'after']);
      expect([mk('d', '2025-03-10'), mk('m', '2025-03-10T08:00:00', '2025-03-11T08:00:00'), mk('s', '2025-03-10T08:00:00'),
        mk('bd', '2025-03-10', undefined, 'birthday')].map(isAllDayBadge)).toEqual([true, true, false, false]);
    });

    it.each<[string, string | null]>([
      ['2025-03-10', '2025-03-10T00:00:00'],
      ['2025-03-10 14:15', '2025-03-10T14:15:00'],
      ['3/9/2025', '2025-03-09T00:00:00'],
      ['13/45/2020', null],
      ['', null],
      ['2025-02-30', null],
    ])('day text %j', (text, want) => {
      const d = parseDayText(text);
      expect(d ? localMomentText(d) : null).toBe(want);
    });

    it('moments: offsets as given, wall times in a zone or locally, unknown zones locally', () => {
      expect(parseMoment('2025-03-10T12:00:00Z')!.toISOString()).toBe('2025-03-10T12:00:00.000Z');
      expect(parseMoment('2025-03-10T12:00:00+0530')!.toISOString()).toBe('2025-03-10T06:30:00.000Z');
      expect(parseMoment('2025-03-10 12:00', 'Europe/Paris')!.toISOString()).toBe('2025-03-10T11:00:00.000Z');
      expect(localMomentText(parseMoment('2025-03-10T12:00', 'No/Such_Zone')!)).toBe('2025-03-10T12:00:00');
      expect(parseMoment('nonsense')).toBeNull();
      expect(zonedWallTimeToUtc({ year: 2025, month: 7, day: 1, hour: 9, minute: 0 }, 'America/New_York')!.toISOString())
        .toBe('2025-07-01T13:00:00.000Z');
      expect(zonedWallTimeToUtc({ year: 2025, month: 7, day: 1, hour: 9, minute: 0 }, 'Nowhere/Land')).toBeNull();
    });

    it('steps keep the day number where the month has it', () => {
      expect(dayKey(stepCursor('month', new Date(2025, 0, 31), 1))).toBe('2025-02-28');
      expect(dayKey(stepCursor('year', new Date(2024, 1, 29), 1))).toBe('2025-02-28');
      expect(dayKey(stepCursor('week', new Date(2025, 2, 30), 1))).toBe('2025-04-06');
      expect(dayKey(stepCursor('day', new Date(2025, 2, 9), -1))).toBe('2025-03-08');
    });
  });
}
