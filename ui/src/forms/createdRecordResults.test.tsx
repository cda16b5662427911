// @vitest-environment jsdom
// A record an agent's run writes is what the results show once the run has
// told of it. The shell over a loopback peer that answers as the stand-in
// backend does: a value query answers the records holding that value, so a
// query of a new Person's id leaf finds nothing (no record refers to it yet),
// while its latest record is the Person. The run's events are the stand-in's
// for a run that writes a Person: the write's result, then the round that
// lists it again. The page applies that one write once: one invalidation of
// the store's snapshot, one "instance-created", one refresh. Reads of the new
// Person by its id leaf are held until every other read has been answered, as
// a slow backend may answer them last.
import { act, cleanup, configure, render, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { agentRunStore, WRITE_TOOL } from '../agents/runState';
import { api } from '../api/endpoints';
import { clearAuthSession, setApiBaseUrl, setAuthSession, setSelectedStore } from '../api/requestLayer';
import { clearTraversalCookie, resetTraversalCaches } from '../graph/traversal';
import { WorkspaceShell } from '../shell/WorkspaceShell';
import { endSession } from '../state/sessionScope';
import { ToastProvider } from '../telemetry/toasts';
import { startHeldPeer, trackFetches, type HeldPeer } from '../testing/heldPeer';
import type { ArrivedRequest } from '../testing/loopbackServer';
import type { ProcessedInstance } from './dedupeLatest';

configure({ asyncUtilTimeout: 15_000 });

const person = (id: string, name: string): ProcessedInstance => ({
  instanceType: 'Person', instanceId: id, version: 1,
  leafValues: { name: { ofBranch: 'text', values: [name] }, works_for: { ofBranch: 'company', values: ['c1'] } },
});
/** The records of the peer's one store; a run's write adds to it before the run tells of it. */
let people = new Map<string, ProcessedInstance>();
const norm = (s: unknown) => String(s).trim().toLowerCase();

function answer(req: ArrivedRequest): [number, unknown] {
  const url = new URL(req.path, 'http://peer');
  const body = req.body ? (JSON.parse(req.body) as Record<string, unknown>) : {};
  switch (url.pathname) {
    case '/readyz': return [200, { ok: true }];
    case '/api/zentha/stores': return [200, { stores: [{ id: 'default', label: 'Main', active: true }] }];
    case '/api/leaves-values': return [200, { company: ['c1'] }];
    case '/api/instance-types': return [200, { ok: true, instance_types: ['Person'] }];
    case '/api/instance-type-metadata': return [200, {}];
    case '/api/form': return [200, { type: 'Person', title: 'Person', fields: [{ name: 'name', ofBranch: 'text' }] }];
    case '/api/instance-ids': return [200, { Person: { leaf_type: 'Person', ids: [...people.keys()].sort() } }];
    case '/api/instance-latest': {
      const rec = people.get(url.searchParams.get('id') ?? '');
      return [200, rec ? { ok: true, record: rec } : { ok: false, error: 'not found' }];
    }
    case '/api/query-processed': {
      const list = [...people.values()];
      if (body.value === '*') return [200, { instances: body.ofBranch === 'Person' ? list : [] }];
      // the records holding the value under that branch, as the stand-in's value index answers
      const holders = list.filter((r) => Object.values(r.leafValues ?? {}).some((leaf) =>
        norm(leaf.ofBranch) === norm(body.ofBranch) && (leaf.values ?? []).includes(String(body.value))));
      return [200, { query: { ofBranch: body.ofBranch, value: body.value }, instances: holders }];
    }
    case '/api/apps/d3graph/traverse-levels': {
      const key = `${String(body.startInstanceType)}:${String(body.startInstanceId)}`;
      const rec = people.get(String(body.startInstanceId));
      return [200, { ok: true, algo: 'dfs', maxDepth: 0, startKey: key, order: [key], levels: { [key]: 0 }, edges: [], instances: rec ? { [key]: rec } : {} }];
    }
    case '/api/graph/invalidate': return [200, { ok: true }];
    default: return [404, { detail: 'Not Found' }];
  }
}

let peer: HeldPeer;
const client = trackFetches();
const pageDone = () => client.idle(peer, act);

beforeAll(async () => {
  peer = await startHeldPeer(answer);
  setApiBaseUrl(`${peer.origin}/api`);
  (globalThis as { ResizeObserver?: unknown }).ResizeObserver ??= class { observe() {} unobserve() {} disconnect() {} };
  Element.prototype.scrollIntoView ??= function scrollIntoView() {};
});

afterAll(async () => {
  client.restore();
  await peer.close();
});

beforeEach(() => {
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  people = new Map([['PE0a0a0a0a0a', person('PE0a0a0a0a0a', 'Ada Lovelace')]]);
  setSelectedStore('default');
  setAuthSession('tok', 'S-1001');
  clearTraversalCookie();
  resetTraversalCaches();
  api.clearZenthaCaches();
});

afterEach(() => {
  cleanup();
  peer.stopHolding();
  peer.release();
  clearAuthSession();
  endSession();
  vi.restoreAllMocks();
});

function Page() {
  const [lastSeen] = useState(() => new Map());
  return (
    <ToastProvider>
      <WorkspaceShell appReady token="tok" staffId="S-1001" onSignOut={() => undefined} mounted={new Set()} activeId=""
        openApp={() => undefined} lastSeen={lastSeen} />
    </ToastProvider>
  );
}

const cards = () => [...document.querySelectorAll('.result-item')].map((e) => e.getAttribute('data-key'));
const resultsText = () => document.querySelector('.instance-results')?.textContent ?? '';

/** The stand-in's answer to a write of a Person: the result text its run carries. */
function written(rec: ProcessedInstance): string {
  return JSON.stringify({ ok: true, object_key: 'person_instance', instance_id: rec.instanceId, model_name: 'Person',
    id_leaf: 'Person', is_update: false, instance: rec });
}

describe('a Person written by an agent\'s run in the store shown', () => {
  it('is applied once, and is what the results show once the run has told of it, though its id-leaf query answers last and finds nothing', async () => {
    render(<Page />);
    // the default root is on screen before the run
    await waitFor(() => expect(cards(), 'the default root shown').toEqual(['Person-PE0a0a0a0a0a']));
    await pageDone();

    const created = person('PE7b7b7b7b7b', 'Agent Person chat-1');
    // what the page announces of the run's write
    const announced: { name: string; detail: unknown }[] = [];
    const hear = (e: Event) => announced.push({ name: e.type, detail: (e as CustomEvent).detail });
    window.addEventListener('instance-created', hear);
    window.addEventListener('corvane:refresh', hear);
    const byIdLeaf = peer.hold((req) => req.path === '/api/query-processed' && req.body.includes(created.instanceId), Infinity);
    // the stand-in writes the Person, then streams the write's result and the round that lists it
    people.set(created.instanceId, created);
    const task = 'chat-c1';
    agentRunStore.admit(task, 'default');
    const result = written(created);
    act(() => {
      agentRunStore.apply('agent:tool_start', { task_id: task, id: 'w-ok', tool_name: WRITE_TOOL, args: {} });
      agentRunStore.apply('agent:tool_result', { task_id: task, id: 'w-ok', tool_name: WRITE_TOOL, result, is_error: false });
      agentRunStore.apply('agent:round', { task_id: task, round: 1, thought: 'Saved the person.',
        tool_calls: [{ name: WRITE_TOOL, arguments: {}, result, is_error: false }] });
    });
    // the run's after-effects: the store's snapshot goes, the write is announced, and the latest record is read
    await waitFor(() => expect(announced.some((a) => a.name === 'corvane:refresh'), 'the refresh after the write').toBe(true));
    await waitFor(() => expect(peer.arrived.some((r) => r.path.startsWith('/api/instance-latest') && r.path.includes(created.instanceId)),
      'a read of the new Person\'s latest record').toBe(true));
    await pageDone();
    window.removeEventListener('instance-created', hear);
    window.removeEventListener('corvane:refresh', hear);
    // the one write, applied once though the round lists it again
    expect(peer.arrived.filter((r) => r.path.startsWith('/api/graph/invalidate')), 'the write\'s invalidations').toHaveLength(1);
    expect(announced.filter((a) => a.name === 'instance-created'), 'the write\'s "instance-created"').toEqual([
      { name: 'instance-created', detail: { instanceType: 'Person', instanceId: created.instanceId, idLeaf: 'Person', store: 'default' } },
    ]);
    expect(announced.filter((a) => a.name === 'corvane:refresh'), 'the write\'s refreshes').toEqual([
      { name: 'corvane:refresh', detail: { kind: 'agent_write', store: 'default' } },
    ]);
    // the id-leaf reads answer last
    byIdLeaf.stop();
    peer.release();
    await pageDone();

    expect(cards(), 'the results after the run').toEqual([`Person-${created.instanceId}`]);
    expect(resultsText(), 'the results\' placeholder').not.toContain('No results yet');
  });
});
