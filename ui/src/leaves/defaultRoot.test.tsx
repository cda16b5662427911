// @vitest-environment jsdom
// The default root is only a default. Right after a sign-in or a switch the
// instance ids are on their way when the user picks a value from an app (as
// Lab, Pulse, Monetary or Chats do, through the results' query): that pick
// names no root in the traversal cookie, yet it is the user's choice. The ids
// arriving afterwards must not begin a choice of their own: the pick's answer,
// held at the peer until then, is what the results show. Without a pick, the
// default root is taken as before.
import { act, cleanup, configure, render, waitFor } from '@testing-library/react';
import { createRef, type Ref } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../api/endpoints';
import { clearAuthSession, setApiBaseUrl, setAuthSession } from '../api/requestLayer';
import { InstanceResults, type InstanceResultsHandle } from '../forms/InstanceResults';
import { resultsChoice } from '../forms/resultsChoice';
import { clearTraversalCookie, getTraversalCookie, resetTraversalCaches } from '../graph/traversal';
import { ToastProvider } from '../telemetry/toasts';
import { arrives, startHeldPeer, trackFetches, type HeldPeer } from '../testing/heldPeer';
import { LeavesPanel } from './LeavesPanel';

configure({ asyncUtilTimeout: 20_000 });

const IDS = '/api/instance-ids';
const QUERY = '/api/query-processed';
const TRAVERSE = '/api/apps/d3graph/traverse-levels';
const person = (id: string) => ({ instanceType: 'Person', instanceId: id, version: 1, leafValues: { company: { ofBranch: 'company', values: ['c2'] } } });
let peer: HeldPeer;
const client = trackFetches();

beforeAll(async () => {
  peer = await startHeldPeer((req) => {
    const url = new URL(req.path, 'http://x');
    if (url.pathname === IDS) return [200, { Company: { leaf_type: 'company_id', ids: ['c1', 'c2'] }, Person: { leaf_type: 'person_id', ids: ['p4', 'p5'] } }];
    if (url.pathname === QUERY) return [200, { instances: [person('p4'), person('p5')] }];
    if (url.pathname === TRAVERSE) {
      const body = JSON.parse(req.body || '{}') as { startInstanceType?: string; startInstanceId?: string };
      const key = `${body.startInstanceType}:${body.startInstanceId}`;
      return [200, { ok: true, algo: 'dfs', maxDepth: 0, startKey: key, order: [key], levels: { [key]: 0 }, instances: {} }];
    }
    return [404, { detail: 'Not Found' }];
  });
  setApiBaseUrl(`${peer.origin}/api`);
  setAuthSession('tok', 'S-1');
  (globalThis as { ResizeObserver?: unknown }).ResizeObserver ??= class { observe() {} unobserve() {} disconnect() {} };
  Element.prototype.scrollIntoView ??= function scrollIntoView() {};
});

beforeEach(() => {
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  // the forms' preload asks for routes this peer does not keep
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  clearTraversalCookie();
  resultsChoice.end();
});

afterEach(() => {
  cleanup();
  peer.release();
  client.letAnswersThroughAborts = false;
  resultsChoice.end();
  resetTraversalCaches();
  api.clearZenthaCaches();
  vi.restoreAllMocks();
});

afterAll(async () => {
  client.restore();
  clearAuthSession();
  await peer.close();
});

function Page({ leaves, results }: { leaves: boolean; results: Ref<InstanceResultsHandle> }) {
  return (
    <ToastProvider>
      <InstanceResults ref={results} onInstancesChange={() => undefined} expandedInstances={new Set()} onInstanceExpandChange={() => undefined}
        onExpandedInstancesChange={() => undefined} searchTerm="" sortMode="default" />
      {leaves && <LeavesPanel leavesValues={{ company: ['c1', 'c2'] }} />}
    </ToastProvider>
  );
}

const cards = () => [...document.querySelectorAll('.result-item')].map((el) => el.getAttribute('data-key'));
const idsShown = () => waitFor(() => expect(document.querySelector('[data-nav-key="instanceType:Company"]')).not.toBeNull());
const traversalsAsked = () => peer.arrived.filter((r) => r.path === TRAVERSE).length;

describe.each([
  ['the abort honoured', false],
  ['a fetch that lets answers through aborts', true],
])('a value picked from an app while the instance ids are on their way: %s', (_, through) => {
  it('stays shown: the ids take no default root over it', async () => {
    client.letAnswersThroughAborts = through;
    const traversals = traversalsAsked();
    const results = createRef<InstanceResultsHandle>();
    const view = render(<Page leaves={false} results={results} />);
    // the pick's answer is held: a choice begun over it would drop it
    peer.hold((req) => req.path === QUERY && req.body.includes('"c2"'));
    let picked!: Promise<void>;
    act(() => { picked = results.current!.queryInstances('company', 'c2'); });
    await peer.heldBack();
    const pick = resultsChoice.standing();
    expect(pick).not.toBeNull();
    // the panel's ids arrive (as after a sign-in or a switch), and only then the pick's answer
    view.rerender(<Page leaves results={results} />);
    await idsShown();
    peer.release();
    await act(async () => { await arrives(picked, 'the held answer of the value picked'); });
    await waitFor(() => expect(cards()).toEqual(['Person-p4', 'Person-p5']));
    expect(resultsChoice.standing()).toBe(pick);
    expect(getTraversalCookie()?.rootKey).toBeUndefined();
    expect(traversalsAsked()).toBe(traversals);
  });
});

describe('with no choice made', () => {
  it('the ids take the first type\'s first id as the default root', async () => {
    const traversals = traversalsAsked();
    render(<Page leaves results={createRef()} />);
    await idsShown();
    await waitFor(() => expect(getTraversalCookie()).toEqual({ rootKey: 'Company:c1', traversal: { algo: 'dfs', maxDepth: 0 } }));
    expect(traversalsAsked()).toBe(traversals + 1);
    expect(resultsChoice.standing()).not.toBeNull();
  });
});
