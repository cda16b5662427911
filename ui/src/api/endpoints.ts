// The endpoint table: one operation per backend business route and graph
// route, so screens never build URLs. Paths are relative to the API base; the
// daemon answers its graph routes itself and passes the rest to the backend.
import {
  artifactUrl,
  checkBackendHealth,
  clearFormCache,
  getApiBaseUrl,
  getBackendDiagnostics,
  getForm,
  getStartupProgress,
  login,
  vaultArtifactPreviewUrl,
  vaultArtifactUrl,
} from './requestLayer';
import { isDesktop } from '../bridge';
import { cachedPromise, desktopFirst, getJson, getJsonAcrossStores, postJson, postRead, queryString, sendJson, seg } from './apiHelpers';
import { readInTurn } from './apiHelpers';
import {
  daemonAllInstances,
  daemonInstanceIds,
  daemonInstanceLatest,
  daemonInstanceTypes,
  daemonLeavesValues,
  daemonNodeDetails,
  daemonNodesLinks,
  daemonQueryByInstanceType,
  daemonQueryProcessed,
  invalidateGraphStore,
  layoutBinary,
  layoutWithLeafValues,
  publishGraphState,
  removeFromGraphState,
  resetGraphClientCaches,
  resolveSsn,
  resolveSsnHashesRequest,
  slimLayout,
} from '../graph/graphClient';
import { isObject } from '../graph/graphFilters';
import {
  clearTraversalCookie,
  d3graphTraverseLevels,
  d3graphTraverseLevelsByKeys,
  d3graphTraverseLevelsEphemeral,
  d3graphTraverseLevelsStartKey,
  getTraversalCookie,
  graphTraverseLevels,
  prefetchD3graphTraverseLevels,
  resetTraversalCaches,
  selectInstanceTypeRootLevelOne,
  selectLeafRootLevelOne,
  setTraversalCookie,
} from '../graph/traversal';
import { currentScope, isScopeEnded, registerSessionCache } from '../state/sessionScope';
import { isShownStore, storeName, writeStore } from './storeEvents';

type Json = Record<string, unknown>;
type Body = Json | unknown[] | undefined;

export interface WriteOptions {
  targetStore?: string | null;
  classification?: number | null;
}

export interface LatestOptions {
  targetStore?: string | null;
  forcePython?: boolean;
}

// ---- query caches and shared slots -------------------------------------------

const queryCache = new Map<string, Promise<unknown>>();
let leavesSlot: Promise<unknown> | null = null;
let instanceIdsSlot: Promise<unknown> | null = null;

/** Runs the request in a slot that every caller shares until it settles. */
function shared(
  get: () => Promise<unknown> | null,
  set: (p: Promise<unknown> | null) => void,
  make: () => Promise<unknown>,
): Promise<unknown> {
  const pending = get();
  if (pending) return pending;
  const p = make().finally(() => {
    if (get() === p) set(null);
  });
  set(p);
  return p;
}

function resetQueryCaches(): void {
  queryCache.clear();
  leavesSlot = null;
  instanceIdsSlot = null;
  resetTraversalCaches();
  resetGraphClientCaches();
}

registerSessionCache('api.queryCaches', 'store', resetQueryCaches,
  () => queryCache.size + (leavesSlot ? 1 : 0) + (instanceIdsSlot ? 1 : 0));

const queryKey = (ofBranch: string, value: string) => JSON.stringify([ofBranch, value]);

function storeHeaders(options?: WriteOptions | LatestOptions): Record<string, string> {
  const headers: Record<string, string> = {};
  if (options?.targetStore) headers['X-Zentha-Store'] = options.targetStore;
  const level = (options as WriteOptions | undefined)?.classification;
  if (level !== undefined && level !== null) headers['X-Classification-Level'] = String(level);
  return headers;
}

// ---- side effects of the writes ---------------------------------------------------

function dispatch(name: string, detail: unknown): void {
  try {
    window.dispatchEvent(new CustomEvent(name, { detail }));
  } catch (err) {
    console.debug(`[api] ${name} dispatch failed`, err);
  }
}

function valueText(v: unknown): string {
  if (typeof v === 'string') return v;
  if (v === null || v === undefined) return '';
  if (typeof v === 'object') {
    try {
      return JSON.stringify(v);
    } catch {
      return String(v);
    }
  }
  return String(v);
}

/** {petiole name: {ofBranch, values}} from a record's petiole map, blank values dropped. */
export function leafValuesOfRecord(record: unknown): Record<string, { ofBranch: unknown; values: string[] }> {
  const out: Record<string, { ofBranch: unknown; values: string[] }> = {};
  const petiole = isObject(record) ? record.petiole : undefined;
  if (!isObject(petiole)) return out;
  for (const [name, leaf] of Object.entries(petiole)) {
    if (!isObject(leaf)) continue;
    const raw = Array.isArray(leaf.value) ? leaf.value : leaf.value === undefined ? [] : [leaf.value];
    out[name] = { ofBranch: leaf.ofBranch, values: raw.map(valueText).filter((t) => t.trim() !== '') };
  }
  return out;
}

function idText(v: unknown): string | undefined {
  return v === undefined || v === null || v === '' ? undefined : String(v);
}

/** The created record's id: `id`, else `ID`, else those of the one value of a one-key record. */
function createdIdOf(record: unknown): string | undefined {
  if (!isObject(record)) return undefined;
  const own = idText(record.id) ?? idText(record.ID);
  if (own !== undefined) return own;
  const keys = Object.keys(record);
  if (keys.length === 1 && isObject(record[keys[0]])) {
    const only = record[keys[0]] as Json;
    return idText(only.id) ?? idText(only.ID);
  }
  return undefined;
}

/** The store whose data a write changed: the one its answer names, else the one it was sent to. */
function answerStore(answer: unknown, sentTo: string): string {
  const store = isObject(answer) ? answer.zentha_store : undefined;
  return typeof store === 'string' && store.trim() ? storeName(store) : sentTo;
}

/**
 * The query caches hold the store shown only: a write to another (sent before
 * a switch, or to a store named on purpose) leaves them as they are.
 */
function resetQueryCachesFor(store: string): void {
  if (isShownStore(store)) resetQueryCaches();
}

function pick(answer: unknown, field: string): unknown {
  return isObject(answer) ? answer[field] : undefined;
}

async function createInstance(instanceType: string, values: unknown, options?: WriteOptions): Promise<unknown> {
  const store = writeStore(options?.targetStore);
  const answer = await postJson('/instances', { instance_type: instanceType, values }, storeHeaders(options));
  const record = isObject(pick(answer, 'record')) ? pick(answer, 'record') : answer;
  const instanceId = createdIdOf(record);
  dispatch('instance-created', { instanceType, instanceId, leafValues: leafValuesOfRecord(record), store });
  resetQueryCachesFor(store);
  await invalidateGraphStore(answerStore(answer, store));
  dispatch('corvane:refresh', {
    kind: 'instance_created',
    instanceType,
    instanceId,
    timestamp: pick(answer, 'timestamp'),
    object_key: pick(answer, 'object_key'),
    zentha_store: pick(answer, 'zentha_store'),
    store,
  });
  return answer;
}

async function editInstance(
  instanceType: string,
  instanceId: string | number,
  values: unknown,
  options?: WriteOptions,
): Promise<unknown> {
  const store = writeStore(options?.targetStore);
  const answer = await postJson('/instances/edit', { instance_type: instanceType, id: instanceId, values }, storeHeaders(options));
  const record = pick(answer, 'record');
  const detail: Json = { instanceType, instanceId: String(instanceId), leafValues: leafValuesOfRecord(record), store };
  const version = isObject(record) ? Number(record.version) : NaN;
  if (isObject(record) && record.version !== undefined && record.version !== null && Number.isFinite(version)) {
    detail.version = version;
  }
  dispatch('instance-edited', detail);
  resetQueryCachesFor(store);
  await invalidateGraphStore(answerStore(answer, store));
  dispatch('corvane:refresh', {
    kind: 'instance_edited',
    instanceType,
    instanceId: String(instanceId),
    timestamp: pick(answer, 'timestamp'),
    object_key: pick(answer, 'object_key'),
    zentha_store: pick(answer, 'zentha_store'),
    store,
  });
  return answer;
}

async function archiveInstance(objectKey: string, instanceId: string, restore = false): Promise<unknown> {
  // Hidden at once; put back if the backend refuses.
  const previous = restore ? null : removeFromGraphState(objectKey, instanceId);
  const scope = currentScope({ store: true });
  const store = writeStore();
  let answer: unknown;
  try {
    answer = await postJson('/archive-instance', { object_key: objectKey, instance_id: instanceId, restore });
  } catch (err) {
    // the state put back is the old store's: after a switch it stays dropped
    if (previous && !scope.ended()) publishGraphState(previous);
    throw err;
  }
  await invalidateGraphStore(answerStore(answer, store));
  resetQueryCachesFor(store);
  dispatch('corvane:refresh', {
    kind: restore ? 'instance_restored' : 'instance_archived',
    instanceType: objectKey,
    instanceId,
    timestamp: pick(answer, 'timestamp'),
    zentha_store: pick(answer, 'zentha_store'),
    store,
  });
  return answer;
}

async function setWorldModel(ontologyFile: string): Promise<unknown> {
  const answer = await postJson('/world-model', { ontology_file: ontologyFile });
  clearFormCache();
  resetQueryCaches();
  dispatch('corvane:refresh', {
    kind: 'schema_changed',
    ontology_file: ontologyFile,
    selected: pick(answer, 'selected'),
    active_path: pick(answer, 'active_path'),
  });
  return answer;
}

// ---- reads ----------------------------------------------------------------------------

function leaves(operation: string, path: string): Promise<unknown> {
  return shared(
    () => leavesSlot,
    (p) => (leavesSlot = p),
    () => desktopFirst(operation, daemonLeavesValues, () => getJson(path)),
  );
}

async function getInstanceTypes(): Promise<unknown> {
  const backend = () => getJson('/instance-types');
  if (isDesktop()) return readInTurn([backend, async () => ({ ok: true, instance_types: await daemonInstanceTypes() })]);
  try {
    return await backend();
  } catch (err) {
    if (isScopeEnded(err)) throw err;
    throw new Error('Failed to fetch instance types', { cause: err });
  }
}

function getInstanceLatest(instanceType: string, instanceId: string, options?: LatestOptions): Promise<unknown> {
  const path = `/instance-latest${queryString([['type', instanceType], ['id', instanceId]])}`;
  const backend = () => getJson(path, storeHeaders(options));
  if (options?.targetStore || options?.forcePython) return backend();
  return desktopFirst('getInstanceLatest', () => daemonInstanceLatest(instanceType, instanceId), backend);
}

function getInstancesAllWithTimestamps(options?: { targetStore?: string | null }): Promise<unknown> {
  const backend = () => getJson('/instances-all-with-timestamps', storeHeaders(options));
  if (options?.targetStore) return backend();
  return desktopFirst('getInstancesAllWithTimestamps', daemonAllInstances, backend);
}

function getInstanceIds(options?: { includeArchived?: boolean }): Promise<unknown> {
  if (options?.includeArchived) return getJson('/instance-ids?include_archived=true');
  return shared(
    () => instanceIdsSlot,
    (p) => (instanceIdsSlot = p),
    () => desktopFirst('getInstanceIds', daemonInstanceIds, () => getJson('/instance-ids')),
  );
}

function queryProcessed(ofBranch: string, value: string): Promise<unknown> {
  return cachedPromise(queryCache, queryKey(ofBranch, value), () =>
    desktopFirst('queryProcessed', () => daemonQueryProcessed(ofBranch, value), () =>
      postRead('/query-processed', { ofBranch, value }),
    ),
  );
}

function queryByInstanceType(instanceType: string): Promise<unknown> {
  return desktopFirst('queryByInstanceType', () => daemonQueryByInstanceType(instanceType), () =>
    postRead('/query-processed', { ofBranch: instanceType, value: '*' }),
  );
}

const vaultPath = (path: string) => String(path).split('/').map(seg).join('/');
const pulseBase = (type: string, id: string) => `/pulse/triggers/${seg(type)}/${seg(id)}`;

export const api = {
  // instances, leaves and forms
  getLeavesValues: () => leaves('getLeavesValues', '/leaves-values'),
  getLeavesValuesResolved: () => leaves('getLeavesValuesResolved', '/leaves-values-resolved'),
  getInstanceTypes,
  getInstanceTypesWithLocationLeaf: () => getJson('/instance-types/with-location-leaf'),
  getInstanceTypeMetadata: () => getJson('/instance-type-metadata'),
  getForm,
  validateForm: (instanceType: string, values: unknown, options?: WriteOptions) =>
    postJson('/form/validate', { instance_type: instanceType, values }, storeHeaders(options)),
  createInstance,
  editInstance,
  archiveInstance,
  getInstanceLatest,
  getInstanceVersions: (instanceType: string, instanceId: string) =>
    getJson(`/instance-versions${queryString([['type', instanceType], ['id', instanceId]])}`),
  getInstancesAllWithTimestamps,
  getInstanceIds,
  queryProcessed,
  prefetchQueryProcessed: (ofBranch: string, value: string): void => {
    if (queryCache.has(queryKey(ofBranch, value))) return;
    queryProcessed(ofBranch, value).catch((err) => console.debug('[api] prefetch failed', err));
  },
  peekQueryProcessed: (ofBranch: string, value: string): Promise<unknown> | undefined =>
    queryCache.get(queryKey(ofBranch, value)),
  queryByInstanceType,
  resolveSsnHashes: (hashes: string[]) => resolveSsnHashesRequest(hashes),
  /** A copy of the list with its ssn hashes resolved; the list unchanged on failure. */
  resolveSsnInInstances: <T>(instances: T[]): Promise<T[]> => resolveSsn(instances),
  /** A copy of one instance with its ssn hashes resolved; the instance unchanged on failure. */
  resolveSsnInInstance: <T>(instance: T): Promise<T> => resolveSsn(instance),
  deepLeafQuery: (body: Body) => postRead('/apps/query/deep-leaf-query', body),
  leafTripleQuery: (body: Body) => postRead('/apps/core/leaf-triple-query', body),
  getZenthaStores: () => getJsonAcrossStores('/zentha/stores'),
  createZenthaStore: (name: string) => postJson('/zentha/stores', { name }),
  clearZenthaCaches: resetQueryCaches,
  getWorldModel: () => getJson('/world-model'),
  setWorldModel,
  getOntologyGraph: () => getJson('/apps/ontology/graph'),
  getUiPrefs: () => getJsonAcrossStores('/ui-prefs'),
  setUiPref: (key: string, value: unknown) => postJson('/ui-prefs', { key, value }),

  // graph views and traversals
  graphTraverseLevels,
  d3graphTraverseLevels,
  d3graphTraverseLevelsEphemeral,
  d3graphTraverseLevelsByKeys,
  d3graphTraverseLevelsStartKey,
  prefetchD3graphTraverseLevels,
  getD3FullValueGraph: () => getJson('/apps/d3graph/full-value-graph'),
  getD3NodesLinks: () => desktopFirst('getD3NodesLinks', daemonNodesLinks, () => getJson('/apps/d3graph/nodes-links')),
  getD3Layout: (focalKey?: string | null) =>
    desktopFirst('getD3Layout', () => layoutWithLeafValues(focalKey), () => getJson('/apps/d3graph/nodes-links')),
  getD3LayoutSlim: (focalKey?: string | null) =>
    desktopFirst('getD3LayoutSlim', () => slimLayout(focalKey), () => getJson('/apps/d3graph/nodes-links')),
  getD3LayoutSlimBinary: async (focalKey?: string | null) => {
    if (!isDesktop()) throw new Error('The binary layout is only available in the desktop app');
    return layoutBinary(focalKey);
  },
  getNodeDetails: async (nodeId: string) => (isDesktop() ? daemonNodeDetails(nodeId) : null),
  getTraversalCookie,
  setTraversalCookie,
  clearTraversalCookie,
  selectLeafRootLevelOne,
  selectInstanceTypeRootLevelOne,

  // apps
  getTimelineEvents: () => getJson('/timeline/events'),
  getMonetaryData: () => getJson('/apps/monetary/data'),
  getFxRates: ({ base, symbols }: { base?: string; symbols?: string | string[] } = {}) =>
    getJson(`/apps/monetary/fx/rates${queryString([['base', base], ['symbols', symbols]])}`),
  getMapsLocations: () => getJson('/apps/maps/locations'),
  normalizeLocation: (value: unknown) => postJson('/apps/maps/normalize', { value }),
  placesAutocomplete: (input: string) => postJson('/apps/maps/places/autocomplete', { input }),
  getCalendarEvents: (p: {
    model?: string; start?: string; end?: string;
    startFields?: string[] | string; endFields?: string[] | string; titleFields?: string[] | string;
  } = {}) =>
    getJson(`/apps/calendar/events${queryString([
      ['model', p.model], ['start', p.start], ['end', p.end],
      ['start_fields', p.startFields], ['end_fields', p.endFields], ['title_fields', p.titleFields],
    ])}`),
  getCalendarDateLeaves: (p: { start?: string; end?: string; titleFields?: string[] | string; dateLeafType?: string } = {}) =>
    getJson(`/apps/calendar/date-leaves${queryString([
      ['start', p.start], ['end', p.end], ['title_fields', p.titleFields], ['date_leaf_type', p.dateLeafType],
    ])}`),
  getEsignEnvelopes: () => getJson('/apps/esign/envelopes'),
  createEsignEnvelope: (body: Body) => postJson('/apps/esign/envelopes', body),
  createEsignRecipientView: (envelopeId: string, body?: Body) =>
    postJson(`/apps/esign/envelopes/${seg(envelopeId)}/recipient-view`, body ?? {}),
  getMessagingHistory: (id: string) => getJson(`/apps/messaging/history/${seg(id)}`),
  getMessagingStatuses: (id: string) => getJson(`/apps/messaging/history/${seg(id)}/statuses`),
  sendMessagingSms: (body: Body) => postJson('/apps/messaging/send-sms', body),
  getFeedEntries: (limit?: number) =>
    getJson(`/apps/feed/entries${typeof limit === 'number' && limit > 0 ? queryString([['limit', limit]]) : ''}`),
  getAssistantTags: () => getJsonAcrossStores('/apps/assistant/tags'),
  createAssistantTag: (body: Body) => postJson('/apps/assistant/tags', body),
  getAssistantContext: (body: Body) => postJson('/apps/assistant/context', body),
  assistantChat: (body: Body) => postJson('/apps/assistant/chat', body),
  getAssistantConversations: () => getJsonAcrossStores('/apps/assistant/conversations'),
  getAssistantConversation: (id: string) => getJsonAcrossStores(`/apps/assistant/conversations/${seg(id)}`),
  archiveAssistantConversation: (id: string) => postJson(`/apps/assistant/conversations/${seg(id)}/archive`),
  getMcpServers: () => getJsonAcrossStores('/apps/assistant/mcp/servers'),
  addMcpServer: (body: { name: string; command: string; args?: unknown; env?: unknown }) =>
    postJson('/apps/assistant/mcp/servers', { name: body.name, command: body.command, args: body.args, env: body.env }),
  removeMcpServer: (name: string) => sendJson('DELETE', `/apps/assistant/mcp/servers/${seg(name)}`),
  reconnectMcpServer: (name: string) => postJson(`/apps/assistant/mcp/servers/${seg(name)}/reconnect`),
  notebookExecute: (code: string, cellId: string) => postJson('/apps/notebook/execute', { code, cell_id: cellId }),
  notebookReset: () => postJson('/apps/notebook/reset'),
  notebookCompletions: (prefix: string) => postJson('/apps/notebook/completions', { prefix }),
  notebookHealth: () => getJsonAcrossStores('/apps/notebook/health'),
  submitFeedback: (body: Body) => postJson('/feedback', body),
  checkOnboardingStatus: () => getJsonAcrossStores('/auth/onboarding-status'),
  registerUser: (body: Body) => postJson('/auth/register', body),
  getMe: () => getJsonAcrossStores('/auth/me'),
  login,
  checkBackendHealth,
  getStartupProgress,
  getBackendDiagnostics,

  // files, vault and datasets
  getVaultItems: (prefix?: string) => getJson(`/apps/vault/items${queryString([['prefix', prefix]])}`),
  renameVaultItem: (storedName: string, newName: string) =>
    postJson('/apps/vault/rename', { stored_name: storedName, new_name: newName }),
  vaultListStores: () => getJson('/apps/vault/stores'),
  vaultStats: (topN = 10) => getJson(`/apps/vault/stats?top_n=${encodeURIComponent(String(topN))}`),
  vaultTree: (prefix = '') => getJson(`/apps/vault/tree${queryString([['prefix', prefix]])}`),
  vaultListDocuments: (p: {
    q?: string; instance_type?: string; instance_id?: string; mime_prefix?: string;
    include_missing?: boolean; include_archived?: boolean; limit?: number; offset?: number;
  } = {}) =>
    getJson(`/apps/vault/documents${queryString([
      ['q', p.q], ['instance_type', p.instance_type], ['instance_id', p.instance_id], ['mime_prefix', p.mime_prefix],
      ['include_missing', p.include_missing], ['include_archived', p.include_archived],
      ['limit', p.limit], ['offset', p.offset],
    ])}`),
  vaultDocumentsByInstance: (instanceType: string, instanceId: string) =>
    getJson(`/apps/vault/documents/by-instance/${seg(instanceType)}/${seg(instanceId)}`),
  vaultDocumentsByInstanceVersion: (instanceType: string, instanceId: string, version: string | number) =>
    getJson(`/apps/vault/documents/by-instance/${seg(instanceType)}/${seg(instanceId)}/v/${seg(version)}`),
  vaultOrphans: (p: { include_staging?: boolean; include_legacy?: boolean; include_versioned?: boolean } = {}) =>
    getJson(`/apps/vault/orphans${queryString([
      ['include_staging', p.include_staging], ['include_legacy', p.include_legacy], ['include_versioned', p.include_versioned],
    ])}`),
  vaultArtifactMeta: (path: string, includeSha256?: boolean) =>
    getJson(`/apps/vault/artifact/${vaultPath(path)}/meta${includeSha256 ? '?include_sha256=true' : ''}`),
  uploadArtifact: (base64: string, filename: string, mime: string, options?: WriteOptions) =>
    postJson('/artifact/upload', { base64, filename, mime }, storeHeaders(options)),
  renameArtifact: (oldName: string, newName: string) =>
    postJson('/artifact/rename', { old_name: oldName, new_name: newName }),
  previewDatasetCsv: (body: Body) => postJson('/apps/dataset_mapper/preview-csv', body),
  previewDatasetArtifactCsv: (body: Body) => postJson('/apps/dataset_mapper/preview-artifact-csv', body),
  importDatasetArtifact: (body: Body, options?: { signal?: AbortSignal }) =>
    sendJson('POST', '/apps/dataset_mapper/import-artifact', body, options?.signal ? { signal: options.signal } : {}),
  artifactUrl,
  vaultArtifactUrl,
  vaultArtifactPreviewUrl,

  // pulse triggers
  pulseHealth: () => getJson('/pulse/health'),
  pulseListTriggers: () => getJson('/pulse/triggers'),
  pulseTestTrigger: (type: string, id: string, extra?: Json) =>
    postJson(`${pulseBase(type, id)}/test`, { source: 'test', ...(extra ?? {}) }),
  pulseListRuns: (type: string, id: string) => getJson(`${pulseBase(type, id)}/runs`),
  pulseGetRunRounds: (type: string, id: string, run: string) => getJson(`${pulseBase(type, id)}/runs/${seg(run)}/rounds`),
  pulseGetRunAgentRounds: (type: string, id: string, run: string, agent: string) =>
    getJson(`${pulseBase(type, id)}/runs/${seg(run)}/agents/${seg(agent)}/rounds`),
  pulseGetTriggerRoundsAggregate: (type: string, id: string) => getJson(`${pulseBase(type, id)}/rounds/aggregate`),
  pulseGetRunAgentFiles: (type: string, id: string, run: string, agent: string) =>
    getJson(`${pulseBase(type, id)}/runs/${seg(run)}/agents/${seg(agent)}/files`),
  pulseGetRunAllFiles: (type: string, id: string, run: string) =>
    getJson(`${pulseBase(type, id)}/runs/${seg(run)}/files/flat`),
  pulseRunAgentFileUrl: (type: string, id: string, run: string, agent: string, kind: string, name: string) =>
    `${getApiBaseUrl()}${pulseBase(type, id)}/runs/${seg(run)}/agents/${seg(agent)}/files/${seg(kind)}/${seg(name)}`,
  pulseRunFlatFileUrl: (path: string) => `${getApiBaseUrl()}${path}`,
};

export type Api = typeof api;
