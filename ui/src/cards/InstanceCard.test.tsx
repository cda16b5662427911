// @vitest-environment jsdom
// Instance cards over a loopback backend: references expand in place and
// stop at the chain, self-references stay plain, hidden instances show the
// clearance they need, damaged values are fetched again, agent-written
// leaves sit under "Raw Data", and failing nested loads are not repeated by
// redraws while "Retry" forces one.
import { cleanup, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { gateState, setApiBaseUrl } from '../api/requestLayer';
import type { ProcessedInstance } from '../forms/dedupeLatest';
import { clearClearanceCache } from '../graph/graphClient';
import { makeIpcStandIn, type IpcStandIn } from '../testing/ipcStandIn';
import { startLoopbackServer, type ArrivedRequest, type LoopbackServer, sendJson } from '../testing/loopbackServer';
import { FAILURE_THROTTLE_MS, NestedInstanceCache } from './nestedInstanceCache';
import { InstanceCard } from './InstanceCard';
import { instanceIdIndex } from './instanceIdIndex';
import { nestedInstanceCache } from './nestedInstanceCache';
import { loadNested } from './nestedLoad';

// The machine may be busy: waits are generous, never a speed goal.
configure({ asyncUtilTimeout: 20_000 });

type Route = (req: ArrivedRequest, url: URL) => unknown | undefined;
let routes: Route[] = [];
let server: LoopbackServer;

const send = sendJson;

beforeAll(async () => {
  server = await startLoopbackServer((req, res) => {
    const url = new URL(req.path, 'http://x');
    for (const route of routes) {
      const answer = route(req, url);
      if (answer === undefined) continue;
      if (answer instanceof Error) return send(res, 500, { detail: answer.message });
      return send(res, 200, answer);
    }
    send(res, 404, { detail: 'Not Found' });
  });
  setApiBaseUrl(`${server.origin}/api`);
});
afterAll(() => server.close());

let ipc: IpcStandIn | null = null;
beforeEach(() => {
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  routes = [];
  server.arrived.length = 0;
  nestedInstanceCache.clear();
  instanceIdIndex.load({});
  clearClearanceCache();
});
afterEach(() => {
  cleanup();
  ipc?.uninstall();
  ipc = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const leaf = (ofBranch: string, ...values: string[]) => ({ ofBranch, values });
const inst = (type: string, id: string, leafValues: ProcessedInstance['leafValues'], extra: Partial<ProcessedInstance> = {}) =>
  ({ instanceType: type, instanceId: id, leafValues, ...extra }) as ProcessedInstance;

/** The latest-record answer the backend gives: a petiole map. */
function latest(type: string, id: string, petiole: Record<string, { ofBranch: string; value: string | string[] }>) {
  return (_req: ArrivedRequest, url: URL) =>
    url.pathname === '/api/instance-latest' && url.searchParams.get('type') === type && url.searchParams.get('id') === id
      ? { ok: true, record: { petiole } }
      : undefined;
}

const asked = (path: string) => server.arrived.filter((r) => r.path.startsWith(path)).length;

function renderCard(instance: ProcessedInstance) {
  return render(<InstanceCard instance={instance} idx={0} isExpanded onToggle={() => undefined} />);
}

function useDesktop() {
  ipc = makeIpcStandIn();
  ipc.install();
}

describe('InstanceCard', () => {
  it('a reference to the instance itself stays a plain row', async () => {
    instanceIdIndex.load({ SelfPerson: { leaf_type: 'self_person_id', ids: ['s6', 's1'] } });
    routes.push(latest('SelfPerson', 's1', { name: { ofBranch: 'text', value: 'Ada' } }));
    const { container } = renderCard(inst('SelfPerson', 's6', {
      name: leaf('text', 'Farah'), reports_to: leaf('person_instance', 's6'), mentor: leaf('person_instance', 's1'),
    }));
    await waitFor(() => expect(container.querySelector('[data-nested-key="SelfPerson|s6|mentor|0"]')).not.toBeNull());
    expect(container.querySelector('[data-nested-key^="SelfPerson|s6|reports_to"]')).toBeNull();
    const plain = container.querySelector('.leaf-row[data-petiole="reports_to"]');
    expect(plain?.textContent).toContain('s6');
    expect(asked('/api/instance-latest?type=SelfPerson&id=s6')).toBe(0);
  });

  it('nested references expand in place and stop at a reference already on the chain', async () => {
    instanceIdIndex.load({ ChainPerson: { ids: ['b2', 'a1'] }, ChainCompany: { ids: ['c1'] } });
    routes.push(
      latest('ChainPerson', 'a1', {
        name: { ofBranch: 'text', value: 'Ada' },
        mentee: { ofBranch: 'person_instance', value: 'b2' },
        works_for: { ofBranch: 'company', value: 'c1' },
      }),
      latest('ChainCompany', 'c1', { name: { ofBranch: 'text', value: 'Northwind' }, ceo: { ofBranch: 'person_instance', value: 'a1' } }),
    );
    const { container } = renderCard(inst('ChainPerson', 'b2', { name: leaf('text', 'Ben'), reports_to: leaf('person_instance', 'a1') }));
    const row = await waitFor(() => {
      const r = container.querySelector<HTMLElement>('[data-nested-key="ChainPerson|b2|reports_to|0"]');
      expect(r?.querySelector('.nested-summary')?.textContent).toBe('Ada | b2 | c1');
      return r!;
    });
    fireEvent.click(row.querySelector('.nested-head')!);
    const body = await waitFor(() => {
      const b = row.querySelector<HTMLElement>('.nested-body');
      expect(b?.textContent).toContain('Ada');
      return b!;
    });
    // b2 is the card itself: a plain row inside; c1 is new: a nested row that loads its summary.
    expect(body.querySelector('.leaf-row[data-petiole="mentee"]')?.closest('.nested-row')).toBe(row);
    const company = await waitFor(() => {
      const c = body.querySelector<HTMLElement>('.nested-row');
      expect(c?.querySelector('.nested-summary')?.textContent).toBe('Northwind | a1');
      return c!;
    });
    fireEvent.click(company.querySelector('.nested-head')!);
    const inner = await waitFor(() => {
      const b = company.querySelector<HTMLElement>('.nested-body');
      expect(b?.textContent).toContain('Northwind');
      return b!;
    });
    // a1 is on the chain (b2 -> a1 -> c1): its row is plain, no deeper nesting.
    expect(inner.querySelector('.nested-row')).toBeNull();
    expect(inner.querySelector('.leaf-row[data-petiole="ceo"]')?.textContent).toContain('a1');
  });

  it('an instance above the user\'s clearance shows the level it needs', async () => {
    useDesktop();
    instanceIdIndex.load({ SecretProject: { ids: ['x9'] } });
    routes.push(
      (_r, url) => (url.pathname === '/api/graph/node' ? null : undefined),
      (_r, url) => (url.pathname === '/api/graph/all_instances' ? { instances: [] } : undefined),
      (_r, url) => (url.pathname === '/api/apps/clearance_admin/my-clearance' ? { clearance_level: 2 } : undefined),
    );
    const { container } = renderCard(inst('Memo', 'm1', { about: leaf('project', 'x9') }));
    const badge = await screen.findByText('L3+ required');
    expect(badge.getAttribute('title')).toBe('Requires clearance level 3');
    expect(container.querySelector('.nested-head')).toBeNull();
    expect(asked('/api/instance-latest')).toBe(0);
  });

  it('a damaged "[object Object]" value is fetched again from the daemon\'s node route', async () => {
    useDesktop();
    routes.push((_r, url) =>
      url.pathname === '/api/graph/node' && url.searchParams.get('node_id') === 'Repaired-r1'
        ? { instanceType: 'Repaired', instanceId: 'r1', leafValues: { address: leaf('text', '7 Mill Lane') } }
        : undefined);
    const damaged = () => inst('Repaired', 'r1', { address: leaf('text', '[object Object]') }, { version: 3 });
    const { container, rerender } = renderCard(damaged());
    await waitFor(() => expect(container.textContent).toContain('7 Mill Lane'));
    expect(container.textContent).not.toContain('[object Object]');
    // The same version handed in again keeps the repaired record without asking again.
    rerender(<InstanceCard instance={damaged()} idx={0} isExpanded onToggle={() => undefined} />);
    expect(container.textContent).toContain('7 Mill Lane');
    expect(asked('/api/graph/node')).toBe(1);
  });

  it('"Raw Data" lists the leaves the schema does not know', async () => {
    routes.push((_r, url) =>
      url.pathname === '/api/form' && url.searchParams.get('type') === 'RawThing'
        ? { type: 'RawThing', fields: [{ name: 'name', ofBranch: 'text' }] }
        : undefined);
    const { container } = renderCard(inst('RawThing', 't1', { name: leaf('text', 'Widget'), agent_note: leaf('text', 'checked by bot') }));
    const toggle = await screen.findByRole('button', { name: /Raw Data \(1\)/ });
    expect(toggle.textContent).toBe('▼ Raw Data (1)');
    expect(toggle.getAttribute('title')).toBe('These fields were written by agents and are not part of the ontology schema.');
    expect(container.textContent).not.toContain('checked by bot');
    fireEvent.click(toggle);
    expect(toggle.textContent).toBe('▲ Raw Data (1)');
    expect(within(container.querySelector<HTMLElement>('.raw-data-section')!).getByText('checked by bot')).toBeTruthy();
  });

  it('without a cached form every leaf is a signal leaf and there is no "Raw Data"', async () => {
    const { container } = renderCard(inst('NoForm', 'n1', { name: leaf('text', 'A'), extra: leaf('text', 'B') }));
    await waitFor(() => expect(asked('/api/form?type=NoForm')).toBe(1));
    expect(container.textContent).toContain('B');
    expect(screen.queryByText(/Raw Data/)).toBeNull();
  });

  it('a failing nested load is not repeated by redraws; opening and "Retry" force one each', async () => {
    instanceIdIndex.load({ Flaky: { ids: ['f1'] } });
    routes.push(
      (_r, url) => (url.pathname === '/api/instance-latest' ? new Error('down') : undefined),
      (_r, url) => (url.pathname === '/api/query-processed' ? new Error('down') : undefined),
    );
    const card = inst('Host', 'h1', { link: leaf('flaky', 'f1') });
    const view = render(<InstanceCard instance={card} idx={0} isExpanded onToggle={() => undefined} />);
    const key = 'Host|h1|link|0';
    await waitFor(() => expect(nestedInstanceCache.isFailed(key)).toBe(true));
    expect(asked('/api/instance-latest')).toBe(1);
    for (let i = 0; i < 5; i++) {
      view.rerender(<InstanceCard instance={{ ...card }} idx={0} isExpanded onToggle={() => undefined} />);
      // a redraw starts its loads as it is drawn, and a load shows as loading until its answer is read
      expect(nestedInstanceCache.isLoading(key)).toBe(false);
    }
    // a request sends only through the gate: once it is empty, every request the card sent was answered
    await waitFor(() => expect(gateState()).toEqual({ inFlight: 0, waiting: 0 }));
    expect(asked('/api/instance-latest')).toBe(1);
    // nor is the referenced type's missing form asked again at every redraw
    expect(asked('/api/form?type=Flaky')).toBe(1);

    fireEvent.click(view.container.querySelector('.nested-head')!);
    const retry = await screen.findByRole('button', { name: 'Retry' });
    expect(retry.parentElement?.textContent).toContain('Failed to load');
    expect(asked('/api/instance-latest')).toBe(2);
    fireEvent.click(retry);
    await waitFor(() => expect(asked('/api/instance-latest')).toBe(3));
    await waitFor(() => expect(nestedInstanceCache.isFailed(key)).toBe(true));
  });
});

describe('NestedInstanceCache', () => {
  it('throttles a failure for 500 ms; a forced load goes through at once', async () => {
    let now = 1000;
    const cache = new NestedInstanceCache(() => now, (run) => queueMicrotask(run));
    routes.push((_r, url) => (url.pathname === '/api/instance-latest' || url.pathname === '/api/query-processed' ? new Error('down') : undefined));
    await loadNested('k', { type: 'T', id: '1' }, 'b', '1', false, cache);
    expect(cache.isFailed('k')).toBe(true);
    const before = asked('/api/instance-latest');
    now += FAILURE_THROTTLE_MS - 1;
    expect(cache.isThrottled('k')).toBe(true);
    await loadNested('k', { type: 'T', id: '1' }, 'b', '1', false, cache);
    expect(asked('/api/instance-latest')).toBe(before);
    now += 1;
    expect(cache.isThrottled('k')).toBe(false);
    await loadNested('k', { type: 'T', id: '1' }, 'b', '1', true, cache);
    expect(asked('/api/instance-latest')).toBe(before + 1);
  });

  it('tells subscribers once per frame however many entries change; an edit tells them at once', () => {
    const frames: (() => void)[] = [];
    const cache = new NestedInstanceCache(() => 0, (run) => frames.push(run));
    const heard = vi.fn();
    cache.subscribe(heard);
    for (let i = 0; i < 300; i++) cache.store(`P|${i}|x|0`, inst('P', String(i), {}));
    expect(heard).not.toHaveBeenCalled();
    expect(frames).toHaveLength(1);
    frames.shift()!();
    expect(heard).toHaveBeenCalledTimes(1);
    cache.markFailed('P|7|y|0');
    cache.patchForEdit('P', '7', { name: leaf('text', 'new') }, 4);
    expect(heard).toHaveBeenCalledTimes(2);
    expect(cache.isFailed('P|7|y|0')).toBe(false);
    expect(cache.get('P|7|x|0')).toMatchObject({ version: 4, leafValues: { name: { values: ['new'] } } });
  });

  it('clearStalePending drops failures and loading entries only; blocked and stored stay', () => {
    const cache = new NestedInstanceCache(() => 0, () => undefined);
    cache.markLoading('a');
    cache.markFailed('b');
    cache.markClearanceBlocked('c', 4);
    cache.store('d', inst('D', '1', {}));
    cache.clearStalePending();
    expect([cache.isResolved('a'), cache.isResolved('b'), cache.getClearanceRequired('c'), !!cache.get('d')]).toEqual([false, false, 4, true]);
  });
});

describe('InstanceIdIndex', () => {
  it('patchType replaces a type\'s ids without touching ids another type took over', () => {
    instanceIdIndex.load({ A: { leaf_type: 'a_id', ids: ['1', '2'] }, B: { ids: ['3'] } });
    instanceIdIndex.patchType('B', { ids: ['2', '4'] });
    instanceIdIndex.patchType('A', { leaf_type: 'a_id', ids: ['1'] });
    expect([instanceIdIndex.idToType('1'), instanceIdIndex.idToType('2'), instanceIdIndex.idToType('3'), instanceIdIndex.idToType('4')])
      .toEqual(['A', 'B', undefined, 'B']);
    expect(instanceIdIndex.snapshot()).toEqual({ A: { leaf_type: 'a_id', ids: ['1'] }, B: { ids: ['2', '4'] } });
    expect(instanceIdIndex.size).toBe(2);
  });
});
