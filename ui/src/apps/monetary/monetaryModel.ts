// The Monetary app's arithmetic: money formatting, rates and conversion, the
// latest version of each instance's money leaves, the date window, the
// figures, the balance series, the transaction rows and the chart geometry.

export interface MonetaryRecord {
  type: string;
  id: string;
  title?: string | null;
  category?: string | null;
  amount: unknown;
  currency?: string | null;
  date?: string | null;
  timestamp?: string | null;
  createdAt?: string | null;
  matterId?: string | null;
}

export const DISPLAY_CURRENCIES = ['USD', 'EUR', 'GBP', 'CAD', 'AUD', 'JPY', 'CHF', 'CNY'] as const;
export const COLOURS = { inflow: 'var(--monetary-inflow)', outflow: 'var(--monetary-outflow)', value: 'var(--monetary-value)', net: 'var(--monetary-net)' };
export type Span = 1 | 5 | 30 | 90 | 'all';
export const SPANS: { span: Span; text: string; title: string }[] = [
  { span: 1, text: '1D', title: '1 day' }, { span: 5, text: '5D', title: '5 days' },
  { span: 30, text: '30D', title: '30 days' }, { span: 90, text: '90D', title: '90 days' },
  { span: 'all', text: 'ALL', title: 'All time' },
];
export const MONEY_BRANCHES = new Set(['MoneyValue', 'InMoney', 'OutMoney', 'inMoney', 'outMoney']);
const DAY_MS = 86_400_000;

// ---- formatting ---------------------------------------------------------------------------------

const moneyFormats = new Map<string, Intl.NumberFormat>();
const axisFormats = new Map<string, Intl.NumberFormat>();

function formatter(cache: Map<string, Intl.NumberFormat>, currency: string, min: number): Intl.NumberFormat {
  const code = (currency || 'USD').toUpperCase();
  let f = cache.get(code);
  if (!f) {
    try {
      f = new Intl.NumberFormat(undefined, { style: 'currency', currency: code, minimumFractionDigits: min, maximumFractionDigits: 2 });
    } catch {
      f = new Intl.NumberFormat(undefined, { style: 'currency', currency: 'USD', minimumFractionDigits: min, maximumFractionDigits: 2 });
    }
    cache.set(code, f);
  }
  return f;
}

export function formatMoney(amount: number, currency: string): string {
  if (!Number.isFinite(amount)) return '-';
  return formatter(moneyFormats, currency, 2).format(amount);
}

export function formatMoneyAxis(value: number, currency: string): string {
  if (!Number.isFinite(value)) return '-';
  const a = Math.abs(value);
  const sign = value < 0 ? '-' : '';
  const f = formatter(axisFormats, currency, 0);
  if (a >= 1_000_000) return `${sign}${f.format(a / 1_000_000)}M`;
  if (a >= 1000) return `${sign}${f.format(a / 1000)}k`;
  return `${sign}${f.format(a)}`;
}

export function niceStep(x: number): number {
  if (!Number.isFinite(x) || x <= 0) return 1;
  const p = 10 ** Math.floor(Math.log10(x));
  const m = x / p;
  return p * (m <= 1 ? 1 : m <= 2 ? 2 : m <= 5 ? 5 : 10);
}

// ---- rates --------------------------------------------------------------------------------------

export type Rates = Record<string, unknown>;

export function rateOf(rates: Rates | null, currency: string): number | null {
  const code = (currency || 'USD').toUpperCase();
  if (code === 'USD') return 1;
  const r = rates?.[code];
  return typeof r === 'number' && Number.isFinite(r) && r > 0 ? r : null;
}

export function convert(x: number, from: string, to: string, rates: Rates | null): number {
  if (!Number.isFinite(x)) return 0;
  const a = (from || 'USD').toUpperCase();
  const b = (to || 'USD').toUpperCase();
  if (a === b) return x;
  const ra = rateOf(rates, a);
  const rb = rateOf(rates, b);
  if (ra === null || rb === null) return x;
  return (x / ra) * rb;
}

// ---- dates --------------------------------------------------------------------------------------

const DAY_TEXT = /^(\d{4})-(\d{2})-(\d{2})$/;

export function parseRecordDate(text: unknown): number {
  if (typeof text !== 'string' || !text.trim()) return 0;
  const t = text.trim();
  const m = DAY_TEXT.exec(t);
  if (m) {
    const d = new Date(+m[1], +m[2] - 1, +m[3]);
    return Number.isNaN(d.getTime()) ? 0 : d.getTime();
  }
  const ms = Date.parse(t);
  return Number.isFinite(ms) ? ms : 0;
}

const trimmed = (v: unknown) => (typeof v === 'string' && v.trim() ? v.trim() : '');

// Records are read many times over (each window change, each currency): parse each date once.
const dateCache = new WeakMap<MonetaryRecord, number>();

export function recordDate(r: MonetaryRecord): number {
  let d = dateCache.get(r);
  if (d === undefined) {
    d = parseRecordDate(trimmed(r.date) || trimmed(r.timestamp));
    dateCache.set(r, d);
  }
  return d;
}

export function recordStamp(r: MonetaryRecord): number {
  const t = r.timestamp || r.createdAt;
  if (typeof t !== 'string' || !t) return 0;
  const ms = Date.parse(t);
  return Number.isFinite(ms) ? ms : 0;
}

export const startOfDay = (ms: number): number => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
};
const endOfDay = (ms: number): number => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate(), 23, 59, 59, 999).getTime();
};
export const addDays = (ms: number, n: number): number => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n).getTime();
};

/** Each instance's records of its greatest stamp; records without stamps all stay. */
export function latestVersions(records: MonetaryRecord[]): MonetaryRecord[] {
  const best = new Map<string, number>();
  for (const r of records) {
    const k = `${r.type}:${r.id}`;
    const s = recordStamp(r);
    if (!best.has(k) || s > best.get(k)!) best.set(k, s);
  }
  return records.filter((r) => recordStamp(r) === best.get(`${r.type}:${r.id}`));
}

export interface DateWindow {
  start: number;
  end: number;
  records: MonetaryRecord[];
}

export function dateWindow(records: MonetaryRecord[], span: Span, anchor: number): DateWindow {
  if (!records.length) return { start: startOfDay(anchor), end: endOfDay(anchor), records };
  if (span === 'all') {
    let lo = Infinity;
    let hi = -Infinity;
    for (const r of records) {
      const d = recordDate(r);
      if (d === 0) continue;
      lo = Math.min(lo, d);
      hi = Math.max(hi, d);
    }
    if (!Number.isFinite(lo)) return { start: startOfDay(anchor), end: endOfDay(anchor), records };
    return { start: startOfDay(lo), end: endOfDay(hi), records };
  }
  const start = addDays(startOfDay(anchor), -(span - 1));
  const end = endOfDay(anchor);
  return { start, end, records: records.filter((r) => { const d = recordDate(r); return d >= start && d <= end; }) };
}

export function windowLabel(span: Span, start: number, end: number): string {
  if (span === 'all') return 'All time';
  const e = new Date(end);
  if (span === 1) return e.toLocaleDateString('en-US', { weekday: 'long', month: 'long', day: 'numeric', year: 'numeric' });
  const s = new Date(start);
  const short = (d: Date) => d.toLocaleDateString('en-US', { month: 'short', day: 'numeric' });
  return `${short(s)} – ${short(e)}, ${e.getFullYear()}`;
}

export type NavigatorOutcome = { kind: 'restore' } | { kind: 'all' } | { kind: 'anchor'; day: number };

export function readNavigator(text: string): NavigatorOutcome {
  const t = text.trim();
  if (!t) return { kind: 'restore' };
  const lower = t.toLowerCase();
  if (lower === 'all' || lower === 'all time') return { kind: 'all' };
  let m = DAY_TEXT.exec(t);
  if (m) {
    const d = new Date(+m[1], +m[2] - 1, +m[3]);
    return d.getMonth() === +m[2] - 1 ? { kind: 'anchor', day: d.getTime() } : { kind: 'restore' };
  }
  const general = Date.parse(t);
  if (Number.isFinite(general)) return { kind: 'anchor', day: startOfDay(general) };
  m = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(t);
  if (m) {
    const d = new Date(+m[3], +m[1] - 1, +m[2]);
    return d.getMonth() === +m[1] - 1 ? { kind: 'anchor', day: d.getTime() } : { kind: 'restore' };
  }
  return { kind: 'restore' };
}

// ---- figures ------------------------------------------------------------------------------------

const amountOf = (r: MonetaryRecord): number => (typeof r.amount === 'number' ? r.amount : Number.NaN);
const labelOf = (r: MonetaryRecord) => trimmed(r.title) || `${r.type} ${r.id}`;

export interface Slice {
  key: string;
  label: string;
  amount: number;
}

export interface Figures {
  inflow: number;
  outflow: number;
  valueTotal: number;
  net: number;
  count: number;
  inSlices: Slice[];
  outSlices: Slice[];
}

function topSlices(sums: Map<string, Slice>, otherKey: string): Slice[] {
  const list = [...sums.values()].filter((s) => s.amount > 0).sort((a, b) => b.amount - a.amount);
  if (list.length <= 6) return list;
  const rest = list.slice(6).reduce((t, s) => t + s.amount, 0);
  return [...list.slice(0, 6), { key: otherKey, label: 'Other instances', amount: rest }];
}

export function figures(records: MonetaryRecord[], to: string, rates: Rates | null): Figures {
  let inflow = 0;
  let outflow = 0;
  let valueTotal = 0;
  const ins = new Map<string, Slice>();
  const outs = new Map<string, Slice>();
  for (const r of records) {
    const raw = amountOf(r);
    if (!Number.isFinite(raw)) continue;
    const x = convert(raw, r.currency || 'USD', to, rates);
    const k = `${r.type}:${r.id}`;
    const side = r.category === 'In' ? ins : r.category === 'Out' ? outs : null;
    if (r.category === 'In') inflow += x;
    else if (r.category === 'Out') outflow += x;
    else valueTotal += x;
    if (side) {
      const s = side.get(k) ?? { key: k, label: labelOf(r), amount: 0 };
      s.amount += x;
      side.set(k, s);
    }
  }
  return { inflow, outflow, valueTotal, net: inflow - outflow, count: records.length,
    inSlices: topSlices(ins, '__other_in__'), outSlices: topSlices(outs, '__other_out__') };
}

export interface BalancePoint {
  ts: number;
  inTotal: number;
  outTotal: number;
  netTotal: number;
}

export function balanceSeries(records: MonetaryRecord[], to: string, rates: Rates | null): BalancePoint[] {
  const groups = new Map<number, { inTotal: number; outTotal: number }>();
  for (const r of records) {
    const ts = recordDate(r);
    const g = groups.get(ts) ?? { inTotal: 0, outTotal: 0 };
    const raw = amountOf(r);
    const x = Number.isFinite(raw) ? convert(raw, r.currency || 'USD', to, rates) : 0;
    if (r.category === 'In') g.inTotal += x;
    else if (r.category === 'Out') g.outTotal += x;
    groups.set(ts, g);
  }
  let balance = 0;
  return [...groups.entries()].sort((a, b) => a[0] - b[0]).map(([ts, g]) => {
    balance += g.inTotal - g.outTotal;
    return { ts, inTotal: g.inTotal, outTotal: g.outTotal, netTotal: balance };
  });
}

export interface TransactionRowData {
  key: string;
  type: string;
  id: string;
  title: string;
  date: string;
  timestamp: string;
  matterId: string;
  latest: number;
  inflow: number;
  outflow: number;
  rawIn: number;
  rawOut: number;
  /** The lower-cased index text, made on the first search (most windows are never searched). */
  search: string;
  currency: string;
}

export function transactions(records: MonetaryRecord[], to: string, rates: Rates | null): TransactionRowData[] {
  const rows = new Map<string, TransactionRowData>();
  for (const r of records) {
    const key = `${r.type}:${r.id}`;
    let row = rows.get(key);
    if (!row) {
      row = { key, type: r.type, id: r.id, title: trimmed(r.title), date: '', timestamp: '', matterId: '', latest: 0,
        inflow: 0, outflow: 0, rawIn: 0, rawOut: 0, search: '', currency: to };
      rows.set(key, row);
    }
    row.date ||= trimmed(r.date);
    row.timestamp ||= trimmed(r.timestamp);
    row.matterId ||= trimmed(r.matterId);
    row.latest = Math.max(row.latest, recordDate(r));
    const raw = amountOf(r);
    const x = Number.isFinite(raw) ? convert(raw, r.currency || 'USD', to, rates) : 0;
    const rawX = Number.isFinite(raw) ? raw : 0;
    if (r.category === 'In') {
      row.inflow += x;
      row.rawIn += rawX;
    } else if (r.category === 'Out') {
      row.outflow += x;
      row.rawOut += rawX;
    }
  }
  const list = [...rows.values()].sort((a, b) => b.latest - a.latest);
  for (const row of list) row.currency = to;
  return list;
}

function searchText(row: TransactionRowData, currency: string): string {
  const day = row.date || row.timestamp.split('T')[0];
  const local = row.latest ? new Date(row.latest).toLocaleDateString() : '';
  return [row.title, row.type, row.id, row.matterId, day, row.date, row.timestamp, local,
    row.rawIn, row.rawOut, row.inflow, row.outflow, `+${row.inflow}`, `-${row.outflow}`,
    formatMoney(row.inflow, currency), formatMoney(row.outflow, currency),
    `+${formatMoney(row.inflow, currency)}`, `-${formatMoney(row.outflow, currency)}`].join(' ').toLowerCase();
}

export function filterRows(rows: TransactionRowData[], filter: string): TransactionRowData[] {
  const f = filter.trim().toLowerCase();
  if (!f) return rows;
  return rows.filter((r) => {
    r.search ||= searchText(r, r.currency);
    return r.search.includes(f);
  });
}

// ---- chart geometry -----------------------------------------------------------------------------

export function yAxis(balances: number[]): { min: number; max: number; step: number; ticks: number[] } {
  let lo = Math.min(0, ...balances);
  let hi = Math.max(0, ...balances);
  const pad = (hi - lo || 1) * 0.1;
  lo -= pad;
  hi += pad;
  const step = niceStep((hi - lo) / 5);
  const ticks: number[] = [];
  const first = Math.floor(lo / step) * step;
  const last = Math.ceil(hi / step) * step;
  for (let t = first; t <= last + step / 2; t += step) ticks.push(Math.round(t / step) * step);
  return { min: lo, max: hi, step, ticks };
}

/** The balance points to draw: finite times, one per time (the later wins), ascending. */
export function chartPoints(points: BalancePoint[]): BalancePoint[] {
  const byTs = new Map<number, BalancePoint>();
  for (const p of points) if (Number.isFinite(p.ts)) byTs.set(p.ts, p);
  return [...byTs.values()].sort((a, b) => a.ts - b.ts);
}

/** Indices of the x ticks: first and last always, inner quarters only with 110 px to spare. */
export function xTickIndices(xs: number[]): number[] {
  const n = xs.length;
  if (!n) return [];
  const idx = [...new Set([0, 0.25, 0.5, 0.75, 1].map((f) => Math.round(f * (n - 1))))];
  const last = idx[idx.length - 1];
  const kept = [idx[0]];
  for (const i of idx.slice(1, -1)) {
    if (xs[i] - xs[kept[kept.length - 1]] >= 110 && xs[last] - xs[i] >= 110) kept.push(i);
  }
  if (last !== kept[kept.length - 1]) kept.push(last);
  return kept;
}

/** A monotone cubic path through the points; a polyline when x does not grow. */
export function monotonePath(pts: { x: number; y: number }[]): string {
  if (!pts.length) return '';
  if (pts.length === 1) return `M${pts[0].x},${pts[0].y}`;
  const n = pts.length;
  const dx: number[] = [];
  const slope: number[] = [];
  for (let i = 0; i < n - 1; i++) {
    dx.push(pts[i + 1].x - pts[i].x);
    slope.push((pts[i + 1].y - pts[i].y) / dx[i]);
  }
  if (dx.some((d) => d <= 0)) return pts.map((p, i) => `${i ? 'L' : 'M'}${p.x},${p.y}`).join('');
  const tangent = pts.map((_, i) => {
    if (i === 0) return slope[0];
    if (i === n - 1) return slope[n - 2];
    const a = slope[i - 1];
    const b = slope[i];
    return a === 0 || b === 0 || Math.sign(a) !== Math.sign(b) ? 0 : (a + b) / 2;
  });
  let d = `M${pts[0].x},${pts[0].y}`;
  for (let i = 0; i < n - 1; i++) {
    const h = dx[i] / 3;
    d += `C${pts[i].x + h},${pts[i].y + tangent[i] * h} ${pts[i + 1].x - h},${pts[i + 1].y - tangent[i + 1] * h} ${pts[i + 1].x},${pts[i + 1].y}`;
  }
  return d;
}

export { DAY_MS };
