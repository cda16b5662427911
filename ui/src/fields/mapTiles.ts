// Where map tiles come from: a local override first (tests point it at a
// loopback tile server), then a build setting, then the public service.
import { readLocalTrimmed } from '../storage/safeStorage';

export const MAP_TILE_URL_KEY = 'corvane:map-tile-url';
export const MAP_TILE_ATTRIBUTION_KEY = 'corvane:map-tile-attribution';
export const DEFAULT_TILE_URL = 'https://tile.openstreetmap.org/{z}/{x}/{y}.png';
export const DEFAULT_TILE_ATTRIBUTION = '&copy; <a href="https://www.openstreetmap.org/copyright">OpenStreetMap</a> contributors';

function buildSetting(name: string): string | null {
  try {
    const v = (import.meta.env as Record<string, unknown>)[name];
    return typeof v === 'string' && v.trim() ? v.trim() : null;
  } catch {
    return null;
  }
}

export function mapTileUrl(): string {
  return readLocalTrimmed(MAP_TILE_URL_KEY) || buildSetting('VITE_CORVANE_MAP_TILE_URL') || DEFAULT_TILE_URL;
}

export function mapTileAttribution(): string {
  return readLocalTrimmed(MAP_TILE_ATTRIBUTION_KEY) || buildSetting('VITE_CORVANE_MAP_TILE_ATTRIBUTION') || DEFAULT_TILE_ATTRIBUTION;
}
