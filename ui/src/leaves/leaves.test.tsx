// @vitest-environment jsdom
// The leaves panel over a loopback backend, and its request scheduler:
// ordering, sharing and aborting of jobs, the record loader's fall-backs,
// search text, keyboard navigation, the default root and bad leaf values.
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setApiBaseUrl } from '../api/requestLayer';
import { api } from '../api/endpoints';
import { resultsChoice } from '../forms/resultsChoice';
import { clearTraversalCookie, getTraversalCookie } from '../graph/traversal';
import { arrives, startHeldPeer, trackFetches, type HeldPeer } from '../testing/heldPeer';
import type { ArrivedRequest } from '../testing/loopbackServer';
import { instanceIdIndex } from '../cards/instanceIdIndex';
import { instanceSearchText, loadInstanceDetail, tableNameOf } from './instanceDetail';
import { LeavesPanel } from './LeavesPanel';
import { RequestScheduler } from './RequestScheduler';

// The machine may be busy: waits are generous, never a speed goal.
configure({ asyncUtilTimeout: 20_000 });

type Route = (req: ArrivedRequest, url: URL) => unknown | undefined;
let routes: Route[] = [];
let peer: HeldPeer;
const client = trackFetches();

beforeAll(async () => {
  peer = await startHeldPeer((req) => {
    const url = new URL(req.path, 'http://x');
    for (const route of routes) {
      const answer = route(req, url);
      if (answer !== undefined) return answer instanceof Error ? [500, { detail: answer.message }] : [200, answer];
    }
    return [404, { detail: 'Not Found' }];
  });
  setApiBaseUrl(`${peer.origin}/api`);
});
afterAll(async () => {
  client.restore();
  await peer.close();
});

beforeEach(() => {
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  routes = [];
  peer.arrived.length = 0;
  clearTraversalCookie();
  api.clearZenthaCaches();
});
afterEach(async () => {
  cleanup();
  // what a case set off is done before the next begins, so none of it arrives in the next case's count
  resultsChoice.end();
  peer.stopHolding();
  peer.release();
  await client.idle(peer);
  vi.restoreAllMocks();
});

const get = (path: string, answer: (url: URL) => unknown) => (_r: ArrivedRequest, url: URL) =>
  url.pathname === path ? answer(url) : undefined;
const arrived = (path: string) => peer.arrived.filter((r) => r.path.startsWith(path));

const deferred = <T,>() => {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
};

describe('RequestScheduler', () => {
  it('runs at most the limit at once; realtime jobs overtake queued background jobs', async () => {
    const s = new RequestScheduler(2);
    const started: string[] = [];
    const gates = new Map<string, ReturnType<typeof deferred<string>>>();
    const job = (key: string) => () => {
      started.push(key);
      const d = deferred<string>();
      gates.set(key, d);
      return d.promise;
    };
    s.schedule('b1', 'background', job('b1'));
    s.schedule('b2', 'background', job('b2'));
    s.schedule('b3', 'background', job('b3'));
    s.schedule('r1', 'realtime', job('r1'));
    await Promise.resolve();
    // The queue is read when a slot frees, so the realtime job queued last starts first.
    expect(started).toEqual(['r1', 'b1']);
    expect([s.runningCount, s.pendingCount]).toEqual([2, 2]);
    s.promoteToRealtime('b3');
    gates.get('r1')!.resolve('x');
    await waitFor(() => expect(started).toEqual(['r1', 'b1', 'b3']));
    gates.get('b1')!.resolve('x');
    await waitFor(() => expect(started).toEqual(['r1', 'b1', 'b3', 'b2']));
  });

  it('shares the running job of a key; aborting a queued job rejects it with AbortError and skips it', async () => {
    const s = new RequestScheduler(1);
    const d = deferred<string>();
    const runs = vi.fn(() => d.promise);
    const first = s.schedule('k', 'realtime', runs);
    await Promise.resolve();
    const second = s.schedule('k', 'realtime', runs);
    second.abort(); // shared: does nothing
    const other = vi.fn(async () => 'other');
    const queued = s.schedule('q', 'background', other);
    queued.abort();
    await expect(queued.promise).rejects.toMatchObject({ name: 'AbortError' });
    d.resolve('done');
    await expect(Promise.all([first.promise, second.promise])).resolves.toEqual(['done', 'done']);
    expect(runs).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(s.runningCount).toBe(0));
    expect(other).not.toHaveBeenCalled();
    expect(s.pendingCount).toBe(0);
  });
});

describe('records and search text', () => {
  it.each([['BankAccount', 'bank_account'], ['Person Record', 'person_record'], ['api-key', 'api_key'], ['X9Y', 'x9_y']])(
    'table name of %j is %j', (type, want) => expect(tableNameOf(type)).toBe(want));

  it('falls back from the latest record to value queries under the leaf type, then the table leaf', async () => {
    routes.push(
      get('/api/instance-latest', () => ({ ok: false, record: null })),
      (req) => {
        if (!req.path.startsWith('/api/query-processed')) return undefined;
        const body = JSON.parse(req.body) as { ofBranch: string; value: string };
        return body.ofBranch === 'bank_account_instance'
          ? { instances: [{ instanceType: 'BankAccount', instanceId: body.value, leafValues: {} }] }
          : { instances: [] };
      },
    );
    const found = await loadInstanceDetail('BankAccount', 'b7', 'iban');
    expect(found).toMatchObject({ instanceType: 'BankAccount', instanceId: 'b7' });
    expect(arrived('/api/query-processed').map((r) => JSON.parse(r.body).ofBranch)).toEqual(['iban', 'bank_account_instance']);
    expect(await loadInstanceDetail('Nothing', 'n1', null)).toBeNull();
  });

  it('search text holds keys, values and location display forms, lower-cased', () => {
    const text = instanceSearchText('Site', 'S1', {
      instanceType: 'Site', instanceId: 'S1',
      leafValues: { Where: { ofBranch: 'location', values: [JSON.stringify({ formatted_address: 'Quarry Lane', lat: 1, lng: 2 })] } },
    });
    expect(text).toContain('site s1 where');
    expect(text).toContain('quarry lane');
  });
});

describe('LeavesPanel', () => {
  const ids = { Person: { leaf_type: 'person_id', ids: ['p1', 'p2'] }, Company: { leaf_type: 'company_id', ids: ['c1'] } };
  const leavesValues = {
    role: ['CEO', 'Engineer'],
    person_id: ['p1', 'p2'],
    reports_to_instance: ['p1'],
    Person: ['p1'],
    location: [JSON.stringify({ formatted_address: 'Dock 4', lat: 1, lng: 2 }), JSON.stringify({ formatted_address: ' Dock 4 ', lat: 1, lng: 2 })],
    broken: 'not a list' as unknown,
  };

  it('lists types and leaf groups, hiding id leaves, instance types, "_instance" leaves and non-lists', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    routes.push(get('/api/instance-ids', () => ids), get('/api/apps/d3graph/traverse-levels', () => ({ levels: [] })));
    const { container } = render(<LeavesPanel leavesValues={leavesValues} />);
    await waitFor(() => expect(container.querySelectorAll('.leaves-type-label')).toHaveLength(2));
    const groups = [...container.querySelectorAll('.leaves-leaf-label')].map((e) => e.textContent);
    expect(groups).toEqual(['role', 'location']);
    expect(warn.mock.calls.some((c) => String(c[0]).startsWith('[LeavesPanel] non-array value for leaf type "broken" (typeof=string)'))).toBe(true);
    fireEvent.click(screen.getByText('location'));
    expect([...container.querySelectorAll('.leaves-value-row')].map((e) => e.textContent)).toEqual(['Dock 4']);
    expect(instanceIdIndex.idToType('c1')).toBe('Company');
  });

  it('a reload that answers late never puts back the types an earlier-answered, newer reload listed', async () => {
    // the store as it is when each reload arrives
    let listed: unknown = ids;
    routes.push(get('/api/instance-ids', () => listed), get('/api/apps/d3graph/traverse-levels', () => ({ levels: [] })));
    const { taken: held } = peer.hold((req) => req.path.startsWith('/api/instance-ids'), Infinity);
    const original = api.getInstanceIds;
    const loads: Promise<unknown>[] = [];
    vi.spyOn(api, 'getInstanceIds').mockImplementation((options) => {
      const p = original(options);
      loads.push(p);
      return p;
    });
    render(<LeavesPanel leavesValues={{}} />);
    await waitFor(() => expect(held).toHaveLength(1));
    held[0].release();
    await held[0].answered();
    await screen.findByText('Company');
    // a create reloads on its event, and again once the caches are reset
    act(() => {
      window.dispatchEvent(new CustomEvent('instance-created', { detail: { instanceType: 'Site', instanceId: 's1' } }));
    });
    await waitFor(() => expect(held).toHaveLength(2));
    listed = { ...ids, Site: { leaf_type: 'site_id', ids: ['s1'] } };
    api.clearZenthaCaches();
    act(() => {
      window.dispatchEvent(new CustomEvent('corvane:refresh', { detail: { kind: 'instance_created' } }));
    });
    await waitFor(() => expect(held).toHaveLength(3));
    held[2].release();
    await held[2].answered();
    await screen.findByText('Site');
    held[1].release();
    // the panel has read the late answer once the load it started has settled
    await act(async () => {
      await arrives(loads[1], 'the late answer of the reload on the create, once let go');
    });
    expect([...document.querySelectorAll('.leaves-type-label')].map((e) => e.textContent)).toContain('Site');
  });

  it('ArrowUp with nothing selected selects the last entry drawn; ArrowDown then stops at the end', async () => {
    routes.push(get('/api/instance-ids', () => ids), get('/api/apps/d3graph/traverse-levels', () => ({ levels: [] })));
    const { container } = render(<LeavesPanel leavesValues={{ role: ['CEO', 'Engineer'] }} />);
    await screen.findByText('Person');
    fireEvent.click(screen.getByText('role'));
    const panel = container.querySelector<HTMLElement>('.leaves-panel')!;
    fireEvent.keyDown(panel, { key: 'ArrowUp' });
    expect(container.querySelector('[data-selected="true"]')?.getAttribute('data-nav-key')).toBe('leaf:role:Engineer');
    fireEvent.keyDown(panel, { key: 'ArrowDown' });
    expect(container.querySelector('[data-selected="true"]')?.getAttribute('data-nav-key')).toBe('leaf:role:Engineer');
    fireEvent.keyDown(panel, { key: 'ArrowUp' });
    expect(container.querySelector('[data-selected="true"]')?.getAttribute('data-nav-key')).toBe('leaf:role:CEO');
  });

  it('starts a depth-0 traversal from the first type in locale order when the cookie has no root', async () => {
    routes.push(get('/api/instance-ids', () => ids), get('/api/apps/d3graph/traverse-levels', () => ({ levels: [] })));
    // a page just opened: no choice stands on the results' line (a choice of an earlier case would keep the default root out)
    resultsChoice.end();
    render(<LeavesPanel leavesValues={{}} />);
    await waitFor(() => expect(arrived('/api/apps/d3graph/traverse-levels')).toHaveLength(1));
    expect(JSON.parse(arrived('/api/apps/d3graph/traverse-levels')[0].body)).toMatchObject({
      startInstanceType: 'Company', startInstanceId: 'c1', algo: 'dfs', maxDepth: 0,
    });
    expect(getTraversalCookie()?.rootKey).toBe('Company:c1');
  });

  it('an empty store starts no traversal and says so', async () => {
    routes.push(get('/api/instance-ids', () => ({})));
    const fetches = vi.spyOn(globalThis, 'fetch');
    // the empty answer reaches the page-wide id index as the panel takes it in
    const taken = new Promise<void>((resolve) => {
      const off = instanceIdIndex.subscribe(() => {
        off();
        resolve();
      });
    });
    render(<LeavesPanel leavesValues={{}} />);
    // taken inside act, so the panel's drawing of that answer, and the effects after it, are done when it ends;
    // then the page is done: a traversal they started has arrived, and asked nothing more
    await act(() => arrives(taken, 'the empty id list, taken into the page-wide index'));
    await client.idle(peer, act);
    expect(screen.getByText('No instances yet')).toBeTruthy();
    expect(screen.getByText('Your knowledge graph is empty.')).toBeTruthy();
    expect(fetches.mock.calls.filter(([input]) => String(input).includes('/api/apps/d3graph/traverse-levels'))).toHaveLength(0);
    expect(arrived('/api/apps/d3graph/traverse-levels')).toHaveLength(0);
    expect(getTraversalCookie()).toBeNull();
  });

  it('a word only in one instance\'s leaves finds it once the background fetch brings the record', async () => {
    routes.push(
      get('/api/instance-ids', () => ids),
      get('/api/apps/d3graph/traverse-levels', () => ({ levels: [] })),
      get('/api/instance-latest', (url) => ({
        ok: true,
        record: {
          instanceType: url.searchParams.get('type'), instanceId: url.searchParams.get('id'),
          leafValues: { motto: { ofBranch: 'text', values: [url.searchParams.get('id') === 'p2' ? 'zebra crossing' : 'plain'] } },
        },
      })),
    );
    const { container, rerender } = render(<LeavesPanel leavesValues={{}} />);
    await screen.findByText('Person');
    rerender(<LeavesPanel leavesValues={{}} searchTerm="Zebra" />);
    await waitFor(() => expect(container.querySelector('.leaves-type-header .leaves-count')?.textContent).toBe('1'));
    expect([...container.querySelectorAll('.leaves-type-label')].map((e) => e.textContent)).toEqual(['Person']);
    expect(arrived('/api/instance-latest')).toHaveLength(3);
    if (container.querySelector('.leaves-instance-row') === null) fireEvent.click(container.querySelector('.leaves-type-header')!);
    await waitFor(() => expect([...container.querySelectorAll('.leaves-instance-row .leaves-id')].map((e) => e.textContent)).toEqual(['p2']));
  });

  it('a leaves failure shows its text only', () => {
    render(<LeavesPanel leavesValues={{}} error="HTTP 500" />);
    expect(screen.getByText('Error: HTTP 500')).toBeTruthy();
    expect(screen.queryByText('Instances')).toBeNull();
  });
});
