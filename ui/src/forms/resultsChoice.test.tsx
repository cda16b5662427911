// @vitest-environment jsdom
// The results show what the user chose last. The shell over a loopback peer:
// the first choice's answers are held back at the peer, the second choice is
// answered first, and once the first answers, the results, the leaves panel's
// highlighted row, the traversal root, the results' header and the cards'
// "traversed via" line are what the two choices show when each is answered
// in turn; the highlighted row names the root shown. The first choice's
// requests were aborted, but for one it shares with the page's own prefetch.
// Each ordering runs twice: with aborts honoured, and with a fetch that
// ignores them, where only the check after the answer can drop it. Also: a
// depth asked in one app and answered after one asked in another, a refresh
// while a newer value is on its way, and a read a store switch ends, which is
// no error.
import { act, cleanup, configure, fireEvent, render, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../api/endpoints';
import { clearAuthSession, setApiBaseUrl, setAuthSession, setSelectedStore } from '../api/requestLayer';
import { pinInstance } from '../agents/tools/parts';
import { useRootKey } from '../apps/shared/workspace';
import { rerootOnInstance } from '../cards/nestedLoad';
import { clearTraversalCookie, getTraversalCookie, resetTraversalCaches } from '../graph/traversal';
import { WorkspaceShell } from '../shell/WorkspaceShell';
import { endSession, isScopeEnded } from '../state/sessionScope';
import { ToastProvider } from '../telemetry/toasts';
import { startHeldPeer, trackFetches, type Hold, type HeldAnswer, type HeldPeer } from '../testing/heldPeer';
import type { ArrivedRequest } from '../testing/loopbackServer';
import { TraversalControls } from '../traversal/TraversalControls';
import type { ProcessedInstance } from './dedupeLatest';

configure({ asyncUtilTimeout: 20_000 });

const leaf = (ofBranch: string, value: string) => ({ ofBranch, values: [value] });
const COMPANY_OF: Record<string, string> = { p1: 'c1', p2: 'c1', p4: 'c2', p5: 'c2' };
function record(type: string, id: string): ProcessedInstance {
  const leafValues: ProcessedInstance['leafValues'] = { name: leaf('name', `${type} ${id}`) };
  if (type === 'Person') leafValues.company = leaf('company', COMPANY_OF[id]);
  return { instanceType: type, instanceId: id, version: 1, leafValues };
}
const MEMBERS: Record<string, string[]> = { c1: ['p1', 'p2'], c2: ['p4', 'p5'] };
const IDS = {
  Company: { leaf_type: 'company_id', ids: ['c1', 'c2'] },
  Person: { leaf_type: 'person_id', ids: ['p1', 'p2', 'p4', 'p5'] },
  Project: { leaf_type: 'project_id', ids: ['pr1'] },
};
// Person p1's graph, one step per level
const CHAIN: [string, string][] = [['Person', 'p1'], ['Company', 'c1'], ['Person', 'p2'], ['Project', 'pr1']];

function traversal(body: Record<string, unknown>) {
  const depth = Number(body.maxDepth ?? 0);
  const levels: Record<string, number> = {};
  const instances: Record<string, ProcessedInstance> = {};
  const edges: [string, string][] = [];
  let start: string;
  if (typeof body.startKey === 'string') {
    start = body.startKey;
    levels[start] = 0;
    const value = start.split('::')[2];
    for (const id of depth >= 1 ? MEMBERS[value] ?? [] : []) {
      levels[`Person:${id}`] = 1;
      instances[`Person:${id}`] = record('Person', id);
      edges.push([start, `Person:${id}`]);
    }
  } else {
    const type = String(body.startInstanceType);
    const id = String(body.startInstanceId);
    start = `${type}:${id}`;
    const chain = type === 'Person' && id === 'p1' ? CHAIN.slice(0, depth + 1) : [[type, id] as [string, string]];
    chain.forEach(([t, i], level) => {
      levels[`${t}:${i}`] = level;
      instances[`${t}:${i}`] = record(t, i);
      if (level > 0) edges.push([`${chain[level - 1][0]}:${chain[level - 1][1]}`, `${t}:${i}`]);
    });
  }
  return { ok: true, algo: body.algo ?? 'dfs', maxDepth: depth, startKey: start, order: Object.keys(levels), levels, edges, instances };
}

function answer(req: ArrivedRequest): [number, unknown] {
  const url = new URL(req.path, 'http://peer');
  const body = req.body ? (JSON.parse(req.body) as Record<string, unknown>) : {};
  switch (url.pathname) {
    case '/readyz': return [200, { ok: true }];
    case '/api/zentha/stores': return [200, { stores: [{ id: 'default', label: 'Main', active: true }, { id: 'fieldwork', label: 'Field office' }] }];
    case '/api/leaves-values': return [200, { company: ['c1', 'c2'] }];
    case '/api/leaves-values-resolved': return [200, {}];
    case '/api/instance-types': return [200, { ok: true, instance_types: Object.keys(IDS) }];
    case '/api/instance-type-metadata': return [200, {}];
    case '/api/form': return [200, { type: 'Person', title: 'Person', fields: [{ name: 'name', ofBranch: 'name' }] }];
    case '/api/instance-ids': return [200, IDS];
    case '/api/instance-latest': return [200, { ok: true, record: record(url.searchParams.get('type')!, url.searchParams.get('id')!) }];
    case '/api/query-processed': {
      const value = String(body.value);
      const ofType = IDS[body.ofBranch as keyof typeof IDS];
      if (value === '*' && ofType) return [200, { instances: ofType.ids.map((id) => record(String(body.ofBranch), id)) }];
      const ids = body.ofBranch === 'company' ? MEMBERS[value] ?? [] : [value];
      const type = String(body.ofBranch).replace(/_id$/, '');
      return [200, { instances: ids.map((id) => (body.ofBranch === 'company' ? record('Person', id) : record(type[0].toUpperCase() + type.slice(1), id))) }];
    }
    case '/api/apps/d3graph/traverse-levels': return [200, traversal(body)];
    default: return [404, { detail: 'Not Found' }];
  }
}

let peer: HeldPeer;
const client = trackFetches();
/** A request as the holds match it: its path and body. */
const what = (req: ArrivedRequest) => `${req.path} ${req.body}`;
const holdWhere = (match: (what: string) => boolean) => peer.hold((req) => match(what(req)), Infinity);

beforeAll(async () => {
  peer = await startHeldPeer(answer);
  setApiBaseUrl(`${peer.origin}/api`);
  (globalThis as { ResizeObserver?: unknown }).ResizeObserver ??= class { observe() {} unobserve() {} disconnect() {} };
  Element.prototype.scrollIntoView ??= function scrollIntoView() {};
});

afterAll(async () => {
  client.restore();
  peer.release();
  await peer.close();
});

beforeEach(() => {
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  client.letAnswersThroughAborts = false;
  setSelectedStore('default');
  setAuthSession('tok', 'S-1001');
  clearTraversalCookie();
  resetTraversalCaches();
  api.clearZenthaCaches();
});

afterEach(async () => {
  cleanup();
  peer.stopHolding();
  peer.release();
  // a new page for the next case: nothing of this one's session carries over
  clearAuthSession();
  endSession();
  vi.restoreAllMocks();
});

/** Console errors about a read that a newer choice, a switch or a sign-out ended. */
const endedReadErrors = (spy: { mock: { calls: unknown[][] } }) => spy.mock.calls.filter((args) =>
  args.some((a) => isScopeEnded(a) || /querying instances|AbortError|workspace changed|newer choice|session ended/i.test(String(a))));

/**
 * The page is done with what it asked: every answer the peer sent is read,
 * every request it made has arrived (held, or answered and read), and the
 * renders and requests that followed have run.
 */
const pageDone = () => client.idle(peer, act);

function ControlsApp({ active, name }: { active: boolean; name: string }) {
  const [rootKey] = useRootKey();
  return <div data-app={name}><TraversalControls isActive={active} hasGraph={rootKey !== ''} rootKey={rootKey} showFormationControls={false} /></div>;
}

/** The shell, and two apps with traversal controls (as the graph and Maps place them), `active` the one shown. */
function Page({ active }: { active: string }) {
  const [lastSeen] = useState(() => new Map());
  return (
    <ToastProvider>
      <WorkspaceShell appReady token="tok" staffId="S-1001" onSignOut={() => undefined} mounted={new Set()} activeId=""
        openApp={() => undefined} lastSeen={lastSeen} />
      <ControlsApp name="one" active={active === 'one'} />
      <ControlsApp name="two" active={active === 'two'} />
    </ToastProvider>
  );
}

const q = (css: string) => document.querySelector<HTMLElement>(css);

interface Shown { cards: string[]; selected: string | null; root: string | null; header: string | null; via: string[] }
function shown(): Shown {
  const cards = [...document.querySelectorAll('.result-item')].map((e) => e.getAttribute('data-key') ?? '');
  const via = [...document.querySelectorAll('.result-item [title^="Traversed via "]')].map((e) => e.getAttribute('title') ?? '');
  return {
    cards,
    selected: q('[data-nav-key][data-selected="true"]')?.getAttribute('data-nav-key') ?? null,
    root: getTraversalCookie()?.rootKey ?? null,
    header: q('.results-root .results-group-header')?.getAttribute('title') ?? null,
    via: [...new Set(via)].sort(),
  };
}

/** The leaves panel's row of a traversal root. */
function rowOf(root: string | null): string | null {
  if (!root) return null;
  if (root.startsWith('leaf::')) return `leaf:${root.slice('leaf::'.length).replace('::', ':')}`;
  if (root.startsWith('type::')) return `instanceType:${root.slice('type::'.length)}`;
  const at = root.indexOf(':');
  return `instance:${root.slice(0, at)}|${root.slice(at + 1)}`;
}

async function mountPage(): Promise<{ rerender(active: string): void }> {
  const view = render(<Page active="one" />);
  // the default root is on screen before the user chooses
  await waitFor(() => expect(shown().cards).toEqual(['Company-c1']));
  await pageDone();
  return { rerender: (active) => view.rerender(<Page active={active} />) };
}

async function open(groupKey: string): Promise<void> {
  const header = await waitFor(() => {
    const el = q(`[data-nav-key="${groupKey}"]`);
    expect(el).not.toBeNull();
    return el!;
  });
  if (header.getAttribute('data-expanded') !== 'true') fireEvent.click(header);
}

const choose = async (key: string) => {
  const row = await waitFor(() => {
    const el = q(`[data-nav-key="${key}"]`);
    expect(el).not.toBeNull();
    return el!;
  });
  act(() => { fireEvent.click(row); });
};
const value = (v: string) => choose(`leaf:company:${v}`);
const instance = (type: string, id: string) => choose(`instance:${type}|${id}`);

/** Groups opened before the hold starts, so that their rows' records are in. */
async function openGroups(): Promise<void> {
  await open('leafType:company');
  await open('instanceType:Person');
  await open('instanceType:Project');
  await pageDone();
}

type Step = () => Promise<void>;
const pathOf = (h: HeldAnswer | ArrivedRequest) => ('req' in h ? h.req : h).path.split('?')[0];
const TRAVERSE = '/api/apps/d3graph/traverse-levels';
const QUERY = '/api/query-processed';
const LATEST = '/api/instance-latest';
interface Ordering {
  name: string;
  /** Done, and answered, before the hold starts. */
  before?: Step;
  /** The first choice, its answers held back; none for the default root, which starts with the page. */
  first: Step | null;
  hold: RegExp;
  second: Step;
  cards: string[];
  /** The requests the first choice made, and those it shares with work of the page's own (not aborted with it). */
  asked: string[];
  shared?: string[];
}
const hover = async (v: string) => {
  act(() => { fireEvent.mouseEnter(q(`[data-nav-key="leaf:company:${v}"]`)!); });
};
const ORDERINGS: Ordering[] = [
  { name: 'value → value', hold: /\bc1\b/, first: () => value('c1'), second: () => value('c2'), cards: ['Person-p4', 'Person-p5'], asked: [TRAVERSE, QUERY] },
  { name: 'value → instance', hold: /\bc1\b/, first: () => value('c1'), second: () => instance('Project', 'pr1'), cards: ['Project-pr1'], asked: [TRAVERSE, QUERY] },
  { name: 'instance → value', hold: /\bp1\b/, first: () => instance('Person', 'p1'), second: () => value('c2'), cards: ['Person-p4', 'Person-p5'],
    asked: [TRAVERSE, LATEST, LATEST] },
  { name: 'value → type', hold: /\bc1\b/, first: () => value('c1'), cards: ['Project-pr1'], asked: [TRAVERSE, QUERY],
    second: async () => { act(() => { fireEvent.click(q('[data-nav-key="instanceType:Project"] .leaves-type-label')!); }); } },
  // the default root starts with the page: its answers are held from the start
  { name: 'default root → value', hold: /\bc1\b/, first: null, second: () => value('c2'), cards: ['Person-p4', 'Person-p5'], asked: [TRAVERSE, LATEST] },
  // the click takes up the query the hover started; that query is the page's, and only its answer is dropped
  { name: 'a value prefetched on hover → value', hold: /\bc1\b/, cards: ['Person-p4', 'Person-p5'], asked: [TRAVERSE, QUERY], shared: [QUERY],
    first: async () => {
      const asked = () => peer.arrived.filter((r) => r.path === QUERY && r.body.includes('"c1"')).length;
      const before = asked();
      await hover('c1');
      await waitFor(() => expect(asked()).toBeGreaterThan(before));
      await value('c1');
    },
    second: () => value('c2') },
  // the second choice is a value the results already hold
  { name: 'value → a value answered before', before: () => value('c1'), hold: /\bc2\b/, first: () => value('c2'), second: () => value('c1'),
    cards: ['Person-p1', 'Person-p2'], asked: [TRAVERSE, QUERY] },
  // an agent tool's pin, and a double-click on a card's nested row, each make a root of their own
  { name: 'value → a pin', hold: /\bc1\b/, first: () => value('c1'), second: async () => { act(() => { pinInstance('Project', 'pr1'); }); },
    cards: ['Project-pr1'], asked: [TRAVERSE, QUERY] },
  { name: 'instance → a card\'s root', hold: /\bp1\b/, first: () => instance('Person', 'p1'),
    second: async () => { act(() => { rerootOnInstance('Project', 'pr1'); }); }, cards: ['Project-pr1'], asked: [TRAVERSE, LATEST, LATEST] },
];
const MODES = [['aborts honoured', false], ['a fetch that ignores aborts', true]] as const;
const CASES = MODES.flatMap(([mode, ignoring]) => ORDERINGS.map((o) => [o.name, mode, ignoring, o] as const));

/** A page as a new one starts: what the previous page's session held is gone. */
function newPage(): void {
  cleanup();
  clearAuthSession();
  endSession();
  setAuthSession('tok', 'S-1001');
}


describe('the results show the newest choice', () => {
  it.each(CASES)('%s, with %s: the first answer, held back, arrives after the second and changes nothing', async (_name, _mode, ignoring, o) => {
    // the two choices on a page of their own, each answered before the next is made
    await mountPage();
    await openGroups();
    for (const step of [o.before, o.first]) {
      if (!step) continue;
      await step();
      await pageDone();
    }
    await o.second();
    await waitFor(() => expect(shown().cards).toEqual(o.cards));
    await pageDone();
    const inOrder = shown();
    newPage();

    client.letAnswersThroughAborts = ignoring;
    const errors = vi.spyOn(console, 'error');
    let holding: Hold;
    if (o.first) {
      await mountPage();
      await openGroups();
      if (o.before) {
        await o.before();
        await pageDone();
      }
      holding = holdWhere((w) => o.hold.test(w));
      await o.first();
    } else {
      holding = holdWhere((w) => o.hold.test(w));
      render(<Page active="one" />);
      await openGroups();
    }
    await peer.heldBack();
    // every request of the first choice is on its way before the second is made
    await pageDone();
    holding.stop();
    const firstRequests = [...peer.held];
    expect(firstRequests.map(pathOf).sort()).toEqual(o.asked);
    await o.second();
    await waitFor(() => expect(shown().cards).toEqual(o.cards));
    await pageDone();
    for (const h of firstRequests) h.release();
    // the late answers are read, and whatever they set off is drawn
    await pageDone();
    const after = shown();
    expect(after).toEqual(inOrder);
    // the highlighted row names what the results show
    expect(after.selected).toBe(rowOf(after.root));
    if (!ignoring) {
      const kept = firstRequests.filter((h) => !h.aborted).map(pathOf);
      expect(kept, 'requests of the first choice not aborted').toEqual(o.shared ?? []);
    }
    expect(endedReadErrors(errors)).toEqual([]);
  });

  it('a refresh while a newer value is on its way does not bring the older one back', async () => {
    await mountPage();
    await openGroups();
    await value('c1');
    await waitFor(() => expect(shown().cards).toEqual(['Person-p1', 'Person-p2']));
    await pageDone();
    const holding = holdWhere(() => true);
    await value('c2');
    await waitFor(() => expect(peer.held.map(pathOf)).toContain(QUERY));
    await pageDone();
    const c2 = [...peer.held];
    // a write elsewhere: the page's caches are emptied and the results told to refresh
    api.clearZenthaCaches();
    act(() => { window.dispatchEvent(new CustomEvent('corvane:refresh')); });
    // the shell reloads what it lists once its debounce has run; those answers are held too
    await waitFor(() => expect(peer.held.filter((h) => !c2.includes(h)).map(pathOf))
      .toEqual(expect.arrayContaining(['/api/instance-ids', '/api/leaves-values'])));
    await pageDone();
    holding.stop();
    for (const h of c2) h.release();
    await Promise.all(c2.map((h) => h.answered()));
    await waitFor(() => expect(shown().cards).toEqual(['Person-p4', 'Person-p5']));
    peer.release();
    await pageDone();
    expect(shown().cards).toEqual(['Person-p4', 'Person-p5']);
  });

  it.each(MODES)('depth → depth, with %s: a depth asked in one app and answered late changes neither the depth nor the results asked since in another', async (_mode, ignoring) => {
    client.letAnswersThroughAborts = ignoring;
    const page = await mountPage();
    await openGroups();
    await instance('Person', 'p1');
    await waitFor(() => expect(shown().cards).toEqual(['Person-p1']));
    await pageDone();
    const depthIn = (app: string) => q(`[data-app="${app}"] [data-tutorial="controls:depth-value"]`)?.textContent;
    const loading = (app: string) => q(`[data-app="${app}"] [data-tutorial="controls:depth-inc"]`)?.hasAttribute('disabled');

    // depth 1 in the first app, held back; the user goes to the second app and asks for depth 2 there
    const holding = holdWhere((w) => w.startsWith(TRAVERSE) && w.includes('"maxDepth":1'));
    act(() => { fireEvent.click(q('[data-app="one"] [data-tutorial="controls:depth-inc"]')!); });
    await peer.heldBack();
    holding.stop();
    const firstRequests = [...peer.held];
    act(() => page.rerender('two'));
    await pageDone();
    await waitFor(() => expect(loading('two')).toBe(false));
    act(() => { window.dispatchEvent(new KeyboardEvent('keydown', { key: '2', bubbles: true })); });
    const deep = ['Person-p1', 'Company-c1', 'Person-p2'];
    await waitFor(() => expect(shown().cards).toEqual(deep));
    await pageDone();
    for (const h of firstRequests) h.release();
    // the late answer is read, and whatever it set off is drawn
    await pageDone();
    expect({ cards: shown().cards, depth: depthIn('two'), cookie: getTraversalCookie() })
      .toEqual({ cards: deep, depth: '2', cookie: { rootKey: 'Person:p1', traversal: { algo: 'dfs', maxDepth: 2 } } });
    if (!ignoring) expect(firstRequests.map((h) => h.aborted)).toEqual([true]);
  });
});

describe('a read that a store switch ends', () => {
  it('is no error: no console error, no error text in the results or the leaves panel', async () => {
    const errors = vi.spyOn(console, 'error');
    await mountPage();
    await open('leafType:company');
    await pageDone();
    // the value query in flight at the switch, and each store's leaves held
    const aborted = peer.aborted.length;
    const holding = holdWhere((w) => /\bc1\b/.test(w) || w.startsWith('/api/leaves-values '));
    await value('c1');
    await waitFor(() => expect(peer.held.map(pathOf)).toContain(QUERY));
    await pageDone();
    const tab = (id: string) => q(`[role="tab"][data-store="${id}"]`)!;
    act(() => { fireEvent.click(tab('fieldwork')); });
    await waitFor(() => expect(peer.held.map(pathOf)).toContain('/api/leaves-values'));
    // back before the field office's leaves came: that read ends too
    act(() => { fireEvent.click(tab('default')); });
    await waitFor(() => expect(peer.aborted.slice(aborted).map(pathOf)).toEqual(expect.arrayContaining([QUERY, '/api/leaves-values'])));
    await pageDone();
    const text = document.body.textContent ?? '';
    expect(text).not.toMatch(/Error|workspace changed|AbortError/);
    expect(endedReadErrors(errors)).toEqual([]);
    holding.stop();
    peer.release();
    await waitFor(() => expect(q('[data-nav-key="leafType:company"]')).not.toBeNull());
  });
});
