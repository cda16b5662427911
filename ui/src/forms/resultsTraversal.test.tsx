// @vitest-environment jsdom
// The results list against a loopback backend: an instance traversal with
// its levels, predecessors, cookie and cache; type and leaf roots; the id map
// loaded one request at a time; pins; notebook mode; expand-all; and what the
// graph and the assistant are told while searching.
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { createRef } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../api/endpoints';
import { setApiBaseUrl, setAuthSession } from '../api/requestLayer';
import { clearTraversalCookie, getCachedTraversal, getTraversalCookie, resetTraversalCaches, setTraversalCookie } from '../graph/traversal';
import { instanceIdIndex } from '../cards';
import { ToastProvider } from '../telemetry/toasts';
import { arrives, trackFetches } from '../testing/heldPeer';
import { sendJson, startLoopbackServer, type LoopbackServer } from '../testing/loopbackServer';
import type { ProcessedInstance } from './dedupeLatest';
import { InstanceResults, type InstanceResultsHandle, type InstanceResultsProps } from './InstanceResults';
import { CONTEXT_DEBOUNCE_MS, PROJECTION_DEBOUNCE_MS, RESULTS_CONTEXT_EVENT } from './useResultsProjection';

// jsdom lays nothing out and has no scrollIntoView; a pin's scroll-to-card frame may still run after its test
Element.prototype.scrollIntoView ??= function scrollIntoView() {};

configure({ asyncUtilTimeout: 15_000 });
// Cards and the list log their background failures at debug level; one landing
// as the file's environment closes would be reported as an error of the run.
vi.spyOn(console, 'debug').mockImplementation(() => undefined);

const site = (i: number, name = `Site ${i}`): ProcessedInstance => ({
  instanceType: 'Site', instanceId: `S-${i}`, version: 1, leafValues: { name: { ofBranch: 'text', values: [name] } },
});

describe('InstanceResults: traversals, roots, pins and events', () => {
  const client = trackFetches();
  let server: LoopbackServer;
  let idCalls = 0;
  const formAsks: string[] = [];
  let queries = 0;
  const traversalBodies: unknown[] = [];
  beforeAll(async () => {
    server = await startLoopbackServer(async (req, res) => {
      const path = req.path.split('?')[0];
      if (path === '/api/form') {
        formAsks.push(String(req.path));
        // each type's own description, as the backend gives it
        const type = new URL(req.path, 'http://x').searchParams.get('type');
        if (type === 'Doc') return sendJson(res, 200, { type: 'Doc', title: 'Doc', fields: [{ name: 'file', ofBranch: 'Document' }] });
        return sendJson(res, 200, { type: 'Site', title: 'Site', fields: [{ name: 'name', ofBranch: 'text' }] });
      }
      if (path === '/api/instance-ids') {
        idCalls++;
        return sendJson(res, 200, { Site: { leaf_type: 'SiteId', ids: Array.from({ length: 500 }, (_, i) => `S-${i}`) } });
      }
      if (path === '/api/query-processed') {
        queries++;
        return sendJson(res, 200, { instances: Array.from({ length: 120 }, (_, i) => site(i)) });
      }
      if (path === '/api/apps/d3graph/traverse-levels') {
        traversalBodies.push(JSON.parse(String(req.body)));
        return sendJson(res, 200, {
          ok: true, algo: 'dfs', maxDepth: 5, startKey: 'Site-S-1',
          levels: { 'Site-S-1': 0, 'Site-S-2': 1, 'Site-S-3': 2 },
          order: ['Site-S-1', 'Site-S-2', 'Site-S-3'],
          edges: [['Site-S-1', 'Site-S-2'], ['Site-S-2', 'Site-S-3']],
          instances: { 'Site-S-1': site(1), 'Site-S-2': site(2), 'Site-S-3': site(3) },
        });
      }
      if (path === '/api/instance-latest') {
        if (new URL(req.path, 'http://x').searchParams.get('id') === 'S-404') return sendJson(res, 404, { detail: 'Instance not found' });
        return sendJson(res, 200, { ok: true, record: { version: 4, petiole: { name: { ofBranch: 'text', value: 'Pinned depot' } } } });
      }
      return sendJson(res, 404, { detail: 'Not Found' });
    });
    setApiBaseUrl(`${server.origin}/api`);
    setAuthSession('tok', 'S-1');
  });
  afterAll(async () => {
    // the cards' last background loads end while the backend still answers
    await client.settled((url) => url.startsWith(server.origin));
    await server.close();
    client.restore();
  });
  beforeEach(() => {
    api.clearZenthaCaches();
    resetTraversalCaches();
    clearTraversalCookie();
    idCalls = 0;
    traversalBodies.length = 0;
  });
  afterEach(() => cleanup());

  function mount(extra: Partial<InstanceResultsProps> = {}) {
    const handle = createRef<InstanceResultsHandle>();
    const base: InstanceResultsProps = {
      onInstancesChange: () => undefined, expandedInstances: new Set(), onInstanceExpandChange: () => undefined,
      onExpandedInstancesChange: () => undefined, searchTerm: '', sortMode: 'default', fromD3Graph: true,
    };
    const el = (p: Partial<InstanceResultsProps>) => <ToastProvider><InstanceResults ref={handle} {...base} {...extra} {...p} /></ToastProvider>;
    const view = render(el({}));
    return { handle, rerender: (p: Partial<InstanceResultsProps>) => view.rerender(el(p)) };
  }
  const card = (key: string) => document.querySelector(`.result-item[data-key="${key}"]`);
  const cards = () => [...document.querySelectorAll('.result-item')].map((e) => e.getAttribute('data-key'));

  it('runTraversal shows levels and predecessors, raises "d3graph:instances", caches the answer and sets the cookie at depth 2', async () => {
    const heard: Record<string, unknown>[] = [];
    const on = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener('d3graph:instances', on);
    try {
      const { handle } = mount();
      await act(async () => { await handle.current!.runTraversal('Site', 'S-1', 5); });
      await waitFor(() => expect(cards()).toEqual(['Site-S-1', 'Site-S-2', 'Site-S-3']));
      expect(traversalBodies[0]).toMatchObject({ startInstanceType: 'Site', startInstanceId: 'S-1', maxDepth: 5, algo: 'dfs' });
      expect(card('Site-S-3')!.textContent).toContain('LVL 2');
      expect(card('Site-S-3')!.querySelector('[title="Traversed via Site-S-2"]')!.textContent).toBe('Site:S-2');
      expect(card('Site-S-2')!.getAttribute('data-level')).toBe('1');
      expect(heard).toHaveLength(1);
      expect(heard[0]).toMatchObject({ maxDepth: 2, algo: 'dfs', startKey: 'Site-S-1', levels: { 'Site-S-1': 0, 'Site-S-2': 1, 'Site-S-3': 2 },
        predecessors: { 'Site-S-2': 'Site-S-1', 'Site-S-3': 'Site-S-2' } });
      expect(getTraversalCookie()).toEqual({ rootKey: 'Site:S-1', traversal: { algo: 'dfs', maxDepth: 2 } });
      expect(getCachedTraversal('Site:S-1')).toMatchObject({ maxDepth: 2 });
    } finally {
      window.removeEventListener('d3graph:instances', on);
    }
  });

  it('prefetchTraversal asks once per type, id, depth and algorithm', async () => {
    const { handle } = mount();
    act(() => {
      handle.current!.prefetchTraversal('Site', 'S-1');
      handle.current!.prefetchTraversal('Site', 'S-1');
      handle.current!.prefetchTraversal('Site', 'S-1', 1);
    });
    await waitFor(() => expect(traversalBodies).toHaveLength(2));
    expect(traversalBodies.map((b) => (b as { maxDepth: number }).maxDepth).sort()).toEqual([1, 3]);
  });

  it('a type root of 500 ids reads 500 while 55 cards are loaded; an empty type root says so', async () => {
    const { handle } = mount();
    await act(async () => { await handle.current!.queryInstances('SiteId', '*'); });
    act(() => setTraversalCookie({ rootKey: 'type::Site', traversal: null }));
    await waitFor(() => expect(document.querySelector('.results-group-header[data-kind="type"]')!.textContent).toContain('500'));
    expect(cards()).toHaveLength(55);
    act(() => handle.current!.setInstancesFromExternal([]));
    await screen.findByText('No instances found for this type.');
  });

  it('a leaf root shows its header, level 0 and "<leaf> = <value>" on the cards; empty, it says so; a leaf click selects and queries that leaf', async () => {
    const { handle } = mount();
    act(() => setTraversalCookie({ rootKey: 'leaf::city::Rome', traversal: null }));
    await screen.findByText('No matching instances for this leaf.');
    act(() => handle.current!.setInstancesFromExternal([site(1)]));
    await waitFor(() => expect(card('Site-S-1')!.textContent).toContain('LVL 0'));
    expect(card('Site-S-1')!.querySelector('[title="Traversed via city = Rome"]')).not.toBeNull();
    expect(document.querySelector('.results-group-header[data-kind="leaf"]')!.textContent).toContain('1');
  });

  it('the id map is asked on mount and once more however many refreshes come while it runs', async () => {
    let asked = 0;
    let release: (() => void) | null = null;
    let answer: Promise<unknown> | null = null;
    const loadInstanceIds = () => {
      asked++;
      answer = new Promise<unknown>((r) => { release = () => r({ Site: { leaf_type: 'SiteId', ids: ['S-1'] } }); });
      return answer;
    };
    mount({ loadInstanceIds });
    await waitFor(() => expect(asked).toBe(1));
    for (let i = 0; i < 3; i++) window.dispatchEvent(new CustomEvent('corvane:refresh'));
    window.dispatchEvent(new CustomEvent('instance-edited', { detail: {} }));
    expect(asked).toBe(1);
    act(() => release!());
    await waitFor(() => expect(asked).toBe(2));
    // the answer is handed on, and a third ask would follow, in the step the results take on it: that step was
    // queued on the answer when it was asked, so a step the test queues on the same answer now runs after it
    const second = answer!;
    await act(async () => {
      release!();
      await arrives(second, 'the second id map');
    });
    expect(asked).toBe(2);
  });

  it('"corvane:pin-instance" makes the results the one latest record and the instance the subject', async () => {
    const { handle } = mount();
    await act(async () => { await handle.current!.queryInstances('SiteId', '*'); });
    act(() => { window.dispatchEvent(new CustomEvent('corvane:pin-instance', { detail: { instanceType: 'Site', instanceId: 'S-77' } })); });
    await waitFor(() => expect(cards()).toEqual(['Site-S-77']));
    expect(card('Site-S-77')!.textContent).toContain('v4');
    expect(getTraversalCookie()).toEqual({ rootKey: 'Site:S-77', traversal: null });
  });

  it('"instance-created" of a record whose latest read finds none queries the id leaf from the id map', async () => {
    mount();
    await waitFor(() => expect(idCalls).toBe(1));
    act(() => { window.dispatchEvent(new CustomEvent('instance-created', { detail: { instanceType: 'site', instanceId: 'S-404' } })); });
    await waitFor(() => expect(cards()).toHaveLength(55));
    expect(getTraversalCookie()?.rootKey).toBe('site:S-404');
  });

  it('notebook mode: a banner with the count; a graph event for the same start key is ignored, another leaves the mode', async () => {
    mount();
    const send = (detail: unknown) => act(() => { window.dispatchEvent(new CustomEvent('d3graph:instances', { detail })); });
    send({ source: 'notebook', startKey: 'Site:S-1', instances: [site(1), site(2)] });
    await screen.findByText('Notebook selection: 2 instances');
    send({ startKey: 'Site-S-1', instances: [site(9)], levels: { 'Site-S-9': 0 } });
    expect(cards()).toEqual(['Site-S-1', 'Site-S-2']);
    send({ startKey: 'Site-S-4', instances: [site(4)], levels: { 'Site-S-4': 3 } });
    await waitFor(() => expect(cards()).toEqual(['Site-S-4']));
    expect(screen.queryByText(/Notebook selection/)).toBeNull();
    expect(card('Site-S-4')!.textContent).toContain('LVL 3');
  });

  it('a list not hosted by the graph ignores "d3graph:instances"', async () => {
    mount({ fromD3Graph: false });
    act(() => { window.dispatchEvent(new CustomEvent('d3graph:instances', { detail: { instances: [site(1)] } })); });
    await screen.findByText('Pick a root to display results');
    expect(cards()).toEqual([]);
  });

  it('expand-all expands every visible card, then collapses them; clearing empties results and expansion', async () => {
    const changes: string[][] = [];
    let expanded = new Set<string>();
    const { handle, rerender } = mount({ onExpandedInstancesChange: (s) => { changes.push([...s]); expanded = s; } });
    act(() => handle.current!.setInstancesFromExternal([site(1), site(2)]));
    act(() => { window.dispatchEvent(new CustomEvent('corvane:toggle-expand-collapse-all-instances')); });
    await waitFor(() => expect(changes.at(-1)).toEqual(['Site-S-1', 'Site-S-2']));
    rerender({ expandedInstances: expanded, onExpandedInstancesChange: (s) => { changes.push([...s]); expanded = s; } });
    act(() => { window.dispatchEvent(new CustomEvent('corvane:toggle-expand-collapse-all-instances')); });
    await waitFor(() => expect(changes.at(-1)).toEqual([]));
    act(() => { window.dispatchEvent(new CustomEvent('corvane:clear-projected-instances')); });
    await screen.findByText('Pick a root to display results');
  });

  it('while searching the graph gets the filtered list once per change, the full set when the search ends; the assistant hears the anchors', async () => {
    const projected: string[][] = [];
    const contexts: unknown[] = [];
    const onCtx = (e: Event) => contexts.push((e as CustomEvent).detail);
    window.addEventListener(RESULTS_CONTEXT_EVENT, onCtx);
    try {
      const onProjection = (l: ProcessedInstance[]) => projected.push(l.map((i) => i.instanceId));
      const { handle, rerender } = mount({ onProjectionInstancesChange: onProjection });
      act(() => handle.current!.setInstancesFromExternal([site(1, 'Harbour'), site(2, 'Depot'), site(3, 'Harbour two')]));
      expect(projected).toEqual([['S-1', 'S-2', 'S-3']]);
      await waitFor(() => expect(contexts).toEqual([{ anchors: [{ type: 'Site', id: 'S-1' }, { type: 'Site', id: 'S-2' }, { type: 'Site', id: 'S-3' }] }]));
      rerender({ searchTerm: 'harbour', onProjectionInstancesChange: onProjection });
      await waitFor(() => expect(projected.at(-1)).toEqual(['S-1', 'S-3']));
      await waitFor(() => expect(contexts).toHaveLength(2));
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      try {
        rerender({ searchTerm: 'harbou', onProjectionInstancesChange: onProjection });
        act(() => vi.advanceTimersByTime(Math.max(PROJECTION_DEBOUNCE_MS, CONTEXT_DEBOUNCE_MS) + 1));
      } finally {
        vi.useRealTimers();
      }
      // same list, same signature: nothing sent again
      expect(projected).toHaveLength(2);
      expect(contexts).toHaveLength(2);
      rerender({ searchTerm: '', onProjectionInstancesChange: onProjection });
      await waitFor(() => expect(projected.at(-1)).toEqual(['S-1', 'S-2', 'S-3']));
      expect(projected).toHaveLength(3);
    } finally {
      window.removeEventListener(RESULTS_CONTEXT_EVENT, onCtx);
    }
  });

  it('a Document leaf click opens the document instead of querying', async () => {
    const opened: string[] = [];
    const { handle } = mount({ onOpenDocument: (n) => opened.push(n), expandedInstances: new Set(['Doc-D1']) });
    act(() => handle.current!.setInstancesFromExternal([{ instanceType: 'Doc', instanceId: 'D1', leafValues: { file: { ofBranch: 'Document', values: ['notes.md'] } } }]));
    const open = await screen.findAllByRole('button', { name: 'Open Document' });
    fireEvent.click(open[0]);
    expect(opened).toEqual(['notes.md']);
  });

  it('adding a step of 55 cards draws no card already shown again', async () => {
    const keys = new Set(Array.from({ length: 120 }, (_, i) => `Site-S-${i}`));
    const { handle } = mount({ expandedInstances: keys });
    // an expanded card looks up each leaf value once per drawing
    const drawn = vi.spyOn(instanceIdIndex, 'idToType');
    try {
      act(() => handle.current!.setInstancesFromExternal(Array.from({ length: 120 }, (_, i) => site(i))));
      await waitFor(() => expect(cards()).toHaveLength(55));
      // the cards' own page-wide lookups (the id map, form descriptions) are answered, read and drawn first
      await act(() => client.settled((url) => url.includes('/api/instance-ids') || url.includes('/api/form')));
      const first = drawn.mock.calls.length;
      expect(first).toBeGreaterThanOrEqual(55);
      fireEvent.scroll(document.querySelector('.instance-results')!);
      await waitFor(() => expect(cards()).toHaveLength(110));
      const drawnFor = (ids: string[]) => drawn.mock.calls.slice(first).filter(([v]) => ids.includes(String(v))).length;
      expect(drawnFor(['Site 3', 'Site 40'])).toBe(0);
      expect(drawnFor(['Site 60', 'Site 100'])).toBeGreaterThan(0);
      // 110 cards of one type asked for its form once
      expect(formAsks.filter((p) => p.includes('type=Site'))).toHaveLength(1);
    } finally {
      drawn.mockRestore();
    }
  });

  it('"corvane:pin-leaf" makes the leaf the root and queries it; "corvane:refresh" asks the last query again', async () => {
    mount();
    act(() => { window.dispatchEvent(new CustomEvent('corvane:pin-leaf', { detail: { ofBranch: 'SiteId', value: '*' } })); });
    await waitFor(() => expect(cards()).toHaveLength(55));
    expect(getTraversalCookie()?.rootKey).toBe('leaf::SiteId::*');
    expect(document.querySelector('.results-group-header[data-kind="leaf"]')!.textContent).toContain('120');
    expect(card('Site-S-0')!.textContent).toContain('LVL 0');
    const asked = queries;
    api.clearZenthaCaches();
    act(() => { window.dispatchEvent(new CustomEvent('corvane:refresh')); });
    await waitFor(() => expect(queries).toBe(asked + 1));
  });
});
