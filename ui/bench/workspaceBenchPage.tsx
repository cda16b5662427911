// Benchmark page: the leaves panel and the instance cards over a made-up store
// of 20,000 instances holding 100,000 leaf values. The page's requests are
// answered inside the page (each on a task of its own), so the figures are
// the page's own work, not the network's. With "?batching=off" the
// nested-instance cache tells its subscribers at every change instead of
// once per frame. `window.runWorkspaceBench()` runs one row.
import '../src/theme/tokens.css';
import { useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { setApiBaseUrl } from '../src/api';
import { InstanceCard, instanceIdIndex, nestedInstanceCache, nestedKey } from '../src/cards';
import type { ProcessedInstance } from '../src/forms/dedupeLatest';
import { LeavesPanel } from '../src/leaves';
import { json, nextTask } from './pageTasks';
import { exposeBench } from './benchHost';

const BATCHING = new URLSearchParams(location.search).get('batching') !== 'off';
if (!BATCHING) nestedInstanceCache.setFrameScheduler((run) => run());

// ---- the store --------------------------------------------------------------------

const COMPANIES = 2_000;
const PEOPLE = 10_000;
const PROJECTS = 8_000;
const FIRST = ['Ada', 'Ben', 'Chen', 'Dana', 'Emil', 'Farah', 'Gus', 'Hana', 'Ivo', 'Jon', 'Kira', 'Lars', 'Mina', 'Nils', 'Omar', 'Pia'];
const LAST = ['Moreno', 'Okafor', 'Wei', 'Ivers', 'Sorensen', 'Haddad', 'Lindqvist', 'Novak', 'Rossi', 'Berg', 'Kato', 'Silva'];
const CITIES = Array.from({ length: 400 }, (_, i) => `City ${i} ${['Harbour', 'Canal', 'Station', 'Market'][i % 4]}`);
const ROLES = ['Engineer', 'Analyst', 'Director', 'Planner', 'Scientist', 'Designer', 'Lead', 'Clerk'];
const INDUSTRIES = ['Software', 'Transport', 'Energy', 'Retail', 'Health', 'Finance'];

type Leaf = [petiole: string, ofBranch: string, value: string];
const records = new Map<string, ProcessedInstance>();

function add(type: string, id: string, leaves: Leaf[]) {
  const leafValues: ProcessedInstance['leafValues'] = {};
  for (const [petiole, ofBranch, value] of leaves) leafValues[petiole] = { ofBranch, values: [value] };
  records.set(`${type}|${id}`, { instanceType: type, instanceId: id, leafValues, petioleOrder: leaves.map((l) => l[0]), version: 1 });
}

for (let i = 0; i < COMPANIES; i++) {
  add('Company', `c${i}`, [['name', 'text', `${LAST[i % LAST.length]} ${INDUSTRIES[i % 6]} ${i}`], ['industry', 'industry', INDUSTRIES[i % 6]],
    ['city', 'city', CITIES[i % CITIES.length]], ['founded', 'number', String(1950 + (i % 70))], ['website', 'Hyperlink', `co${i}.example/home`]]);
}
for (let i = 0; i < PEOPLE; i++) {
  const name = `${FIRST[i % FIRST.length]} ${LAST[(i * 7) % LAST.length]} ${i}`;
  add('Person', `p${i}`, [['name', 'text', name], ['email', 'email', `person${i}@mail.example`], ['role', 'role', ROLES[i % ROLES.length]],
    ['city', 'city', CITIES[(i * 3) % CITIES.length]], ['works_for', 'company', `c${i % COMPANIES}`]]);
}
for (let i = 0; i < PROJECTS; i++) {
  add('Project', `pr${i}`, [['name', 'text', `Project ${i} ${CITIES[i % CITIES.length]}`], ['status', 'status', ['active', 'planned', 'closed'][i % 3]],
    ['budget', 'number', String(10_000 + i * 17)], ['owner', 'company', `c${(i * 13) % COMPANIES}`], ['lead', 'person_instance', `p${(i * 11) % PEOPLE}`]]);
}

const leavesValues: Record<string, string[]> = {};
let leafValueCount = 0;
for (const r of records.values()) {
  for (const leaf of Object.values(r.leafValues)) {
    for (const v of leaf.values) {
      (leavesValues[leaf.ofBranch!] ||= []).push(String(v));
      leafValueCount++;
    }
  }
}
const ids = {
  Company: { leaf_type: 'company_id', ids: Array.from({ length: COMPANIES }, (_, i) => `c${i}`) },
  Person: { leaf_type: 'person_id', ids: Array.from({ length: PEOPLE }, (_, i) => `p${i}`) },
  Project: { leaf_type: 'project_id', ids: Array.from({ length: PROJECTS }, (_, i) => `pr${i}`) },
};

// ---- the page's requests, answered here ------------------------------------------------------

let requests = 0;

function answer(url: URL, init?: RequestInit): Response {
  const path = url.pathname.replace(/^\/api/, '');
  if (path === '/instance-ids') return json(ids);
  if (path === '/instance-latest') {
    const record = records.get(`${url.searchParams.get('type')}|${url.searchParams.get('id')}`);
    return record ? json({ ok: true, record }) : json({ ok: false }, 404);
  }
  if (path === '/apps/d3graph/traverse-levels') return json({ ok: true, levels: {}, order: [] });
  if (path === '/query-processed') {
    const body = JSON.parse(String(init?.body ?? '{}')) as { ofBranch?: string; value?: string };
    const found = [...records.values()].filter((r) => r.instanceType === body.ofBranch).slice(0, 50);
    return json({ instances: found });
  }
  return json({ detail: 'Not Found' }, 404);
}

const realFetch = window.fetch.bind(window);
window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
  const url = new URL(typeof input === 'string' ? input : input instanceof URL ? input.href : input.url, location.href);
  if (!url.pathname.startsWith('/api/')) return realFetch(input, init);
  requests++;
  await nextTask();
  return answer(url, init);
};
setApiBaseUrl(`${location.origin}/api`);
instanceIdIndex.load(ids);

// ---- measuring ------------------------------------------------------------------------------

const stats = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p: number) => (s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : 0);
  return { n: s.length, p50: q(0.5), p95: q(0.95), max: s[s.length - 1] ?? 0 };
};
const frame = () => new Promise<number>((r) => requestAnimationFrame(r));
/** Resolves after the next paint: a task queued from the frame callback runs once the frame is drawn. */
const painted = async () => {
  await frame();
  await nextTask();
  return performance.now();
};
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

let longTasks: number[] = [];
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) longTasks.push(e.duration);
}).observe({ type: 'longtask' });
const longestTask = () => Math.max(0, ...longTasks);

/** DOM commits seen on a host (one mutation record batch per commit), and cache notifications. */
function counters(host: Element) {
  let commits = 0;
  const mo = new MutationObserver(() => commits++);
  mo.observe(host, { subtree: true, childList: true, characterData: true, attributes: true });
  let notifications = 0;
  const off = nestedInstanceCache.subscribe(() => notifications++);
  return {
    read: () => ({ commits, notifications }),
    stop: () => {
      mo.disconnect();
      off();
    },
  };
}

/** Counts animation frames until stopped, and the most cache notifications in one of them. */
function frameCounter() {
  let frames = 0;
  let perFrame = 0;
  let maxPerFrame = 0;
  let running = true;
  const off = nestedInstanceCache.subscribe(() => perFrame++);
  const tick = () => {
    frames++;
    maxPerFrame = Math.max(maxPerFrame, perFrame);
    perFrame = 0;
    if (running) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return () => {
    running = false;
    off();
    return { frames, maxPerFrame: Math.max(maxPerFrame, perFrame) };
  };
}

let root: Root | null = null;
function mount(node: React.ReactNode) {
  root?.unmount();
  const host = document.getElementById('root')!;
  root = createRoot(host);
  root.render(node);
  return host;
}

// 1. the leaves panel: a filter keystroke, typed into the field that feeds it
function LeavesScreen() {
  const [term, setTerm] = useState('');
  return (
    <div style={{ width: 380, display: 'flex', flexDirection: 'column' }}>
      <input id="leaves-filter" value={term} onChange={(e) => setTerm(e.target.value)} />
      <div style={{ flex: 1, minHeight: 0 }}><LeavesPanel leavesValues={leavesValues} searchTerm={term} /></div>
    </div>
  );
}

function type(input: HTMLInputElement, value: string) {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

async function filterKeystrokes() {
  mount(<LeavesScreen />);
  for (let i = 0; i < 600 && !document.querySelector('.leaves-type-label'); i++) await sleep(50);
  await sleep(500);
  const input = document.getElementById('leaves-filter') as HTMLInputElement;
  const word = 'lindq';
  const steps = [...Array.from(word, (_, i) => word.slice(0, i + 1)), ...Array.from(word, (_, i) => word.slice(0, word.length - 1 - i))];
  const toPaint: number[] = [];
  const render: number[] = [];
  longTasks = [];
  for (const step of steps) {
    const t0 = performance.now();
    type(input, step);
    await Promise.resolve();
    await Promise.resolve();
    render.push(performance.now() - t0);
    toPaint.push((await painted()) - t0);
    await sleep(400); // the debounced background fetch and its redraw settle between keys
  }
  return { toPaint: stats(toPaint), render: stats(render), longestTask: longestTask() };
}

// 2 and 3. result cards with references to other instances
function Cards({ list }: { list: ProcessedInstance[] }) {
  return (
    <div className="results" style={{ flex: 1, overflowY: 'auto' }}>
      {list.map((inst, i) => (
        <InstanceCard key={`${inst.instanceType}-${inst.instanceId}`} instance={inst} idx={i} isExpanded onToggle={() => undefined} />
      ))}
    </div>
  );
}

const refKeys = (list: ProcessedInstance[]) => list.flatMap((p) => [nestedKey('Project', p.instanceId, 'owner', 0), nestedKey('Project', p.instanceId, 'lead', 0)]);
const projects = (from: number, n: number) => Array.from({ length: n }, (_, i) => records.get(`Project|pr${from + i}`)!);

async function openCards() {
  nestedInstanceCache.clear();
  const list = projects(0, 200);
  const keys = refKeys(list);
  longTasks = [];
  const before = requests;
  const host = document.getElementById('root')!;
  const count = counters(host);
  const frames = frameCounter();
  const t0 = performance.now();
  mount(<Cards list={list} />);
  while (!keys.every((k) => nestedInstanceCache.get(k))) await frame();
  const settled = (await painted()) - t0;
  const f = frames();
  const c = count.read();
  count.stop();
  return { settledMs: settled, ...c, ...f, requests: requests - before, longestTask: longestTask() };
}

async function settleAtOnce() {
  nestedInstanceCache.clear();
  const list = projects(1000, 150);
  const keys = refKeys(list);
  // The cards find their references already loading, so nothing is asked; then every load ends, back to back.
  for (const k of keys) nestedInstanceCache.markLoading(k);
  mount(<Cards list={list} />);
  await sleep(500);
  await painted();
  const targets = list.flatMap((p) => [records.get(`Company|${p.leafValues.owner.values[0]}`)!, records.get(`Person|${p.leafValues.lead.values[0]}`)!]);
  longTasks = [];
  const host = document.getElementById('root')!;
  const count = counters(host);
  const frames = frameCounter();
  const t0 = performance.now();
  keys.forEach((k, i) => {
    // one task each, as answers arriving together from the network would
    void nextTask().then(() => nestedInstanceCache.store(k, targets[i]));
  });
  while (!keys.every((k) => nestedInstanceCache.get(k))) await frame();
  const settled = (await painted()) - t0;
  await sleep(100);
  const f = frames();
  const c = count.read();
  count.stop();
  return { loads: keys.length, settledMs: settled, ...c, ...f, longestTask: longestTask() };
}

async function run() {
  const filter = await filterKeystrokes();
  const open = await openCards();
  const burst = await settleAtOnce();
  root?.unmount();
  root = null;
  return { batching: BATCHING, instances: records.size, leafValues: leafValueCount, filter, open, burst };
}

exposeBench('workspaceBenchReady', { runWorkspaceBench: run });
