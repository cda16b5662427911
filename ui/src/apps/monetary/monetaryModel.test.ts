import { describe, expect, it } from 'vitest';
import {
  balanceSeries, convert, dateWindow, figures, filterRows, formatMoney, formatMoneyAxis, latestVersions, monotonePath,
  niceStep, rateOf, readNavigator, transactions, windowLabel, xTickIndices, yAxis, type MonetaryRecord,
} from './monetaryModel';

const rec = (p: Partial<MonetaryRecord>): MonetaryRecord => ({ type: 'Deal', id: 'd1', category: 'In', amount: 10, currency: 'USD', ...p });
const day = (y: number, m: number, d: number) => new Date(y, m - 1, d).getTime();

describe('money formatting', () => {
  it.each([
    [100, 'usd', '$100.00'], [1234.5, 'USD', '$1,234.50'], [5, 'JPY', '¥5.00'], [Number.NaN, 'USD', '-'], [Infinity, 'EUR', '-'],
  ])('formatMoney(%s, %s) = %s', (amount, currency, text) => {
    expect(formatMoney(amount, currency)).toBe(text);
  });

  it.each([
    [-2_500_000, '-$2.5M'], [1500, '$1.5k'], [999, '$999'], [-50, '-$50'], [0, '$0'], [Number.NaN, '-'],
  ])('formatMoneyAxis(%s) = %s', (value, text) => {
    expect(formatMoneyAxis(value, 'USD')).toBe(text);
  });

  it.each([[0, 1], [-3, 1], [Number.NaN, 1], [0.7, 1], [1, 1], [1.5, 2], [3, 5], [48, 50], [70, 100]])('niceStep(%s) = %s', (x, step) => {
    expect(niceStep(x)).toBe(step);
  });
});

describe('rates and conversion', () => {
  const rates = { EUR: 0.9, XXX: -1, YYY: 'a' };
  it('100 USD is €90.00 in EUR; GBP has no rate and stays as it is', () => {
    expect(formatMoney(convert(100, 'USD', 'EUR', rates), 'EUR')).toBe('€90.00');
    expect(convert(100, 'GBP', 'EUR', rates)).toBe(100);
    expect(convert(90, 'eur', 'usd', rates)).toBeCloseTo(100);
    expect(convert(Number.NaN, 'USD', 'EUR', rates)).toBe(0);
    expect([rateOf(rates, 'usd'), rateOf(rates, 'XXX'), rateOf(rates, 'YYY'), rateOf(null, 'EUR')]).toEqual([1, null, null, null]);
  });

  it('the figures count a GBP record unconverted and skip amounts that are not numbers', () => {
    const f = figures([rec({ amount: 100 }), rec({ id: 'd2', amount: 50, currency: 'GBP' }), rec({ id: 'd3', category: 'Out', amount: 30 }),
      rec({ id: 'd4', category: 'Out', amount: 'x' }), rec({ id: 'd5', category: 'Note', amount: 7 })], 'EUR', rates);
    expect(f.inflow).toBeCloseTo(140);
    expect(f.outflow).toBeCloseTo(27);
    expect([f.valueTotal, f.count]).toEqual([7 * 0.9, 5]);
    expect(f.net).toBeCloseTo(113);
  });
});

describe('versions and the date window', () => {
  it('keeps only each instance\'s latest stamp; all records of that stamp count; unstamped records stay', () => {
    const t1 = '2025-03-01T10:00:00Z';
    const t2 = '2025-03-02T10:00:00Z';
    const kept = latestVersions([
      rec({ amount: 1, timestamp: t1 }), rec({ amount: 2, timestamp: t2 }), rec({ amount: 3, timestamp: t2 }), rec({ amount: 4, createdAt: t2 }),
      rec({ id: 'x', amount: 5 }), rec({ id: 'x', amount: 6 }),
    ]);
    expect(kept.map((r) => r.amount)).toEqual([2, 3, 4, 5, 6]);
  });

  it('5 days anchored on 10 March cover 6 to 10 March', () => {
    const records = [5, 6, 8, 10, 11].map((d) => rec({ id: `d${d}`, date: `2025-03-${String(d).padStart(2, '0')}` }));
    const w = dateWindow(records, 5, day(2025, 3, 10));
    expect(w.records.map((r) => r.id)).toEqual(['d6', 'd8', 'd10']);
    expect([w.start, w.end]).toEqual([day(2025, 3, 6), day(2025, 3, 11) - 1]);
    expect(windowLabel(5, w.start, w.end)).toBe('Mar 6 – Mar 10, 2025');
    expect(windowLabel(1, w.end - 1000, w.end)).toBe('Monday, March 10, 2025');
  });

  it('span all reaches from the earliest to the latest date; no records give the anchor day', () => {
    const all = dateWindow([rec({ date: '2025-01-02' }), rec({ date: 'junk' }), rec({ timestamp: '2025-02-03T12:00:00' })], 'all', day(2025, 6, 1));
    expect([all.start, all.end, all.records.length]).toEqual([day(2025, 1, 2), day(2025, 2, 4) - 1, 3]);
    const empty = dateWindow([], 30, day(2025, 6, 1));
    expect([empty.start, empty.end]).toEqual([day(2025, 6, 1), day(2025, 6, 2) - 1]);
    expect(windowLabel('all', 0, 0)).toBe('All time');
  });

  it.each([
    ['all time', { kind: 'all' }], ['ALL', { kind: 'all' }], ['', { kind: 'restore' }], ['nonsense', { kind: 'restore' }],
    ['3/7/2025', { kind: 'anchor', day: day(2025, 3, 7) }], ['2025-03-07', { kind: 'anchor', day: day(2025, 3, 7) }],
    ['March 9, 2025', { kind: 'anchor', day: day(2025, 3, 9) }],
  ])('the navigator reads %j', (text, outcome) => {
    expect(readNavigator(text)).toEqual(outcome);
  });
});

describe('series, rows and the chart', () => {
  it('nine inflow instances give six slices and "Other instances"', () => {
    const f = figures(Array.from({ length: 9 }, (_, i) => rec({ id: `d${i}`, title: `Deal ${i}`, amount: 10 + i })), 'USD', null);
    expect(f.inSlices.map((s) => s.label)).toEqual(['Deal 8', 'Deal 7', 'Deal 6', 'Deal 5', 'Deal 4', 'Deal 3', 'Other instances']);
    expect(f.inSlices[6]).toEqual({ key: '__other_in__', label: 'Other instances', amount: 10 + 11 + 12 });
  });

  it('balances −50 and 150 give ticks from −100 to 200 every 50 over −70..170', () => {
    const series = balanceSeries([rec({ category: 'Out', amount: 50, date: '2025-03-01' }), rec({ amount: 200, date: '2025-03-02' }),
      rec({ category: 'Note', amount: 9, date: '2025-03-03' })], 'USD', null);
    expect(series.map((p) => p.netTotal)).toEqual([-50, 150, 150]);
    const axis = yAxis([-50, 150]);
    expect([axis.min, axis.max, axis.step]).toEqual([-70, 170, 50]);
    expect(axis.ticks).toEqual([-100, -50, 0, 50, 100, 150, 200]);
  });

  it('one row per instance, newest first, searchable by formatted amounts and matter', () => {
    const rows = transactions([rec({ id: 'a', date: '2025-03-01', amount: 100, matterId: 'M-7' }), rec({ id: 'b', date: '2025-03-05', category: 'Out', amount: 40 }),
      rec({ id: 'a', date: '2025-03-09', amount: 5 })], 'USD', null);
    expect(rows.map((r) => [r.id, r.inflow, r.outflow])).toEqual([['a', 105, 0], ['b', 0, 40]]);
    expect(filterRows(rows, ' +$105.00 ').map((r) => r.id)).toEqual(['a']);
    expect(filterRows(rows, '-$40.00').map((r) => r.id)).toEqual(['b']);
    expect(filterRows(rows, 'm-7').map((r) => r.id)).toEqual(['a']);
  });

  it('a monotone curve through the points; a polyline when x does not grow', () => {
    expect(monotonePath([{ x: 0, y: 0 }, { x: 30, y: 30 }, { x: 60, y: 0 }])).toBe('M0,0C10,10 20,30 30,30C40,30 50,10 60,0');
    expect(monotonePath([{ x: 0, y: 0 }, { x: 0, y: 5 }])).toBe('M0,0L0,5');
  });

  it('x ticks keep the ends and inner ticks 110 px from their neighbours', () => {
    expect(xTickIndices([0, 100, 200, 300, 400])).toEqual([0, 2, 4]);
    expect(xTickIndices([0, 50, 100, 150, 200])).toEqual([0, 4]);
    expect(xTickIndices([0, 300, 600, 900, 1200])).toEqual([0, 1, 2, 3, 4]);
    expect(xTickIndices([5])).toEqual([0]);
  });
});
