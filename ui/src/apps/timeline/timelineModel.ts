// The timeline's geometry: loose dates, items placed on a time axis between
// side margins, clusters of close items with their labels, and the wheel and
// fit moves of the view window.

export interface TimelineItem {
  id: string;
  title: string;
  start: string;
  end: string | null;
  instanceType: string;
  instanceId: string;
  kind: 'dateLeaf' | 'event' | 'task';
}

export const MARGIN = 160;
export const OVERSHOOT = 0.08;
export const CLUSTER_GAP = 34;
export const HOUR = 3_600_000;
export const ZOOM_RATE = 0.0012;

const pad = (n: number) => String(n).padStart(2, '0');

/** A year, a day, anything the platform reads, or M/D/YYYY; nothing otherwise. */
export function parseLooseDate(text: unknown): Date | null {
  if (typeof text !== 'string') return null;
  const t = text.trim();
  if (!t) return null;
  if (/^\d{4}$/.test(t)) return new Date(Number(t), 0, 1);
  const ymd = /^(\d{4})-(\d{2})-(\d{2})$/.exec(t);
  if (ymd) return new Date(+ymd[1], +ymd[2] - 1, +ymd[3]);
  const d = new Date(t);
  if (!Number.isNaN(d.getTime())) return d;
  const mdy = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(t);
  if (mdy) {
    const out = new Date(+mdy[3], +mdy[1] - 1, +mdy[2]);
    return out.getMonth() === +mdy[1] - 1 ? out : null;
  }
  return null;
}

export const dashKey = (item: Pick<TimelineItem, 'instanceType' | 'instanceId'>) => `${item.instanceType}-${item.instanceId}`;
export const colonKey = (item: Pick<TimelineItem, 'instanceType' | 'instanceId'>) => `${item.instanceType}:${item.instanceId}`;

export function rootDashKey(rootKey: string | null | undefined): string {
  if (!rootKey || rootKey.startsWith('leaf::') || rootKey.startsWith('type::')) return '';
  const [type, id] = rootKey.split(':');
  return type && id !== undefined ? `${type}-${id}` : '';
}

type Kind = TimelineItem['kind'];
const str = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');

/** Items from one listing's answer; nothing from an answer that is not ok. */
export function itemsFromAnswer(answer: unknown, kind: Kind, defaultType: string): TimelineItem[] {
  if (!answer || typeof answer !== 'object') return [];
  const a = answer as { ok?: unknown; events?: unknown };
  if (!a.ok || !Array.isArray(a.events)) return [];
  return a.events.filter((e) => e && typeof e === 'object').map((e: Record<string, unknown>) => ({
    id: str(e.id), title: str(e.title), start: str(e.start),
    end: e.end === null || e.end === undefined || e.end === '' ? null : str(e.end),
    instanceType: str(e.instanceType) || defaultType, instanceId: str(e.instanceId), kind,
  }));
}

export function sortByStart(items: TimelineItem[]): TimelineItem[] {
  const t = (i: TimelineItem) => parseLooseDate(i.start)?.getTime() ?? 0;
  return items.map((item, i) => ({ item, i, t: t(item) })).sort((a, b) => a.t - b.t || a.i - b.i).map((x) => x.item);
}

export interface Timed {
  item: TimelineItem;
  start: number;
  end: number;
}

/** Items with a readable start; an end before the start becomes the start. */
export function timedItems(items: readonly TimelineItem[]): Timed[] {
  const out: Timed[] = [];
  for (const item of items) {
    const s = parseLooseDate(item.start);
    if (!s) continue;
    const e = item.end ? parseLooseDate(item.end) : null;
    out.push({ item, start: s.getTime(), end: e ? Math.max(e.getTime(), s.getTime()) : s.getTime() });
  }
  return out;
}

export interface Window {
  start: number;
  end: number;
}

export function dataRange(timed: readonly Timed[]): Window | null {
  if (!timed.length) return null;
  let start = Infinity;
  let end = -Infinity;
  for (const t of timed) {
    start = Math.min(start, t.start);
    end = Math.max(end, t.end);
  }
  return { start, end };
}

/** The view window, or the whole data range when it is not a proper range inside it. */
export function effectiveWindow(view: Window | null, range: Window): Window {
  if (!view || !(view.end > view.start) || view.start < range.start || view.end > range.end) return { ...range };
  return view;
}

export const plotWidth = (measured: number) => Math.max(1, measured - 2 * MARGIN);

export interface Placed extends Timed {
  x: number;
  opacity: number;
  cluster: number;
  side: 'above' | 'below';
}

export interface Cluster {
  index: number;
  members: Placed[];
  label: string;
}

const shortDate = (ms: number) => new Date(ms).toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });

export function clusterLabel(members: readonly Placed[]): string {
  const first = new Date(members[0].start);
  const last = new Date(members[members.length - 1].start);
  const n = members.length;
  const sameDay = first.toDateString() === last.toDateString();
  if (sameDay) return n > 1 ? `${shortDate(first.getTime())} (${n})` : shortDate(first.getTime());
  if (first.getFullYear() === last.getFullYear() && first.getMonth() === last.getMonth()) {
    return `${first.toLocaleDateString('en-US', { month: 'short' })} ${first.getDate()}–${last.getDate()}, ${first.getFullYear()} (${n})`;
  }
  return `${shortDate(first.getTime())}–${shortDate(last.getTime())} (${n})`;
}

/** Drawn items (by x, then start) with their opacity, cluster and side, and the clusters. */
export function placeItems(timed: readonly Timed[], view: Window, measuredWidth: number): { placed: Placed[]; clusters: Cluster[] } {
  const width = plotWidth(measuredWidth);
  const span = Math.max(1, view.end - view.start);
  const drawn: Placed[] = [];
  for (const t of timed) {
    const f = (t.start - view.start) / span;
    if (f < -OVERSHOOT || f > 1 + OVERSHOOT) continue;
    const outside = f < 0 ? -f : f > 1 ? f - 1 : 0;
    drawn.push({ ...t, x: MARGIN + Math.min(1, Math.max(0, f)) * width, opacity: 1 - outside / OVERSHOOT, cluster: 0, side: 'above' });
  }
  drawn.sort((a, b) => a.x - b.x || a.start - b.start);
  const clusters: Cluster[] = [];
  let current: Placed[] = [];
  const close = () => {
    if (!current.length) return;
    const index = clusters.length;
    for (const p of current) {
      p.cluster = index;
      p.side = index % 2 === 0 ? 'above' : 'below';
    }
    clusters.push({ index, members: current, label: clusterLabel(current) });
    current = [];
  };
  for (const p of drawn) {
    if (current.length && p.x - current[current.length - 1].x > CLUSTER_GAP) close();
    current.push(p);
  }
  close();
  return { placed: drawn, clusters };
}

const keepInside = (w: Window, range: Window): Window => {
  const width = Math.min(w.end - w.start, range.end - range.start);
  let start = Math.max(range.start, Math.min(w.start, range.end - width));
  if (!Number.isFinite(start)) start = range.start;
  return { start, end: start + width };
};

export function panWindow(view: Window, range: Window, delta: number, measuredWidth: number): Window {
  const shift = (delta / plotWidth(measuredWidth)) * (view.end - view.start);
  return keepInside({ start: view.start + shift, end: view.end + shift }, range);
}

/** Zooms around the time under the pointer (x in the axis area), at least an hour wide. */
export function zoomWindow(view: Window, range: Window, deltaY: number, pointerX: number, measuredWidth: number): Window {
  const width = view.end - view.start;
  const f = Math.min(1, Math.max(0, (pointerX - MARGIN) / plotWidth(measuredWidth)));
  const anchor = view.start + f * width;
  const next = Math.min(range.end - range.start, Math.max(HOUR, width * Math.exp(ZOOM_RATE * deltaY)));
  return keepInside({ start: anchor - f * next, end: anchor - f * next + next }, range);
}

/** The window that shows the focus items with a margin; the whole range when they give no width. */
export function fitWindow(focus: readonly Timed[], range: Window): Window {
  const r = dataRange(focus);
  if (!r) return { ...range };
  const padMs = Math.max(HOUR, 0.08 * (r.end - r.start));
  const clamp = (w: Window) => ({ start: Math.max(range.start, w.start), end: Math.min(range.end, w.end) });
  let w = clamp({ start: r.start - padMs, end: r.end + padMs });
  if (!(w.end > w.start)) w = clamp({ start: w.start - 12 * HOUR, end: w.end + 12 * HOUR });
  if (!(w.end > w.start)) w = { ...range };
  return w;
}

export const LEVEL_COLOURS = [
  'var(--text)', 'var(--timeline-level-1)', 'var(--timeline-level-2)',
  'var(--timeline-level-3)', 'var(--timeline-level-4)', 'var(--timeline-level-5)',
  'var(--timeline-level-6)', 'var(--timeline-level-7)', 'var(--timeline-level-8)',
];
export const levelColour = (level: number) => LEVEL_COLOURS[Math.abs(level) % 9];

export const dateText = (ms: number) => `${new Date(ms).getFullYear()}-${pad(new Date(ms).getMonth() + 1)}-${pad(new Date(ms).getDate())}`;
