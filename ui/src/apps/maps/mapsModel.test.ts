import { describe, expect, it } from 'vitest';
import {
  antimeridianBounds, coordKey, createPrefill, entryLabel, extractLocations, fitPadding, locationTypes, minZoomFor, parseCoordinates,
  parseLocationValue, resultsPanelLocations, rootDashKey, searchTextOf, splitLeafRoot, suggestionsFor, wantsPlaces, zoomInTarget,
  type LocationEntry,
} from './mapsModel';

const LONDON_SINGLE = "{'lat': 51.5, 'lng': -0.12, 'formatted_address': 'London'}";
const inst = (type: string, id: string, leaves: Record<string, unknown>) => ({ instanceType: type, instanceId: id, leafValues: leaves, timestamp: 't1' });

describe('reading locations', () => {
  it('extracts every value of location leaves, with or without coordinates', () => {
    const entries = extractLocations([
      inst('Site', 's1', {
        where: { ofBranch: 'Location', values: ['{"lat": 1.5, "lng": 2.5, "formatted_address": "A", "place_id": "p1", "verified": true, "types": ["x"]}', LONDON_SINGLE] },
        name: { ofBranch: 'text', values: ['Site one'] },
      }),
      { instanceType: 'Site', instanceId: 's2', leaf_values: { w: { of_branch: 'location', values: [{ latitude: 3, lon: 4, name: 'B' }, '', null] } } },
      { instanceType: 'Site', leafValues: { w: { ofBranch: 'location', values: ['x'] } } },
    ]);
    expect(entries.map((e) => [e.instanceId, e.ordinal, e.location.lat, e.location.lng, entryLabel(e)])).toEqual([
      ['s1', 0, 1.5, 2.5, 'A'], ['s1', 1, undefined, undefined, LONDON_SINGLE], ['s2', null, 3, 4, 'B'],
    ]);
    expect(entries[0].location).toMatchObject({ place_id: 'p1', verified: true, types: ['x'], query: 'A' });
  });

  it.each([
    ['48.85 2.35', { lat: 48.85, lng: 2.35 }], ['40.7, -74', { lat: 40.7, lng: -74 }], [' -33.9,151.2 ', { lat: -33.9, lng: 151.2 }],
    ['91, 10', null], ['10, 181', null], ['abc', null], ['1, 2, 3', null],
  ])('parseCoordinates(%j)', (t, out) => {
    expect(parseCoordinates(t)).toEqual(out);
  });

  it.each([
    ['a single-quoted pseudo-JSON text', LONDON_SINGLE, { lat: 51.5, lng: -0.12, label: 'London' }],
    ['a JSON object text', '{"lat": "1.5", "lng": 2.5}', { lat: 1.5, lng: 2.5, label: '1.5, 2.5' }],
    ['a nested location object', { location: { lat: 1, lng: 2, place_id: 'p', query: 'Q', verified: false } }, { lat: 1, lng: 2, label: 'Q', placeId: 'p', verified: false }],
    ['coordinates text', '48.85 2.35', { lat: 48.85, lng: 2.35, label: '48.85, 2.35', query: null }],
    ['plain text', 'hello', null],
    ['out of range', { lat: 95, lng: 0 }, null],
  ])('parseLocationValue reads %s', (_what, value, out) => {
    const got = parseLocationValue(value);
    if (out === null) expect(got).toBeNull();
    else expect(got).toMatchObject(out);
  });

  it('results-panel locations are keyed by place id or coordinates and label, without duplicates', () => {
    const list = resultsPanelLocations([
      inst('Site', 's1', { w: { ofBranch: 'Location', values: [LONDON_SINGLE, LONDON_SINGLE, '{"lat":1,"lng":2,"place_id":"p9"}'] }, n: { ofBranch: 'text', values: ['x'] } }),
    ]);
    expect(list.map((l) => [l.key, l.instanceKey, l.leafType])).toEqual([
      ['c:51.500000,-0.120000:London', 'Site:s1', 'Location'], ['pid:p9', 'Site:s1', 'Location'],
    ]);
  });
});

describe('geometry and keys', () => {
  it('longitudes 179 and −179 fit a 2° box across the date line', () => {
    const b = antimeridianBounds([{ lat: 0, lng: 179 }, { lat: 1, lng: -179 }])!;
    expect(b).toEqual([[0, 179], [1, 181]]);
    expect(antimeridianBounds([{ lat: 10, lng: -10 }, { lat: 20, lng: 30 }])).toEqual([[10, -10], [20, 30]]);
    expect(antimeridianBounds([{ lat: 10, lng: 190 }])).toEqual([[10, -170], [10, -170]]);
    expect(antimeridianBounds([{ lat: 89, lng: 0 }])).toBeNull();
  });

  it.each([[700, 2], [256, 0], [257, 1], [0, 0], [1200, 3]])('a %i px high map has minimum zoom %i', (h, z) => {
    expect(minZoomFor(h)).toBe(z);
  });

  it('padding shrinks with the box; zoom-in stays within 13..18', () => {
    expect(fitPadding([[0, 0], [0, 0]], { left: 420, right: 0, bottom: 0 })).toEqual({ topLeft: [500, 80], bottomRight: [80, 80] });
    expect(fitPadding([[0, 0], [10, 2]], { left: 420, right: 100, bottom: 50 })).toEqual({ topLeft: [191 + 14, 14], bottomRight: [14 + 45, 14 + 23] });
    expect([zoomInTarget(undefined), zoomInTarget(5), zoomInTarget(14), zoomInTarget(17.5)]).toEqual([13, 13, 16, 18]);
  });

  it('keys', () => {
    expect([coordKey(1.23456789, -2), coordKey(Number.NaN, 1), coordKey(undefined, 1)]).toEqual(['12345679,-20000000', '', '']);
    expect([rootDashKey('Site:s1'), rootDashKey('leaf::Location::x'), rootDashKey('type::Site'), rootDashKey('')]).toEqual(['Site-s1', '', '', '']);
    expect(splitLeafRoot('leaf::Location::a::b')).toEqual({ leafType: 'Location', value: 'a::b' });
    expect([splitLeafRoot('Site:s1'), splitLeafRoot('leaf::Location::')]).toEqual([null, null]);
  });
});

describe('search and create', () => {
  const entries: LocationEntry[] = Array.from({ length: 15 }, (_, i) => ({
    instanceType: 'Site', instanceId: `s${i}`, petioleName: 'where', timestamp: null, ordinal: null,
    location: { query: `Main ${i}`, formatted_address: null, place_id: null, provider: null, verified: false, lat: 1, lng: 2 },
  }));
  const texts = entries.map(searchTextOf);

  it('"40.7, -74" offers coordinates first and asks no places; local entries stop at 12', () => {
    expect(suggestionsFor('40.7, -74', [], entries, texts)).toEqual([{ kind: 'coords', lat: 40.7, lng: -74, label: '40.7, -74' }]);
    expect([wantsPlaces('40.7, -74'), wantsPlaces('ab'), wantsPlaces(' abc ')]).toEqual([false, false, true]);
    const s = suggestionsFor('main', [{ place_id: 'p', description: 'Main St' , types: [] }], entries, texts);
    expect(s.map((x) => x.kind)).toEqual(['place', ...Array(12).fill('local')]);
    expect(suggestionsFor('  ', [], entries, texts)).toEqual([]);
  });

  it('a coordinates prefill is provider "coordinates", verified, without place id', () => {
    const now = new Date('2025-03-10T12:00:00Z');
    expect(createPrefill({ label: '40.7, -74', lat: 40.7, lng: -74 }, now)).toEqual({ kind: 'location', location: {
      query: '40.7, -74', formatted_address: '40.7, -74', lat: 40.7, lng: -74, provider: 'coordinates', verified: true,
      user_confirmed: true, confirmed_at: '2025-03-10T12:00:00.000Z' } });
    expect(createPrefill({ label: 'X', placeId: 'p1', verified: false, types: ['a'] }, now).location)
      .toMatchObject({ provider: 'google', verified: false, place_id: 'p1', types: ['a'], lat: 0, lng: 0 });
  });

  it('recommended types are the sorted types with a location leaf', () => {
    expect(locationTypes([inst('Zed', '1', { w: { ofBranch: 'LOCATION', values: [] } }), inst('Alpha', '2', { w: { of_branch: 'location' } }),
      inst('Other', '3', { n: { ofBranch: 'text' } }), inst('Zed', '4', { w: { ofBranch: 'location' } })])).toEqual(['Alpha', 'Zed']);
  });
});
