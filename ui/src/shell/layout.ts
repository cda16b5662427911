// Geometry of the workspace shell: the golden-ratio split of the main row,
// the launcher's tile grid, the sort menu's placement and the page zoom steps.

export const PHI = 1.61803398875;
export const UTILITY_BAR = 36;
export const TOP_BAR = 32;
export const BOTTOM_BAR = 24;
export const MIN_CANVAS = 520;

export interface ShellLayout {
  /** Width of the right column and the square panel. */
  results: number;
  /** Height of the leaves-and-launcher row (and width of the launcher). */
  apps: number;
}

/** The split for a main row of width w and height h. */
export function computeLayout(w: number, h: number): ShellLayout {
  const first = (): ShellLayout => {
    const apps = Math.floor(Math.max(0, (h - UTILITY_BAR) / (PHI + 1)));
    return { apps, results: Math.floor(apps * PHI) };
  };
  let { apps, results } = first();
  if (results > w - MIN_CANVAS) {
    results = Math.floor(Math.max(0, w - MIN_CANVAS));
    apps = Math.floor(results / PHI);
  }
  if (results + UTILITY_BAR + apps > h) ({ apps, results } = first());
  return { apps, results };
}

export interface TileBox {
  index: number;
  left: number;
  top: number;
  width: number;
  height: number;
}

/**
 * Where each launcher tile sits in an `apps`-wide launcher: a 2 × 2 block of
 * the first four, a one-tile column left of it, then rows of four.
 */
export function launcherGeometry(apps: number, count: number): TileBox[] {
  const tile = Math.floor(apps / 4);
  const rest = apps - tile;
  const big = Math.floor(rest / 2);
  const boxes: TileBox[] = [];
  const blockCols = [big, rest - big];
  for (let i = 0; i < Math.min(4, count); i++) {
    const col = i % 2;
    const row = Math.floor(i / 2);
    boxes.push({ index: i, left: tile + (col === 0 ? 0 : big), top: row * big, width: blockCols[col], height: big });
  }
  const sideCount = tile > 0 ? Math.round((2 * big) / tile) : 0;
  let i = 4;
  for (let k = 0; k < sideCount && i < count; k++, i++) boxes.push({ index: i, left: 0, top: k * tile, width: tile, height: tile });
  const gridTop = Math.max(2 * big, sideCount * tile);
  const widths = [tile, tile, tile, apps - 3 * tile];
  for (let k = 0; i < count; k++, i++) {
    const col = k % 4;
    boxes.push({ index: i, left: col * tile, top: gridTop + Math.floor(k / 4) * tile, width: widths[col], height: tile });
  }
  return boxes;
}

export interface MenuPlacement {
  /** true: below the anchor; false: above it. */
  below: boolean;
  maxHeight: number;
}

/** The sort menu below the filter when there is room enough, else above; its height kept to the room. */
export function sortMenuPlacement(spaceBelow: number, spaceAbove: number, menuHeight: number): MenuPlacement {
  const wanted = Math.min(menuHeight, 300);
  const below = spaceBelow >= wanted || spaceBelow >= 200 || spaceBelow > spaceAbove;
  const room = below ? spaceBelow : spaceAbove;
  return { below, maxHeight: Math.max(100, room - 10) };
}

/** The results filter's widest width for a column of the given width. */
export function filterMaxWidth(columnWidth: number): number {
  return columnWidth <= 420 ? Math.max(120, Math.min(180, Math.floor(0.42 * columnWidth))) : 210;
}

/** One zoom step from the current factor (1 when unset), two decimals, within 0.5..2. */
export function zoomStep(current: number | null | undefined, delta: number): number {
  const base = typeof current === 'number' && Number.isFinite(current) ? current : 1;
  const next = Math.round((base + delta) * 100) / 100;
  return Math.min(2, Math.max(0.5, next));
}
