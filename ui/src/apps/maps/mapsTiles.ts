// The Maps app's basemap: a light and a dark raster style at double
// resolution. Each style's address is a setting: a local override per style,
// else the shared map-tile override (tests point it at a loopback server),
// else a build setting, else the public service.
import { readLocalTrimmed } from '../../storage/safeStorage';
import { MAP_TILE_URL_KEY } from '../../fields/mapTiles';

export type MapStyle = 'light' | 'dark';

export const MAPS_TILE_URL_KEYS: Record<MapStyle, string> = { light: 'corvane:maps-tile-url-light', dark: 'corvane:maps-tile-url-dark' };
export const DEFAULT_MAPS_TILE_URLS: Record<MapStyle, string> = {
  light: 'https://{s}.basemaps.cartocdn.com/light_all/{z}/{x}/{y}@2x.png',
  dark: 'https://{s}.basemaps.cartocdn.com/dark_all/{z}/{x}/{y}@2x.png',
};
export const MAPS_TILE_ATTRIBUTION = '&copy; <a href="https://www.openstreetmap.org/copyright">OpenStreetMap</a> contributors &copy; <a href="https://carto.com/attributions">CARTO</a>';

function buildSetting(name: string): string | null {
  try {
    const v = (import.meta.env as Record<string, unknown>)[name];
    return typeof v === 'string' && v.trim() ? v.trim() : null;
  } catch {
    return null;
  }
}

export function mapsTileUrl(style: MapStyle): string {
  return readLocalTrimmed(MAPS_TILE_URL_KEYS[style]) || readLocalTrimmed(MAP_TILE_URL_KEY)
    || buildSetting(style === 'light' ? 'VITE_CORVANE_MAPS_TILE_URL_LIGHT' : 'VITE_CORVANE_MAPS_TILE_URL_DARK')
    || DEFAULT_MAPS_TILE_URLS[style];
}

/** The page theme as the root element says it; dark unless it says light. */
export function pageMapStyle(): MapStyle {
  const t = typeof document !== 'undefined' ? document.documentElement.dataset.theme : undefined;
  return t === 'light' ? 'light' : 'dark';
}
