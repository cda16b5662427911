// @vitest-environment jsdom
// A session's data ends with it. Every page-wide cache is filled through its
// own module, the way the page fills it (requests go to a loopback peer), and
// must be empty after the real sign-out; a store switch empties those keyed
// without the store and keeps the rest. The sources are read for top-level
// state, so that a cache added later without joining the reset fails here.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { arrives, startHeldPeer, type HeldPeer } from '../testing/heldPeer';
// the modules whose caches only their views fill, imported for their registrations
import '../cards/InstanceCard';
import '../models/activeModels';
import '../models/modelHints';
import '../ontology/ValueGraphView';
import { api } from '../api/endpoints';
import { clearAuthSession, gateState, getForm, MAX_IN_FLIGHT, recentApiCalls, setApiBaseUrl, setAuthSession, setSelectedStore } from '../api/requestLayer';
import { agentRunStore } from '../agents/runState';
import { noteChatFiles } from '../chats/chatFiles';
import { runControllers } from '../agents/runClient';
import { HL_INSTANCE_SELECT } from '../cards/highlightBus';
import { instanceIdIndex } from '../cards/instanceIdIndex';
import { nestedInstanceCache, queryKey } from '../cards/nestedInstanceCache';
import { estimateRequiredClearance, resolveQuery } from '../cards/nestedLoad';
import { locationSummary } from '../cards/displayRules';
import { preloadFormSpec } from '../forms/formSpec';
import { getMyClearance, publishGraphState, refreshMyClearance } from '../graph/graphClient';
import { encodeLayoutBinary } from '../graph/graphBinary';
import { graphCoreUrl } from '../graph/graphCore';
import { wasmBytes } from '../graph/testing/bytes';
import { setTraversalCookie, storeTraversalResult } from '../graph/traversal';
import { getMainRegistry } from '../graph/wasmRegistry';
import { leavesScheduler } from '../leaves/LeavesPanel';
import { pulseEventStream } from '../pulse/pulseEvents';
import { pulseRunStore } from '../pulse/pulseRunStore';
import { addTaskSources } from '../sessions/webSources';
import { SWARM_HANDLERS } from '../shell/swarmStore';
import { trackEvent } from '../telemetry/usage';
import { ToastController } from '../telemetry/toasts';
import { showTooltip } from '../controls/tooltip';
import { CHART_TOOLTIP_ID } from '../lab/ChartView';
import { endSession, endStoreData, registeredSessionCaches, scopedFetch, sessionMap, sessionSet, type CacheScope } from './sessionScope';
import { pageStateOf, resetBySession, scanPageState } from './pageState.scan';
import { sourceFiles } from '../theme/contrast';

const SRC = join(dirname(fileURLToPath(import.meta.url)), '..');

let peer: HeldPeer;
let clearanceLevel = 5;

beforeAll(async () => {
  peer = await startHeldPeer((req) => {
    if (req.path.startsWith('/api/form')) return [200, { fields: [{ name: 'title', ofBranch: 'text' }] }];
    if (req.path.includes('my-clearance')) return [200, { clearance_level: clearanceLevel }];
    if (req.path.includes('pulse')) return [200, { runs: [{ run_name: 'r1', run_number: 1, status: 'ok' }] }];
    if (req.path.includes('query-processed')) return [200, { instances: [{ instanceType: 'Person', instanceId: 'p4', leafValues: {} }] }];
    if (req.path.includes('instances')) return [200, { instances: [] }];
    return [200, {}];
  });
  setApiBaseUrl(`${peer.origin}/api`);
  // the graph core's module, served as the page's own asset
  const real = globalThis.fetch;
  globalThis.fetch = (input, init) => String(input instanceof Request ? input.url : input) === graphCoreUrl.href
    ? Promise.resolve(new Response(wasmBytes(), { headers: { 'content-type': 'application/wasm' } }))
    : real(input, init);
});

afterAll(async () => {
  peer.release();
  await peer.close();
});

beforeEach(() => {
  peer.stopHolding();
  peer.release();
  setAuthSession('token-of-first-user', 'S-1001');
});

/** Runs `body` with a fetch that lets every answer through, aborted or not, as a slow engine might. */
async function withFetchIgnoringAborts(body: () => Promise<void>): Promise<void> {
  const real = globalThis.fetch;
  globalThis.fetch = (input, init = {}) => real(input, { ...init, signal: undefined });
  try {
    await body();
  } finally {
    globalThis.fetch = real;
  }
}

/** The real sign-out: the request layer drops the token and, with it, the session's data. */
const signOut = () => clearAuthSession();

const sizeOf = (name: string): number | null => registeredSessionCaches().find((c) => c.name === name)?.size ?? null;

/** How each page-wide cache is filled, as the page fills it. */
const FILLS: Record<string, () => unknown> = {
  'api.recentCalls': () => api.getInstanceTypes(),
  'api.formCache': () => getForm('Person'),
  'api.queryCaches': () => api.queryProcessed('company', 'c2'),
  'api.selectedStore': () => setSelectedStore('second'),
  // a run the page starts: one an ended session knew is not heard again unless started anew
  'agents.runs': () => {
    agentRunStore.admit('t1');
    agentRunStore.apply('agent:token', { task_id: 't1', delta: 'secret words' });
  },
  'agents.runControllers': () => runControllers.set('t1', new AbortController()),
  'cards.locationSummaries': () => locationSummary('12 Harbour Road'),
  // which store a chat's message sent its files from
  'chats.fileStores': () => noteChatFiles('c1', ['vault/model-card.md'], 'second'),
  'cards.repairs': null as never,
  'cards.formPreloadsStarted': null as never,
  'cards.formPreloads': null as never,
  // shared while in flight only
  'cards.visibleInstances': () => {
    peer.hold((req) => req.path.includes('instances-all'), Infinity);
    void estimateRequiredClearance('Person', 'p6');
  },
  'cards.nestedInstances': () => resolveQuery(queryKey('company', 'c2'), 'company', 'c2'),
  'cards.instanceIds': () => instanceIdIndex.load({ Person: { leaf_type: 'person', ids: ['p4', 'p6'] } }),
  'cards.selectedInstance': () => window.dispatchEvent(new CustomEvent(HL_INSTANCE_SELECT, { detail: { key: 'Person-p6' } })),
  'controls.tooltip': () => showTooltip('p1 | Ada Moreno | ada@northwind.example | CEO', document.body),
  'forms.specs': () => preloadFormSpec('Person'),
  'graph.coreRegistries': async () => {
    const registry = await getMainRegistry();
    registry.load_from_layout_binary(new Uint8Array(encodeLayoutBinary([
      { id: 'Person-p6', instanceType: 'Person', instanceId: 'p6', x: 0, y: 0, radius: 6, degree: 0 },
    ], [])));
  },
  'graph.knownClearance': () => getMyClearance(),
  'graph.clientCaches': () => getMyClearance(),
  'graph.publishedState': () => publishGraphState({ storeId: 'default', leavesValues: { ssn: ['987-65-4321'] }, instanceIds: null }),
  'graph.traversalCaches': () => storeTraversalResult('Person:p6', { nodes: [], links: [] } as never),
  'graph.traversalCookie': () => setTraversalCookie({ rootKey: 'Person:p6', traversal: null }),
  'lab.chartTooltip': async () => {
    const { Handler } = await import('vega-tooltip');
    new Handler({ id: CHART_TOOLTIP_ID }).call(null, new MouseEvent('mousemove'), null as never, { ssn: '987-65-4321' });
  },
  'leaves.scheduler': () => void leavesScheduler.schedule('Person', 'background', () => new Promise(() => undefined)).promise.catch(() => undefined),
  'leaves.rootInstance': null as never,
  'models.hints': null as never,
  'models.unsavedSettings': null as never,
  'ontology.valueGraph': null as never,
  'pulse.runs': () => pulseRunStore.loadTriggerRuns('CronTrigger', 'cron1'),
  'pulse.eventStream': () => pulseEventStream.start(),
  'sessions.webSources': () => addTaskSources('t1', [{ url: 'https://example.org/a', title: 'A' } as never]),
  'shell.swarmPipelines': () => {
    agentRunStore.admit('pipeline-1');
    SWARM_HANDLERS['swarm:started']({ task_id: 'pipeline-1', pipeline_id: 'p', total_phases: 1 });
  },
  'telemetry.recentActivity': () => trackEvent('app.view', { app: 'results' }),
  'telemetry.toasts': () => new ToastController().notify({ message: 'Instance p9 saved successfully!' }),
};

/** Caches only their views fill: sessionViewCaches.test.tsx mounts each view to fill them. */
const FILLED_BY_VIEWS = new Set(Object.entries(FILLS).filter(([, fill]) => fill === null).map(([name]) => name));

/**
 * What each cache is keyed by, and so whether a store switch empties it:
 * 'store' for what a store switch ends (its keys do not name the store, or it
 * is the store's own data), 'session' for what only the session ends.
 */
const SCOPE: Record<string, CacheScope> = {
  'api.recentCalls': 'session',
  'api.formCache': 'session',
  'api.queryCaches': 'store',
  'api.selectedStore': 'session',
  'agents.runs': 'session',
  'agents.runControllers': 'session',
  'cards.locationSummaries': 'session',
  'chats.fileStores': 'session',
  'cards.repairs': 'store',
  'cards.formPreloadsStarted': 'session',
  'cards.formPreloads': 'session',
  'cards.visibleInstances': 'store',
  'cards.nestedInstances': 'store',
  'cards.instanceIds': 'store',
  'cards.selectedInstance': 'store',
  'controls.tooltip': 'store',
  'forms.specs': 'session',
  'graph.coreRegistries': 'store',
  'graph.knownClearance': 'session',
  'graph.clientCaches': 'store',
  'graph.publishedState': 'store',
  'graph.traversalCaches': 'store',
  'graph.traversalCookie': 'store',
  'lab.chartTooltip': 'store',
  'leaves.scheduler': 'store',
  'leaves.rootInstance': 'store',
  'models.hints': 'session',
  'models.unsavedSettings': 'session',
  'ontology.valueGraph': 'store',
  'pulse.runs': 'store',
  'pulse.eventStream': 'session',
  'sessions.webSources': 'session',
  'shell.swarmPipelines': 'session',
  'telemetry.recentActivity': 'session',
  'telemetry.toasts': 'session',
};

/** The names the sources register, read from the sources. */
function registeredInSources(): string[] {
  const names = sourceFiles(SRC).filter((f) => /\.tsx?$/.test(f) && !f.endsWith('sessionScope.ts'))
    .flatMap((f) => [...readFileSync(f, 'utf8').matchAll(/(?:registerSessionCache|sessionMap|sessionSet)(?:<[^(]*>)?\('([^']+)'/g)])
    .map((m) => m[1]);
  return [...new Set(names)].sort();
}

describe('a sign-out empties every page-wide cache', () => {
  it('the table names every cache the sources register', () => {
    expect(Object.keys(FILLS).sort()).toEqual(registeredInSources());
  });

  it('every cache is registered with the scope its keys call for', () => {
    expect(Object.keys(SCOPE).sort()).toEqual(Object.keys(FILLS).sort());
    const registered = Object.fromEntries(registeredSessionCaches().filter((c) => c.name in SCOPE).map((c) => [c.name, c.scope]));
    expect(registered).toEqual(SCOPE);
  });

  it('a sessionMap and a sessionSet end with the session and with the store when so scoped', () => {
    const kept = sessionMap<string, number>('test.kept', 'session');
    const perStore = sessionSet<string>('test.perStore', 'store');
    kept.set('a', 1);
    perStore.add('a');
    endStoreData();
    expect([kept.size, perStore.size]).toEqual([1, 0]);
    perStore.add('b');
    signOut();
    expect([kept.size, perStore.size]).toEqual([0, 0]);
  });

  it('every registered cache can tell its size', () => {
    expect(registeredSessionCaches().filter((c) => c.size === null).map((c) => c.name)).toEqual([]);
  });

  const fillable = Object.keys(FILLS).filter((name) => !FILLED_BY_VIEWS.has(name));
  it.each(fillable)('%s', async (name) => {
    await FILLS[name]();
    // some fill when their answer comes in
    await vi.waitFor(() => expect(sizeOf(name), `${name} holds nothing to end`).toBeGreaterThan(0));
    signOut();
    expect(sizeOf(name)).toBe(0);
  });
});

describe('what a sign-out leaves behind', () => {
  it('the feedback form and the call log keep nothing of the last user', async () => {
    await api.getInstanceTypes();
    trackEvent('app.view', { app: 'results' });
    signOut();
    expect(recentApiCalls()).toEqual([]);
  });

  it('an answer that arrives after the sign-out reaches no cache, even when the abort did not stop it', async () => {
    // the fetch lets the answer through regardless, so what stops it is the check after the answer
    await withFetchIgnoringAborts(async () => {
      peer.hold(() => true, Infinity);
      const key = queryKey('company', 'c3');
      const loading = resolveQuery(key, 'company', 'c3');
      await peer.heldBack();
      signOut();
      setAuthSession('token-of-second-user', 'S-1002');
      peer.release();
      await arrives(loading, 'the end of the nested read, once its held answer was let go');
      expect(peer.arrived.some((r) => r.body.includes('"c3"'))).toBe(true);
      expect(nestedInstanceCache.get(key)).toBeUndefined();
      expect(nestedInstanceCache.isFailed(key)).toBe(false);
    });
  });

  it('a request of the ended session rejects, and the next session fetches freely', async () => {
    peer.hold(() => true);
    const late = scopedFetch(`${peer.origin}/api/anything`);
    await peer.heldBack();
    signOut();
    await expect(arrives(late, 'the end of the ended session\'s request')).rejects.toMatchObject({ name: 'AbortError' });
    peer.release();
    expect((await scopedFetch(`${peer.origin}/api/anything`)).ok).toBe(true);
  });

  it('a request still waiting at the gate when the session ends is never sent with the old token', async () => {
    peer.hold(() => true, Infinity);
    const inFlight = Array.from({ length: MAX_IN_FLIGHT }, (_, i) => api.queryProcessed('company', `held-${i}`).catch(() => undefined));
    const queued = api.queryProcessed('company', 'queued-behind-the-gate').catch((e: unknown) => e);
    // the gate is full: every request let through waits at the peer
    await peer.heldBack(MAX_IN_FLIGHT);
    expect(gateState()).toEqual({ inFlight: MAX_IN_FLIGHT, waiting: 1 });
    signOut();
    peer.stopHolding();
    peer.release();
    await arrives(Promise.all(inFlight), 'the end of the requests let through the gate');
    expect(await arrives(queued, 'the end of the request queued at the gate')).toMatchObject({ name: 'AbortError' });
    // a request sends only through the gate: once it is empty, every request the page sent was answered
    await vi.waitFor(() => expect(gateState()).toEqual({ inFlight: 0, waiting: 0 }));
    expect(peer.arrived.filter((r) => r.body.includes('queued-behind-the-gate'))).toEqual([]);
  });

  it("a run that outlives its user's session is not heard by the next one, unless the page starts it again", () => {
    agentRunStore.admit('chat-run');
    agentRunStore.apply('agent:token', { task_id: 'chat-run', delta: 'first user' });
    signOut();
    setAuthSession('token-of-second-user', 'S-1002');
    agentRunStore.apply('agent:token', { task_id: 'chat-run', delta: 'still running' });
    agentRunStore.apply('agent:token', { task_id: 'pulse-run', delta: 'a new run' });
    expect(agentRunStore.getSnapshot().streaming).toEqual({ 'pulse-run': 'a new run' });
    agentRunStore.admit('chat-run');
    agentRunStore.apply('agent:token', { task_id: 'chat-run', delta: 'continued' });
    expect(agentRunStore.getSnapshot().streaming['chat-run']).toBe('continued');
  });

  it('another user signing in over a live session ends it; the same user renewing the token does not', async () => {
    await api.getInstanceTypes();
    setAuthSession('renewed-token', 'S-1001');
    expect(sizeOf('api.recentCalls')).toBeGreaterThan(0);
    setAuthSession('token-of-second-user', 'S-1002');
    expect(sizeOf('api.recentCalls')).toBe(0);
  });
});

describe('a change of clearance within a session', () => {
  it('drops the references loaded or hidden under the old clearance, so each is asked again', async () => {
    clearanceLevel = 5;
    await refreshMyClearance();
    const shown = queryKey('company', 'c2');
    await resolveQuery(shown, 'company', 'c2');
    nestedInstanceCache.markClearanceBlocked('Document|d1|authors|0', 3);
    expect(nestedInstanceCache.get(shown)).toBeDefined();
    clearanceLevel = 2;
    await refreshMyClearance();
    await vi.waitFor(() => {
      expect(nestedInstanceCache.get(shown)).toBeUndefined();
      expect(nestedInstanceCache.isClearanceBlocked('Document|d1|authors|0')).toBe(false);
    });
    clearanceLevel = 5;
    signOut();
  });
});

describe('a store switch', () => {
  it('empties what is keyed without the store and keeps the rest', async () => {
    const filled: [string, CacheScope][] = [];
    // the selection goes last: a new traversal root rightly clears it
    const last = (name: string) => Number(name === 'cards.selectedInstance');
    for (const [name, scope] of Object.entries(SCOPE).sort(([a], [b]) => last(a) - last(b))) {
      if (FILLED_BY_VIEWS.has(name)) continue;
      await FILLS[name]();
      // some fill when their answer comes in
      await vi.waitFor(() => expect(sizeOf(name), `${name} holds nothing to end`).toBeGreaterThan(0));
      filled.push([name, scope]);
    }
    const before = new Map(filled.map(([name]) => [name, sizeOf(name)]));
    expect([...before].filter(([, size]) => !size).map(([name]) => name), 'emptied by a later fill').toEqual([]);
    endStoreData();
    for (const [name, scope] of filled) {
      if (scope === 'store') expect(sizeOf(name), name).toBe(0);
      else expect(sizeOf(name), name).toBe(before.get(name));
    }
    endSession();
  });

  it('the nested-instance cache is keyed without the store, so it is emptied', () => {
    expect(registeredSessionCaches().find((c) => c.name === 'cards.nestedInstances')?.scope).toBe('store');
  });
});

/** Top-level state that holds no user's data, each with the reason. */
const KEPT: Record<string, string> = {
  'agents/runState.ts listening': "the subscription to run events, not the events",
  'api/apiHelpers.ts warned': 'operation names already warned about on the console',
  'agents/tools/registry.ts renderers': "the tool result renderers the interface's modules add as they load",
  'agents/tools/summaries.ts summaryBuilders': "the tool summary builders the interface's modules add as they load",
  'api/requestLayer.ts apiBaseStore': "the daemon's address",
  'api/requestLayer.ts sessionStore': 'the signed-in session itself: the sign-out empties it after the reset',
  'api/requestLayer.ts timeZone': "the device's time zone",
  'api/requestLayer.ts inFlight': 'a count of the gate',
  'api/requestLayer.ts ambientWork': 'the work a request is made for, held only while the request is made',
  'api/requestLayer.ts fallbacks': 'the routes of requests that named no store, for the checks that none of their work does',
  'lab/notebookSessions.ts shown': "the update hooks of the Labs mounted now, dropped as they unmount",
  'lab/notebookSessions.ts running': 'ids of the cells whose runs are on their way, dropped as each run ends',
  'apps/calendar/calendarCases.ts NOW': 'the fixed date of the sample cases',
  'apps/calendar/calendarDates.ts zoneFormats': 'date formatters per zone',
  'apps/monetary/monetaryModel.ts moneyFormats': 'number formatters per currency',
  'apps/monetary/monetaryModel.ts axisFormats': 'number formatters per currency',
  'cards/documentTypes.ts TYPES': 'the file types the interface knows, filled as the module loads',
  'cards/highlightBus.ts listening': 'whether the window listeners are installed',
  'controls/tooltip.ts side': 'where the tooltip sits',
  'events/eventsSocket.ts socket': "the page's events socket, opened without credentials",
  'events/eventsSocket.ts backoffMs': "the events socket's back-off",
  'events/eventsSocket.ts running': 'whether the events socket runs',
  'events/eventsSocket.ts reconnectTimer': "the events socket's timer",
  'events/eventsSocket.ts lastUrl': "the daemon's address",
  'events/eventsSocket.ts baseListenerRegistered': 'whether the listener is installed',
  'events/resolveApiBase.ts resolving': "the daemon's address being resolved",
  'fields/LocationConfirmDialog.tsx markersInstalled': "whether the map's marker icons are installed",
  'forms/FormDialog.tsx openDialogs': 'a count of open dialogs',
  'forms/fieldSounds.ts context': 'the audio context',
  'forms/storeMutations.ts channel': 'the channel between tabs',
  'graph/graphClient.ts clearanceListeners': 'listeners',
  'graph/graphClient.ts stateListeners': 'listeners',
  'graph/graphClient.ts storeListeners': 'listeners',
  'graph/graphCore.ts pageCore': 'the compiled graph core',
  'graph/wasmRegistry.ts loadSequence': 'a counter',
  'lab/notebookCells.ts cellCounter': 'a counter for new ids',
  'lab/notebookSessions.ts sessionCounter': 'a counter for new ids',
  'leaves/LeavesPanel.tsx tooltipOwner': 'a counter',
  'shell/agentsBadge.ts source': "where the badge reads from (the run store, ended with the session)",
  'shell/agentsBadge.ts swapped': 'a count of source swaps',
  'shell/shellCommands.ts store': "the mounted shell's command actions",
  'shell/keyboard.ts shellTarget': 'the mounted shell the keys act on',
  'state/sessionScope.ts registrations': 'the reset itself',
  'state/sessionScope.ts epoch': 'the reset itself',
  'state/sessionScope.ts controller': 'the reset itself',
  'state/sessionScope.ts lastStaffId': 'the reset itself',
  'state/sessionScope.ts storeEpoch': 'the reset itself',
  'state/sessionScope.ts storeController': 'the reset itself',
  'state/sessionScope.ts endedSessions': 'the reset itself',
  'state/sessionScope.ts ambient': 'the scope of the work running synchronously now, set and restored around it; holds no data',
  'telemetry/sanitize.ts SANITIZED': 'the keys to redact',
  'telemetry/toastSound.ts context': 'the audio context',
  'telemetry/toasts.tsx nextToastId': 'a counter',
  'telemetry/usage.ts base': "the daemon's address",
  'telemetry/usage.ts enabled': "the backend's telemetry switch",
  'telemetry/usage.ts enabledCheck': "the backend's telemetry switch being asked",
  'telemetry/usage.ts buffer': 'usage events, sent without credentials and without the values users work on',
  'telemetry/usage.ts seq': 'a counter',
  'telemetry/usage.ts flushing': 'whether a flush runs',
  'telemetry/usage.ts started': 'whether telemetry started',
  'telemetry/usage.ts appView': 'the app in view and since when',
  'telemetry/usage.ts lastVisibilityAt': 'a time',
  'theme/theme.ts switchSeq': 'a counter',
  'theme/theme.ts controllerStarted': 'whether the theme follows the system',
  'theme/theme.ts preferenceStore': "the device's theme choice",
};

describe('the page keeps no state outside the reset but what holds no user data', () => {
  const found = scanPageState(SRC);
  const open = found.filter((s) => !resetBySession(readFileSync(join(SRC, s.file), 'utf8'), s.name));

  it('every top-level state joins the reset or is named here with its reason', () => {
    const unexplained = open.filter((s) => !KEPT[`${s.file} ${s.name}`]).map((s) => `${s.file}: ${s.declaration}`);
    expect(unexplained).toEqual([]);
  });

  it('names nothing that is gone or that joined the reset', () => {
    const openKeys = new Set(open.map((s) => `${s.file} ${s.name}`));
    expect(Object.keys(KEPT).filter((k) => !openKeys.has(k))).toEqual([]);
  });

  it.each([
    ['a module Map', "const seen = new Map<string, string>();\n", false],
    ['a Map through sessionMap', "const seen = sessionMap<string, string>('x.seen', 'session');\n", true],
    ['a let cleared by a registration', "let last = null;\nregisterSessionCache('x.last', 'store', () => {\n  last = null;\n});\n", true],
    ['a Map cleared by a function a registration runs', "const seen = new Map();\nfunction reset(): void {\n  seen.clear();\n}\nregisterSessionCache('x.seen', 'store', reset);\n", true],
    ['a store of our own', "const last = createExternalStore<string | null>(null);\n", false],
    ['a zustand store', "export const usePicked = create<Picked>(() => ({ ids: [] }));\n", false],
    ['a zustand store its registration empties', "export const usePicked = create<Picked>(() => ({ ids: [] }));\nregisterSessionCache('x.picked', 'session', () => usePicked.setState({ ids: [] }));\n", true],
    ['an array literal pushed to', "const seen: string[] = [];\nexport function note(id: string) {\n  seen.push(id);\n}\n", false],
    ['an object literal written by key', "const byId: Record<string, Row> = {};\nexport function keep(row: Row) {\n  byId[row.id] = row;\n}\n", false],
    ['an object literal written through a property', "const last = { staff: '' };\nexport function note(staff: string) {\n  last.staff = staff;\n}\n", false],
  ])('%s', (_, text, reset) => {
    const [state] = pageStateOf(text.replace('sessionMap', 'new Map'), 'x.ts');
    expect(state, 'found by the scan').toBeDefined();
    expect(resetBySession(text, state.name)).toBe(reset);
  });

  it.each([
    ['a table only read', "const LIMITS = { rows: 10 };\nexport const rows = () => LIMITS.rows;\n"],
    ['a list only read', "const NAMES = ['a', 'b'];\nexport const has = (n: string) => NAMES.includes(n);\n"],
    ['a call that makes no store', "const Context = createContext(null);\n"],
  ])('the scan leaves out %s', (_, text) => {
    expect(pageStateOf(text, 'x.ts')).toEqual([]);
  });
});
