// @vitest-environment jsdom
// Every operation of the endpoint table through a recording fetch: method,
// address, body and headers; then the caches, shared slots and the ordered
// side effects of the writes.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Endpoints = typeof import('./endpoints');
type Layer = typeof import('./requestLayer');
type Client = typeof import('../graph/graphClient');

interface Sent {
  method: string;
  url: string;
  path: string;
  body: unknown;
  headers: Record<string, string>;
}

const BASE = 'http://api.test/api';
let sent: Sent[] = [];
let answer: (s: Sent) => Response | Promise<Response>;
let E: Endpoints;
let L: Layer;
let C: Client;

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });

function record(input: RequestInfo | URL, init: RequestInit = {}): Sent {
  const url = String(input);
  const headers: Record<string, string> = {};
  new Headers(init.headers).forEach((v, k) => (headers[k] = v));
  let body: unknown = init.body;
  if (typeof body === 'string') {
    try {
      body = JSON.parse(body);
    } catch {
      // keep the text
    }
  }
  return { method: (init.method ?? 'GET').toUpperCase(), url, path: url.replace(BASE, ''), body, headers };
}

beforeEach(async () => {
  vi.resetModules();
  localStorage.clear();
  sessionStorage.clear();
  sent = [];
  answer = () => json(200, { ok: true });
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
    const s = record(input, init);
    sent.push(s);
    return answer(s);
  });
  L = await import('./requestLayer');
  E = await import('./endpoints');
  C = await import('../graph/graphClient');
  L.setApiBaseUrl(BASE);
  L.setAuthSession('tok', 'staff-7');
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

type Row = [name: string, call: (api: Endpoints['api']) => unknown, method: string, path: string, body?: unknown];

const odd = 'a&b #c/d e';
const oddQ = encodeURIComponent(odd);

const rows: Row[] = [
  ['getLeavesValues', (a) => a.getLeavesValues(), 'GET', '/leaves-values'],
  ['getLeavesValuesResolved', (a) => a.getLeavesValuesResolved(), 'GET', '/leaves-values-resolved'],
  ['getInstanceTypes', (a) => a.getInstanceTypes(), 'GET', '/instance-types'],
  ['getInstanceTypesWithLocationLeaf', (a) => a.getInstanceTypesWithLocationLeaf(), 'GET', '/instance-types/with-location-leaf'],
  ['getInstanceTypeMetadata', (a) => a.getInstanceTypeMetadata(), 'GET', '/instance-type-metadata'],
  ['getForm', (a) => a.getForm(odd), 'GET', `/form?type=${oddQ}`],
  ['validateForm', (a) => a.validateForm('Person', { name: 'x' }), 'POST', '/form/validate', { instance_type: 'Person', values: { name: 'x' } }],
  ['archiveInstance', (a) => a.archiveInstance('Person', 'P1'), 'POST', '/archive-instance', { object_key: 'Person', instance_id: 'P1', restore: false }],
  ['archiveInstance restore', (a) => a.archiveInstance('Person', 'P1', true), 'POST', '/archive-instance', { object_key: 'Person', instance_id: 'P1', restore: true }],
  ['getInstanceLatest', (a) => a.getInstanceLatest(odd, odd), 'GET', `/instance-latest?type=${oddQ}&id=${oddQ}`],
  ['getInstanceVersions', (a) => a.getInstanceVersions('Person', 'P 1'), 'GET', '/instance-versions?type=Person&id=P%201'],
  ['getInstancesAllWithTimestamps', (a) => a.getInstancesAllWithTimestamps(), 'GET', '/instances-all-with-timestamps'],
  ['getInstanceIds', (a) => a.getInstanceIds(), 'GET', '/instance-ids'],
  ['getInstanceIds archived', (a) => a.getInstanceIds({ includeArchived: true }), 'GET', '/instance-ids?include_archived=true'],
  ['queryProcessed', (a) => a.queryProcessed('name', odd), 'POST', '/query-processed', { ofBranch: 'name', value: odd }],
  ['queryByInstanceType', (a) => a.queryByInstanceType('Person'), 'POST', '/query-processed', { ofBranch: 'Person', value: '*' }],
  ['resolveSsnHashes', (a) => a.resolveSsnHashes(['ab']), 'POST', '/ssn/resolve', { hashes: ['ab'] }],
  ['deepLeafQuery', (a) => a.deepLeafQuery({ q: 1 }), 'POST', '/apps/query/deep-leaf-query', { q: 1 }],
  ['leafTripleQuery', (a) => a.leafTripleQuery({ t: 1 }), 'POST', '/apps/core/leaf-triple-query', { t: 1 }],
  ['getZenthaStores', (a) => a.getZenthaStores(), 'GET', '/zentha/stores'],
  ['createZenthaStore', (a) => a.createZenthaStore('w2'), 'POST', '/zentha/stores', { name: 'w2' }],
  ['getWorldModel', (a) => a.getWorldModel(), 'GET', '/world-model'],
  ['setWorldModel', (a) => a.setWorldModel('o.json'), 'POST', '/world-model', { ontology_file: 'o.json' }],
  ['getOntologyGraph', (a) => a.getOntologyGraph(), 'GET', '/apps/ontology/graph'],
  ['getUiPrefs', (a) => a.getUiPrefs(), 'GET', '/ui-prefs'],
  ['setUiPref', (a) => a.setUiPref('k', 1), 'POST', '/ui-prefs', { key: 'k', value: 1 }],
  ['graphTraverseLevels', (a) => a.graphTraverseLevels({ startInstanceType: 'P', startInstanceId: '1', algo: ' BFS ', maxDepth: 2 }),
    'POST', '/apps/graph/traverse-levels', { startInstanceType: 'P', startInstanceId: '1', algo: 'bfs', maxDepth: 2 }],
  ['d3graphTraverseLevels', (a) => a.d3graphTraverseLevels({ startInstanceType: 'P', startInstanceId: '1', algo: 'x', maxDepth: 1 }),
    'POST', '/apps/d3graph/traverse-levels', { startInstanceType: 'P', startInstanceId: '1', algo: 'dfs', maxDepth: 1 }],
  ['d3graphTraverseLevelsEphemeral', (a) => a.d3graphTraverseLevelsEphemeral({ startInstanceType: 'P', startInstanceId: '1' }),
    'POST', '/apps/d3graph/traverse-levels', { startInstanceType: 'P', startInstanceId: '1', algo: 'dfs' }],
  ['d3graphTraverseLevelsByKeys', (a) => a.d3graphTraverseLevelsByKeys({ rootKey: 'P:1', startKeys: ['P:1'], algo: 'BFS' }),
    'POST', '/apps/d3graph/traverse-levels', { rootKey: 'P:1', startKeys: ['P:1'], algo: 'BFS' }],
  ['d3graphTraverseLevelsStartKey', (a) => a.d3graphTraverseLevelsStartKey({ startKey: 'leaf::name::x', maxDepth: 1 }),
    'POST', '/apps/d3graph/traverse-levels', { startKey: 'leaf::name::x', maxDepth: 1, algo: 'dfs' }],
  ['prefetchD3graphTraverseLevels', (a) => a.prefetchD3graphTraverseLevels({ startInstanceType: 'P', startInstanceId: '2' }),
    'POST', '/apps/d3graph/traverse-levels', { startInstanceType: 'P', startInstanceId: '2', algo: 'dfs' }],
  ['getD3FullValueGraph', (a) => a.getD3FullValueGraph(), 'GET', '/apps/d3graph/full-value-graph'],
  ['getD3NodesLinks', (a) => a.getD3NodesLinks(), 'GET', '/apps/d3graph/nodes-links'],
  ['getD3Layout', (a) => a.getD3Layout('P-1'), 'GET', '/apps/d3graph/nodes-links'],
  ['getD3LayoutSlim', (a) => a.getD3LayoutSlim(), 'GET', '/apps/d3graph/nodes-links'],
  ['getTimelineEvents', (a) => a.getTimelineEvents(), 'GET', '/timeline/events'],
  ['getMonetaryData', (a) => a.getMonetaryData(), 'GET', '/apps/monetary/data'],
  ['getFxRates({})', (a) => a.getFxRates({}), 'GET', '/apps/monetary/fx/rates'],
  ['getFxRates', (a) => a.getFxRates({ base: 'EUR', symbols: ['USD', 'CHF'] }), 'GET', '/apps/monetary/fx/rates?base=EUR&symbols=USD%2CCHF'],
  ['getMapsLocations', (a) => a.getMapsLocations(), 'GET', '/apps/maps/locations'],
  ['normalizeLocation', (a) => a.normalizeLocation('Bern'), 'POST', '/apps/maps/normalize', { value: 'Bern' }],
  ['placesAutocomplete', (a) => a.placesAutocomplete('Be'), 'POST', '/apps/maps/places/autocomplete', { input: 'Be' }],
  ['getCalendarEvents', (a) => a.getCalendarEvents({ model: 'M', start: '2026-01-01', end: '', startFields: ['a', 'b'], endFields: [], titleFields: 't' }),
    'GET', '/apps/calendar/events?model=M&start=2026-01-01&start_fields=a%2Cb&title_fields=t'],
  ['getCalendarDateLeaves', (a) => a.getCalendarDateLeaves({ start: 's', end: 'e', titleFields: ['x'], dateLeafType: 'date' }),
    'GET', '/apps/calendar/date-leaves?start=s&end=e&title_fields=x&date_leaf_type=date'],
  ['getEsignEnvelopes', (a) => a.getEsignEnvelopes(), 'GET', '/apps/esign/envelopes'],
  ['createEsignEnvelope', (a) => a.createEsignEnvelope({ s: 1 }), 'POST', '/apps/esign/envelopes', { s: 1 }],
  ['createEsignRecipientView', (a) => a.createEsignRecipientView('e/1'), 'POST', '/apps/esign/envelopes/e%2F1/recipient-view', {}],
  ['getMessagingHistory', (a) => a.getMessagingHistory('m 1'), 'GET', '/apps/messaging/history/m%201'],
  ['getMessagingStatuses', (a) => a.getMessagingStatuses('m1'), 'GET', '/apps/messaging/history/m1/statuses'],
  ['sendMessagingSms', (a) => a.sendMessagingSms({ to: '1' }), 'POST', '/apps/messaging/send-sms', { to: '1' }],
  ['getFeedEntries(0)', (a) => a.getFeedEntries(0), 'GET', '/apps/feed/entries'],
  ['getFeedEntries()', (a) => a.getFeedEntries(), 'GET', '/apps/feed/entries'],
  ['getFeedEntries(5)', (a) => a.getFeedEntries(5), 'GET', '/apps/feed/entries?limit=5'],
  ['getAssistantTags', (a) => a.getAssistantTags(), 'GET', '/apps/assistant/tags'],
  ['createAssistantTag', (a) => a.createAssistantTag({ n: 1 }), 'POST', '/apps/assistant/tags', { n: 1 }],
  ['getAssistantContext', (a) => a.getAssistantContext({ c: 1 }), 'POST', '/apps/assistant/context', { c: 1 }],
  ['assistantChat', (a) => a.assistantChat({ m: 'hi' }), 'POST', '/apps/assistant/chat', { m: 'hi' }],
  ['getAssistantConversations', (a) => a.getAssistantConversations(), 'GET', '/apps/assistant/conversations'],
  ['getAssistantConversation', (a) => a.getAssistantConversation('c#1'), 'GET', '/apps/assistant/conversations/c%231'],
  ['archiveAssistantConversation', (a) => a.archiveAssistantConversation('c1'), 'POST', '/apps/assistant/conversations/c1/archive'],
  ['getMcpServers', (a) => a.getMcpServers(), 'GET', '/apps/assistant/mcp/servers'],
  ['addMcpServer', (a) => a.addMcpServer({ name: 'n', command: 'c', args: ['x'], env: { A: '1' } }), 'POST', '/apps/assistant/mcp/servers',
    { name: 'n', command: 'c', args: ['x'], env: { A: '1' } }],
  ['removeMcpServer', (a) => a.removeMcpServer('n/1'), 'DELETE', '/apps/assistant/mcp/servers/n%2F1'],
  ['reconnectMcpServer', (a) => a.reconnectMcpServer('n'), 'POST', '/apps/assistant/mcp/servers/n/reconnect'],
  ['notebookExecute', (a) => a.notebookExecute('1+1', 'c1'), 'POST', '/apps/notebook/execute', { code: '1+1', cell_id: 'c1' }],
  ['notebookReset', (a) => a.notebookReset(), 'POST', '/apps/notebook/reset'],
  ['notebookCompletions', (a) => a.notebookCompletions('pr'), 'POST', '/apps/notebook/completions', { prefix: 'pr' }],
  ['notebookHealth', (a) => a.notebookHealth(), 'GET', '/apps/notebook/health'],
  ['submitFeedback', (a) => a.submitFeedback({ f: 1 }), 'POST', '/feedback', { f: 1 }],
  ['checkOnboardingStatus', (a) => a.checkOnboardingStatus(), 'GET', '/auth/onboarding-status'],
  ['registerUser', (a) => a.registerUser({ u: 1 }), 'POST', '/auth/register', { u: 1 }],
  ['getMe', (a) => a.getMe(), 'GET', '/auth/me'],
  ['login', (a) => a.login('s', 'p'), 'POST', '/auth/login', { staffId: 's', password: 'p' }],
  ['getVaultItems', (a) => a.getVaultItems('docs/'), 'GET', '/apps/vault/items?prefix=docs%2F'],
  ['getVaultItems()', (a) => a.getVaultItems(), 'GET', '/apps/vault/items'],
  ['renameVaultItem', (a) => a.renameVaultItem('a', 'b'), 'POST', '/apps/vault/rename', { stored_name: 'a', new_name: 'b' }],
  ['vaultListStores', (a) => a.vaultListStores(), 'GET', '/apps/vault/stores'],
  ['vaultStats', (a) => a.vaultStats(), 'GET', '/apps/vault/stats?top_n=10'],
  ['vaultStats(3)', (a) => a.vaultStats(3), 'GET', '/apps/vault/stats?top_n=3'],
  ['vaultTree', (a) => a.vaultTree(), 'GET', '/apps/vault/tree'],
  ['vaultTree(p)', (a) => a.vaultTree('x y'), 'GET', '/apps/vault/tree?prefix=x%20y'],
  ['vaultListDocuments', (a) => a.vaultListDocuments({ offset: 5, q: 'q', include_missing: false, include_archived: true, limit: 0, instance_id: '' }),
    'GET', '/apps/vault/documents?q=q&include_missing=false&include_archived=true&limit=0&offset=5'],
  ['vaultDocumentsByInstance', (a) => a.vaultDocumentsByInstance('T', 'a/b'), 'GET', '/apps/vault/documents/by-instance/T/a%2Fb'],
  ['vaultDocumentsByInstanceVersion', (a) => a.vaultDocumentsByInstanceVersion('T', '1', 3), 'GET', '/apps/vault/documents/by-instance/T/1/v/3'],
  ['vaultOrphans', (a) => a.vaultOrphans({ include_legacy: true }), 'GET', '/apps/vault/orphans?include_legacy=true'],
  ['vaultArtifactMeta', (a) => a.vaultArtifactMeta('dir a/f#1.pdf'), 'GET', '/apps/vault/artifact/dir%20a/f%231.pdf/meta'],
  ['vaultArtifactMeta sha', (a) => a.vaultArtifactMeta('f.pdf', true), 'GET', '/apps/vault/artifact/f.pdf/meta?include_sha256=true'],
  ['uploadArtifact', (a) => a.uploadArtifact('QQ==', 'f.txt', 'text/plain'), 'POST', '/artifact/upload', { base64: 'QQ==', filename: 'f.txt', mime: 'text/plain' }],
  ['renameArtifact', (a) => a.renameArtifact('a', 'b'), 'POST', '/artifact/rename', { old_name: 'a', new_name: 'b' }],
  ['previewDatasetCsv', (a) => a.previewDatasetCsv({ c: 1 }), 'POST', '/apps/dataset_mapper/preview-csv', { c: 1 }],
  ['previewDatasetArtifactCsv', (a) => a.previewDatasetArtifactCsv({ c: 2 }), 'POST', '/apps/dataset_mapper/preview-artifact-csv', { c: 2 }],
  ['importDatasetArtifact', (a) => a.importDatasetArtifact({ c: 3 }, { signal: new AbortController().signal }), 'POST', '/apps/dataset_mapper/import-artifact', { c: 3 }],
  ['pulseHealth', (a) => a.pulseHealth(), 'GET', '/pulse/health'],
  ['pulseListTriggers', (a) => a.pulseListTriggers(), 'GET', '/pulse/triggers'],
  ['pulseTestTrigger', (a) => a.pulseTestTrigger('cron', 't/1', { x: 1 }), 'POST', '/pulse/triggers/cron/t%2F1/test', { source: 'test', x: 1 }],
  ['pulseListRuns', (a) => a.pulseListRuns('cron', 't1'), 'GET', '/pulse/triggers/cron/t1/runs'],
  ['pulseGetRunRounds', (a) => a.pulseGetRunRounds('cron', 't1', 'r 1'), 'GET', '/pulse/triggers/cron/t1/runs/r%201/rounds'],
  ['pulseGetRunAgentRounds', (a) => a.pulseGetRunAgentRounds('cron', 't1', 'r1', 'ag'), 'GET', '/pulse/triggers/cron/t1/runs/r1/agents/ag/rounds'],
  ['pulseGetTriggerRoundsAggregate', (a) => a.pulseGetTriggerRoundsAggregate('cron', 't1'), 'GET', '/pulse/triggers/cron/t1/rounds/aggregate'],
  ['pulseGetRunAgentFiles', (a) => a.pulseGetRunAgentFiles('cron', 't1', 'r1', 'ag'), 'GET', '/pulse/triggers/cron/t1/runs/r1/agents/ag/files'],
  ['pulseGetRunAllFiles', (a) => a.pulseGetRunAllFiles('cron', 't1', 'r1'), 'GET', '/pulse/triggers/cron/t1/runs/r1/files/flat'],
];

describe('every operation sends its request (browser mode)', () => {
  it.each(rows)('%s', async (_name, call, method, path, body) => {
    await call(E.api);
    const backend = sent.filter((s) => !s.path.startsWith('/graph/'));
    expect(backend).toHaveLength(1);
    const [s] = backend;
    expect(s.method).toBe(method);
    expect(s.path).toBe(path);
    expect(s.body).toEqual(body);
    if (body !== undefined) expect(s.headers['content-type']).toBe('application/json');
    if (path !== '/form' && !path.startsWith('/form?')) expect(s.headers.authorization).toBe('Bearer tok');
  });

  it('covers every operation that makes a request', () => {
    const addressOnly = new Set(['artifactUrl', 'vaultArtifactUrl', 'vaultArtifactPreviewUrl', 'pulseRunAgentFileUrl',
      'pulseRunFlatFileUrl', 'peekQueryProcessed', 'prefetchQueryProcessed', 'clearZenthaCaches', 'getTraversalCookie',
      'setTraversalCookie', 'clearTraversalCookie', 'selectLeafRootLevelOne', 'selectInstanceTypeRootLevelOne',
      'checkBackendHealth', 'getStartupProgress', 'getBackendDiagnostics', 'getD3LayoutSlimBinary', 'getNodeDetails',
      'createInstance', 'editInstance', 'resolveSsnInInstances', 'resolveSsnInInstance']);
    const tabled = new Set(rows.map(([name]) => name.split(/[ (]/)[0]));
    const missing = Object.keys(E.api).filter((op) => !tabled.has(op) && !addressOnly.has(op));
    expect(missing).toEqual([]);
  });

  it('address builders and the daemon-only operations', async () => {
    expect(E.api.pulseRunAgentFileUrl('cron', 't 1', 'r', 'a', 'out', 'f#.txt'))
      .toBe(`${BASE}/pulse/triggers/cron/t%201/runs/r/agents/a/files/out/f%23.txt`);
    expect(E.api.pulseRunFlatFileUrl('/pulse/files/x')).toBe(`${BASE}/pulse/files/x`);
    expect(await E.api.getNodeDetails('P-1')).toBeNull();
    await expect(E.api.getD3LayoutSlimBinary()).rejects.toThrow('only available in the desktop app');
    expect(sent).toEqual([]);
  });

  it('write options become the store and classification headers', async () => {
    answer = () => json(200, { id: 'N1', petiole: {}, zentha_store: 'api' });
    await E.api.createInstance('Note', { title: 't' }, { targetStore: 'api', classification: 0 });
    const create = sent.find((s) => s.path === '/instances')!;
    expect(create.body).toEqual({ instance_type: 'Note', values: { title: 't' } });
    expect(create.headers['x-zentha-store']).toBe('api');
    expect(create.headers['x-classification-level']).toBe('0');
    answer = () => json(200, { record: { id: 'N1' } });
    await E.api.editInstance('Note', 'N 1', { title: 'u' }, { classification: 3 });
    const edit = sent.find((s) => s.path === '/instances/edit')!;
    expect(edit.body).toEqual({ instance_type: 'Note', id: 'N 1', values: { title: 'u' } });
    expect(edit.headers['x-zentha-store']).toBeUndefined();
    expect(edit.headers['x-classification-level']).toBe('3');
    await E.api.getInstanceLatest('Note', 'N1', { targetStore: 'agents' });
    expect(sent.at(-1)!.headers['x-zentha-store']).toBe('agents');
    await E.api.getInstancesAllWithTimestamps({ targetStore: 'auth' });
    expect(sent.at(-1)!.headers['x-zentha-store']).toBe('auth');
  });

  it('getInstanceTypes fails with its own text in browser mode', async () => {
    answer = () => json(500, { detail: 'x' });
    await expect(E.api.getInstanceTypes()).rejects.toThrow('Failed to fetch instance types');
  });
});

describe('caches and shared slots', () => {
  it('queryProcessed shares the pending promise, drops it on failure, and asks again after', async () => {
    let release!: (r: Response) => void;
    answer = () => new Promise<Response>((r) => (release = r));
    const first = E.api.queryProcessed('X', '1');
    const second = E.api.queryProcessed('X', '1');
    expect(second).toBe(first);
    expect(E.api.peekQueryProcessed('X', '1')).toBe(first);
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    release(json(500, { detail: 'down' }));
    await expect(first).rejects.toThrow('500');
    answer = () => json(200, { instances: [] });
    const third = E.api.queryProcessed('X', '1');
    expect(third).not.toBe(first);
    await third;
    expect(sent).toHaveLength(2);
    // a resolved entry stays cached
    await E.api.queryProcessed('X', '1');
    expect(sent).toHaveLength(2);
    E.api.prefetchQueryProcessed('X', '1');
    expect(sent).toHaveLength(2);
    E.api.clearZenthaCaches();
    expect(E.api.peekQueryProcessed('X', '1')).toBeUndefined();
  });

  it('the leaves slot is shared by both leaves operations while pending, and freed after', async () => {
    let release!: (r: Response) => void;
    answer = () => new Promise<Response>((r) => (release = r));
    const a = E.api.getLeavesValues();
    const b = E.api.getLeavesValuesResolved();
    expect(b).toBe(a);
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    release(json(200, { name: ['x'] }));
    expect(await b).toEqual({ name: ['x'] });
    answer = () => json(200, {});
    await E.api.getLeavesValuesResolved();
    expect(sent.map((s) => s.path)).toEqual(['/leaves-values', '/leaves-values-resolved']);
  });

  it('the instance-id slot is shared while pending; include_archived bypasses it', async () => {
    const [a, b] = [E.api.getInstanceIds(), E.api.getInstanceIds()];
    expect(b).toBe(a);
    await Promise.all([a, E.api.getInstanceIds({ includeArchived: true })]);
    expect(sent.map((s) => s.path)).toEqual(['/instance-ids', '/instance-ids?include_archived=true']);
  });
});

describe('side effects of the writes, in order', () => {
  let events: { name: string; detail: unknown }[];
  /** Backend and daemon calls and window events, interleaved in the order they happened. */
  let log: string[] = [];
  let listening: AbortController;
  const timeline = () => log;

  beforeEach(() => {
    events = [];
    log = [];
    listening = new AbortController();
    const inner = answer;
    answer = (s) => {
      log.push(`${s.method} ${s.path}`);
      return inner(s);
    };
    for (const name of ['instance-created', 'instance-edited', 'corvane:refresh']) {
      window.addEventListener(name, (e) => {
        events.push({ name, detail: (e as CustomEvent).detail });
        log.push(`event ${name}`);
      }, { signal: listening.signal });
    }
  });
  afterEach(() => listening.abort());

  it('create: event with id chain, leaf values and store, caches reset, invalidation of the answer\'s store, refresh', async () => {
    const inner = answer;
    answer = (s) =>
      s.path === '/instances'
        ? (log.push(`${s.method} ${s.path}`), json(200, {
          id: 'P9', object_key: 'Person', zentha_store: 'default', timestamp: 't1',
          petiole: {
            name: { ofBranch: 'text', value: 'Ada' },
            tags: { ofBranch: 'tag', value: ['a', ' ', { k: 1 }, 2] },
          },
        }))
        : inner(s);
    L.setSelectedStore('w2');
    const cached = E.api.queryProcessed('name', 'Ada');
    await cached;
    const reset = vi.fn();
    C.registerGraphResetHook(reset);
    const invalidated: string[] = [];
    C.onStoreInvalidated((s) => invalidated.push(s));
    await E.api.createInstance('Person', { name: 'Ada' });
    expect(timeline()).toEqual([
      'POST /query-processed',
      'POST /instances',
      'event instance-created',
      'POST /graph/invalidate?store_id=default',
      'event corvane:refresh',
    ]);
    expect(events[0].detail).toEqual({
      instanceType: 'Person',
      instanceId: 'P9',
      leafValues: { name: { ofBranch: 'text', values: ['Ada'] }, tags: { ofBranch: 'tag', values: ['a', '{"k":1}', '2'] } },
      store: 'w2',
    });
    expect(events[1].detail).toEqual({
      kind: 'instance_created', instanceType: 'Person', instanceId: 'P9', timestamp: 't1', object_key: 'Person', zentha_store: 'default', store: 'w2',
    });
    expect(sent.find((s) => s.path.startsWith('/graph/invalidate'))!.body).toEqual({ store_id: 'default' });
    expect(reset).toHaveBeenCalled();
    expect(invalidated).toEqual(['default']);
    expect(E.api.peekQueryProcessed('name', 'Ada')).toBeUndefined();
  });

  it.each([
    ['no store', {}, 'default'],
    ['"default"', { zentha_store: 'default' }, 'default'],
    ['a named store', { zentha_store: 'agents' }, 'agents'],
  ])('create answering %s invalidates %s', async (_n, extra, store) => {
    answer = () => json(200, { record: { ID: 7 }, ...extra });
    await E.api.createInstance('T', {});
    expect(sent.find((s) => s.path.startsWith('/graph/invalidate'))!.path).toBe(`/graph/invalidate?store_id=${store}`);
    expect((events[0].detail as { instanceId: string }).instanceId).toBe('7');
  });

  it('edit: instance-edited with the given id as text and the record version, then refresh', async () => {
    answer = (s) => {
      log.push(`${s.method} ${s.path}`);
      return json(200, { record: { id: 'x', version: '4', petiole: { n: { ofBranch: 'text', value: 'B' } } }, zentha_store: 'api', object_key: 'T', timestamp: 9 });
    };
    await E.api.editInstance('T', 12, { n: 'B' });
    expect(log).toEqual(['POST /instances/edit', 'event instance-edited', 'POST /graph/invalidate?store_id=api', 'event corvane:refresh']);
    expect(events[0].detail).toEqual({ instanceType: 'T', instanceId: '12', leafValues: { n: { ofBranch: 'text', values: ['B'] } }, version: 4, store: 'default' });
    expect(events[1].detail).toEqual({ kind: 'instance_edited', instanceType: 'T', instanceId: '12', timestamp: 9, object_key: 'T', zentha_store: 'api', store: 'default' });
  });

  it('archive removes the id from the published state at once and puts it back when the backend answers 500', async () => {
    const state = { storeId: 'default', leavesValues: {}, instanceIds: { Person: { leaf_type: 'pid', ids: ['P1', 'P2'] } } };
    C.publishGraphState(state);
    const seen: string[][] = [];
    C.subscribeGraphState((s) => seen.push([...(s.instanceIds?.Person?.ids ?? [])]));
    let release!: (r: Response) => void;
    answer = () => new Promise<Response>((r) => (release = r));
    const pending = E.api.archiveInstance('Person', 'P1');
    expect(C.getGraphState()!.instanceIds!.Person.ids).toEqual(['P2']);
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    release(json(500, { detail: 'no' }));
    await expect(pending).rejects.toThrow('500');
    expect(C.getGraphState()).toBe(state);
    expect(seen).toEqual([['P1', 'P2'], ['P2'], ['P1', 'P2']]);
    expect(events).toEqual([]);
  });

  it('archive success: invalidate, then refresh with the object key as type; restore keeps the state', async () => {
    C.publishGraphState({ storeId: 'default', leavesValues: null, instanceIds: { Person: { ids: ['P1'] } } });
    answer = (s) => {
      log.push(`${s.method} ${s.path}`);
      return json(200, { ok: true, zentha_store: 'default', timestamp: 5 });
    };
    await E.api.archiveInstance('Person', 'P1', true);
    expect(C.getGraphState()!.instanceIds!.Person.ids).toEqual(['P1']);
    expect(log).toEqual(['POST /archive-instance', 'POST /graph/invalidate?store_id=default', 'event corvane:refresh']);
    expect(events[0].detail).toEqual({ kind: 'instance_restored', instanceType: 'Person', instanceId: 'P1', timestamp: 5, zentha_store: 'default', store: 'default' });
  });

  it('setWorldModel empties the form cache and refreshes with the answer\'s selection', async () => {
    answer = (s) => {
      if (s.path.startsWith('/form')) {
        return s.headers['if-none-match']
          ? new Response(null, { status: 304 })
          : new Response(JSON.stringify({ type: 'T', fields: [] }), { status: 200, headers: { ETag: '"e1"' } });
      }
      return json(200, { selected: 'o.json', active_path: '/x/o.json' });
    };
    await E.api.getForm('T');
    await E.api.getForm('T');
    expect(sent.at(-1)!.headers['if-none-match']).toBe('"e1"');
    await E.api.setWorldModel('o.json');
    expect(events.at(-1)).toEqual({
      name: 'corvane:refresh',
      detail: { kind: 'schema_changed', ontology_file: 'o.json', selected: 'o.json', active_path: '/x/o.json' },
    });
    await E.api.getForm('T');
    expect(sent.at(-1)!.headers['if-none-match']).toBeUndefined();
  });
});
