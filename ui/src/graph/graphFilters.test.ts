// Classification readers, clearance filters, the "agents" merges, key forms,
// algorithm names and the ssn rewrite, as tables.
import { describe, expect, it, vi } from 'vitest';
import {
  collectSsnHashes,
  filterByClearance,
  filterNodesLinks,
  filterTraversal,
  leafClassification,
  mergeInstanceIdMaps,
  mergeInstanceLists,
  normalizeAlgo,
  recordClassification,
  resolveSsnIn,
  toDaemonKey,
  toRootKey,
} from './graphFilters';

const leaf = (name: string, v: unknown) => ({ [name]: { ofBranch: 'int', values: [v] } });
const inst = (type: string, id: string, level?: unknown, extra: Record<string, unknown> = {}) => ({
  instanceType: type,
  instanceId: id,
  leafValues: level === undefined ? {} : leaf('__flat___classification', level),
  ...extra,
});

describe('classification readers', () => {
  it.each([
    ['own classification wins', { classification: 4, _classification: 1, leafValues: leaf('_classification', 2) }, 4, 2],
    ['numeric text counts', { classification: '3' }, 3, 0],
    ['_classification next', { _classification: 2 }, 2, 0],
    ['blank text is no number', { classification: ' ', leafValues: leaf('_classification', '5') }, 5, 5],
    ['flat leaf before plain leaf', { leafValues: { ...leaf('_classification', 1), ...leaf('__flat___classification', 3) } }, 3, 3],
    ['a leaf that does not read falls through', { leafValues: { ...leaf('__flat___classification', 'x'), ...leaf('_classification', 2) } }, 2, 2],
    ['nothing is 0', { leafValues: {} }, 0, 0],
    ['not an object is 0', null, 0, 0],
  ])('%s', (_n, item, record, leafOnly) => {
    expect(recordClassification(item)).toBe(record);
    expect(leafClassification(item)).toBe(leafOnly);
  });

  it('filterByClearance keeps lists and answers, other shapes pass through', () => {
    const list = [inst('A', '1', 0), inst('A', '2', 3), { instanceType: 'A', instanceId: '3', classification: 5 }];
    expect(filterByClearance(list, 3).map((i) => i.instanceId)).toEqual(['1', '2']);
    expect(filterByClearance({ query: 'q', instances: list }, 0)).toEqual({ query: 'q', instances: [list[0]] });
    expect(filterByClearance({ nodes: [] }, 0)).toEqual({ nodes: [] });
  });
});

describe('filterTraversal', () => {
  const answer = {
    ok: true,
    algo: 'bfs',
    maxDepth: 2,
    order: ['P-1', 'P-2', 'P-3'],
    levels: { 'P-1': 0, 'P-2': 1, 'P-3': 1 },
    instances: { 'P-1': inst('P', '1', 0), 'P-2': inst('P', '2', 2), 'P-3': inst('P', '3', 4) },
    edges: [['P-1', 'P-2'], ['P-1', 'P-3'], ['P-2', 'P-3']] as [string, string][],
    leafValuesIndex: { '1.name': true, '2': 1, '3.name': true, 'zz': true },
  };

  it('at clearance 3 keeps classifications 0 and 2, their levels, order and the edges between them', () => {
    const cut = filterTraversal(answer, 3);
    expect(cut.order).toEqual(['P-1', 'P-2']);
    expect(cut.levels).toEqual({ 'P-1': 0, 'P-2': 1 });
    expect(Object.keys(cut.instances!)).toEqual(['P-1', 'P-2']);
    expect(cut.edges).toEqual([['P-1', 'P-2']]);
    expect(cut.leafValuesIndex).toEqual({ '1.name': true, '2': true });
    expect(cut.algo).toBe('bfs');
  });

  it('at clearance 5 returns the answer itself', () => {
    expect(filterTraversal(answer, 5)).toBe(answer);
  });
});

it('filterNodesLinks keeps nodes by their leaves and links whose both ends survive; not-ok answers unchanged', () => {
  const answer = {
    ok: true,
    nodes: [
      { id: 'A-1', ...inst('A', '1', 1) },
      { id: 'A-2', ...inst('A', '2', 4) },
      { id: 'A-3', classification: 9, leafValues: {} },
    ],
    links: [{ source: 'A-1', target: 'A-3' }, { source: 'A-1', target: 'A-2' }, { source: 'A-3', target: 'A-3' }],
  };
  const cut = filterNodesLinks(answer, 2);
  expect(cut.nodes.map((n) => n.id)).toEqual(['A-1', 'A-3']); // the record field is not read for nodes
  expect(cut.links).toEqual([{ source: 'A-1', target: 'A-3' }, { source: 'A-3', target: 'A-3' }]);
  const failed = { ok: false, error: 'x' };
  expect(filterNodesLinks(failed, 0)).toBe(failed);
});

describe('agents store merges', () => {
  it('instance lists: first without the second\'s keys, then all of the second', () => {
    const first = [inst('Agent', 'a'), inst('Doc', '1'), inst('Agent', 'b')];
    const second = [inst('Agent', 'b', 1), inst('Agent', 'c')];
    expect(mergeInstanceLists(first, second).map((i) => `${i.instanceId}${i.leafValues ? Object.keys(i.leafValues).length : ''}`))
      .toEqual(['a0', '10', 'b1', 'c0']);
    expect(mergeInstanceLists(first, [])).toBe(first);
    expect(mergeInstanceLists(first, null)).toBe(first);
  });

  it('instance-id maps: copied, or the sorted union with the second\'s leaf type unless empty', () => {
    expect(
      mergeInstanceIdMaps(
        { Doc: { leaf_type: 'doc_id', ids: ['b', 'a'] }, Person: { leaf_type: 'pid', ids: ['10', '2'] } },
        { Person: { leaf_type: '', ids: ['2', '1'] }, Agent: { leaf_type: 'agent_id', ids: ['z'] }, Doc: { leaf_type: 'd2', ids: [] } },
      ),
    ).toEqual({
      Doc: { leaf_type: 'd2', ids: ['a', 'b'] },
      Person: { leaf_type: 'pid', ids: ['1', '10', '2'] },
      Agent: { leaf_type: 'agent_id', ids: ['z'] },
    });
  });
});

describe('key forms and the client\'s algorithm names', () => {
  it.each([
    ['Person-a-b', 'Person:a-b'],
    ['leaf::name::x-y', 'leaf::name::x-y'],
    ['type::Person-X', 'type::Person-X'],
    ['plain', 'plain'],
  ])('%s <-> %s', (daemon, root) => {
    expect(toRootKey(daemon)).toBe(root);
    if (!daemon.includes('::')) expect(toDaemonKey(root)).toBe(daemon);
    else expect(toDaemonKey(root)).toBe(root);
  });

  it.each([['bfs', 'bfs'], [' BFS ', 'bfs'], ['dfs', 'dfs'], ['DFS', 'dfs'], ['breadth', 'dfs'], [undefined, 'dfs'], [3, 'dfs']])(
    '%s -> %s',
    (algo, want) => expect(normalizeAlgo(algo)).toBe(want),
  );
});

describe('ssn hashes', () => {
  const H1 = 'a'.repeat(64);
  const H2 = `${'0123456789ABCDEF'.repeat(4)}`;
  const person = {
    instanceType: 'Person',
    instanceId: '1',
    leafValues: {
      ssn: { ofBranch: ' SSN ', values: [H1, 'not-a-hash', ` ${H2} `, 'b'.repeat(63)] },
      other: { ofBranch: 'text', values: [H1] },
    },
  };
  const unresolved = { instanceType: 'Person', instanceId: '2', leafValues: { ssn: { ofBranch: 'ssn', values: ['c'.repeat(64)] } } };

  it('sends only 64-hex texts of ssn leaves, distinct and lower-cased', () => {
    expect(collectSsnHashes({ instances: [person, person] })).toEqual([H1, H2.toLowerCase()]);
    expect(collectSsnHashes({ instances: { 'Person-1': person } })).toEqual([H1, H2.toLowerCase()]);
    expect(collectSsnHashes({ instances: [{ instanceType: 'P', instanceId: '1', leafValues: { ssn: { ofBranch: 'ssn', values: ['123-45-6789'] } } }] }))
      .toEqual([]);
  });

  it('replaces resolved values only, leaves the input untouched, and rewrites no leaf without a hit', async () => {
    const data = { query: {}, instances: [person, unresolved] };
    const resolve = vi.fn(async () => ({ values: { [H1]: '123-45-6789', [H2.toLowerCase()]: '987-65-4321' } }));
    const out = (await resolveSsnIn(data, resolve)) as unknown as { instances: (typeof person)[] };
    expect(resolve).toHaveBeenCalledWith([H1, H2.toLowerCase(), 'c'.repeat(64)]);
    expect(out.instances[0].leafValues.ssn.values).toEqual(['123-45-6789', 'not-a-hash', '987-65-4321', 'b'.repeat(63)]);
    expect(out.instances[0].leafValues.other).toBe(person.leafValues.other);
    expect(out.instances[1]).toBe(unresolved);
    expect(person.leafValues.ssn.values[0]).toBe(H1);
  });

  it.each([
    ['a failing resolve', async () => { throw new Error('500'); }],
    ['an answer of the wrong shape', async () => ['x']],
  ])('%s leaves the data unchanged', async (_n, resolve) => {
    const data = { instances: [person] };
    expect(await resolveSsnIn(data, resolve)).toBe(data);
  });

  it('nothing to resolve sends nothing', async () => {
    const resolve = vi.fn();
    const data = { instances: [unresolved].map((i) => ({ ...i, leafValues: {} })) };
    expect(await resolveSsnIn(data, resolve)).toBe(data);
    expect(resolve).not.toHaveBeenCalled();
  });
});
