// @vitest-environment jsdom
// Traversal controls against a loopback backend: root keys and answer
// conversion, depth caps, leaf roots, keyboard guards, the cookie that stops a
// second identical run, and what "d3graph:instances" carries.
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setApiBaseUrl } from '../api/requestLayer';
import { clearTraversalCookie, getTraversalCookie, resetTraversalCaches } from '../graph/traversal';
import { sendJson, startLoopbackServer, type LoopbackServer } from '../testing/loopbackServer';
import { isEditableTarget, isModalOpen } from './modal';
import { TraversalControls } from './TraversalControls';
import { parseRootKey, toResultKey, traversalOutcome } from './traversalModel';

configure({ asyncUtilTimeout: 15_000 });

describe('root keys', () => {
  it.each([
    ['Person:p1', { kind: 'instance', instanceType: 'Person', instanceId: 'p1' }],
    ['Person:a:b', { kind: 'instance', instanceType: 'Person', instanceId: 'a:b' }],
    ['Person:', { kind: 'instance', instanceType: 'Person', instanceId: '' }],
    ['leaf::city::Rome::Old', { kind: 'leaf', leafType: 'city', value: 'Rome::Old' }],
    ['leaf::city', { kind: 'leaf', leafType: 'city', value: '' }],
    ['type::Person', { kind: 'type', instanceType: 'Person' }],
  ])('%s', (key, want) => expect(parseRootKey(key)).toEqual(want));

  it.each([
    ['Person:p1', 'Person-p1'],
    ['Person:a:b', 'Person-a:b'],
    ['leaf::city::Rome', 'leaf::city::Rome'],
    ['type::Person', 'type::Person'],
  ])('%s → %s', (key, want) => expect(toResultKey(key)).toBe(want));
});

describe('traversalOutcome', () => {
  it('an instance graph ending at level 2 asked for 5 is capped at 2; edges give predecessors', () => {
    const out = traversalOutcome('P:1', {
      ok: true, maxDepth: 5, levels: { 'P:1': 0, 'P:2': 1, 'P:3': 2 }, order: ['P:1', 'P:2', 'P:3'],
      edges: [['P:1', 'P:2'], ['P:3', 'P:2']], instances: { 'P:1': { id: 1 }, 'P:3': { id: 3 } },
    }, 5);
    expect(out.effectiveDepth).toBe(2);
    expect(out.observedCap).toBe(2);
    expect(out.levelGroups).toEqual({ 0: ['P-1'], 1: ['P-2'], 2: ['P-3'] });
    expect(out.predecessors).toEqual({ 'P-2': 'P-1', 'P-3': 'P-2' });
    expect(out.traversalInstances).toEqual([{ id: 1 }, { id: 3 }]);
  });

  it('a leaf root drops its own key, lifts every level and puts level-less instances at 0', () => {
    const root = 'leaf::city::Rome';
    const out = traversalOutcome(root, {
      ok: true, maxDepth: 2, levels: { [root]: 0, 'P:1': 1, 'P:2': 2 }, order: [root, 'P:1', 'P:2'],
      instances: { 'P:1': { a: 1 }, 'P:2': { a: 2 }, 'P:9': { a: 9 } },
    }, 1);
    expect(out.levelsForResults).toEqual({ 'P-1': 0, 'P-2': 1, 'P-9': 0 });
    expect(out.effectiveDepth).toBe(1);
    expect(out.levelGroups[0].sort()).toEqual(['P-1', 'P-9']);
    expect(out.order).toEqual(['P-1', 'P-2']);
    expect(out.predecessors['P-1']).toBe('city = Rome');
  });

  it('no levels: level 0 holds the start keys, the order falls back to levels', () => {
    const out = traversalOutcome('type::Person', { ok: true, maxDepth: 0, startKeys: ['Person:1', 'Person:2'] }, 0);
    expect(out.levelGroups).toEqual({ 0: ['Person-1', 'Person-2'] });
    expect(out.order).toEqual(['Person-1', 'Person-2']);
    expect(out.predecessors).toEqual({ 'Person-1': 'Person (type)', 'Person-2': 'Person (type)' });
  });
});

describe('isModalOpen and isEditableTarget', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });
  it.each([
    ['<div role="dialog" aria-modal="true">x</div>', true],
    ['<div role="dialog">x</div>', false],
    ['<div role="dialog" aria-modal="true" style="display:none">x</div>', false],
    ['<div style="display:none"><div role="dialog" aria-modal="true">x</div></div>', false],
    ['<div role="dialog" aria-modal="true" style="visibility:hidden">x</div>', false],
    ['<div aria-hidden="true"><div role="dialog" aria-modal="true">x</div></div>', false],
  ])('%s → %s', (html, want) => {
    document.body.innerHTML = html;
    expect(isModalOpen()).toBe(want);
  });

  it.each([
    ['<input type="text">', true],
    ['<input>', true],
    ['<input type="checkbox">', false],
    ['<textarea></textarea>', true],
    ['<select></select>', true],
    ['<div contenteditable="true"></div>', true],
    ['<div contenteditable="false"></div>', false],
    ['<button></button>', false],
    ['<button role="combobox" aria-haspopup="listbox"></button>', true],
  ])('%s editable: %s', (html, want) => {
    document.body.innerHTML = html;
    expect(isEditableTarget(document.body.firstElementChild)).toBe(want);
  });
  it('no target is not editable', () => expect(isEditableTarget(null)).toBe(false));
});

describe('TraversalControls', () => {
  let server: LoopbackServer;
  let answer: (body: Record<string, unknown>) => unknown;
  const traversals = () => server.arrived.filter((r) => r.path === '/api/apps/d3graph/traverse-levels').map((r) => JSON.parse(r.body));

  beforeEach(async () => {
    answer = () => ({ ok: true, levels: {}, order: [] });
    server = await startLoopbackServer((req, res) => {
      if (req.path === '/api/apps/d3graph/traverse-levels') return sendJson(res, 200, answer(JSON.parse(req.body)));
      sendJson(res, 404, { detail: 'Not Found' });
    });
    setApiBaseUrl(`${server.origin}/api`);
    resetTraversalCaches();
    clearTraversalCookie();
  });
  afterEach(async () => {
    vi.restoreAllMocks();
    cleanup();
    resetTraversalCaches();
    clearTraversalCookie();
    document.body.innerHTML = '';
    await server.close();
  });

  const key = (k: string) => act(() => {
    fireEvent.keyDown(window, { key: k });
  });
  /** The mount's own run (at the cookie's depth, else 0) has ended. */
  const settled = () => waitFor(() => {
    expect(traversals().length).toBeGreaterThan(0);
    expect(document.querySelector('[data-loading="true"]')).toBeNull();
  });
  const shown = () => document.querySelector('.traversal-depth-value')?.textContent;
  const incButton = () => screen.getByRole('button', { name: /Increase traversal depth/ });

  it('asking 5 from a graph ending at level 2 shows 2 and offers no deeper step', async () => {
    answer = (b) => ({
      ok: true, algo: b.algo, maxDepth: b.maxDepth, startKey: 'P:1',
      levels: { 'P:1': 0, 'P:2': 1, 'P:3': 2 }, order: ['P:1', 'P:2', 'P:3'],
      instances: { 'P:1': {}, 'P:2': {}, 'P:3': {} }, edges: [['P:1', 'P:2'], ['P:2', 'P:3']],
    });
    const events: Record<string, unknown>[] = [];
    const onEvent = (e: Event) => events.push((e as CustomEvent).detail);
    window.addEventListener('d3graph:instances', onEvent);
    const onSuccess = vi.fn();
    render(<TraversalControls isActive hasGraph rootKey="P:1" onTraversalSuccess={onSuccess} />);
    await settled();
    expect(traversals()[0]).toMatchObject({ maxDepth: 0 });
    await key('5');
    // the page's own prefetch of depth 1 may arrive before or after the run for 5: the run is known by its depth
    await waitFor(() => expect(traversals())
      .toContainEqual(expect.objectContaining({ startInstanceType: 'P', startInstanceId: '1', maxDepth: 5, algo: 'dfs' })));
    await waitFor(() => expect(shown()).toBe('2'));
    await waitFor(() => expect(onSuccess).toHaveBeenCalledTimes(2));
    expect((incButton() as HTMLButtonElement).disabled).toBe(true);
    expect(getTraversalCookie()).toEqual({ rootKey: 'P:1', traversal: { algo: 'dfs', maxDepth: 2 } });
    // "d3graph:instances" carries the levels and predecessors of the groups
    const ev = events.find((d) => d.maxDepth === 2)!;
    expect(ev.levels).toEqual({ 'P-1': 0, 'P-2': 1, 'P-3': 2 });
    expect(ev.predecessors).toEqual({ 'P-2': 'P-1', 'P-3': 'P-2' });
    expect(ev.startKey).toBe('P-1');
    // the next depth was prefetched after each run (1 after the mount's, 3 after the run for 5), and every
    // request sent so far has arrived; "+" and "9" stay at the cap and ask nothing new
    await waitFor(() => expect(traversals().map((b) => b.maxDepth).sort()).toEqual([0, 1, 3, 5]));
    resetTraversalCaches();
    const before = traversals().length;
    // requests counted as the page sends them, not as they land
    const fetches = vi.spyOn(globalThis, 'fetch');
    await key('+');
    await key('9');
    expect(shown()).toBe('2');
    window.removeEventListener('d3graph:instances', onEvent);
    // the same root and depth again (the cookie announced once more, the digit pressed) sends nothing
    act(() => {
      window.dispatchEvent(new CustomEvent('corvane:traversal-cache-updated', { detail: { rootKey: 'P:1' } }));
    });
    await key('2');
    // a run the keys started has reached its fetch by the next turn of the event loop
    await act(() => new Promise<void>((r) => setImmediate(r)));
    expect(fetches.mock.calls.filter(([input]) => String(input).includes('/api/apps/d3graph/traverse-levels'))).toEqual([]);
    expect(traversals().length).toBe(before);
  });

  it('a leaf root at depth 1 asks for depth 2 and reports its instances at level 0', async () => {
    const root = 'leaf::city::Rome';
    answer = (b) => ({
      ok: true, algo: b.algo, maxDepth: b.maxDepth, startKey: root,
      levels: { [root]: 0, 'P:1': 1, 'P:2': 1, 'P:3': 2 }, order: [root, 'P:1', 'P:2', 'P:3'],
      instances: { 'P:1': { n: 1 }, 'P:2': { n: 2 }, 'P:3': { n: 3 } }, edges: [[root, 'P:1'], [root, 'P:2'], ['P:1', 'P:3']],
    });
    const events: Record<string, unknown>[] = [];
    const onEvent = (e: Event) => events.push((e as CustomEvent).detail);
    window.addEventListener('d3graph:instances', onEvent);
    render(<TraversalControls isActive hasGraph rootKey={root} />);
    await settled();
    expect(traversals()[0]).toMatchObject({ startKey: root, maxDepth: 1 });
    await key('1');
    await waitFor(() => expect(events.some((d) => d.maxDepth === 1)).toBe(true));
    window.removeEventListener('d3graph:instances', onEvent);
    expect(traversals()[1]).toMatchObject({ startKey: root, maxDepth: 2 });
    const ev = events.find((d) => d.maxDepth === 1)!;
    expect(ev.levels).toEqual({ 'P-1': 0, 'P-2': 0, 'P-3': 1 });
    expect(ev.predecessors).toEqual({ 'P-1': 'city = Rome', 'P-2': 'city = Rome', 'P-3': 'P-1' });
    expect(ev.instances).toEqual([{ n: 1 }, { n: 2 }, { n: 3 }]);
    expect(shown()).toBe('1');
  });

  it('"a" stands aside while a modal is open or while typing, else toggles', async () => {
    render(<TraversalControls isActive hasGraph rootKey="P:1" />);
    await settled();
    const algo = () => screen.getByRole('button', { name: /(BFS|DFS) \(/ }).getAttribute('aria-label');
    expect(algo()).toMatch(/^DFS/);
    const dialog = document.createElement('div');
    dialog.setAttribute('role', 'dialog');
    dialog.setAttribute('aria-modal', 'true');
    document.body.appendChild(dialog);
    await key('a');
    expect(algo()).toMatch(/^DFS/);
    dialog.remove();
    const input = document.createElement('input');
    document.body.appendChild(input);
    input.focus();
    act(() => {
      fireEvent.keyDown(input, { key: 'a' });
    });
    expect(algo()).toMatch(/^DFS/);
    input.blur();
    await key('a');
    expect(algo()).toMatch(/^BFS/);
    // the new algorithm is a new run at the same depth
    await waitFor(() => expect(traversals().some((b) => b.algo === 'bfs' && b.maxDepth === 0)).toBe(true));
  });

  it.each([
    ['P:', 'Invalid root key'],
    ['leaf::city::', 'Invalid leaf root key'],
    ['type::', 'Invalid instance type root key'],
  ])('root %s fails with "%s" and asks nothing', async (root, message) => {
    const onError = vi.fn();
    render(<TraversalControls isActive hasGraph rootKey={root} onTraversalError={onError} />);
    await waitFor(() => expect(onError).toHaveBeenCalledWith(message));
    expect(screen.getByRole('alert').textContent).toBe(message);
    expect(traversals()).toEqual([]);
  });

  it('an answer without ok fails with "Traversal failed."', async () => {
    answer = () => ({ levels: {} });
    const onError = vi.fn();
    render(<TraversalControls isActive hasGraph rootKey="P:1" onTraversalError={onError} />);
    await waitFor(() => expect(onError).toHaveBeenCalledWith('Traversal failed.'));
  });

  it('a notebook projection mutes the keys until the cache is updated', async () => {
    render(<TraversalControls isActive hasGraph rootKey="P:1" />);
    await settled();
    act(() => {
      window.dispatchEvent(new CustomEvent('d3graph:instances', { detail: { source: 'notebook' } }));
    });
    expect(document.querySelector('[data-muted="true"]')).not.toBeNull();
    await key('a');
    expect(screen.getByRole('button', { name: /^DFS/ })).toBeTruthy();
    act(() => {
      window.dispatchEvent(new CustomEvent('corvane:traversal-cache-updated', { detail: { rootKey: 'X:1' } }));
    });
    expect(document.querySelector('[data-muted="true"]')).toBeNull();
  });

  it('tutorial actions go out under the namespace and under global:', async () => {
    const names: unknown[] = [];
    const onAction = (e: Event) => names.push((e as CustomEvent).detail);
    window.addEventListener('corvane:tutorial-action', onAction);
    render(<TraversalControls isActive hasGraph rootKey="P:1" tutorialActionNamespace="d3graph" />);
    await settled();
    await key('a');
    window.removeEventListener('corvane:tutorial-action', onAction);
    expect(names).toEqual([
      { name: 'd3graph:algo-toggle', via: 'key' },
      { name: 'global:algo-toggle', namespace: 'd3graph', via: 'key' },
    ]);
  });
});
