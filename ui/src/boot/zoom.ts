import { readLocal } from '../storage/safeStorage';

export const ZOOM_STORAGE_KEY = 'corvane:ui-zoom';

/** The stored page zoom when it is a finite number from 0.5 to 2, else null. */
export function parseZoom(raw: string | null): number | null {
  if (raw === null || raw.trim() === '') return null;
  const value = Number(raw);
  if (!Number.isFinite(value) || value < 0.5 || value > 2) return null;
  return value;
}

export function applyStoredZoom(): number | null {
  const zoom = parseZoom(readLocal(ZOOM_STORAGE_KEY));
  if (zoom === null) return null;
  try {
    (document.documentElement.style as CSSStyleDeclaration & { zoom: string }).zoom = String(zoom);
  } catch {
    // a page without a document element keeps its zoom
  }
  return zoom;
}
