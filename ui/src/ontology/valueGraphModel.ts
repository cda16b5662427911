// What the value graph shows, apart from drawing it: the traversal highlight,
// the leaf context, node styles, fitting and the performance line.

// level 0 is the theme's text colour; the others have a variant per theme
export const LEVEL_PALETTE = [
  'var(--text)', 'var(--traversal-level-1)', 'var(--traversal-level-2)',
  'var(--traversal-level-3)', 'var(--traversal-level-4)', 'var(--traversal-level-5)',
  'var(--traversal-level-6)', 'var(--traversal-level-7)', 'var(--traversal-level-8)',
] as const;
/** The canvas labels: the style variable each is filled with and the one its halo is stroked in. */
export const LABEL_COLOURS = {
  node: { fill: '--text-muted', halo: '--bg' },
  link: { fill: '--graph-link-label', halo: '--bg' },
} as const;
export const DEFAULT_RADIUS = 6;
export const RADIUS_PER_SQRT_DEGREE = 2.5;
export const DIM_FILL_ALPHA = 0.08;
export const DIM_STROKE_ALPHA = 0.2;
export const FIT_MARGIN = 120;
export const SCALE_MIN = 0.001;
export const SCALE_MAX = 10;
export const NODE_LABEL_ZOOM = 1.2;
export const EDGE_LABEL_ZOOM = 1.5;
export const CULL_MARGIN = 120;
export const PICK_RADIUS = 16;
export const ARROW = 5;

export interface GraphNode {
  id: string;
  instanceType?: string;
  instanceId?: string;
  x: number;
  y: number;
  radius?: number;
  degree?: number;
  vx?: number;
  vy?: number;
  fx?: number | null;
  fy?: number | null;
}

export interface GraphLink {
  source: string | GraphNode;
  target: string | GraphNode;
  label?: string;
  petioles?: string[];
}

export interface LevelTraversal {
  levels?: Record<string, unknown>;
  [key: string]: unknown;
}

export interface CookieLike {
  rootKey: string;
  traversal: LevelTraversal | null;
}

export interface LeafContext {
  rootKey: string;
  leafType: string;
  leafValue: string;
  instanceKeys: string[];
}

export interface HighlightState {
  levels: Map<string, number>;
  traversed: Set<string>;
  roots: Set<string>;
  rootNodeId: string | null;
  highlight: Set<string>;
  /** The traversal has levels: the frame dims what it did not reach. */
  hasLevels: boolean;
}

/** The palette as the shown theme draws it; `read` gives a style variable's value. */
export function resolvePalette(read: (name: string) => string): string[] {
  return LEVEL_PALETTE.map((c) => read(c.slice(4, -1)));
}

/** Colour of a level in a resolved palette (whose first entry is the text colour); above 8 the last one. */
export function levelColor(level: number, palette: readonly string[]): string {
  return palette[Math.min(Math.max(0, Math.floor(level)), palette.length - 1)];
}

/** "leaf::" keys stay; otherwise the first ":" becomes "-". */
export function normalizeKey(key: string): string {
  return key.startsWith('leaf::') ? key : key.replace(':', '-');
}

const isLeafRoot = (k: string) => k.startsWith('leaf::');
const isTypeRoot = (k: string) => k.startsWith('type::');

/** "<type>-<id>" of a root "<type>:<id>"; nothing for leaf and type roots or a key without both parts. */
export function rootNodeIdOf(rootKey: string): string | null {
  if (!rootKey || isLeafRoot(rootKey) || isTypeRoot(rootKey)) return null;
  const [type, id] = rootKey.split(':');
  return type && id ? `${type}-${id}` : null;
}

function levelsOf(traversal: LevelTraversal | null | undefined): Record<string, unknown> | null {
  const levels = traversal?.levels;
  return levels && typeof levels === 'object' && Object.keys(levels).length > 0 ? levels : null;
}

/** The leaf context of a root "leaf::<type>::<value>"; null for any other root. */
export function leafContextOf(rootKey: string, traversal: LevelTraversal | null | undefined,
  instances: readonly unknown[]): LeafContext | null {
  if (!isLeafRoot(rootKey)) return null;
  const rest = rootKey.slice('leaf::'.length);
  const at = rest.indexOf('::');
  if (at < 0) return null;
  const leafType = rest.slice(0, at).trim();
  const leafValue = rest.slice(at + 2).trim();
  if (!leafType || !leafValue) return null;
  const levels = levelsOf(traversal);
  let instanceKeys: string[];
  if (levels) {
    instanceKeys = Object.entries(levels)
      .filter(([k, v]) => v === 1 && !isLeafRoot(k) && !isTypeRoot(k))
      .map(([k]) => normalizeKey(k));
  } else {
    instanceKeys = [];
    for (const inst of instances) {
      const r = inst as { instanceType?: unknown; instanceId?: unknown } | null;
      if (r && r.instanceType != null && r.instanceId != null) instanceKeys.push(`${String(r.instanceType)}-${String(r.instanceId)}`);
    }
  }
  return { rootKey, leafType, leafValue, instanceKeys };
}

/**
 * The highlight of a cookie. `traversal` is the root's cached traversal or
 * the cookie's; `lastSuccess` the levels of the last traversal the controls
 * reported, used when it is for the same root.
 */
export function computeHighlight(input: {
  rootKey: string;
  traversal: LevelTraversal | null | undefined;
  lastSuccess?: { rootKey: string; levels: Record<string, unknown> } | null;
  leafContext?: LeafContext | null;
  selectedKey?: string | null;
}): HighlightState {
  const { rootKey } = input;
  const rootNodeId = rootNodeIdOf(rootKey);
  const source = input.lastSuccess && input.lastSuccess.rootKey === rootKey ? input.lastSuccess.levels : levelsOf(input.traversal);
  const levels = new Map<string, number>();
  for (const [k, v] of Object.entries(source ?? {})) {
    if (typeof v === 'number' && Number.isFinite(v)) levels.set(normalizeKey(k), v);
  }
  const ctx = input.leafContext;
  if (isLeafRoot(rootKey) && levels.size === 0 && ctx && ctx.rootKey === rootKey) {
    for (const k of ctx.instanceKeys) if (!levels.has(k)) levels.set(k, 0);
  }
  const traversed = new Set(levels.keys());
  const roots = new Set<string>();
  if (!isLeafRoot(rootKey) && !isTypeRoot(rootKey)) {
    for (const [k, v] of levels) if (v === 0) roots.add(k);
    if (roots.size === 0 && rootNodeId) roots.add(rootNodeId);
  }
  const highlight = new Set<string>();
  const selected = input.selectedKey ? normalizeKey(input.selectedKey) : null;
  for (const k of [...traversed, ...roots, rootNodeId, selected]) {
    if (k && !isLeafRoot(k) && !isTypeRoot(k)) highlight.add(k);
  }
  return { levels, traversed, roots, rootNodeId, highlight, hasLevels: levelsOf(input.traversal) !== null || levels.size > 0 };
}

/** Whether a focused node survives a new highlight. */
export function keepsFocus(state: HighlightState, focused: string | null): boolean {
  return !!focused && (state.traversed.has(focused) || state.roots.has(focused) || state.rootNodeId === focused);
}

const colonForm = (id: string) => id.replace('-', ':');

export function levelOfNode(state: HighlightState, id: string): number | undefined {
  return state.levels.get(id) ?? state.levels.get(colonForm(id));
}

export function isHighlighted(state: HighlightState, id: string): boolean {
  return state.highlight.has(id) || state.highlight.has(colonForm(id));
}

export function isTraversed(state: HighlightState, id: string): boolean {
  return state.traversed.has(id) || state.traversed.has(colonForm(id));
}

export interface NodeStyle {
  /** Not drawn at all (quiet mode). */
  skip: boolean;
  dim: boolean;
  color: string;
  fillAlpha: number;
  strokeAlpha: number;
}

export function frameHasHighlight(state: HighlightState): boolean {
  return state.hasLevels || state.highlight.size > 0;
}

export function nodeStyle(state: HighlightState, id: string, quiet: boolean, palette: readonly string[]): NodeStyle {
  const textColor = palette[0];
  const level = levelOfNode(state, id);
  const lit = isHighlighted(state, id);
  const dim = frameHasHighlight(state) && level === undefined && !lit;
  if (level !== undefined) return { skip: false, dim, color: levelColor(level, palette), fillAlpha: 1, strokeAlpha: 1 };
  if (lit) return { skip: false, dim, color: textColor, fillAlpha: 1, strokeAlpha: 1 };
  return { skip: quiet && dim, dim, color: textColor, fillAlpha: DIM_FILL_ALPHA, strokeAlpha: DIM_STROKE_ALPHA };
}

/** A link is highlighted when both ends were reached; quiet mode draws no other. */
export function linkDrawn(state: HighlightState, sourceId: string, targetId: string, quiet: boolean): { draw: boolean; highlighted: boolean } {
  const highlighted = isTraversed(state, sourceId) && isTraversed(state, targetId);
  return { draw: highlighted || !quiet, highlighted };
}

export interface Transform { k: number; x: number; y: number }

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The transform that shows the nodes' box with the margin, centred; null when no node is positioned. */
export function fitTransform(nodes: readonly GraphNode[], width: number, height: number,
  opts: { factor?: number; maxScale?: number } = {}): Transform | null {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const n of nodes) {
    if (!Number.isFinite(n.x) || !Number.isFinite(n.y)) continue;
    const r = n.radius || DEFAULT_RADIUS;
    x0 = Math.min(x0, n.x - r);
    y0 = Math.min(y0, n.y - r);
    x1 = Math.max(x1, n.x + r);
    y1 = Math.max(y1, n.y + r);
  }
  if (x0 === Infinity) return null;
  const bw = Math.max(1, x1 - x0);
  const bh = Math.max(1, y1 - y0);
  const raw = Math.min(width / (bw + 2 * FIT_MARGIN), height / (bh + 2 * FIT_MARGIN)) * (opts.factor ?? 1);
  const k = clamp(raw, SCALE_MIN, opts.maxScale ?? 1);
  const cx = (x0 + x1) / 2;
  const cy = (y0 + y1) / 2;
  return { k, x: width / 2 - cx * k, y: height / 2 - cy * k };
}

export function centreOn(node: { x: number; y: number }, width: number, height: number, scale: number | null | undefined): Transform {
  const k = scale && Number.isFinite(scale) ? clamp(scale, SCALE_MIN, SCALE_MAX) : 0.8;
  return { k, x: width / 2 - node.x * k, y: height / 2 - node.y * k };
}

export interface FrameStats {
  totalNodes: number;
  visibleNodes: number;
  drawnNodes: number;
  totalEdges: number;
  drawnEdges: number;
  drawMs: number;
  pickMs: number;
}

export function perfLine(s: FrameStats): string {
  return `[graph-canvas] total_nodes=${s.totalNodes} visible_nodes=${s.visibleNodes} drawn_nodes=${s.drawnNodes}`
    + ` total_edges=${s.totalEdges} drawn_edges=${s.drawnEdges} draw_ms=${s.drawMs.toFixed(2)} pick_ms=${s.pickMs.toFixed(3)}`;
}

/** Node id -> indices of the links touching it (both ends). */
export function buildLinksByNode(links: readonly GraphLink[]): Map<string, number[]> {
  const out = new Map<string, number[]>();
  const add = (id: string, i: number) => {
    const list = out.get(id);
    if (list) list.push(i);
    else out.set(id, [i]);
  };
  links.forEach((l, i) => {
    const s = endId(l.source);
    const t = endId(l.target);
    add(s, i);
    if (t !== s) add(t, i);
  });
  return out;
}

export function endId(end: string | GraphNode): string {
  return typeof end === 'string' ? end : end.id;
}

/** Moves positioned nodes so that their box's centre lies at the area's centre. */
export function centreGraph(nodes: GraphNode[], width: number, height: number): void {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const n of nodes) {
    x0 = Math.min(x0, n.x);
    y0 = Math.min(y0, n.y);
    x1 = Math.max(x1, n.x);
    y1 = Math.max(y1, n.y);
  }
  if (x0 === Infinity) return;
  const dx = width / 2 - (x0 + x1) / 2;
  const dy = height / 2 - (y0 + y1) / 2;
  for (const n of nodes) {
    n.x += dx;
    n.y += dy;
  }
}

/** The "webgpu-spike" switch: "1" or "true"; anything else, or unreadable storage, is off. */
export function webGpuSpikeOn(read: () => string | null): boolean {
  try {
    const v = read();
    return v === '1' || v === 'true';
  } catch {
    return false;
  }
}
