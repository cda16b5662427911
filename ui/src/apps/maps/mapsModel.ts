// The Maps app's location model: reading location leaves from instances and
// from loose values, keys and labels, fitting boxes across the date line,
// the map's size rules, suggestions and the create-with-location prefill.
import { isObject } from '../../graph/graphFilters';

export interface LocationValue {
  query: string | null;
  lat?: number;
  lng?: number;
  formatted_address: string | null;
  place_id: string | null;
  provider: string | null;
  verified: boolean;
  location_type?: unknown;
  types?: unknown[];
  user_confirmed?: true;
  confirmed_at?: unknown;
}

export interface LocationEntry {
  instanceType: string;
  instanceId: string;
  petioleName: string;
  timestamp: string | null;
  ordinal: number | null;
  location: LocationValue;
}

export interface Listing {
  ok: true;
  count: number;
  count_with_coords: number;
  locations: LocationEntry[];
}

/** A location read from a loose value (a results-panel leaf, a graph root, a resolved place). */
export interface ParsedLocation {
  lat: number;
  lng: number;
  label: string;
  query?: string | null;
  placeId?: string;
  provider?: string;
  locationType?: string;
  types?: string[];
  userConfirmed?: boolean;
  confirmedAt?: string;
  verified?: boolean;
}

export const LEVEL_COLOURS = [
  'var(--text)', 'var(--traversal-level-1)', 'var(--traversal-level-2)',
  'var(--traversal-level-3)', 'var(--traversal-level-4)', 'var(--traversal-level-5)',
  'var(--traversal-level-6)', 'var(--traversal-level-7)', 'var(--traversal-level-8)',
];
export const VERIFIED_COLOUR = 'var(--map-verified)';
export const MUTED_COLOUR = 'var(--text-muted, #8a8f98)';
export const MAP_BOUNDS: [[number, number], [number, number]] = [[-85, -180], [85, 180]];
export const DEFAULT_CENTRE = { lat: 37.773972, lng: -122.431297 };

export const levelColour = (level: number): string => LEVEL_COLOURS[Math.abs(Math.trunc(level)) % 9];
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');
const firstText = (o: Record<string, unknown>, keys: string[]): string | null => {
  for (const k of keys) if (typeof o[k] === 'string' && o[k]) return o[k] as string;
  return null;
};

// ---- keys and labels ----------------------------------------------------------------------------

export const entryKey = (e: LocationEntry): string => `${e.instanceType}:${e.instanceId}:${e.petioleName}`;
export const dashKey = (e: { instanceType: string; instanceId: string }): string => `${e.instanceType}-${e.instanceId}`;
export const colonKey = (e: { instanceType: string; instanceId: string }): string => `${e.instanceType}:${e.instanceId}`;

export function coordKey(lat: unknown, lng: unknown): string {
  if (typeof lat !== 'number' || typeof lng !== 'number' || !Number.isFinite(lat) || !Number.isFinite(lng)) return '';
  return `${Math.round(lat * 1e7)},${Math.round(lng * 1e7)}`;
}

export function rootDashKey(rootKey: string): string {
  if (!rootKey || rootKey.startsWith('leaf::') || rootKey.startsWith('type::')) return '';
  const [type, id] = rootKey.split(':');
  return type && id ? `${type}-${id}` : '';
}

export function entryLabel(e: LocationEntry): string {
  const l = e.location;
  return text(l.formatted_address) || text(l.query)
    || (typeof l.lat === 'number' && typeof l.lng === 'number' ? `${l.lat}, ${l.lng}` : '(unresolved location)');
}

export const hasCoords = (e: LocationEntry): boolean => num(e.location.lat) !== undefined && num(e.location.lng) !== undefined;

// ---- readers ------------------------------------------------------------------------------------

function locationOf(raw: unknown): LocationValue {
  let o: Record<string, unknown>;
  if (typeof raw === 'string') {
    try {
      const v: unknown = JSON.parse(raw);
      o = isObject(v) ? v : { query: raw };
    } catch {
      o = { query: raw };
    }
  } else if (isObject(raw)) {
    o = raw;
  } else {
    o = { query: String(raw) };
  }
  const out: LocationValue = {
    query: firstText(o, ['query', 'address', 'formatted_address', 'name', 'label']),
    formatted_address: firstText(o, ['formatted_address', 'formattedAddress']),
    place_id: firstText(o, ['place_id', 'placeId']),
    provider: typeof o.provider === 'string' ? o.provider : null,
    verified: Boolean(o.verified),
  };
  const lat = num(o.lat) ?? num(o.latitude);
  const lng = num(o.lng) ?? num(o.longitude) ?? num(o.lon);
  if (lat !== undefined) out.lat = lat;
  if (lng !== undefined) out.lng = lng;
  if (o.location_type !== undefined && o.location_type !== null) out.location_type = o.location_type;
  if (Array.isArray(o.types)) out.types = o.types;
  if (o.user_confirmed) out.user_confirmed = true;
  if (o.confirmed_at) out.confirmed_at = o.confirmed_at;
  return out;
}

const leavesOf = (inst: Record<string, unknown>): Record<string, unknown> => {
  const l = inst.leafValues ?? inst.leaf_values;
  return isObject(l) ? l : {};
};
const branchOf = (leaf: Record<string, unknown>): string => String(leaf.ofBranch ?? leaf.of_branch ?? '');
const valuesOf = (leaf: Record<string, unknown>): unknown[] => {
  const v = leaf.values ?? leaf.value;
  return Array.isArray(v) ? v : v === undefined || v === null ? [] : [v];
};
const isEmptyValue = (v: unknown) => v === null || v === undefined || (typeof v === 'string' && !v.trim());

export function extractLocations(instances: unknown[]): LocationEntry[] {
  const out: LocationEntry[] = [];
  for (const inst of instances) {
    if (!isObject(inst)) continue;
    const type = inst.instanceType;
    const id = inst.instanceId;
    if (typeof type !== 'string' || !type || (typeof id !== 'string' && typeof id !== 'number') || id === '') continue;
    const ts = typeof inst.timestamp === 'string' ? inst.timestamp : typeof inst.createdAt === 'string' ? inst.createdAt : null;
    for (const [name, leaf] of Object.entries(leavesOf(inst))) {
      if (!isObject(leaf) || branchOf(leaf).toLowerCase() !== 'location') continue;
      const values = valuesOf(leaf).filter((v) => !isEmptyValue(v));
      values.forEach((v, i) => out.push({
        instanceType: type, instanceId: String(id), petioleName: name, timestamp: ts,
        ordinal: values.length > 1 ? i : null, location: locationOf(v),
      }));
    }
  }
  return out;
}

export function listingOf(locations: LocationEntry[]): Listing {
  return { ok: true, count: locations.length, count_with_coords: locations.filter(hasCoords).length, locations };
}

const COORDS = /^\s*(-?\d+(?:\.\d+)?)(?:\s*,\s*|\s+)(-?\d+(?:\.\d+)?)\s*$/;

export function parseCoordinates(t: string): { lat: number; lng: number } | null {
  const m = COORDS.exec(t);
  if (!m) return null;
  const lat = Number(m[1]);
  const lng = Number(m[2]);
  return Math.abs(lat) <= 90 && Math.abs(lng) <= 180 ? { lat, lng } : null;
}

const toNumber = (v: unknown): number => (typeof v === 'number' ? v : typeof v === 'string' && v.trim() ? Number(v) : Number.NaN);

function fromObject(raw: Record<string, unknown>): ParsedLocation | null {
  const o = isObject(raw.location) ? raw.location : raw;
  const lat = toNumber(o.lat);
  const lng = toNumber(o.lng);
  if (!Number.isFinite(lat) || !Number.isFinite(lng) || Math.abs(lat) > 90 || Math.abs(lng) > 180) return null;
  const out: ParsedLocation = { lat, lng, label: text(o.formatted_address) || text(o.formattedAddress) || text(o.query) || `${lat}, ${lng}` };
  if (typeof o.query === 'string') out.query = o.query;
  if (typeof o.place_id === 'string' || typeof o.placeId === 'string') out.placeId = String(o.place_id ?? o.placeId);
  if (typeof o.provider === 'string') out.provider = o.provider;
  if (typeof o.location_type === 'string') out.locationType = o.location_type;
  if (Array.isArray(o.types)) out.types = o.types.filter((t): t is string => typeof t === 'string' && !!t);
  if (typeof o.user_confirmed === 'boolean') out.userConfirmed = o.user_confirmed;
  if (typeof o.confirmed_at === 'string') out.confirmedAt = o.confirmed_at;
  if (typeof o.verified === 'boolean') out.verified = o.verified;
  return out;
}

const quotedNumber = (t: string, key: string): number => {
  const m = new RegExp(`['"]${key}['"]\\s*:\\s*(-?\\d+(?:\\.\\d+)?)`).exec(t);
  return m ? Number(m[1]) : Number.NaN;
};
const quotedText = (t: string, key: string): string | undefined => {
  const m = new RegExp(`['"]${key}['"]\\s*:\\s*(?:'([^']*)'|"([^"]*)")`).exec(t);
  return m ? (m[1] ?? m[2]) : undefined;
};

export function parseLocationValue(value: unknown): ParsedLocation | null {
  if (typeof value === 'string') {
    const c = parseCoordinates(value);
    if (c) return { ...c, label: `${c.lat}, ${c.lng}`, query: null };
  }
  if (isObject(value)) return fromObject(value);
  if (typeof value !== 'string') return null;
  const t = value.trim();
  const looks = (t.startsWith('{') && t.includes('lat') && t.includes('lng'))
    || (t.includes('place_id') && t.includes('formatted_address')) || (t.includes("'lat'") && t.includes("'lng'"));
  if (!looks) return null;
  try {
    const v: unknown = JSON.parse(t);
    return isObject(v) ? fromObject(v) : null;
  } catch {
    const lat = quotedNumber(t, 'lat');
    const lng = quotedNumber(t, 'lng');
    if (!Number.isFinite(lat) || !Number.isFinite(lng) || Math.abs(lat) > 90 || Math.abs(lng) > 180) return null;
    const fa = quotedText(t, 'formatted_address');
    const query = quotedText(t, 'query');
    const placeId = quotedText(t, 'place_id');
    const out: ParsedLocation = { lat, lng, label: fa || query || `${lat}, ${lng}`, query: query ?? null };
    if (placeId) out.placeId = placeId;
    return out;
  }
}

// ---- results panel ------------------------------------------------------------------------------

export interface OverlayLocation extends ParsedLocation {
  key: string;
  instanceKey: string;
  petioleName: string;
  leafType: string;
}

export const overlayKey = (p: ParsedLocation): string =>
  (p.placeId ? `pid:${p.placeId}` : `c:${p.lat.toFixed(6)},${p.lng.toFixed(6)}:${p.label}`);

export function resultsPanelLocations(instances: unknown[]): OverlayLocation[] {
  const seen = new Set<string>();
  const out: OverlayLocation[] = [];
  for (const inst of instances) {
    if (!isObject(inst) || typeof inst.instanceType !== 'string') continue;
    const instanceKey = `${inst.instanceType}:${String(inst.instanceId)}`;
    for (const [name, leaf] of Object.entries(leavesOf(inst))) {
      if (!isObject(leaf)) continue;
      for (const v of valuesOf(leaf)) {
        const p = parseLocationValue(v);
        if (!p) continue;
        const key = overlayKey(p);
        if (seen.has(key)) continue;
        seen.add(key);
        out.push({ ...p, key, instanceKey, petioleName: name, leafType: branchOf(leaf) });
      }
    }
  }
  return out;
}

// ---- geometry -----------------------------------------------------------------------------------

export type Bounds = [[number, number], [number, number]];
const wrap = (lng: number): number => {
  const w = ((((lng + 180) % 360) + 360) % 360) - 180;
  return w === -180 ? 180 : w;
};

export function antimeridianBounds(points: { lat: number; lng: number }[]): Bounds | null {
  const pts = points.filter((p) => Number.isFinite(p.lat) && Number.isFinite(p.lng) && p.lat >= -85 && p.lat <= 85);
  if (!pts.length) return null;
  if (pts.length === 1) {
    const l = wrap(pts[0].lng);
    return [[pts[0].lat, l], [pts[0].lat, l]];
  }
  const lngs = pts.map((p) => wrap(p.lng));
  const sorted = [...lngs].sort((a, b) => a - b);
  let gap = -1;
  let after = sorted[0];
  for (let i = 0; i < sorted.length; i++) {
    const next = i + 1 < sorted.length ? sorted[i + 1] : sorted[0] + 360;
    if (next - sorted[i] > gap) {
      gap = next - sorted[i];
      after = i + 1 < sorted.length ? sorted[i + 1] : sorted[0];
    }
  }
  const shifted = lngs.map((l) => (l < after ? l + 360 : l));
  const lats = pts.map((p) => p.lat);
  return [[Math.min(...lats), Math.min(...shifted)], [Math.max(...lats), Math.max(...shifted)]];
}

export const minZoomFor = (height: number): number => (height > 0 ? Math.max(0, Math.ceil(Math.log2(height / 256))) : 0);
export const zoomInTarget = (current: number | undefined): number =>
  Math.min(18, Math.max(13, typeof current === 'number' && Number.isFinite(current) ? current + 2 : 10));

export interface FitPadding {
  topLeft: [number, number];
  bottomRight: [number, number];
}

/** How far the search panel (from the left) and the location card (from the right and the bottom) cover the map. */
export interface Insets {
  left: number;
  right: number;
  bottom: number;
}

type Box = Pick<DOMRect, 'left' | 'right' | 'top' | 'bottom' | 'width' | 'height'>;

/** The insets of the panel and card over the map box, clamped to it; 420 on the left before the panel is there. */
export function measureInsets(map: Box, panel?: Box, card?: Box): Insets {
  const clamp = (v: number, max: number) => Math.max(0, Math.min(max, v));
  return {
    left: panel ? clamp(panel.right - map.left, map.width) : 420,
    right: card ? clamp(map.right - card.left, map.width) : 0,
    bottom: card ? clamp(map.bottom - card.top, map.height) : 0,
  };
}

export function fitPadding(b: Bounds, insets: Insets): FitPadding {
  const B = Math.max(b[1][0] - b[0][0], b[1][1] - b[0][1]);
  const f = Math.round(6 + 74 / (1 + 0.8 * B));
  const u = 1 / (1 + 0.12 * B);
  return { topLeft: [Math.round(insets.left * u) + f, f], bottomRight: [f + Math.round(insets.right * u), f + Math.round(insets.bottom * u)] };
}

// ---- search -------------------------------------------------------------------------------------

export interface Prediction {
  place_id: string;
  description: string;
  types?: unknown;
}

export type PlaceSuggestion =
  | { kind: 'coords'; lat: number; lng: number; label: string }
  | { kind: 'place'; id: string; description: string; types: unknown }
  | { kind: 'local'; item: LocationEntry; label: string; key: string };

export function searchTextOf(e: LocationEntry): string {
  return [e.instanceType, e.instanceId, e.petioleName, entryLabel(e), e.location.place_id ?? '']
    .filter((t) => t).join(' ').toLowerCase();
}

export function suggestionsFor(textIn: string, predictions: Prediction[], entries: LocationEntry[], searchTexts: string[]): PlaceSuggestion[] {
  const t = textIn.trim();
  if (!t) return [];
  const out: PlaceSuggestion[] = [];
  const c = parseCoordinates(t);
  if (c) out.push({ kind: 'coords', ...c, label: `${c.lat}, ${c.lng}` });
  for (const p of predictions) out.push({ kind: 'place', id: p.place_id, description: p.description, types: p.types });
  const needle = t.toLowerCase();
  let local = 0;
  for (let i = 0; i < entries.length && local < 12; i++) {
    if (!searchTexts[i].includes(needle)) continue;
    out.push({ kind: 'local', item: entries[i], label: entryLabel(entries[i]), key: entryKey(entries[i]) });
    local++;
  }
  return out;
}

/** Autocomplete is asked only for texts of three characters or more that are not coordinates. */
export const wantsPlaces = (t: string): boolean => t.trim().length >= 3 && !parseCoordinates(t.trim());

export function splitLeafRoot(rootKey: string): { leafType: string; value: string } | null {
  if (!rootKey.startsWith('leaf::')) return null;
  const rest = rootKey.slice(6);
  const i = rest.indexOf('::');
  if (i <= 0) return null;
  const value = rest.slice(i + 2);
  return value ? { leafType: rest.slice(0, i), value } : null;
}

export const shouldResolveRoot = (leafType: string, value: string): boolean => leafType.toLowerCase().includes('location')
  || value.includes('place_id') || value.includes('formatted_address') || (value.includes('lat') && value.includes('lng'));

export const projectionKey = (p: { lat: number; lng: number; placeId?: string }): string =>
  (p.placeId ? `pid:${p.placeId}` : `c:${p.lat.toFixed(6)},${p.lng.toFixed(6)}`);

export interface PrefillSubject {
  label: string;
  lat?: number;
  lng?: number;
  provider?: string;
  placeId?: string;
  verified?: boolean;
  locationType?: string;
  types?: string[];
}

export function createPrefill(s: PrefillSubject, now = new Date()): { kind: 'location'; location: Record<string, unknown> } {
  const location: Record<string, unknown> = {
    query: s.label, formatted_address: s.label, lat: s.lat ?? 0, lng: s.lng ?? 0,
    provider: s.provider || (s.placeId ? 'google' : 'coordinates'),
    verified: s.placeId ? Boolean(s.verified) : true,
    user_confirmed: true, confirmed_at: now.toISOString(),
  };
  if (s.placeId) location.place_id = s.placeId;
  if (s.locationType) location.location_type = s.locationType;
  if (s.types?.length) location.types = s.types;
  return { kind: 'location', location };
}

/** The sorted distinct instance types with a location leaf. */
export function locationTypes(instances: unknown[]): string[] {
  const out = new Set<string>();
  for (const inst of instances) {
    if (!isObject(inst) || typeof inst.instanceType !== 'string') continue;
    if (Object.values(leavesOf(inst)).some((l) => isObject(l) && branchOf(l).toLowerCase() === 'location')) out.add(inst.instanceType);
  }
  return [...out].sort();
}
