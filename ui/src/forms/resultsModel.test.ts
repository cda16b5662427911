// The results list's pure rules: level colours, signatures, the scroll
// margin, start-key comparison, when levels show, and instance traversals.
import { describe, expect, it } from 'vitest';
import { instanceTraversal, levelColor, needsScroll, projectionSignature, sameStartKey, scrollMargin, showsLevels } from './resultsModel';

describe('levelColor', () => {
  it.each([
    [null, 'var(--text)'], [0, 'var(--text)'], [1, 'var(--result-level-1)'], [-1, 'var(--result-level-1)'], [8, 'var(--result-level-8)'],
    [9, 'var(--text)'], [11, 'var(--result-level-2)'], [-10, 'var(--result-level-1)'],
  ])('level %s → %s', (level, want) => expect(levelColor(level)).toBe(want));
});

describe('projectionSignature', () => {
  it('the first 256 keys, then "#" and the count', () => {
    expect(projectionSignature(['a-1', 'b-2'])).toBe('a-1|b-2#2');
    expect(projectionSignature([])).toBe('#0');
    const keys = Array.from({ length: 300 }, (_, i) => `T-${i}`);
    const sig = projectionSignature(keys);
    expect(sig.endsWith('T-255#300')).toBe(true);
    // lists that differ only past key 256 but not in length sign alike
    expect(projectionSignature([...keys.slice(0, 299), 'T-other'])).toBe(sig);
  });
});

describe('scroll margin', () => {
  it.each([[20, 8], [60, 9], [100, 15], [140, 21], [1000, 21]])('list %i px → %i px', (h, m) => expect(scrollMargin(h)).toBe(m));

  it.each([
    ['inside with room', { top: 130, bottom: 200 }, false],
    ['inside the top margin', { top: 110, bottom: 200 }, true],
    ['inside the bottom margin', { top: 300, bottom: 590 }, true],
    ['below the list', { top: 900, bottom: 990 }, true],
    ['exactly at the margins', { top: 121, bottom: 579 }, false],
  ])('a card %s', (_n, card, want) => expect(needsScroll(card, { top: 100, bottom: 600 })).toBe(want));
});

describe('sameStartKey', () => {
  it.each([
    ['Person-p1', 'Person:p1', true],
    ['Person:p1', 'Person:p1', true],
    ['Person-p1', 'Person-p2', false],
    ['leaf::city::Rome', 'leaf::city::Rome', true],
    [undefined, undefined, false],
    ['', '', false],
  ])('%s vs %s', (a, b, want) => expect(sameStartKey(a, b)).toBe(want));
});

describe('showsLevels', () => {
  it.each([
    [true, false, false, true],
    [true, false, true, false],
    [false, true, true, true],
    [false, false, false, false],
    [true, true, true, true],
  ])('graph-hosted %s, root %s, query path %s → %s', (g, r, q, want) => expect(showsLevels(g, r, q)).toBe(want));
});

describe('instanceTraversal', () => {
  const answer = {
    ok: true, maxDepth: 5, startKey: 'P:1',
    levels: { 'P:1': 0, 'P:2': 1, 'P:3': 2, 'P:x': 'far' as unknown as number },
    order: ['P:3', 'P:1', 'P:2'],
    edges: [['P:1', 'P:2'], ['P:3', 'P:2']] as [string, string][],
    instances: { 'P:1': { instanceType: 'P', instanceId: '1' }, 'P:2': { instanceType: 'P', instanceId: '2' }, 'P:3': { instanceType: 'P', instanceId: '3' } },
  };

  it('levels stopping at 2 while 5 was asked report maxDepth 2; order, predecessors and numeric levels follow the answer', () => {
    const t = instanceTraversal('P', '1', answer, 5);
    expect(t.effectiveDepth).toBe(2);
    expect(t.levels).toEqual({ 'P-3': 2, 'P-1': 0, 'P-2': 1 });
    expect(t.answerLevels).toEqual({ 'P:1': 0, 'P:2': 1, 'P:3': 2 });
    expect(t.order).toEqual(['P-3', 'P-1', 'P-2']);
    expect(t.instances.map((i) => i.instanceId)).toEqual(['3', '1', '2']);
    expect(t.predecessors).toEqual({ 'P-2': 'P-1', 'P-3': 'P-2' });
  });

  it('a depth of 1 keeps levels up to 1; a bad depth counts as 0', () => {
    expect(instanceTraversal('P', '1', { ...answer, maxDepth: undefined }, 1).order).toEqual(['P-1', 'P-2']);
    expect(instanceTraversal('P', '1', { ...answer, maxDepth: undefined }, -4).order).toEqual(['P-1']);
  });

  it('no levels: level 0 holds the start keys, else the start key', () => {
    expect(instanceTraversal('P', '1', { ok: true, startKeys: ['P:7', 'P:8'], instances: {} }, 3).order).toEqual(['P-7', 'P-8']);
    expect(instanceTraversal('P', '1', { ok: true, startKey: 'P:7', instances: {} }, 3).order).toEqual(['P-7']);
  });
});
