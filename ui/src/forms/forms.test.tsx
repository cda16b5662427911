// @vitest-environment jsdom
// Results state and form model: dedupe order, the query paths of the results
// hook, graph-state pruning and window events, FormSpec conversion, loadForm
// errors, created-id extraction and the submit bar under fake timers.
import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { publishGraphState } from '../graph/graphClient';
import { setApiBaseUrl } from '../api/requestLayer';
import { dedupeLatest, type ProcessedInstance } from './dedupeLatest';
import { extractCreatedId } from './extractCreatedId';
import { cachedFormSpec, fieldDisplayNames, fieldNames, humanize, initialValues, toFormSpec } from './formSpec';
import { nextClassification, SubmitBar } from './SubmitBar';
import { useInstanceExpansion } from './useInstanceExpansion';
import { useInstanceForm } from './useInstanceForm';
import { useInstanceQuery } from './useInstanceQuery';

const inst = (type: string, id: string, extra: Partial<ProcessedInstance> = {}): ProcessedInstance => ({
  instanceType: type,
  instanceId: id,
  leafValues: {},
  ...extra,
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('dedupeLatest', () => {
  it.each([
    ['a June createdAt beats a May updatedAt of a higher version, at the first position',
      [inst('A', '1', { updatedAt: '2026-05-01', version: 3, tag: 'may' }), inst('B', '1'), inst('A', '1', { createdAt: '2026-06-01', version: 1, tag: 'june' })],
      ['A-1:june', 'B-1:']],
    ['equal times: the greater version (numeric text counts)',
      [inst('A', '1', { timestamp: 5, version: '7', tag: 'v7' }), inst('A', '1', { timestamp: 5, version: 2, tag: 'v2' })],
      ['A-1:v7']],
    ['equal times and versions: the later in the input',
      [inst('A', '1', { timestamp: 5, version: 1, tag: 'first' }), inst('A', '1', { timestamp: 5, version: 1, tag: 'second' })],
      ['A-1:second']],
    ['no time at all loses to any time; unreadable text is no time',
      [inst('A', '1', { updatedAt: 'soon', tag: 'none' }), inst('A', '1', { timestamp: 0, tag: 'zero' })],
      ['A-1:zero']],
  ])('%s', (_n, input, want) => {
    expect(dedupeLatest(input).map((i) => `${i.instanceType}-${i.instanceId}:${i.tag ?? ''}`)).toEqual(want);
  });
});

describe('useInstanceQuery', () => {
  const answer = (...ids: string[]) => ({ instances: ids.map((id) => inst('P', id)) });

  function setup(fetchProcessed: (b: string, v: string) => Promise<unknown>, peek?: (b: string, v: string) => Promise<unknown> | undefined) {
    const onValueSelect = vi.fn();
    const onInstancesChange = vi.fn();
    const hook = renderHook(() => useInstanceQuery({ onValueSelect, onInstancesChange, fetchProcessed, peekProcessed: peek }));
    return { ...hook, onValueSelect, onInstancesChange };
  }

  it('fetches, dedupes, caches; a cached key is shown again without a fetch; suppressHistory keeps the path', async () => {
    const fetchProcessed = vi.fn(async () => ({ instances: [inst('P', '1'), inst('P', '1', { version: 2 }), inst('P', '2')] }));
    const { result, onValueSelect, onInstancesChange } = setup(fetchProcessed);
    await act(() => result.current.queryInstances('name', 'Ada'));
    expect(result.current.instanceResults.map((i) => i.version ?? 0)).toEqual([2, 0]);
    expect(result.current.queryPath).toEqual([{ ofBranch: 'name', value: 'Ada' }]);
    await act(() => result.current.queryInstances('name', 'Ada', { suppressHistory: true }));
    expect(fetchProcessed).toHaveBeenCalledTimes(1);
    expect(result.current.queryPath).toHaveLength(1);
    expect(onValueSelect).toHaveBeenCalledTimes(2);
    expect(onInstancesChange).toHaveBeenCalledTimes(2);
    await act(() => result.current.queryInstances('name', 'Ada', { force: true }));
    expect(fetchProcessed).toHaveBeenCalledTimes(2);
    expect(result.current.queryPath).toHaveLength(2);
  });

  it.each([
    ['an answer without instances', async () => ({ items: [] }), 'Invalid response format from server'],
    ['a list', async () => [inst('P', '1')], 'Invalid response format from server'],
    ['a failure', async () => { throw new Error('500 down'); }, '500 down'],
    ['a failure without a message', async () => { throw new Error(''); }, 'Failed to query instances'],
  ])('%s ends in the error state with empty results', async (_n, fetchProcessed, message) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { result } = setup(vi.fn(async () => answer('9')));
    await act(() => result.current.queryInstances('a', 'b'));
    const hook = setup(fetchProcessed as () => Promise<unknown>);
    await act(() => hook.result.current.queryInstances('name', 'x'));
    expect(hook.result.current.error).toBe(message);
    expect(hook.result.current.instanceResults).toEqual([]);
    expect(hook.result.current.queryLoading).toBe(false);
  });

  it('both ofBranch and value are required', async () => {
    const fetchProcessed = vi.fn();
    const { result } = setup(fetchProcessed);
    await act(() => result.current.queryInstances('name', ''));
    expect(result.current.error).toBe('Both ofBranch and value are required');
    expect(fetchProcessed).not.toHaveBeenCalled();
  });

  it.each([
    ['within 100 ms is used', 60, 0],
    ['after 150 ms is not used; the hook fetches itself', 150, 1],
  ])('a pending peeked query answering %s', async (_n, delay, fetches) => {
    vi.useFakeTimers();
    const fetchProcessed = vi.fn(async () => answer('fetched'));
    const peek = () => new Promise((r) => setTimeout(() => r(answer('peeked')), delay));
    const { result } = setup(fetchProcessed, peek);
    await act(async () => {
      const p = result.current.queryInstances('name', 'Ada');
      await vi.advanceTimersByTimeAsync(200);
      await p;
    });
    expect(fetchProcessed).toHaveBeenCalledTimes(fetches);
    expect(result.current.instanceResults[0].instanceId).toBe(fetches ? 'fetched' : 'peeked');
  });

  it('prefetch fills the cache unless peeked; a failed prefetch is only a debug line', async () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    const fetchProcessed = vi.fn(async (_b: string, v: string) => {
      if (v === 'bad') throw new Error('no');
      return answer(v);
    });
    const { result } = setup(fetchProcessed, (_b, v) => (v === 'peeked' ? Promise.resolve(answer()) : undefined));
    await act(() => result.current.prefetchQuery('n', 'ok'));
    await act(() => result.current.prefetchQuery('n', 'ok'));
    await act(() => result.current.prefetchQuery('n', 'peeked'));
    await act(() => result.current.prefetchQuery('n', 'bad'));
    expect(fetchProcessed.mock.calls.map((c) => c[1])).toEqual(['ok', 'bad']);
    expect(debug).toHaveBeenCalledWith('Prefetch failed:', expect.any(Error));
    await act(() => result.current.queryInstances('n', 'ok'));
    expect(fetchProcessed).toHaveBeenCalledTimes(2);
    expect(result.current.error).toBeNull();
  });

  it.each([
    ['default', ['Doc-1', 'Doc-3']],
    ['agents', ['Agent-a', 'Doc-1', 'Doc-2', 'Doc-3']],
  ])('graph state of store %s prunes judged instances outside its ids', async (storeId, kept) => {
    const list = [inst('Agent', 'a'), inst('Agent', 'b'), inst('Doc', '1'), inst('Doc', '2'), inst('Doc', '3')];
    const fetchProcessed = vi.fn(async () => ({ instances: list }));
    const { result, onInstancesChange } = setup(fetchProcessed);
    await act(() => result.current.queryInstances('n', 'v'));
    act(() =>
      publishGraphState({
        storeId,
        leavesValues: null,
        instanceIds: storeId === 'agents' ? { Agent: { ids: ['a'] } } : { Doc: { ids: ['1', '3'] }, Agent: { ids: [] } },
      }),
    );
    expect(result.current.instanceResults.map((i) => `${i.instanceType}-${i.instanceId}`)).toEqual(kept);
    expect(onInstancesChange).toHaveBeenLastCalledWith(result.current.instanceResults);
    await act(() => result.current.queryInstances('n', 'v'));
    expect(fetchProcessed).toHaveBeenCalledTimes(2); // the pruned cache entry is gone
    act(() => publishGraphState({ storeId: 'default', leavesValues: null, instanceIds: null }));
  });

  it('"instance-edited" and "zentha:instance-stream" update the results and empty the cache', async () => {
    const fetchProcessed = vi.fn(async () => answer('1', '2'));
    const { result, onInstancesChange } = setup(fetchProcessed);
    await act(() => result.current.queryInstances('n', 'v'));
    const leaves = { name: { ofBranch: 'text', values: ['B'] } };
    act(() => {
      window.dispatchEvent(new CustomEvent('instance-edited', { detail: { instanceType: 'P', instanceId: '2', leafValues: leaves, version: 5 } }));
      window.dispatchEvent(new CustomEvent('instance-edited', { detail: { instanceType: 'P', instanceId: '1' } }));
    });
    expect(result.current.instanceResults[1]).toMatchObject({ instanceId: '2', leafValues: leaves, version: 5 });
    expect(onInstancesChange).toHaveBeenCalledTimes(2);
    act(() => {
      window.dispatchEvent(new CustomEvent('zentha:instance-stream', { detail: { instance: inst('P', '3') } }));
      window.dispatchEvent(new CustomEvent('zentha:instance-stream', { detail: { instance: { ...inst('P', '1'), tag: 'new' }, isUpdate: true } }));
      window.dispatchEvent(new CustomEvent('zentha:instance-stream', { detail: { instance: { instanceType: 'P', instanceId: '4' } } }));
    });
    expect(result.current.instanceResults.map((i) => `${i.instanceId}${i.tag ?? ''}`)).toEqual(['3', '1new', '2']);
    await act(() => result.current.queryInstances('n', 'v'));
    expect(fetchProcessed).toHaveBeenCalledTimes(2);
  });

  it('external lists, updates and clear', async () => {
    const { result, onInstancesChange } = setup(vi.fn(async () => answer('1')));
    act(() => result.current.setInstancesFromExternal([inst('P', '1'), inst('P', '1', { version: 2 })]));
    expect(result.current.instanceResults).toHaveLength(1);
    let next: ProcessedInstance[] = [];
    act(() => {
      next = result.current.updateInstanceInResults('P', '1', (i) => ({ ...i, tag: 'u' }));
    });
    expect(next[0].tag).toBe('u');
    act(() => result.current.clear());
    expect(result.current.instanceResults).toEqual([]);
    expect(onInstancesChange).toHaveBeenLastCalledWith([]);
  });
});

describe('useInstanceExpansion', () => {
  const list = [inst('P', '1'), inst('P', '2')];

  it('keeps its own positions without keys', () => {
    const { result } = renderHook(() => useInstanceExpansion(list));
    act(() => result.current.toggleInstance(1));
    expect([...result.current.expandedIndices]).toEqual([1]);
    act(() => result.current.expandAll());
    expect([...result.current.expandedIndices]).toEqual([0, 1]);
    act(() => result.current.collapseAll());
    expect(result.current.expandedIndices.size).toBe(0);
  });

  it('reports key sets when controlled, and hands a toggle to onSelect when given', () => {
    const change = vi.fn();
    const { result } = renderHook(() => useInstanceExpansion(list, new Set(['P-2']), null, change));
    expect([...result.current.expandedIndices]).toEqual([1]);
    act(() => result.current.toggleInstance(0));
    expect([...change.mock.calls[0][0]].sort()).toEqual(['P-1', 'P-2']);
    act(() => result.current.expandAll());
    expect([...change.mock.calls[1][0]]).toEqual(['P-1', 'P-2']);
    const select = vi.fn();
    const sel = renderHook(() => useInstanceExpansion(list, null, select, change));
    act(() => sel.result.current.toggleInstance(1));
    expect(select).toHaveBeenCalledWith(1, list[1]);
    expect(change).toHaveBeenCalledTimes(2);
  });
});

describe('FormSpec conversion', () => {
  it.each([
    ['hasDateOfBirth', 'Date Of Birth'],
    ['first_name', 'First Name'],
    ['HasEmail', 'Email'],
    ['zip-code__v2', 'Zip Code V2'],
    ['address2Line', 'Address2 Line'],
  ])('%s -> %s', (name, want) => expect(humanize(name)).toBe(want));

  it('fields: display names, kinds, types, flags and initial values', () => {
    const spec = toFormSpec({
      type: 'Person',
      title: 'Person',
      fields: [
        { name: 'hasEmail', ofBranch: 'email' },
        { name: 'dob', ofBranch: 'DATE', placeholder: 'Born on', required: true },
        { name: 'manager', ofBranch: 'person', id_of_instance_type: 'Person', cardinality: 3 },
        { name: 'status', ofBranch: 'status', enum_options: ['a'], cardinality: 'many', api: '/x', format_requirement: 'f' },
        { name: 'ref', ofBranch: 'ref_no', auto_gen: true, cardinality: 'many', is_id_leaf: 'yes' },
        { name: '', ofBranch: 'has_tax_id', enum_options: [] },
      ],
    });
    expect(spec.instanceType).toBe('Person');
    expect(spec.fields.map((f) => [f.display_name, f.kind, f.type, f.required])).toEqual([
      ['Email', 'unknown', 'text', false],
      ['Born on', 'unknown', 'date', true],
      ['Manager', 'object', 'text', false],
      ['Status', 'leaf_type', 'text', false],
      ['Ref', 'unknown', 'text', false],
      ['Tax Id', 'unknown', 'text', false],
    ]);
    expect(spec.fields[3]).toMatchObject({ petiole: 'status', api_endpoint: '/x', format: 'f' });
    expect(spec.fields[4]).toMatchObject({ auto_gen: true, is_id_leaf: false });
    expect(initialValues(spec)).toEqual({ hasEmail: '', dob: '', manager: [''], status: [''], ref: '', '': '' });
  });
});

describe('useInstanceForm', () => {
  let forms: Record<string, () => Response>;
  let calls: string[];
  beforeEach(() => {
    setApiBaseUrl('http://forms.test/api');
    calls = [];
    forms = {};
    vi.stubGlobal('fetch', async (input: RequestInfo | URL) => {
      const url = String(input).replace('http://forms.test/api', '');
      calls.push(url);
      if (url === '/leaves-values-resolved') return new Response(JSON.stringify({ email: ['a@b.c'] }), { status: 200 });
      const type = decodeURIComponent(url.split('type=')[1] ?? '');
      return (forms[type] ?? (() => new Response('{"detail":"Unknown type"}', { status: 404 })))();
    });
  });

  it('loads, converts and caches the form, then the resolved leaf values', async () => {
    forms.Contact = () => new Response(JSON.stringify({ type: 'Contact', title: 'C', fields: [{ name: 'hasEmail', ofBranch: 'email', cardinality: 2 }] }), { status: 200 });
    const { result } = renderHook(() => useInstanceForm());
    await act(() => result.current.loadForm('Contact'));
    expect(result.current.formSpec?.fields[0].display_name).toBe('Email');
    expect(result.current.formValues).toEqual({ hasEmail: [''] });
    expect(result.current.resolvedLeafValues).toEqual({ email: ['a@b.c'] });
    expect(cachedFormSpec('Contact')).toBeDefined();
    expect(fieldDisplayNames('Contact')).toEqual({ hasEmail: 'Email' });
    expect(fieldNames('Contact')).toEqual(new Set(['hasEmail']));
    await act(() => result.current.loadForm('Contact'));
    expect(calls.filter((c) => c.startsWith('/form'))).toHaveLength(1);
  });

  it.each([
    ['no type', '', 'Instance type is required'],
    ['a description without fields', 'NoFields', 'Invalid response format from server'],
    ['an unknown type', 'Nope', '404 {"detail":"Unknown type"}'],
  ])('%s: the error is shown and the form cleared', async (_n, type, message) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    forms.NoFields = () => new Response(JSON.stringify({ type: 'NoFields', title: 'x' }), { status: 200 });
    const { result } = renderHook(() => useInstanceForm());
    await act(() => result.current.loadForm(type));
    expect(result.current.error).toBe(message);
    expect(result.current.formSpec).toBeNull();
    expect(result.current.formLoading).toBe(false);
  });

  it('a failing resolved-leaves call is a warning and changes nothing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    forms.Plain = () => new Response(JSON.stringify({ type: 'Plain', fields: [] }), { status: 200 });
    vi.stubGlobal('fetch', async (input: RequestInfo | URL) =>
      String(input).includes('/form?') ? forms.Plain() : new Response('x', { status: 500 }));
    const { result } = renderHook(() => useInstanceForm());
    await act(() => result.current.loadForm('Plain'));
    expect(result.current.error).toBeNull();
    expect(result.current.resolvedLeafValues).toEqual({});
    expect(warn).toHaveBeenCalledWith('Failed to fetch resolved leaf values', expect.any(Error));
  });
});

describe('extractCreatedId', () => {
  it.each([
    ['__corvane_zenthated', { __corvane_zenthated: { id: 'Z1' }, id: 'no' }, 'Z1'],
    ['zenthated', { zenthated: { id: 'Z2' } }, 'Z2'],
    ['record id', { record: { id: 'R1' } }, 'R1'],
    ['top-level id', { id: 'T1', petiole: {} }, 'T1'],
    ['record ID', { record: { ID: 7 } }, '7'],
    ['one-key record: its id', { record: { Person: { id: 'P1' } } }, 'P1'],
    ['one-key record: its ID petiole, first of a list', { record: { Person: { petiole: { pid: { ofBranch: 'id', value: ['P2', 'x'] } } } } }, 'P2'],
    ['the record\'s own ID petiole', { record: { a: 1, petiole: { k: { ofBranch: 'ID', value: 'P3' } } } }, 'P3'],
    ['first object key\'s petioles ID entry', { ok: true, data: { petioles: { ID: { value: 'P4' } } } }, 'P4'],
    ['blank ids are skipped', { zenthated: { id: '  ' }, record: { id: '', ID: 'P5' } }, 'P5'],
    ['nothing', { ok: true }, undefined],
    ['not an object', 'P6', undefined],
  ])('%s', (_n, answer, want) => expect(extractCreatedId(answer)).toBe(want));
});

describe('SubmitBar', () => {
  it.each([
    [5, [null, 0, 1, 2, 3, 4, 5], 0],
    [2, [null, 0, 1, 2], 0],
    [-3, [null, 0], 0],
  ])('with ceiling %s cycles through %j and wraps to %s', (ceiling, path, wrap) => {
    for (let i = 0; i + 1 < path.length; i++) expect(nextClassification(path[i], ceiling)).toBe(path[i + 1]);
    expect(nextClassification(path.at(-1), ceiling)).toBe(wrap);
  });

  it('the classification button cycles unset -> 0 -> 1 -> 2 -> 0 with ceiling 2, with its labels', () => {
    let level: number | null = null;
    const onChange = vi.fn((l: number) => (level = l));
    const view = (submitting = false) => (
      <SubmitBar submitting={submitting} onClick={() => undefined} classificationLevel={level} classificationCeiling={2}
        classificationLabels={['Unclassified', 'Restricted']} onClassificationChange={onChange} classificationRequired />
    );
    const { rerender } = render(view());
    const button = () => screen.getByRole('button', { name: /classification/i });
    expect(button().getAttribute('aria-label')).toBe('Choose classification level — click to cycle');
    expect(button().title).toBe('Click to set classification');
    expect(button().style.border).toContain('var(--danger-mark)');
    const seen: (number | null)[] = [];
    for (let i = 0; i < 4; i++) {
      fireEvent.click(button());
      rerender(view());
      seen.push(level);
    }
    expect(seen).toEqual([0, 1, 2, 0]);
    fireEvent.click(button());
    rerender(view());
    expect(button().getAttribute('aria-label')).toBe('Classification level 1 (Restricted) — click to cycle');
    expect(button().title).toBe('Restricted — click to cycle');
    rerender(view(true));
    fireEvent.click(button());
    expect(onChange).toHaveBeenCalledTimes(5);
  });

  it('submit texts: label, saving, confirming; a one-second flash on error', () => {
    vi.useFakeTimers();
    const props = { onClick: () => undefined };
    const { rerender } = render(<SubmitBar submitting={false} {...props} />);
    expect(screen.getByText('Create Instance')).toBeTruthy();
    rerender(<SubmitBar submitting {...props} label="Go" />);
    expect(screen.getByText(/Saving\.\.\./)).toBeTruthy();
    rerender(<SubmitBar submitting={false} confirmingSubmit {...props} label="Go" />);
    expect(screen.getByText('Confirm Zenthation?')).toBeTruthy();
    rerender(<SubmitBar submitting={false} confirmingSubmit hasError {...props} label="Go" />);
    expect(screen.getByText('Go')).toBeTruthy();
    expect(document.querySelector('.submit-bar-error-icon')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1001));
    expect(screen.getByText('Confirm Zenthation?')).toBeTruthy();
    expect(document.querySelector('.submit-bar-error-icon')).toBeNull();
  });

  it.each([
    ['a second click within 3 s resets', 2000, 1],
    ['a second click after 4 s only arms again', 4000, 0],
  ])('reset: %s', (_n, gap, resets) => {
    vi.useFakeTimers();
    const onReset = vi.fn();
    render(<SubmitBar submitting={false} onClick={() => undefined} onReset={onReset} />);
    const reset = screen.getByRole('button', { name: 'Reset form' });
    fireEvent.click(reset);
    expect(reset.dataset.armed).toBe('true');
    act(() => vi.advanceTimersByTime(gap));
    fireEvent.click(reset);
    expect(onReset).toHaveBeenCalledTimes(resets);
  });

  it('disabling the reset disarms it', () => {
    const onReset = vi.fn();
    const { rerender } = render(<SubmitBar submitting={false} onClick={() => undefined} onReset={onReset} />);
    fireEvent.click(screen.getByRole('button', { name: 'Reset form' }));
    rerender(<SubmitBar submitting={false} canReset={false} onClick={() => undefined} onReset={onReset} />);
    rerender(<SubmitBar submitting={false} onClick={() => undefined} onReset={onReset} />);
    const reset = screen.getByRole('button', { name: 'Reset form' });
    expect(reset.dataset.armed).toBe('false');
    fireEvent.click(reset);
    expect(onReset).not.toHaveBeenCalled();
  });
});

describe('PlainInstanceForm', () => {
  it('one labelled input per field; submit goes through createInstance with the chosen classification', async () => {
    const { PlainInstanceForm } = await import('./PlainInstanceForm');
    setApiBaseUrl('http://plain.test/api');
    const posts: { path: string; body: unknown; headers: Headers }[] = [];
    vi.stubGlobal('fetch', async (input: RequestInfo | URL, init: RequestInit = {}) => {
      const path = String(input).replace('http://plain.test/api', '').split('?')[0];
      if (path === '/form') {
        return new Response(JSON.stringify({
          type: 'Visit', title: 'Visit',
          fields: [{ name: 'title', ofBranch: 'text', required: true }, { name: 'visited_on', ofBranch: 'date' }, { name: 'sites', ofBranch: 'site', cardinality: 'many' }],
        }), { status: 200 });
      }
      if (path === '/leaves-values-resolved') return new Response('{}', { status: 200 });
      posts.push({ path, body: init.body ? JSON.parse(String(init.body)) : null, headers: new Headers(init.headers) });
      if (path === '/instances') return new Response(JSON.stringify({ id: 'V7', petiole: {}, zentha_store: 'default' }), { status: 200 });
      return new Response('{"ok":true}', { status: 200 });
    });
    const created = vi.fn();
    render(<PlainInstanceForm instanceType="Visit" onCreated={created} />);
    const title = await screen.findByLabelText(/Title/);
    expect((screen.getByLabelText('Visited On') as HTMLInputElement).type).toBe('date');
    fireEvent.change(title, { target: { value: 'Depot & yard #2' } });
    fireEvent.change(screen.getByLabelText('Sites'), { target: { value: 'S1' } });
    fireEvent.click(screen.getByRole('button', { name: /classification/i }));
    fireEvent.click(screen.getByRole('button', { name: 'Create Instance' }));
    await screen.findByText('Created Visit V7');
    const create = posts.find((p) => p.path === '/instances')!;
    expect(create.body).toEqual({ instance_type: 'Visit', values: { title: 'Depot & yard #2', visited_on: '', sites: ['S1'] } });
    expect(create.headers.get('X-Classification-Level')).toBe('0');
    expect(created).toHaveBeenCalledWith(expect.objectContaining({ id: 'V7' }), 'V7', (create.body as { values: unknown }).values);
  });
});
