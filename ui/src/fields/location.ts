// Location values: coordinates read from text, the text shown for a value, and
// the two places-service calls with superseded answers dropped.
import { api } from '../api/endpoints';
import { isScopeEnded } from '../state/sessionScope';
import type { FieldLike } from './FieldFrame';

export interface LocationRecord {
  formatted_address?: string;
  lat?: number;
  lng?: number;
  place_id?: string;
  query?: string;
  description?: string;
  types?: unknown;
  verified?: boolean;
  provider?: string;
  user_confirmed?: boolean;
  confirmed_at?: string;
  [key: string]: unknown;
}

export interface Prediction {
  place_id?: string;
  description?: string;
  types?: unknown;
}

export interface Coordinates {
  lat: number;
  lng: number;
}

export function isLocationField(field: FieldLike & { api_endpoint?: unknown }): boolean {
  if (typeof field.api_endpoint === 'string' && field.api_endpoint.trim().toLowerCase() === 'maps_location') return true;
  return [field.target_leaf_type, field.ofBranch, field.petiole].some((l) => typeof l === 'string' && l.toLowerCase() === 'location');
}

const DECIMAL = /^[-+]?(?:\d+\.?\d*|\.\d+)$/;
const DMS = /(\d{1,3})\s*(?:°|º|deg|d)?\s*(?:(\d{1,2})\s*(?:'|′|min|m)?\s*)?(?:(\d{1,2}(?:\.\d+)?)\s*(?:"|″|sec|s)?\s*)?([NSEW])(?![A-Za-z])/gi;

/** Latitude and longitude written in a text, as a decimal pair or as degree groups with hemispheres. */
export function parseLocationCoordinates(input: unknown): Coordinates | null {
  const s = typeof input === 'string' ? input.trim() : '';
  if (s === '') return null;
  const pieces = s.includes(',') ? s.split(',') : s.includes(';') ? s.split(';') : s.split(/\s+/);
  if (pieces.length >= 2) {
    const a = pieces[0].trim();
    const b = pieces[1].trim();
    if (DECIMAL.test(a) && DECIMAL.test(b)) {
      const lat = Number(a);
      const lng = Number(b);
      if (Number.isFinite(lat) && Number.isFinite(lng) && Math.abs(lat) <= 90 && Math.abs(lng) <= 180) return { lat, lng };
    }
  }
  const groups = [...s.matchAll(DMS)];
  if (groups.length < 2) return null;
  let lat: number | null = null;
  let lng: number | null = null;
  for (const g of groups) {
    const hemi = g[4].toUpperCase();
    let v = Number(g[1]) + (g[2] ? Number(g[2]) / 60 : 0) + (g[3] ? Number(g[3]) / 3600 : 0);
    if (hemi === 'S' || hemi === 'W') v = -v;
    if ((hemi === 'N' || hemi === 'S') && Math.abs(v) <= 90) lat = v;
    if ((hemi === 'E' || hemi === 'W') && Math.abs(v) <= 180) lng = v;
  }
  return lat !== null && lng !== null ? { lat, lng } : null;
}

const isRecord = (v: unknown): v is LocationRecord => typeof v === 'object' && v !== null && !Array.isArray(v);
const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const nonBlank = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';

/** The text of a location value: 'input' for the suggestion input, 'dialog' for the confirmation dialog. */
export function locationText(value: unknown, where: 'input' | 'dialog' = 'input'): string {
  if (value === undefined || value === null) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  if (!isRecord(value)) return String(value);
  if (where === 'dialog') {
    if (nonBlank(value.formatted_address)) return value.formatted_address;
    if (nonBlank(value.query)) return value.query;
    if (value.lat !== undefined && value.lng !== undefined) return `${value.lat}, ${value.lng}`;
    return JSON.stringify(value);
  }
  if (value.provider === 'coordinates') {
    if (nonBlank(value.query)) return value.query.trim();
    return `${value.lat},${value.lng}`;
  }
  if (nonBlank(value.formatted_address)) return value.formatted_address;
  if (nonBlank(value.query)) return value.query;
  if (value.lat !== undefined && value.lng !== undefined) return `${value.lat},${value.lng}`;
  return JSON.stringify(value);
}

export function isEmptyLocation(value: unknown): boolean {
  if (value === undefined || value === null) return true;
  if (typeof value === 'string') return value.trim() === '';
  return isRecord(value) && Object.keys(value).length === 0;
}

export function predictionRecord(p: Prediction): LocationRecord {
  return { place_id: p.place_id, formatted_address: p.description, query: p.description, description: p.description, types: p.types };
}

/** 'coordinates' with the point, or 'address'. */
export function dialogMode(value: unknown): { mode: 'coordinates'; point: Coordinates } | { mode: 'address' } {
  if (typeof value === 'string') {
    const point = parseLocationCoordinates(value);
    return point ? { mode: 'coordinates', point } : { mode: 'address' };
  }
  if (isRecord(value) && num(value.lat) && num(value.lng) && !value.place_id && !value.formatted_address) {
    const q = typeof value.query === 'string' ? value.query.trim() : '';
    if (q === '' || parseLocationCoordinates(q)) return { mode: 'coordinates', point: { lat: value.lat, lng: value.lng } };
  }
  return { mode: 'address' };
}

export function confirmedRecord(
  resolved: LocationRecord,
  mode: ReturnType<typeof dialogMode>,
  original: unknown,
  now: Date = new Date(),
): LocationRecord {
  const out: LocationRecord = { ...resolved, user_confirmed: true, confirmed_at: now.toISOString() };
  if (mode.mode === 'coordinates') {
    out.verified = true;
    out.provider = 'coordinates';
    out.lat = mode.point.lat;
    out.lng = mode.point.lng;
    const q = typeof original === 'string' ? original : isRecord(original) ? original.query : undefined;
    if (nonBlank(q)) out.query = q.trim();
  }
  return out;
}

// ---- backend calls ----------------------------------------------------------------------------

export type AutocompleteAnswer = { ok: true; predictions: Prediction[] } | { ok: false; error: string };

export async function autocompletePlaces(input: string, defaultError: string): Promise<AutocompleteAnswer> {
  try {
    const answer = (await api.placesAutocomplete(input)) as Record<string, unknown> | null;
    if (answer && answer.ok === true && Array.isArray(answer.predictions)) return { ok: true, predictions: answer.predictions as Prediction[] };
    const err = answer ? answer.error_message ?? answer.error ?? answer.status : undefined;
    return { ok: false, error: nonBlank(err) ? err : defaultError };
  } catch (e) {
    return { ok: false, error: e instanceof Error && e.message ? e.message : defaultError };
  }
}

export async function normaliseLocationValue(value: unknown): Promise<LocationRecord> {
  let answer: Record<string, unknown> | null;
  try {
    answer = (await api.normalizeLocation(value)) as Record<string, unknown> | null;
  } catch (e) {
    // a read that a sign-out, a switch or a newer choice ended is that end, not a failed normalisation
    if (isScopeEnded(e)) throw e;
    throw new Error(e instanceof Error && e.message ? e.message : 'Normalize failed');
  }
  if (answer && answer.ok === true && isRecord(answer.location)) return answer.location;
  throw new Error('Normalize failed');
}

