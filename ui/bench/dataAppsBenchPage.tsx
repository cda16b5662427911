// Benchmark page: one data app ("?app=monetary", "maps" or "calendar") over a
// made-up store: 100,000 money records, 10,000 located entries, or 5,000
// calendar items in the current month. The page's requests are answered
// inside the page (each on a task of its own), so the figures are the page's
// own work. `window.runDataAppsBench()` mounts the app and measures.
import '../src/theme/tokens.css';
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { setApiBaseUrl } from '../src/api';
import { CalendarApp } from '../src/apps/calendar/CalendarApp';
import { MapsApp } from '../src/apps/maps/MapsApp';
import { MonetaryApp } from '../src/apps/monetary/MonetaryApp';
import { MAP_TILE_URL_KEY } from '../src/fields/mapTiles';
import { json, nextTask } from './pageTasks';
import { exposeBench } from './benchHost';

const APP = new URLSearchParams(location.search).get('app') ?? 'monetary';
const MONEY_RECORDS = 100_000;
const LOCATED = 10_000;
const CALENDAR_ITEMS = 5_000;

// ---- the store --------------------------------------------------------------------

const DAY = 86_400_000;
const day = (ms: number) => new Date(ms).toISOString().slice(0, 10);
const base = Date.UTC(2025, 0, 1);

function moneyRecords() {
  const out = [];
  for (let i = 0; i < MONEY_RECORDS; i++) {
    const inst = i % 20_000;
    out.push({ type: 'Deal', id: `d${inst}`, title: `Deal ${inst}`, category: i % 3 === 0 ? 'Out' : 'In', amount: 10 + (i % 997),
      currency: ['USD', 'EUR', 'GBP'][i % 3], date: day(base + (i % 365) * DAY), timestamp: '2025-01-01T00:00:00Z', createdAt: null, matterId: `M-${i % 50}` });
  }
  return out;
}

function sites() {
  return Array.from({ length: LOCATED }, (_, i) => ({
    instanceType: 'Site', instanceId: `s${i}`, timestamp: '2025-01-01T00:00:00Z',
    leafValues: { where: { ofBranch: 'Location', values: [JSON.stringify({ formatted_address: `Site ${i}`,
      lat: -60 + ((i * 7919) % 12000) / 100, lng: -170 + ((i * 104729) % 34000) / 100, verified: i % 2 === 0 })] } },
  }));
}

function events() {
  const now = new Date();
  const days = new Date(now.getFullYear(), now.getMonth() + 1, 0).getDate();
  return Array.from({ length: CALENDAR_ITEMS }, (_, i) => ({
    instanceType: 'Event', instanceId: `e${i}`, timestamp: '2025-01-01T00:00:00Z',
    leafValues: { title: { ofBranch: 'text', values: [`Event ${i}`] },
      onDate: { ofBranch: 'Date', values: [`${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(1 + (i % days)).padStart(2, '0')}`] } },
  }));
}

// ---- the page's requests, answered here ---------------------------------------------

const bodies: Record<string, () => unknown> = {
  '/apps/monetary/data': () => ({ ok: true, records: moneyRecords() }),
  '/apps/monetary/fx/rates': () => ({ ok: true, rates: { EUR: 0.9, GBP: 0.8 }, provider: 'bench', fetchedAt: 1_736_000_000, stale: false }),
  '/instances-all-with-timestamps': () => ({ instances: APP === 'maps' ? sites() : events() }),
  '/instance-ids': () => ({}),
};
const realFetch = window.fetch.bind(window);
window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
  const url = new URL(typeof input === 'string' ? input : input instanceof URL ? input.href : input.url, location.href);
  if (!url.pathname.startsWith('/api/')) return realFetch(input, init);
  await nextTask();
  const body = bodies[url.pathname.replace(/^\/api/, '')];
  return body ? json(body()) : json({ detail: 'Not Found' }, 404);
};
setApiBaseUrl(`${location.origin}/api`);
// tiles from this page's own server (they answer 404): nothing leaves the machine
localStorage.setItem(MAP_TILE_URL_KEY, `${location.origin}/tiles/{z}/{x}/{y}.png`);

// ---- measuring ----------------------------------------------------------------------

const frame = () => new Promise<number>((r) => requestAnimationFrame(r));
const painted = async () => {
  await frame();
  await nextTask();
  return performance.now();
};
const waitUntil = async (what: string, ok: () => boolean, ms = 120_000) => {
  const end = performance.now() + ms;
  while (!ok()) {
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
    await frame();
  }
};
const stats = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p: number) => (s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : 0);
  return { n: s.length, p50: q(0.5), p95: q(0.95), max: s[s.length - 1] ?? 0 };
};
let longTasks: number[] = [];
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) longTasks.push(e.duration);
}).observe({ type: 'longtask' });

/** Frame intervals while `work` runs. */
async function frames(work: () => Promise<void>) {
  const gaps: number[] = [];
  let last = await frame();
  let on = true;
  const loop = (t: number) => {
    gaps.push(t - last);
    last = t;
    if (on) requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);
  longTasks = [];
  await work();
  on = false;
  await frame();
  return { ...stats(gaps), over16: gaps.filter((g) => g > 16.8).length, longestTask: Math.max(0, ...longTasks) };
}

const host = document.getElementById('root')!;
const mount = (component: unknown) => {
  const t0 = performance.now();
  createRoot(host).render(createElement(component as never, { isActive: true, instances: [] }));
  return t0;
};

async function runMonetary() {
  const t0 = mount(MonetaryApp);
  await waitUntil('the rows', () => !!document.querySelector('.mon-row'));
  const firstRender = (await painted()) - t0;
  const windowChange: number[] = [];
  for (const text of ['90D', '5D', 'ALL', '30D', '1D', '90D', 'ALL', '30D']) {
    const button = [...document.querySelectorAll<HTMLButtonElement>('.mon-spans button')].find((b) => b.textContent === text)!;
    const s = performance.now();
    button.click();
    windowChange.push((await painted()) - s);
  }
  const list = document.querySelector<HTMLElement>('.mon-virtual')!;
  const scroll = await frames(async () => {
    for (let i = 0; i < 240; i++) {
      list.scrollTop += 56 * 3;
      await frame();
    }
  });
  return { records: MONEY_RECORDS, firstRender, windowChange: stats(windowChange), scroll };
}

async function runMaps() {
  const t0 = mount(MapsApp);
  await waitUntil('the markers', () => document.querySelector('.leaflet-container')?.getAttribute('data-markers-listing') === String(LOCATED));
  const firstRender = (await painted()) - t0;
  return { located: LOCATED, firstRender };
}

async function runCalendar() {
  const t0 = mount(CalendarApp);
  await waitUntil('the month', () => document.querySelectorAll('.cal-chip, [data-item-id]').length > 0);
  const firstRender = (await painted()) - t0;
  const back: number[] = [];
  for (let i = 0; i < 6; i++) {
    (document.querySelector('[aria-label="Next"]') as HTMLButtonElement).click();
    await painted();
    const s = performance.now();
    (document.querySelector('[aria-label="Previous"]') as HTMLButtonElement).click();
    back.push((await painted()) - s);
  }
  return { items: CALENDAR_ITEMS, firstRender, monthRender: stats(back) };
}

/** Frame intervals between start and stop, for work driven from outside (a mouse drag). */
let stopRecording: (() => void) | null = null;
let recorded: Promise<unknown> | null = null;
function startRecording(): void {
  recorded = frames(() => new Promise<void>((resolve) => {
    stopRecording = resolve;
  }));
}
async function stopRecordingFrames(): Promise<unknown> {
  stopRecording?.();
  return recorded;
}

exposeBench('dataAppsBenchReady', {
  benchRecord: { start: startRecording, stop: stopRecordingFrames },
  runDataAppsBench: () => (APP === 'maps' ? runMaps() : APP === 'calendar' ? runCalendar() : runMonetary()),
});
