// The Access console's own requests: straight to the API base (past the
// request layer's gate), with the bearer token and, on changing requests, the
// admin password in X-Admin-Password. The password is never logged.
//
// They name no store, bar the two whose subject is a record of the store the
// console shows: the classification read and the reclassify. Those name the
// console's store, the one it was mounted in (the shell mounts it anew at a
// switch), and one begun after that store's work ended is not sent.
import { api } from '../api/endpoints';
import { backendErrorText } from '../api/errorText';
import { getApiBaseUrl, getAuthToken, type StoreWork } from '../api/requestLayer';
import { storeName } from '../api/storeEvents';
import { isRecord, num } from './accessModel';
import { bindFetchToScope, runInScope, scopedFetch } from '../state/sessionScope';

const CLEARANCE = '/apps/clearance_admin';

function headers(opts: { json?: boolean; password?: string | null; store?: string } = {}): Record<string, string> {
  const out: Record<string, string> = {};
  if (opts.json !== false) out['Content-Type'] = 'application/json';
  const token = getAuthToken();
  if (token) out.Authorization = `Bearer ${token}`;
  if (opts.password) out['X-Admin-Password'] = opts.password;
  if (opts.store !== undefined && storeName(opts.store) !== 'default') out['X-Zentha-Store'] = storeName(opts.store);
  return out;
}

/**
 * A request about a record of `work`'s store (its headers name that store):
 * one made once the work ended is not sent, and fails as a switch ends a
 * read. A read ends with the work as well, so a late answer of the old store
 * is dropped; a write once sent goes on to its answer, as a write is not cut
 * off halfway.
 */
function storeFetch(work: StoreWork, url: string, init: RequestInit, read: boolean): Promise<Response> {
  work.scope.check();
  const send = read ? runInScope(work.scope, () => bindFetchToScope({ store: true })) : bindFetchToScope();
  return send(url, init);
}

async function bodyOf(response: Response): Promise<unknown> {
  try {
    const t = await response.text();
    return t ? (JSON.parse(t) as unknown) : null;
  } catch {
    return null;
  }
}

/** A read: its parsed answer, or "HTTP <status>". */
async function read(path: string, json = true): Promise<Record<string, unknown>> {
  const response = await scopedFetch(getApiBaseUrl() + path, { headers: headers({ json }) });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  const body = await bodyOf(response);
  return isRecord(body) ? body : {};
}

/** A changing request: fails unless 2xx with `ok` true, with detail, message or "HTTP <status>". */
async function change(method: string, path: string, password: string | null, body?: unknown): Promise<Record<string, unknown>> {
  const response = await scopedFetch(getApiBaseUrl() + path, {
    method, headers: headers({ password }), body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await bodyOf(response);
  if (!response.ok || !isRecord(answer) || answer.ok !== true) throw new Error(backendErrorText(answer, response.status));
  return answer;
}

const list = (body: Record<string, unknown>, name: string): unknown[] => (Array.isArray(body[name]) ? body[name] : []);

export const accessApi = {
  async myClearance(): Promise<number> {
    return num((await read(`${CLEARANCE}/my-clearance`)).clearance_level);
  },
  /** Resolves when the password is right; else fails with the answer's detail or "Incorrect password.". */
  async verifyPassword(password: string): Promise<void> {
    const response = await scopedFetch(getApiBaseUrl() + `${CLEARANCE}/verify-password`, { method: 'POST', headers: headers({ password }) });
    const answer = await bodyOf(response);
    if (response.ok && isRecord(answer) && answer.ok === true) return;
    const detail = isRecord(answer) ? answer.detail : undefined;
    throw new Error(typeof detail === 'string' && detail ? detail : 'Incorrect password.');
  },
  grants: async () => list(await read(`${CLEARANCE}/grants`), 'grants'),
  users: async () => list(await read(`${CLEARANCE}/users`), 'users'),
  agents: async () => list(await read(`${CLEARANCE}/agents`), 'agents'),
  logs: async () => list(await read(`${CLEARANCE}/logs`), 'events'),
  /** The classification of a record of `work`'s store (the console's). */
  async classification(work: StoreWork, type: string, id: string): Promise<number> {
    const path = `${CLEARANCE}/classification/${encodeURIComponent(type)}/${encodeURIComponent(id)}`;
    const response = await storeFetch(work, getApiBaseUrl() + path, { headers: headers({ store: work.store }) }, true);
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    const body = await bodyOf(response);
    return num(isRecord(body) ? body.classification : undefined);
  },
  grant: (password: string | null, subjectId: string, subjectType: 'user' | 'agent', level: number) =>
    change('POST', `${CLEARANCE}/grant`, password, { subject_id: subjectId, subject_type: subjectType, level }),
  revoke: (password: string | null, subjectId: string) => change('POST', `${CLEARANCE}/revoke`, password, { subject_id: subjectId }),
  /** Reclassifies a record of `work`'s store (the console's). */
  async reclassify(work: StoreWork, password: string | null, instanceType: string, instanceId: string, classification: number): Promise<void> {
    const response = await storeFetch(work, getApiBaseUrl() + `${CLEARANCE}/reclassify`, {
      method: 'POST', headers: headers({ password, store: work.store }),
      body: JSON.stringify({ instance_type: instanceType, instance_id: instanceId, classification }),
    }, false);
    if (response.ok) return;
    const body = await bodyOf(response);
    throw new Error(reclassifyError(body, response.status));
  },
  templates: async () => list(await read('/apps/templates/list', false), 'templates'),
  async registerTemplate(form: FormData): Promise<Record<string, unknown>> {
    const response = await scopedFetch(getApiBaseUrl() + '/apps/templates/register', { method: 'POST', headers: headers({ json: false }), body: form });
    const answer = await bodyOf(response);
    if (!response.ok || !isRecord(answer) || answer.ok !== true) throw new Error(backendErrorText(answer, response.status));
    return answer;
  },
  deleteTemplate: (password: string | null, id: string) => change('DELETE', `/apps/templates/${encodeURIComponent(id)}`, password),
  async mcpServers(): Promise<unknown[]> {
    const body = await api.getMcpServers();
    return isRecord(body) ? list(body, 'servers') : [];
  },
  addMcpServer: (spec: { name: string; command: string; args: string[]; env: Record<string, string> }) => api.addMcpServer(spec),
  removeMcpServer: (name: string) => api.removeMcpServer(name),
  reconnectMcpServer: (name: string) => api.reconnectMcpServer(name),
  async apiInstances(): Promise<unknown[]> {
    const body = await api.getInstancesAllWithTimestamps({ targetStore: 'api' });
    return isRecord(body) ? list(body, 'instances') : Array.isArray(body) ? body : [];
  },
  // model settings: only Authorization (and Content-Type for the pull)
  configuredProviders: async () => read('/apps/assistant/configured-providers', false),
  localStatus: async () => read('/apps/assistant/local/status', false),
  localModels: async () => list(await read('/apps/assistant/local/models', false), 'models'),
  async startLocal(): Promise<void> {
    await scopedFetch(getApiBaseUrl() + '/apps/assistant/local/start', { method: 'POST', headers: headers({ json: false }) });
  },
  async removeLocalModel(name: string): Promise<void> {
    await scopedFetch(getApiBaseUrl() + `/apps/assistant/local/models/${encodeURIComponent(name)}`, { method: 'DELETE', headers: headers({ json: false }) });
  },
  pull: (name: string, signal?: AbortSignal) =>
    scopedFetch(getApiBaseUrl() + '/apps/assistant/local/pull', { method: 'POST', headers: headers(), body: JSON.stringify({ name }), signal }),
};

/** A reclassify failure: detail as text, a list of {msg} (or their JSON), or an object's JSON. */
export function reclassifyError(body: unknown, status: number): string {
  if (isRecord(body)) {
    const d = body.detail;
    if (typeof d === 'string' && d) return d;
    if (Array.isArray(d) && d.length) {
      return d.map((e) => (isRecord(e) && typeof e.msg === 'string' ? e.msg : JSON.stringify(e))).join(', ');
    }
    if (isRecord(d)) return JSON.stringify(d);
    if (typeof body.message === 'string' && body.message) return body.message;
  }
  return `HTTP ${status}`;
}
