import { describe, expect, it } from 'vitest';
import {
  CLUSTER_GAP, dataRange, effectiveWindow, fitWindow, HOUR, itemsFromAnswer, MARGIN, panWindow, parseLooseDate,
  placeItems, rootDashKey, sortByStart, timedItems, zoomWindow, type TimelineItem,
} from './timelineModel';

const item = (id: string, start: string, end: string | null = null): TimelineItem =>
  ({ id, title: id, start, end, instanceType: 'Event', instanceId: id, kind: 'event' });
const local = (y: number, m: number, d: number, h = 0) => new Date(y, m - 1, d, h).getTime();

describe('timeline rules', () => {
  it.each<[string, number | null]>([
    ['2024', local(2024, 1, 1)],
    [' 2024-03-05 ', local(2024, 3, 5)],
    ['3/5/2024', local(2024, 3, 5)],
    ['2024-03-05T12:00:00Z', Date.UTC(2024, 2, 5, 12)],
    ['someday', null],
    ['', null],
  ])('parseLooseDate(%j)', (text, want) => {
    expect(parseLooseDate(text)?.getTime() ?? null).toBe(want);
  });

  it('reads listings: defaults for missing fields, nothing from a failed answer', () => {
    expect(itemsFromAnswer({ ok: true, events: [{ id: 1, instanceId: 7 }] }, 'task', 'Task')).toEqual([
      { id: '1', title: '', start: '', end: null, instanceType: 'Task', instanceId: '7', kind: 'task' },
    ]);
    expect(itemsFromAnswer({ ok: false, events: [{ id: 'x' }] }, 'event', 'Event')).toEqual([]);
    expect(sortByStart([item('b', '2025'), item('bad', 'never'), item('a', '2024')]).map((i) => i.id)).toEqual(['bad', 'a', 'b']);
  });

  it('an end before its start is drawn at the start', () => {
    const [t] = timedItems([item('x', '2024-05-10', '2024-05-01')]);
    expect(t.end).toBe(t.start);
  });

  it('three items 10 px apart form one cluster labelled with the date and (3)', () => {
    const day = local(2024, 5, 10);
    // 1000 px plot over 1000 minutes: one minute per pixel
    const view = { start: day, end: day + 1000 * 60_000 };
    const timed = timedItems(['08:00', '08:10', '08:20'].map((t, i) => item(`i${i}`, `2024-05-10T${t}:00`)));
    const shifted = timed.map((t, i) => ({ ...t, start: day + (100 + 10 * i) * 60_000 }));
    const { placed, clusters } = placeItems(shifted, view, 1000 + 2 * MARGIN);
    expect(placed.map((p) => Math.round(p.x - MARGIN))).toEqual([100, 110, 120]);
    expect(clusters).toHaveLength(1);
    expect(clusters[0].label).toBe('May 10, 2024 (3)');
  });

  it('clusters alternate sides; beyond the overshoot nothing is drawn, inside it items fade', () => {
    const view = { start: 0, end: 1000 };
    const timed = [0, 10, 100, 1040, 1100].map((s, i) => ({ item: item(`i${i}`, '2024'), start: s, end: s }));
    const { placed, clusters } = placeItems(timed, view, 1000 + 2 * MARGIN);
    expect(placed.map((p) => p.item.id)).toEqual(['i0', 'i1', 'i2', 'i3']);
    expect(placed[3].x).toBe(MARGIN + 1000);
    expect(placed[3].opacity).toBeCloseTo(0.5);
    expect(clusters.map((c) => [c.members.length, c.members[0].side])).toEqual([[2, 'above'], [1, 'below'], [1, 'above']]);
    expect(CLUSTER_GAP).toBe(34);
  });

  it('zoom keeps the time under the pointer, never below an hour; pan stays inside the data range', () => {
    const range = { start: 0, end: 100 * HOUR };
    const zoomed = zoomWindow(range, range, -100_000, MARGIN, 1000 + 2 * MARGIN);
    expect(zoomed).toEqual({ start: 0, end: HOUR });
    const out = zoomWindow({ start: 10 * HOUR, end: 20 * HOUR }, range, 100_000, MARGIN + 500, 1000 + 2 * MARGIN);
    expect(out).toEqual(range);
    const mid = zoomWindow({ start: 10 * HOUR, end: 20 * HOUR }, range, 100, MARGIN + 500, 1000 + 2 * MARGIN);
    expect((mid.start + mid.end) / 2).toBeCloseTo(15 * HOUR);
    expect(mid.end - mid.start).toBeCloseTo(10 * HOUR * Math.exp(0.12));
    expect(panWindow({ start: 90 * HOUR, end: 100 * HOUR }, range, 500, 1000 + 2 * MARGIN)).toEqual({ start: 90 * HOUR, end: 100 * HOUR });
    expect(panWindow({ start: 0, end: 10 * HOUR }, range, 500, 1000 + 2 * MARGIN)).toEqual({ start: 5 * HOUR, end: 15 * HOUR });
  });

  it('fit pads the focus by 8 % (at least an hour) inside the data range, and widens a point by 12 h', () => {
    const timed = [0, 10, 50, 100].map((h) => ({ item: item(`h${h}`, '2024'), start: h * HOUR, end: h * HOUR }));
    const range = dataRange(timed)!;
    expect(fitWindow(timed, range)).toEqual(range);
    expect(fitWindow(timed.slice(1, 3), range)).toEqual({ start: 10 * HOUR - 3.2 * HOUR, end: 50 * HOUR + 3.2 * HOUR });
    expect(fitWindow([timed[0]], range)).toEqual({ start: 0, end: HOUR });
    expect(effectiveWindow({ start: -5, end: 10 }, range)).toEqual(range);
    expect(effectiveWindow({ start: 5, end: 5 }, range)).toEqual(range);
  });

  it.each<[string, string]>([
    ['Event:e1', 'Event-e1'], ['', ''], ['leaf::Date::2024-01-01', ''], ['type::Event', ''], ['Event:e1:extra', 'Event-e1'],
  ])('root dash key of %j', (root, want) => {
    expect(rootDashKey(root)).toBe(want);
  });
});
