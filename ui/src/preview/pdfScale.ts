// The PDF view's scale rules, apart from the view so they can be checked without a renderer.

export const MIN_SCALE = 0.25;
export const MAX_SCALE = 6;
export const ZOOM_STEP = 1.2;
const FIT_MARGIN = 32;
const MIN_AVAILABLE = 80;

export type FitMode = 'width' | 'page' | 'manual';
export type Rotation = 0 | 90 | 180 | 270;

export interface Size {
  width: number;
  height: number;
}

/** The scale pages are drawn at. */
export function effectiveScale(mode: FitMode, manual: number, rotation: Rotation, page: Size | null, box: Size | null): number {
  if (mode === 'manual' || !page || !box || page.width <= 0 || page.height <= 0 || box.width <= 0 || box.height <= 0) {
    return manual;
  }
  const sideways = rotation === 90 || rotation === 270;
  const pw = sideways ? page.height : page.width;
  const ph = sideways ? page.width : page.height;
  const aw = Math.max(MIN_AVAILABLE, box.width - FIT_MARGIN);
  const ah = Math.max(MIN_AVAILABLE, box.height - FIT_MARGIN);
  return mode === 'width' ? aw / pw : Math.min(aw / pw, ah / ph);
}

export const clampScale = (s: number) => Math.min(MAX_SCALE, Math.max(MIN_SCALE, s));
