// The free-text date navigator: the label each view shows, and what a typed
// text moves the calendar to.
import { localDay, parseDayText, isValidDate, type CalendarView } from './calendarDates';

export function rangeLabel(view: CalendarView, cursor: Date, weekStart: Date, weekEnd: Date): string {
  switch (view) {
    case 'year':
      return String(cursor.getFullYear());
    case 'month':
      return cursor.toLocaleDateString(undefined, { month: 'long', year: 'numeric' });
    case 'week':
      return `${weekStart.toLocaleDateString(undefined, { month: 'short', day: 'numeric' })} – ${
        weekEnd.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' })}`;
    case 'day':
      return cursor.toLocaleDateString(undefined, { weekday: 'long', month: 'long', day: 'numeric', year: 'numeric' });
  }
}

export type NavigatorOutcome =
  | { kind: 'restore' }
  | { kind: 'go'; date: Date; view?: CalendarView };

const MONTHS = ['january', 'february', 'march', 'april', 'may', 'june', 'july', 'august', 'september', 'october', 'november', 'december'];

function monthIndex(word: string): number {
  const w = word.toLowerCase();
  if (w.length < 3) return -1;
  return MONTHS.findIndex((m) => m.startsWith(w));
}

/** What the navigator's text asks for, given the current view and today. */
export function applyNavigatorText(text: string, view: CalendarView, today: Date): NavigatorOutcome {
  const t = text.trim();
  if (!t) return { kind: 'restore' };
  if (/^\d{4}$/.test(t)) {
    const year = Math.min(9999, Math.max(1, Number(t)));
    return { kind: 'go', date: localDay(year, 1, 1)! };
  }
  let m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(t);
  if (m) {
    const d = localDay(+m[1], +m[2], +m[3]);
    return d ? { kind: 'go', date: d, view: 'day' } : { kind: 'restore' };
  }
  m = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(t);
  if (m) {
    const d = localDay(+m[3], +m[1], +m[2]);
    return d ? { kind: 'go', date: d, view: 'day' } : { kind: 'restore' };
  }
  m = /^([A-Za-z]+)\.?(?:\s+(\d{1,4}))?$/.exec(t);
  if (m) {
    const idx = monthIndex(m[1]);
    if (idx >= 0) {
      const year = m[2] ? Number(m[2]) : today.getFullYear();
      const d = localDay(year, idx + 1, 1);
      if (d) return { kind: 'go', date: d, ...(view === 'year' ? { view: 'month' as const } : {}) };
    }
  }
  const day = parseDayText(t);
  if (day) return { kind: 'go', date: new Date(day.getFullYear(), day.getMonth(), day.getDate()) };
  const platform = new Date(t);
  if (isValidDate(platform)) return { kind: 'go', date: new Date(platform.getFullYear(), platform.getMonth(), platform.getDate()) };
  return { kind: 'restore' };
}
