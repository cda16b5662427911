// The calendar: every dated thing of the store (events, tasks, birthdays and
// date leaves) in year, month, week and day views, with keys, buttons and a
// free-text navigator; hovering prefetches an item and clicking makes it the
// workspace's root.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { api } from '../../api/endpoints';
import { ofOtherStore } from '../../api/storeEvents';
import type { AppProps } from '../../boot/appRegistry';
import { isObject } from '../../graph/graphFilters';
import { selectLeafRootLevelOne } from '../../graph/traversal';
import { useResolvedTheme, type ResolvedTheme } from '../../theme/theme';
import { isEditableTarget, isModalOpen, RAIL_CLEAR, TraversalControls } from '../../traversal';
import { focusGraphOn, leafTypeOf, prefetchInstance, useInstanceIds, useRootKey } from '../shared/workspace';
import { useChoiceLine } from '../../state/choice';
import { isScopeEnded } from '../../state/sessionScope';
import {
  addDays, dayKey, stepCursor, startOfDay, viewRange, type CalendarView,
} from './calendarDates';
import {
  buildDayMap, extractCalendarItems, isAllDayBadge, isWholeDay, itemsInRange, pointDate, sortItems,
  type CalendarItem, type DaySlot, type InstanceRecord,
} from './calendarItems';
import { applyNavigatorText, rangeLabel } from './calendarNavigator';
import './calendar.css';

const VIEW_KEYS: Record<string, CalendarView> = { y: 'year', m: 'month', w: 'week', d: 'day' };
const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const RELOAD_EVENTS = ['instance-edited', 'instance-created', 'corvane:refresh'];

interface Look {
  fill: string;
  stroke: string;
  text?: string;
}

function lookOf(item: CalendarItem, theme: ResolvedTheme): Look {
  if (item.kind === 'birthday') return { fill: '#7B2D8E', stroke: '#C084FC' };
  if (item.kind === 'task' || item.instanceType.toLowerCase().includes('task')) return { fill: '#995D24', stroke: '#FB923C' };
  if (item.kind === 'event') return { fill: '#243A99', stroke: '#4C6EF5' };
  return theme === 'dark' ? { fill: '#3a3f4b', stroke: '#6b7280' } : { fill: '#e5e7eb', stroke: '#9ca3af', text: '#1f2937' };
}

const faded = (hex: string) => `rgba(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')}, 0.6)`;

/** A continued segment: fill and edge faded into the page, and so the text in the page's own colour
 *  (.cal-continued; white on a fill faded towards a light page would not read). */
function continuedLook(look: Look): Look {
  return { fill: faded(look.fill), stroke: faded(look.stroke) };
}

function timeLabel(text: string | undefined): string {
  if (!text || /^\d{4}-\d{2}-\d{2}$/.test(text)) return '';
  const d = pointDate(text);
  return d ? d.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' }) : '';
}

function hourLabel(h: number): string {
  if (h === 0) return '12 AM';
  if (h < 12) return `${h} AM`;
  if (h === 12) return '12 PM';
  return `${h - 12} PM`;
}

export function CalendarApp({ onValueSelect, onValueHover, onCreateForDate, isActive }: Partial<AppProps>) {
  const [view, setView] = useState<CalendarView>('month');
  const [cursor, setCursor] = useState(() => startOfDay(new Date()));
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [items, setItems] = useState<CalendarItem[]>([]);
  const [now, setNow] = useState(() => new Date());
  const [navText, setNavText] = useState<string | null>(null);
  const ids = useInstanceIds();
  const [rootKey, setRootKey] = useRootKey();
  const theme = useResolvedTheme();
  // a reload supersedes the load before it: an older answer that comes last is dropped
  const loads = useChoiceLine({ store: true });
  const viewRef = useRef(view);
  viewRef.current = view;

  const load = useCallback(async () => {
    try {
      const answer = await loads.begin().run(() => api.getInstancesAllWithTimestamps());
      const list = isObject(answer) && Array.isArray(answer.instances) ? (answer.instances as InstanceRecord[]) : null;
      if (list) setItems(sortItems(extractCalendarItems(list, new Date())));
    } catch (err) {
      if (!isScopeEnded(err)) console.debug('[calendar] load failed', err);
    }
  }, [loads]);

  useEffect(() => {
    void load();
    const reload = (e: Event) => {
      if (!ofOtherStore(e)) void load();
    };
    for (const name of RELOAD_EVENTS) window.addEventListener(name, reload);
    const tick = setInterval(() => setNow(new Date()), 60_000);
    return () => {
      for (const name of RELOAD_EVENTS) window.removeEventListener(name, reload);
      clearInterval(tick);
    };
  }, [load]);

  // Apps stay mounted once opened, so the keys are the calendar's only while it is the active app.
  useEffect(() => {
    if (!isActive) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.metaKey || e.ctrlKey || e.altKey || isModalOpen() || isEditableTarget(e.target)) return;
      const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
      if (VIEW_KEYS[key]) setView(VIEW_KEYS[key]);
      else if (key === 't') setCursor(startOfDay(new Date()));
      else if (key === 'ArrowLeft' || key === 'ArrowRight') {
        const dir = key === 'ArrowLeft' ? -1 : 1;
        setCursor((c) => stepCursor(viewRef.current, c, dir));
      } else return;
      e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [isActive]);

  const range = useMemo(() => viewRange(view, cursor), [view, cursor]);
  const dayMap = useMemo(() => buildDayMap(itemsInRange(items, range)), [items, range]);
  const week = useMemo(() => viewRange('week', cursor), [cursor]);
  const label = rangeLabel(view, cursor, week.start, week.end);
  const todayKey = dayKey(now);

  const hover = (item: CalendarItem) => {
    onValueHover?.(leafTypeOf(ids, item.instanceType) ?? item.instanceType, item.instanceId);
    prefetchInstance(item.instanceType, item.instanceId);
  };

  const select = (item: CalendarItem) => {
    setSelectedId(item.id);
    void focusGraphOn(item.instanceType, item.instanceId);
    setRootKey(`${item.instanceType}:${item.instanceId}`);
    const idLeaf = leafTypeOf(ids, item.instanceType);
    window.dispatchEvent(new CustomEvent('corvane:pin-instance', {
      detail: { instanceType: item.instanceType, instanceId: item.instanceId, ...(idLeaf ? { idLeaf } : {}) },
    }));
    onValueSelect?.(idLeaf ?? item.instanceType, item.instanceId);
  };

  const selectDay = (key: string) => {
    selectLeafRootLevelOne('Date', key);
    onValueSelect?.('Date', key);
  };

  const applyNavigator = () => {
    if (navText === null) return;
    const outcome = applyNavigatorText(navText, view, new Date());
    setNavText(null);
    if (outcome.kind === 'go') {
      setCursor(outcome.date);
      if (outcome.view) setView(outcome.view);
    }
  };

  const onNavKey = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') applyNavigator();
  };

  function chip(slot: DaySlot, compact: boolean) {
    const { item, segment, dayIndex, totalDays } = slot;
    const continued = segment === 'middle' || segment === 'end';
    const look = continued ? continuedLook(lookOf(item, theme)) : lookOf(item, theme);
    const time = segment === 'single' || segment === 'start' ? timeLabel(item.start) : '';
    const tip = `${item.title}${timeLabel(item.start) ? ` (${timeLabel(item.start)})` : ''}${
      totalDays > 1 ? ` · day ${dayIndex + 1} of ${totalDays}` : ''}`;
    return (
      <button key={`${item.id}:${dayIndex}`} type="button" className={continued ? 'cal-chip cal-continued' : 'cal-chip'} title={tip}
        data-item-id={item.id} data-segment={segment} data-kind={item.kind}
        style={{ background: look.fill, color: look.text, borderColor: item.id === selectedId ? 'var(--text)' : look.stroke }}
        onMouseEnter={() => hover(item)} onClick={(e) => {
          e.stopPropagation();
          select(item);
        }}>
        {continued && <span className="cal-cont">←</span>}
        {time && <span className="cal-chip-time">{time}</span>}
        {item.kind === 'birthday' && <span className="cal-cake" aria-hidden="true">🎂</span>}
        {isAllDayBadge(item) && <span className="cal-badge">24h</span>}
        <span className="cal-chip-title">{item.title}</span>
        {!compact && totalDays > 1 && <span className="cal-chip-part">{dayIndex + 1}/{totalDays}</span>}
        {!compact && item.assignedTo?.length ? <span className="cal-chip-assignees">{item.assignedTo.join(', ')}</span> : null}
      </button>
    );
  }

  function monthView() {
    const first = new Date(cursor.getFullYear(), cursor.getMonth(), 1);
    const gridStart = addDays(first, -first.getDay());
    return (
      <div className="cal-month">
        {WEEKDAYS.map((w) => <div key={w} className="cal-weekday">{w}</div>)}
        {Array.from({ length: 42 }, (_, i) => {
          const d = addDays(gridStart, i);
          const key = dayKey(d);
          const slots = dayMap.get(key) ?? [];
          return (
            <div key={key} className="cal-cell" data-day={key} data-outside={d.getMonth() !== cursor.getMonth() || undefined}
              onDoubleClick={() => {
                setCursor(d);
                setView('day');
              }}>
              <span className={key === todayKey ? 'cal-daynum cal-today' : 'cal-daynum'}>{d.getDate()}</span>
              {slots.slice(0, 2).map((s) => chip(s, true))}
              {slots.length > 2 && (
                <button type="button" className="cal-more" onMouseEnter={() => api.prefetchQueryProcessed('Date', key)}
                  onClick={(e) => {
                    e.stopPropagation();
                    selectDay(key);
                  }}>{slots.length - 2}+ more</button>
              )}
            </div>
          );
        })}
      </div>
    );
  }

  function weekView() {
    return (
      <div className="cal-week">
        {Array.from({ length: 7 }, (_, i) => {
          const d = addDays(week.start, i);
          const key = dayKey(d);
          return (
            <div key={key} className="cal-week-col" data-day={key} data-today={key === todayKey || undefined}
              onDoubleClick={() => {
                setCursor(d);
                setView('day');
              }}>
              <div className="cal-week-head">{WEEKDAYS[d.getDay()]} {d.getDate()}</div>
              <div className="cal-week-body">{(dayMap.get(key) ?? []).map((s) => chip(s, false))}</div>
            </div>
          );
        })}
      </div>
    );
  }

  function dayView() {
    const key = dayKey(cursor);
    const slots = dayMap.get(key) ?? [];
    const dayStart = startOfDay(cursor).getTime();
    const dayEnd = dayStart + 24 * 3_600_000;
    const allDay = slots.filter((s) => isWholeDay(s.item));
    const timed = slots.filter((s) => !isWholeDay(s.item));
    const nowMinute = key === todayKey ? now.getHours() * 60 + now.getMinutes() : null;
    return (
      <div className="cal-day" data-day={key}>
        <div className="cal-allday"><span className="cal-allday-label">ALL DAY</span>{allDay.map((s) => chip(s, false))}</div>
        <div className="cal-hours">
          {Array.from({ length: 24 }, (_, h) => <div key={h} className="cal-hour"><span>{hourLabel(h)}</span></div>)}
          {timed.map((s) => {
            const start = pointDate(s.item.start)!;
            const end = pointDate(s.item.end);
            const from = Math.max(start.getTime(), dayStart);
            const to = Math.min(end && end > start ? end.getTime() : start.getTime() + 3_600_000, dayEnd);
            const top = (from - dayStart) / 60_000;
            const height = Math.max(15, (to - from) / 60_000);
            const look = lookOf(s.item, theme);
            return (
              <button key={s.item.id} type="button" className="cal-block" data-item-id={s.item.id}
                style={{ top: `${(top / 1440) * 100}%`, height: `${(height / 1440) * 100}%`, background: look.fill, color: look.text, borderColor: look.stroke }}
                onMouseEnter={() => hover(s.item)} onClick={() => select(s.item)}>
                <span className="cal-chip-title">{s.item.title}</span>{' '}
                <span className="cal-chip-time">{timeLabel(s.item.start)}{s.item.end ? ` - ${timeLabel(s.item.end)}` : ''}</span>
              </button>
            );
          })}
          {nowMinute !== null && <div className="cal-now" style={{ top: `${(nowMinute / 1440) * 100}%` }} />}
        </div>
      </div>
    );
  }

  function yearView() {
    const year = cursor.getFullYear();
    return (
      <div className="cal-year">
        {Array.from({ length: 12 }, (_, m) => {
          const first = new Date(year, m, 1);
          const gridStart = addDays(first, -first.getDay());
          return (
            <div key={m} className="cal-mini" data-month={m + 1}>
              <div className="cal-mini-title">{first.toLocaleDateString(undefined, { month: 'long' })}</div>
              <div className="cal-mini-grid">
                {['S', 'M', 'T', 'W', 'T', 'F', 'S'].map((w, i) => <span key={i} className="cal-mini-head">{w}</span>)}
                {Array.from({ length: 42 }, (_, i) => {
                  const d = addDays(gridStart, i);
                  const key = dayKey(d);
                  const inMonth = d.getMonth() === m;
                  return (
                    <span key={i} className="cal-mini-day" data-day={inMonth ? key : undefined} data-outside={!inMonth || undefined}
                      data-has-items={(inMonth && dayMap.has(key)) || undefined} data-today={key === todayKey || undefined}
                      onDoubleClick={() => {
                        setCursor(d);
                        setView('month');
                      }}>{d.getDate()}</span>
                  );
                })}
              </div>
            </div>
          );
        })}
      </div>
    );
  }

  const viewButton = (v: CalendarView, text: string) => (
    <button type="button" aria-label={`${text} view`} aria-pressed={view === v} onClick={() => setView(v)}>{text}</button>
  );

  return (
    <div className="calendar-app" data-view={view}>
      <div className={`cal-main ${RAIL_CLEAR}`}>
        <div className="cal-toolbar">
          <span className="cal-nav" data-tutorial="calendar:nav">
            <button type="button" aria-label="Previous" onClick={() => setCursor((c) => stepCursor(view, c, -1))}>‹</button>
            <button type="button" aria-label="Today" onClick={() => setCursor(startOfDay(new Date()))}>Today</button>
            <button type="button" aria-label="Next" onClick={() => setCursor((c) => stepCursor(view, c, 1))}>›</button>
            <input className="cal-navigator" aria-label="Calendar date navigator" value={navText ?? label}
              onChange={(e) => setNavText(e.target.value)} onKeyDown={onNavKey} onBlur={applyNavigator} />
          </span>
          <span className="cal-views" data-tutorial="calendar:views">
            {viewButton('year', 'Year')}{viewButton('month', 'Month')}{viewButton('week', 'Week')}{viewButton('day', 'Day')}
          </span>
          <button type="button" aria-label="Create event for this day" data-tutorial="calendar:create"
            onClick={() => onCreateForDate?.(view === 'day' ? new Date(cursor) : startOfDay(new Date()))}>+</button>
        </div>
        <div className="cal-body" data-tutorial="calendar:canvas">
          {view === 'month' ? monthView() : view === 'week' ? weekView() : view === 'day' ? dayView() : yearView()}
        </div>
      </div>
      <TraversalControls isActive={isActive ?? true} hasGraph={rootKey !== ''} rootKey={rootKey} showFormationControls={false} />
    </div>
  );
}
