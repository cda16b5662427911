// Shell geometry, zoom steps, store and root-key rules, prefill input, the
// keyboard table with its guards, and the pipeline store fed by app events.
import { describe, expect, it } from 'vitest';
import { computeLayout, filterMaxWidth, launcherGeometry, sortMenuPlacement, zoomStep } from './layout';
import { datePreset, eventType, instanceOfRootKey, leafOfValueId, parsePrefill, parseStores, pickStore, storeLabel } from './shellTypes';

describe('layout', () => {
  it.each([
    [1280, 768, { apps: 279, results: 451 }],
    [900, 768, { apps: 234, results: 380 }],
    [500, 768, { apps: 0, results: 0 }], // no room beside the minimum canvas
    [1280, 30, { apps: 0, results: 0 }],
  ])('%i × %i', (w, h, want) => expect(computeLayout(w, h)).toEqual(want));

  it('launcher: 2 × 2 block right of a one-tile column, then rows of four', () => {
    // apps 279: tile 69, rest 210, big 105; the side column holds round(210 / 69) = 3 tiles
    const boxes = launcherGeometry(279, 15);
    expect(boxes.slice(0, 4).map((b) => [b.left, b.top, b.width, b.height])).toEqual([
      [69, 0, 105, 105], [174, 0, 105, 105], [69, 105, 105, 105], [174, 105, 105, 105],
    ]);
    expect(boxes.slice(4, 7).map((b) => [b.left, b.top, b.width])).toEqual([[0, 0, 69], [0, 69, 69], [0, 138, 69]]);
    expect(boxes.slice(7, 12).map((b) => [b.left, b.top, b.width])).toEqual([
      [0, 210, 69], [69, 210, 69], [138, 210, 69], [207, 210, 72], [0, 279, 69],
    ]);
    expect(boxes).toHaveLength(15);
  });

  it.each([
    // below, above, menu height → below?, max height
    [400, 50, 120, true, 390],
    [150, 600, 120, true, 140],  // the menu fits below
    [150, 600, 250, false, 590], // it does not, less than 200 below and more above
    [210, 600, 250, true, 200],  // 200 or more below
    [90, 60, 250, true, 100],    // more below than above; at least 100
  ])('sort menu: %i below, %i above, %i high', (below, above, h, wantBelow, wantMax) => {
    expect(sortMenuPlacement(below, above, h)).toEqual({ below: wantBelow, maxHeight: wantMax });
  });

  it.each([[451, 210], [420, 176], [380, 159], [200, 120], [500, 210]])('filter width for a %i px column: %i', (w, want) =>
    expect(filterMaxWidth(w)).toBe(want));

  it('zoom steps 1 → 1.1 → 1.2, clamps at 2 and 0.5, unset counts as 1', () => {
    expect(zoomStep(1, 0.1)).toBe(1.1);
    expect(zoomStep(1.1, 0.1)).toBe(1.2);
    expect(zoomStep(2, 0.1)).toBe(2);
    expect(zoomStep(0.5, -0.1)).toBe(0.5);
    expect(zoomStep(null, -0.1)).toBe(0.9);
    expect(zoomStep(0.7, -0.1)).toBe(0.6);
  });
});

describe('stores, roots and presets', () => {
  it.each([
    [{ stores: [{ id: 'default', label: 'Default workspace', active: true }, { id: 'x', label: 'X' }] }, 2],
    [{ stores: 'nope' }, null],
    [{ stores: [{ label: 'no id' }] }, null],
    [[], null],
    [null, null],
  ])('parseStores(%j)', (answer, n) => expect(parseStores(answer)?.length ?? null).toBe(n));

  const s = (id: string, active = false) => ({ id, label: id, active });
  it.each([
    [[s('default'), s('b')], 'b', 'b'],
    [[s('default'), s('b', true)], 'gone', 'b'],
    [[s('a'), s('default')], null, 'default'],
    [[s('a'), s('c')], 'gone', 'a'],
    [[], null, 'default'],
  ])('pickStore %#', (stores, remembered, want) => expect(pickStore(stores, remembered)).toBe(want));

  it('"default" reads "Main"', () => {
    expect(storeLabel(s('default'))).toBe('Main');
    expect(storeLabel({ id: 'demo', label: 'Demo', active: false })).toBe('Demo');
  });

  it.each([
    ['Person:p1', { instanceType: 'Person', instanceId: 'p1' }],
    ['Person:a:b', { instanceType: 'Person', instanceId: 'a:b' }],
    ['Person:', null],
    [':p1', null],
    ['leaf::city::Rome', null],
    ['type::Person', null],
    ['', null],
  ])('instanceOfRootKey(%s)', (key, want) => expect(instanceOfRootKey(key)).toEqual(want));

  it.each([
    ['v-city-Rome', { leafType: 'city', value: 'Rome' }],
    ['v-home-city-Rome', { leafType: 'home-city', value: 'Rome' }],
    ['v-Rome', null],
  ])('leafOfValueId(%s)', (id, want) => expect(leafOfValueId(id)).toEqual(want));

  it.each([
    [{ instanceType: '  ' }, null],
    [{ instanceType: 'Person', initialValues: ['a'] }, { instanceType: 'Person', initialValues: null, location: null }],
    [{ instanceType: ' Person ', initialValues: { name: 'Ada' }, prefill: { kind: 'location', location: { lat: 1 } } },
      { instanceType: 'Person', initialValues: { name: 'Ada' }, location: { kind: 'location', location: { lat: 1 } } }],
    [{ instanceType: 'Place', prefill: { kind: 'address', location: { lat: 1 } } }, { instanceType: 'Place', initialValues: null, location: null }],
    [{ instanceType: 'Place', prefill: { kind: 'location', location: 'Rome' } }, { instanceType: 'Place', initialValues: null, location: null }],
    ['Person', null],
  ])('parsePrefill %#', (detail, want) => expect(parsePrefill(detail)).toEqual(want));

  it('date preset and the event type', () => {
    expect(datePreset(new Date(2026, 2, 7))).toBe('03/07/2026');
    expect(eventType(['Person', 'Event'])).toBe('Event');
    expect(eventType(['Person', 'CalendarEVENT'])).toBe('CalendarEVENT');
    expect(eventType(['Person'])).toBe('Person');
  });
});
