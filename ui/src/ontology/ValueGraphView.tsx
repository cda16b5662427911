// The Ontology app: the whole graph of the active store on two canvases,
// with the current traversal coloured by level, its own culling and picking,
// and live updates merged in as the store changes.
import { useCallback, useEffect, useRef, useState } from 'react';
import { quadtree, type Quadtree } from 'd3-quadtree';
import { select, type Selection } from 'd3-selection';
import { zoom as d3zoom, zoomIdentity, type ZoomBehavior } from 'd3-zoom';
import { useStoreWork } from '../api/storeWorkContext';
import { focusGraphOn } from '../apps/shared/workspace';
import { readInTurn } from '../api/apiHelpers';
import { api } from '../api/endpoints';
import { ofOtherStore } from '../api/storeEvents';
import { isDesktop, listenAppEvent } from '../bridge';
import { HL_INSTANCE_SELECT, highlightBus } from '../cards/highlightBus';
import { HideModeToggle } from '../controls';
import { layoutBinary, onStoreInvalidated, registerGraphResetHook, resetGraphClientCaches } from '../graph/graphClient';
import { getCachedTraversal, getTraversalCookie, type TraversalCookie } from '../graph/traversal';
import { layoutToNodesLinks, loadLayoutIntoRegistries } from '../graph/wasmRegistry';
import { dispatchWindowEvent } from '../state/windowEvents';
import { TraversalControls, isEditableTarget, isModalOpen, type FormationMode, type TraversalSuccess } from '../traversal';
import { mergeLayout } from './merge';
import {
  ARROW, CULL_MARGIN, DEFAULT_RADIUS, EDGE_LABEL_ZOOM, LABEL_COLOURS, LEVEL_PALETTE, NODE_LABEL_ZOOM, PICK_RADIUS, RADIUS_PER_SQRT_DEGREE,
  SCALE_MAX, SCALE_MIN, buildLinksByNode, centreGraph, centreOn, computeHighlight, endId, fitTransform,
  keepsFocus, leafContextOf, linkDrawn, nodeStyle, perfLine, resolvePalette, webGpuSpikeOn,
  type GraphLink, type GraphNode, type HighlightState, type LeafContext, type LevelTraversal, type Transform,
} from './valueGraphModel';
import { WebGpuGraphSpike } from './WebGpuGraphSpike';
import { registerSessionCache } from '../state/sessionScope';
import { useChoiceLine, type Choice } from '../state/choice';

export interface ValueGraphViewProps {
  instances: unknown[];
  onNodeClick?: (item: { id: string; kind: 'instance'; instanceType: string; instanceId: string; label: string }) => void;
  onValueSelect?: (leafType: string, value: string) => void;
  isActive: boolean;
}

interface CacheEntry {
  nodes: GraphNode[];
  links: GraphLink[];
  linksByNode: Map<string, number[]>;
  storeId: string;
  reloadToken: number;
}

let cache: CacheEntry | null = null;

/** The last loaded graph of the view (one entry for the whole page). */
export const valueGraphCache = {
  get: (): CacheEntry | null => cache,
  clear: (): void => {
    cache = null;
  },
};
registerGraphResetHook(valueGraphCache.clear);
registerSessionCache('ontology.valueGraph', 'store', valueGraphCache.clear, () => (cache ? 1 : 0));

export const LOAD_FAILED = 'Failed to load value graph.';
export const LAYOUT_FAILED = 'Failed to layout value graph.';
const RELOAD_DEBOUNCE_MS = 300;
const LOG_INTERVAL_MS = 1000;

type InstanceIds = Record<string, { leaf_type?: string; ids?: unknown[] }>;
type ResolvedLink = GraphLink & { source: GraphNode; target: GraphNode };

interface Scene {
  nodes: GraphNode[];
  links: GraphLink[];
  linksByNode: Map<string, number[]>;
  byId: Map<string, GraphNode>;
  tree: Quadtree<GraphNode> | null;
  treeStale: boolean;
  visibleTree: Quadtree<GraphNode> | null;
  maxRadius: number;
  transform: Transform;
  userMoved: boolean;
  fitted: boolean;
  quiet: boolean;
  focused: string | null;
  selectedKey: string | null;
  cookie: { rootKey: string; traversal: LevelTraversal | null } | null;
  highlight: HighlightState;
  lastSuccess: { rootKey: string; levels: Record<string, unknown> } | null;
  leafContext: LeafContext | null;
  instanceIds: InstanceIds;
  pendingRecenter: string | null;
  lastSeenRoot: string | null;
  frame: number | null;
  lastLog: number;
  /** How long the pointer's last pick took (0 before the first). */
  lastPickMs: number;
  size: { w: number; h: number; dpr: number };
}

const EMPTY_HIGHLIGHT = computeHighlight({ rootKey: '', traversal: null });

function newScene(): Scene {
  return {
    nodes: [], links: [], linksByNode: new Map(), byId: new Map(), tree: null, treeStale: true, visibleTree: null, maxRadius: DEFAULT_RADIUS,
    transform: { k: 1, x: 0, y: 0 }, userMoved: false, fitted: false, quiet: false, focused: null, selectedKey: null, cookie: null,
    highlight: EMPTY_HIGHLIGHT, lastSuccess: null, leafContext: null, instanceIds: {}, pendingRecenter: null, lastSeenRoot: null,
    frame: null, lastLog: 0, lastPickMs: 0, size: { w: 0, h: 0, dpr: 1 },
  };
}

function cssVar(name: string, fallback: string): string {
  try {
    const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
    return v || fallback;
  } catch {
    return fallback;
  }
}

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/**
 * The graph to show, for the load `choice`: a newer load supersedes it, and
 * its request is aborted. The graph core's binary layout is started at once in
 * both modes and loaded into the page's and the worker's registries when it
 * comes, whatever became of the load (its failures change nothing here); on
 * the desktop path the same layout is the graph, saving a second layout run.
 */
async function fetchGraph(choice: Choice): Promise<{ ok: boolean; nodes: GraphNode[]; links: GraphLink[] }> {
  const binary = layoutBinary();
  binary.then((layout) => loadLayoutIntoRegistries(layout.rawBuffer))
    .catch((err) => console.debug('[graph-canvas] binary layout or registry load failed', err));
  const slim = async () => {
    const answer = (await choice.run(() => api.getD3LayoutSlim())) as { ok?: unknown; nodes?: unknown; links?: unknown } | null;
    const nodes = Array.isArray(answer?.nodes) ? (answer!.nodes as GraphNode[]) : [];
    const links = Array.isArray(answer?.links) ? (answer!.links as GraphLink[]) : [];
    return { ok: answer?.ok === true, nodes, links };
  };
  if (!isDesktop()) return slim();
  return readInTurn([async () => ({ ok: true, ...layoutToNodesLinks(await choice.run(() => binary)) }), slim], {
    onFallback: (err) => console.warn('[graph-canvas] binary layout failed, asking the slim layout route', err),
  });
}

export function ValueGraphView(props: ValueGraphViewProps) {
  const spike = webGpuSpikeOn(() => window.localStorage.getItem('corvane:webgpu-spike'));
  if (spike) return <WebGpuGraphSpike onNodeClick={props.onNodeClick} isActive={props.isActive} />;
  return <CanvasGraphView {...props} />;
}

function CanvasGraphView(props: ValueGraphViewProps) {
  const shownStore = useStoreWork().store;
  const { isActive } = props;
  const areaRef = useRef<HTMLDivElement>(null);
  const linkCanvasRef = useRef<HTMLCanvasElement>(null);
  const nodeCanvasRef = useRef<HTMLCanvasElement>(null);
  const svgRef = useRef<SVGSVGElement>(null);
  const scene = useRef<Scene>(newScene());
  const zoomRef = useRef<ZoomBehavior<SVGSVGElement, unknown> | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;

  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [hasGraph, setHasGraph] = useState(false);
  const [reloadToken, setReloadToken] = useState(0);
  const [rootKey, setRootKey] = useState<string | null>(() => getTraversalCookie()?.rootKey ?? null);
  const [quiet, setQuiet] = useState(false);
  const [formation, setFormation] = useState<FormationMode>('hierarchy');
  const reloadTokenRef = useRef(reloadToken);
  reloadTokenRef.current = reloadToken;
  const activeRef = useRef(isActive);
  activeRef.current = isActive;

  // ---- frames -----------------------------------------------------------------

  const viewSize = useCallback(() => {
    const el = areaRef.current;
    const w = el?.clientWidth ?? 0;
    const h = el?.clientHeight ?? 0;
    return { w: w || 800, h: h || 600 };
  }, []);

  const draw = useCallback(() => {
    const s = scene.current;
    s.frame = null;
    const c1 = linkCanvasRef.current;
    const c2 = nodeCanvasRef.current;
    const area = areaRef.current;
    if (!c1 || !c2 || !area) return;
    const t0 = performance.now();
    const dpr = window.devicePixelRatio || 1;
    const w = area.clientWidth;
    const h = area.clientHeight;
    // the canvases are new after a deactivation: compare with their own size, not the last one seen
    const cw = Math.max(1, Math.round(w * dpr));
    const ch = Math.max(1, Math.round(h * dpr));
    for (const c of [c1, c2]) {
      if (c.width !== cw) c.width = cw;
      if (c.height !== ch) c.height = ch;
    }
    s.size = { w, h, dpr };
    const g1 = c1.getContext('2d');
    const g2 = c2.getContext('2d');
    if (!g1 || !g2) return;
    for (const g of [g1, g2]) {
      g.setTransform(1, 0, 0, 1, 0, 0);
      g.clearRect(0, 0, c1.width, c1.height);
      g.setTransform(s.transform.k * dpr, 0, 0, s.transform.k * dpr, s.transform.x * dpr, s.transform.y * dpr);
    }
    const text = cssVar('--text', '#f0f0f0');
    const muted = cssVar('--muted', '#888888');
    const bg = cssVar(LABEL_COLOURS.node.halo, '#0a0a0a');
    const textMuted = cssVar(LABEL_COLOURS.node.fill, '#aaaaaa');
    const linkLabel = cssVar(LABEL_COLOURS.link.fill, '#888888');
    const linkHalo = cssVar(LABEL_COLOURS.link.halo, '#0a0a0a');
    const palette = resolvePalette((name) => cssVar(name, text));
    const { k } = s.transform;

    if (s.treeStale || !s.tree) {
      s.tree = quadtree<GraphNode>().x((n) => n.x).y((n) => n.y).addAll(s.nodes.filter((n) => num(n.x) && num(n.y)));
      s.maxRadius = s.nodes.reduce((m, n) => Math.max(m, n.radius || DEFAULT_RADIUS), DEFAULT_RADIUS);
      s.treeStale = false;
    }
    const m = CULL_MARGIN / k;
    const rx0 = -s.transform.x / k - m;
    const ry0 = -s.transform.y / k - m;
    const rx1 = (w - s.transform.x) / k + m;
    const ry1 = (h - s.transform.y) / k + m;
    const visible: GraphNode[] = [];
    const R = s.maxRadius;
    s.tree.visit((quad, x0, y0, x1, y1) => {
      if (!quad.length) {
        let leaf: typeof quad | undefined = quad;
        while (leaf) {
          const n = (leaf as { data: GraphNode }).data;
          const r = n.radius || DEFAULT_RADIUS;
          if (n.x + r >= rx0 && n.x - r <= rx1 && n.y + r >= ry0 && n.y - r <= ry1) visible.push(n);
          leaf = (leaf as { next?: typeof quad }).next;
        }
      }
      return x0 > rx1 + R || y0 > ry1 + R || x1 < rx0 - R || y1 < ry0 - R;
    });
    s.visibleTree = quadtree<GraphNode>().x((n) => n.x).y((n) => n.y).addAll(visible);
    const visibleIds = new Set(visible.map((n) => n.id));

    const hl = s.highlight;
    const quietMode = s.quiet;
    // links
    const plain: ResolvedLink[] = [];
    const lit: ResolvedLink[] = [];
    const seen = new Set<number>();
    for (const n of visible) {
      for (const i of s.linksByNode.get(n.id) ?? []) {
        if (seen.has(i)) continue;
        seen.add(i);
        const l = s.links[i];
        const a = s.byId.get(endId(l.source));
        const b = s.byId.get(endId(l.target));
        if (!a || !b || a === b || !visibleIds.has(a.id) || !visibleIds.has(b.id)) continue;
        const { draw: shown, highlighted } = linkDrawn(hl, a.id, b.id, quietMode);
        if (!shown) continue;
        (highlighted ? lit : plain).push({ ...l, source: a, target: b });
      }
    }
    // One path per kind of mark and one stroke or fill for each: a canvas without a GPU pays per
    // stroke and fill call far more than per segment, so a call per link or node made large graphs crawl.
    const drawLinks = (list: ResolvedLink[], colour: string, alpha: number, width: number) => {
      if (!list.length) return;
      g1.strokeStyle = colour;
      g1.fillStyle = colour;
      g1.globalAlpha = alpha;
      g1.lineWidth = width / k;
      const lines = new Path2D();
      const heads = new Path2D();
      for (const l of list) {
        const dx = l.target.x - l.source.x;
        const dy = l.target.y - l.source.y;
        const d = Math.hypot(dx, dy);
        if (d === 0) continue;
        const ux = dx / d;
        const uy = dy / d;
        const rs = (l.source.radius || DEFAULT_RADIUS) + 2 / k;
        const rt = (l.target.radius || DEFAULT_RADIUS) + ARROW;
        const sx = l.source.x + ux * rs;
        const sy = l.source.y + uy * rs;
        const ex = l.target.x - ux * rt;
        const ey = l.target.y - uy * rt;
        lines.moveTo(sx, sy);
        lines.lineTo(ex, ey);
        // arrowhead: from the line's end to the circle's edge
        const tx = l.target.x - ux * (l.target.radius || DEFAULT_RADIUS);
        const ty = l.target.y - uy * (l.target.radius || DEFAULT_RADIUS);
        heads.moveTo(tx, ty);
        heads.lineTo(ex - uy * ARROW * 0.5, ey + ux * ARROW * 0.5);
        heads.lineTo(ex + uy * ARROW * 0.5, ey - ux * ARROW * 0.5);
        heads.closePath();
      }
      g1.stroke(lines);
      g1.fill(heads);
    };
    drawLinks(plain, muted, 0.18, 0.25);
    drawLinks(lit, text, 0.09, 1);
    if (k >= EDGE_LABEL_ZOOM) {
      g1.globalAlpha = 1;
      g1.font = `${8 / k}px sans-serif`;
      g1.textAlign = 'center';
      g1.lineWidth = 6 / k;
      for (const l of [...plain, ...lit]) {
        const label = l.label || l.petioles?.[0];
        if (!label) continue;
        const mx = (l.source.x + l.target.x) / 2;
        const my = (l.source.y + l.target.y) / 2;
        g1.strokeStyle = linkHalo;
        g1.strokeText(label, mx, my);
        g1.fillStyle = linkLabel;
        g1.fillText(label, mx, my);
      }
    }

    // focus ring
    const focused = s.focused ? s.byId.get(s.focused) : undefined;
    if (focused && visibleIds.has(focused.id)) {
      g2.globalAlpha = 1;
      g2.strokeStyle = text;
      g2.lineWidth = 3 / k;
      g2.beginPath();
      g2.arc(focused.x, focused.y, (focused.radius || DEFAULT_RADIUS) + 5 / k, 0, 2 * Math.PI);
      g2.stroke();
    }

    // nodes
    let drawnNodes = 0;
    const labelled: GraphNode[] = [];
    g2.lineWidth = 1 / k;
    // nodes of one look share a path; dimmed ones go first so that the lit ones lie on top
    const groups = new Map<string, { color: string; fillAlpha: number; strokeAlpha: number; path: Path2D }>();
    for (const n of visible) {
      const st = nodeStyle(hl, n.id, quietMode, palette);
      if (st.skip) continue;
      drawnNodes += 1;
      const r = n.radius || DEFAULT_RADIUS;
      const key = `${st.color}|${st.fillAlpha}|${st.strokeAlpha}`;
      let group = groups.get(key);
      if (!group) {
        group = { color: st.color, fillAlpha: st.fillAlpha, strokeAlpha: st.strokeAlpha, path: new Path2D() };
        groups.set(key, group);
      }
      group.path.moveTo(n.x + r, n.y);
      group.path.arc(n.x, n.y, r, 0, 2 * Math.PI);
      if (k >= NODE_LABEL_ZOOM) labelled.push(n);
    }
    for (const group of [...groups.values()].sort((a, b) => a.fillAlpha - b.fillAlpha)) {
      g2.fillStyle = group.color;
      g2.globalAlpha = group.fillAlpha;
      g2.fill(group.path);
      g2.strokeStyle = group.color;
      g2.globalAlpha = group.strokeAlpha;
      g2.stroke(group.path);
    }
    if (labelled.length) {
      g2.globalAlpha = 1;
      g2.font = `${9 / k}px sans-serif`;
      g2.textAlign = 'center';
      g2.lineWidth = 6 / k;
      for (const n of labelled) {
        const label = n.instanceType && n.instanceId ? n.instanceId : n.id;
        const y = n.y - (n.radius || DEFAULT_RADIUS) - 4 / k;
        g2.strokeStyle = bg;
        g2.strokeText(label, n.x, y);
        g2.fillStyle = textMuted;
        g2.fillText(label, n.x, y);
      }
    }
    g1.globalAlpha = 1;
    g2.globalAlpha = 1;

    const drawMs = performance.now() - t0;
    const pickMs = s.lastPickMs;
    const now = Date.now();
    if (now - s.lastLog >= LOG_INTERVAL_MS) {
      s.lastLog = now;
      console.log(perfLine({
        totalNodes: s.nodes.length, visibleNodes: visible.length, drawnNodes,
        totalEdges: s.links.length, drawnEdges: plain.length + lit.length, drawMs, pickMs,
      }));
    }
  }, []);

  const schedule = useCallback(() => {
    const s = scene.current;
    if (s.frame !== null) return;
    s.frame = requestAnimationFrame(draw);
  }, [draw]);

  // ---- transforms -----------------------------------------------------------------

  const applyTransform = useCallback((t: Transform) => {
    const svg = svgRef.current;
    const z = zoomRef.current;
    if (!svg || !z) return;
    const sel = select(svg);
    z.transform(sel, zoomIdentity.translate(t.x, t.y).scale(t.k));
  }, []);

  const fitAll = useCallback(() => {
    const { w, h } = viewSize();
    const t = fitTransform(scene.current.nodes, w, h);
    if (t) applyTransform(t);
    return !!t;
  }, [applyTransform, viewSize]);

  const fitHighlighted = useCallback((): boolean => {
    const s = scene.current;
    if (!s.quiet || s.highlight.highlight.size === 0) return fitAll();
    const { w, h } = viewSize();
    const nodes = s.nodes.filter((n) => s.highlight.highlight.has(n.id));
    const t = fitTransform(nodes, w, h, { factor: 0.92, maxScale: SCALE_MAX });
    if (!t) return fitAll();
    applyTransform(t);
    return true;
  }, [applyTransform, fitAll, viewSize]);

  // ---- highlight ------------------------------------------------------------------

  const applyCookie = useCallback((cookie: TraversalCookie | { rootKey: string; traversal: unknown } | null) => {
    const s = scene.current;
    const root = cookie?.rootKey ?? '';
    const traversal = (root ? getCachedTraversal(root) : undefined) ?? (cookie?.traversal as LevelTraversal | null | undefined) ?? null;
    if (s.cookie && s.cookie.rootKey !== root) s.focused = null;
    s.cookie = cookie ? { rootKey: root, traversal } : null;
    s.leafContext = leafContextOf(root, traversal, propsRef.current.instances);
    s.highlight = computeHighlight({ rootKey: root, traversal, lastSuccess: s.lastSuccess, leafContext: s.leafContext, selectedKey: s.selectedKey });
    // The highlight lives outside React; its size on the element lets a test wait for what the fit key needs.
    areaRef.current?.setAttribute('data-highlighted', String(s.highlight.highlight.size));
    if (s.focused && !keepsFocus(s.highlight, s.focused)) s.focused = null;
    schedule();
  }, [schedule]);

  const reapply = useCallback(() => applyCookie(scene.current.cookie), [applyCookie]);

  // ---- scene ---------------------------------------------------------------------

  const setScene = useCallback((entry: CacheEntry, fromCache: boolean) => {
    const s = scene.current;
    s.nodes = entry.nodes;
    s.links = entry.links;
    s.linksByNode = entry.linksByNode;
    s.byId = new Map(entry.nodes.map((n) => [n.id, n]));
    s.treeStale = true;
    const svg = svgRef.current;
    if (svg) {
      const sel = select(svg) as Selection<SVGSVGElement, unknown, null, undefined>;
      sel.selectAll('*').remove();
      const group = sel.append('g');
      const z = d3zoom<SVGSVGElement, unknown>().scaleExtent([SCALE_MIN, SCALE_MAX]).on('zoom', (e) => {
        group.attr('transform', e.transform.toString());
        scene.current.transform = { k: e.transform.k, x: e.transform.x, y: e.transform.y };
        if (e.sourceEvent) scene.current.userMoved = true;
        schedule();
      });
      zoomRef.current = z;
      sel.call(z).on('dblclick.zoom', null);
      const t = s.transform;
      const k = Math.min(SCALE_MAX, Math.max(SCALE_MIN, t.k));
      z.transform(sel, zoomIdentity.translate(t.x, t.y).scale(k));
    }
    schedule();
    if (!(fromCache && s.userMoved) && !s.fitted) {
      requestAnimationFrame(() => requestAnimationFrame(() => {
        if (!scene.current.userMoved && !scene.current.fitted) {
          scene.current.fitted = true;
          fitAll();
        }
      }));
    }
    applyCookie(getTraversalCookie() ?? s.cookie);
  }, [applyCookie, fitAll, schedule]);

  // ---- reloads --------------------------------------------------------------------

  const reloadTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const debouncedReload = useCallback(() => {
    if (reloadTimer.current) clearTimeout(reloadTimer.current);
    reloadTimer.current = setTimeout(() => {
      reloadTimer.current = null;
      resetGraphClientCaches();
      setReloadToken((t) => t + 1);
    }, RELOAD_DEBOUNCE_MS);
  }, []);
  useEffect(() => () => {
    if (reloadTimer.current) clearTimeout(reloadTimer.current);
  }, []);

  // Loading: each activation or reload is a load of its own, and the one before it is abandoned.
  const loads = useChoiceLine({ store: true });
  useEffect(() => {
    if (!isActive) return;
    let worker: Worker | null = null;
    const s = scene.current;
    const store = shownStore;
    const cached = valueGraphCache.get();
    if (cached && cached.storeId === store && cached.reloadToken === reloadToken) {
      setScene(cached, true);
      setHasGraph(true);
      return;
    }
    const load = loads.begin();
    setLoading(true);
    setError(null);
    (async () => {
      let graph: Awaited<ReturnType<typeof fetchGraph>>;
      try {
        graph = await fetchGraph(load);
      } catch (err) {
        if (!load.current()) return;
        setLoading(false);
        setError(err instanceof Error && err.message ? err.message : LOAD_FAILED);
        return;
      }
      if (!load.current()) return;
      if (!graph.ok) {
        setLoading(false);
        setError(LOAD_FAILED);
        return;
      }
      try {
        const { w, h } = viewSize();
        const nodes = graph.nodes.map((n) => ({ ...n })) as GraphNode[];
        const positioned = nodes.length > 0 && num(nodes[0].x) && num(nodes[0].y);
        let links: GraphLink[];
        if (positioned) {
          const byId = new Map(nodes.map((n) => [n.id, n]));
          links = graph.links.map((l) => ({ ...l, source: byId.get(endId(l.source)) ?? endId(l.source), target: byId.get(endId(l.target)) ?? endId(l.target) }));
          centreGraph(nodes, w, h);
        } else {
          links = graph.links.map((l) => ({ ...l, source: endId(l.source), target: endId(l.target) }));
          const degree = new Map<string, number>();
          for (const l of links) {
            for (const id of [endId(l.source), endId(l.target)]) degree.set(id, (degree.get(id) ?? 0) + 1);
          }
          const R = 2 * Math.max(w, h);
          for (const n of nodes) {
            n.degree = degree.get(n.id) ?? 0;
            n.radius = DEFAULT_RADIUS + RADIUS_PER_SQRT_DEGREE * Math.sqrt(n.degree);
            const a = Math.random() * 2 * Math.PI;
            const d = Math.random() * R;
            n.x = w / 2 + Math.cos(a) * d;
            n.y = h / 2 + Math.sin(a) * d;
            n.vx = 0;
            n.vy = 0;
          }
          if (nodes.length > 0) {
            const wk = new Worker(new URL('./graphPhysicsWorker.ts', import.meta.url), { type: 'module' });
            worker = wk;
            const finish = () => {
              wk.terminate();
              if (worker === wk) worker = null;
            };
            wk.addEventListener('message', (event: MessageEvent) => {
              if (!load.current()) {
                finish();
                return;
              }
              const msg = event.data as { type?: string; positions?: Float32Array };
              if ((msg.type === 'tick' || msg.type === 'end') && msg.positions) {
                const p = msg.positions;
                nodes.forEach((n, i) => {
                  if (2 * i + 1 < p.length) {
                    n.x = p[2 * i];
                    n.y = p[2 * i + 1];
                  }
                });
                scene.current.treeStale = true;
                schedule();
              }
              if (msg.type === 'end') finish();
            });
            wk.addEventListener('error', (event) => {
              console.error('[graph-canvas] physics worker error', event);
              finish();
            });
            wk.postMessage({
              type: 'start', width: w, height: h,
              nodes: nodes.map((n) => ({ id: n.id, x: n.x, y: n.y })),
              links: links.map((l) => ({ source: endId(l.source), target: endId(l.target) })),
            });
          }
        }
        const entry: CacheEntry = { nodes, links, linksByNode: buildLinksByNode(links), storeId: store, reloadToken };
        cache = entry;
        s.fitted = false;
        setScene(entry, false);
        setLoading(false);
        setHasGraph(nodes.length > 0);
      } catch (err) {
        setLoading(false);
        setError(err instanceof Error && err.message ? err.message : LAYOUT_FAILED);
      }
    })();
    // a running layout stops at its next message
    return () => loads.end();
  }, [isActive, reloadToken, setScene, schedule, viewSize, loads, shownStore]);

  // Instance ids, once.
  useEffect(() => {
    let gone = false;
    api.getInstanceIds().then((answer) => {
      if (gone || !answer || typeof answer !== 'object') return;
      scene.current.instanceIds = answer as InstanceIds;
      reapply();
    }).catch((err) => console.debug('[graph-canvas] instance ids failed', err));
    return () => {
      gone = true;
    };
  }, [reapply]);

  // Any store's invalidation moves the reload token on, heard while the app is hidden too, so that
  // the next activation finds the cached graph stale; the reload reads the store shown, whichever changed.
  useEffect(() => onStoreInvalidated(() => debouncedReload()), [debouncedReload]);

  // Store updates while shown.
  const merging = useRef(false);
  useEffect(() => {
    if (!isActive) return;
    const onInstance = (e: Event) => {
      if (!ofOtherStore(e)) debouncedReload();
    };
    window.addEventListener('instance-created', onInstance);
    window.addEventListener('instance-edited', onInstance);
    let unlisten: (() => void) | null = null;
    let gone = false;
    listenAppEvent('graph:wal-updated', ({ payload }) => {
      const p = payload as { storeId?: unknown } | null;
      const store = p && typeof p.storeId === 'string' && p.storeId ? p.storeId : 'default';
      if (store !== shownStore) return;
      resetGraphClientCaches();
      if (merging.current) {
        debouncedReload();
        return;
      }
      merging.current = true;
      (async () => {
        try {
          const fresh = layoutToNodesLinks(await layoutBinary());
          const s = scene.current;
          const { w, h } = viewSize();
          const merged = mergeLayout(s.nodes, s.links, fresh, w, h);
          if (!merged) return;
          s.nodes = merged.nodes;
          s.links = merged.links;
          s.linksByNode = buildLinksByNode(merged.links);
          s.byId = new Map(merged.nodes.map((n) => [n.id, n]));
          s.treeStale = true;
          schedule();
        } catch (err) {
          console.debug('[graph-canvas] merge failed', err);
          debouncedReload();
        } finally {
          merging.current = false;
        }
      })();
    }).then((off) => {
      if (gone) off();
      else unlisten = off;
    }).catch(() => undefined);
    return () => {
      gone = true;
      unlisten?.();
      window.removeEventListener('instance-created', onInstance);
      window.removeEventListener('instance-edited', onInstance);
    };
  }, [isActive, debouncedReload, schedule, viewSize]);

  // Traversal and selection events.
  useEffect(() => {
    const onCache = (e: Event) => {
      const detail = (e as CustomEvent<{ rootKey?: string; traversal?: unknown } | null>).detail;
      const root = detail?.rootKey ?? null;
      setRootKey(root);
      const s = scene.current;
      requestAnimationFrame(() => applyCookie(detail && root ? { rootKey: root, traversal: detail.traversal ?? null } : null));
      if (s.pendingRecenter && s.pendingRecenter === root) {
        s.pendingRecenter = null;
        requestAnimationFrame(() => fitHighlighted());
      }
      if (root !== s.lastSeenRoot) {
        s.selectedKey = null;
        s.lastSeenRoot = root;
      }
    };
    const onRecenter = (e: Event) => {
      const root = (e as CustomEvent<{ rootKey?: string } | null>).detail?.rootKey ?? null;
      const s = scene.current;
      s.pendingRecenter = root;
      if (root && s.cookie?.rootKey === root) {
        s.pendingRecenter = null;
        fitHighlighted();
      }
    };
    const onSelect = (e: Event) => {
      const key = (e as CustomEvent<{ key?: unknown } | null>).detail?.key;
      const s = scene.current;
      s.selectedKey = typeof key === 'string' && key.trim() ? key.trim() : null;
      s.focused = null;
      reapply();
    };
    const onTheme = () => schedule();
    window.addEventListener('corvane:traversal-cache-updated', onCache);
    window.addEventListener('corvane:valuegraph-recenter', onRecenter);
    window.addEventListener(HL_INSTANCE_SELECT, onSelect);
    window.addEventListener('corvane:theme-changed', onTheme);
    return () => {
      window.removeEventListener('corvane:traversal-cache-updated', onCache);
      window.removeEventListener('corvane:valuegraph-recenter', onRecenter);
      window.removeEventListener(HL_INSTANCE_SELECT, onSelect);
      window.removeEventListener('corvane:theme-changed', onTheme);
    };
  }, [applyCookie, fitHighlighted, reapply, schedule]);

  // Activation: the current cookie and a pending recentre.
  useEffect(() => {
    if (!isActive) return;
    const id = requestAnimationFrame(() => {
      const s = scene.current;
      applyCookie(getTraversalCookie() ?? s.cookie);
      if (s.pendingRecenter && s.cookie?.rootKey === s.pendingRecenter) {
        s.pendingRecenter = null;
        fitHighlighted();
      }
    });
    return () => cancelAnimationFrame(id);
  }, [isActive, applyCookie, fitHighlighted]);

  // Size changes.
  useEffect(() => {
    const el = areaRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => schedule());
    ro.observe(el);
    return () => ro.disconnect();
  }, [schedule, isActive]);

  // ---- pointer and keys ------------------------------------------------------------

  const pick = useCallback((clientX: number, clientY: number): GraphNode | undefined => {
    const s = scene.current;
    const rect = svgRef.current?.getBoundingClientRect();
    if (!rect) return undefined;
    const { k, x, y } = s.transform;
    const gx = (clientX - rect.left - x) / k;
    const gy = (clientY - rect.top - y) / k;
    const r = PICK_RADIUS / k;
    const t0 = performance.now();
    const hit = s.visibleTree?.find(gx, gy, r) ?? s.tree?.find(gx, gy, r);
    s.lastPickMs = performance.now() - t0;
    return hit;
  }, []);

  const toggleQuiet = useCallback(() => {
    const s = scene.current;
    s.quiet = !s.quiet;
    setQuiet(s.quiet);
    if (s.quiet) dispatchWindowEvent('corvane:tutorial-action', { name: 'd3graph:hide-outside', appId: 'd3graph' });
    schedule();
  }, [schedule]);

  useEffect(() => {
    if (!isActive) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'c' && e.key !== 'C') return;
      if (e.altKey || e.ctrlKey || e.metaKey || isModalOpen()) return;
      if (isEditableTarget(e.target) || isEditableTarget(document.activeElement)) return;
      const ok = fitHighlighted();
      if (ok && scene.current.highlight.highlight.size > 0) {
        dispatchWindowEvent('corvane:tutorial-action', { name: 'd3graph:fit-highlighted', appId: 'd3graph' });
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [isActive, fitHighlighted]);

  const onMouseMove = (e: React.MouseEvent) => {
    const n = pick(e.clientX, e.clientY);
    if (svgRef.current) svgRef.current.style.cursor = n ? 'pointer' : 'default';
  };

  const onClick = (e: React.MouseEvent) => {
    const n = pick(e.clientX, e.clientY);
    if (!n || !n.instanceType || !n.instanceId) return;
    const s = scene.current;
    const key = `${n.instanceType}-${n.instanceId}`;
    highlightBus.selectInstance(key);
    const inInstances = propsRef.current.instances.some((i) => {
      const r = i as { instanceType?: unknown; instanceId?: unknown } | null;
      return !!r && String(r.instanceType) === n.instanceType && String(r.instanceId) === n.instanceId;
    });
    const levels = s.lastSuccess && s.cookie && s.lastSuccess.rootKey === s.cookie.rootKey ? s.lastSuccess.levels : s.cookie?.traversal?.levels ?? {};
    const inLevels = levels && (key in levels || `${n.instanceType}:${n.instanceId}` in levels);
    if (inInstances && inLevels) {
      s.focused = n.id;
      reapply();
      s.focused = n.id;
      schedule();
      return;
    }
    s.focused = null;
    const { onNodeClick, onValueSelect } = propsRef.current;
    if (onNodeClick) onNodeClick({ id: n.id, kind: 'instance', instanceType: n.instanceType, instanceId: n.instanceId, label: n.id });
    else onValueSelect?.(s.instanceIds[n.instanceType]?.leaf_type ?? n.instanceType, n.instanceId);
    schedule();
  };

  const onDoubleClick = (e: React.MouseEvent) => {
    const n = pick(e.clientX, e.clientY);
    const s = scene.current;
    if (!n) {
      fitHighlighted();
      return;
    }
    s.focused = null;
    if (n.instanceType && n.instanceId) {
      const root = `${n.instanceType}:${n.instanceId}`;
      setRootKey(root);
      void focusGraphOn(n.instanceType, n.instanceId);
      dispatchWindowEvent('corvane:valuegraph-recenter', { rootKey: root });
    }
    const { w, h } = viewSize();
    applyTransform(centreOn(n, w, h, s.transform.k));
  };

  const onTraversalSuccess = useCallback((r: TraversalSuccess) => {
    const s = scene.current;
    s.lastSuccess = { rootKey: r.res.startKey || rootKeyRef.current || '', levels: r.levelsForResults ?? {} };
    reapply();
  }, [reapply]);
  const rootKeyRef = useRef(rootKey);
  rootKeyRef.current = rootKey;

  if (!isActive) return <div className="value-graph" style={{ position: 'absolute', inset: 0 }} />;

  const layer = { position: 'absolute', inset: 0, width: '100%', height: '100%' } as const;
  return (
    <div className="value-graph" style={{ position: 'absolute', inset: 0 }}>
      <div ref={areaRef} className="value-graph-area" data-tutorial="graph:canvas" style={{ position: 'absolute', top: 0, left: 0, bottom: 0, right: 32, overflow: 'hidden' }}>
        <canvas ref={linkCanvasRef} data-layer="links" style={{ ...layer, pointerEvents: 'none' }} />
        <canvas ref={nodeCanvasRef} data-layer="nodes" style={{ ...layer, pointerEvents: 'none' }} />
        <svg ref={svgRef} data-layer="zoom" style={{ ...layer, display: 'block' }} onMouseMove={onMouseMove} onClick={onClick} onDoubleClick={onDoubleClick} />
        {loading && (
          <div className="value-graph-overlay" role="status" style={{ position: 'absolute', inset: 0, display: 'flex', alignItems: 'center', justifyContent: 'center', pointerEvents: 'none', gap: 8 }}>
            <span className="value-graph-spinner" aria-hidden="true">◌</span> Building graph…
          </div>
        )}
        {!loading && error && (
          <div className="value-graph-overlay" role="alert" style={{ position: 'absolute', inset: 0, display: 'flex', alignItems: 'center', justifyContent: 'center', pointerEvents: 'none', gap: 8, color: 'var(--danger-text)' }}>
            <span aria-hidden="true">⚠</span> <span className="value-graph-error">{error}</span>
          </div>
        )}
        {!loading && !error && !hasGraph && (
          <div className="value-graph-overlay" style={{ position: 'absolute', inset: 0, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', pointerEvents: 'none', color: 'var(--text-secondary)' }}>
            <svg width="28" height="28" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.5" aria-hidden="true">
              <circle cx="6" cy="6" r="3" /><circle cx="18" cy="8" r="3" /><circle cx="10" cy="18" r="3" /><path d="M8.5 7.5l6.8 0.5M7.2 8.7l1.9 6.6M16.4 10.4l-4.6 5.4" />
            </svg>
            No instances yet
          </div>
        )}
        {hasGraph && (
          <div className="value-graph-legend" aria-label="Traversal levels" style={{ position: 'absolute', left: 8, bottom: 36, display: 'flex', gap: 6, fontSize: 10, pointerEvents: 'none' }}>
            {LEVEL_PALETTE.map((c, i) => (
              <span key={c} style={{ display: 'inline-flex', alignItems: 'center', gap: 2 }}>
                <span style={{ width: 8, height: 8, borderRadius: 4, background: c }} />{i}
              </span>
            ))}
          </div>
        )}
      </div>
      <TraversalControls
        isActive={isActive}
        hasGraph={hasGraph}
        rootKey={rootKey}
        tutorialActionNamespace="d3graph"
        showFormationControls={false}
        formationMode={formation}
        onFormationChange={setFormation}
        onToggleHide={toggleQuiet}
        onTraversalSuccess={onTraversalSuccess}
        footerChildren={(
          <HideModeToggle active={quiet} disabled={!hasGraph} onClick={toggleQuiet}
            titleOn="Disable quiet mode (show all nodes) [H]" titleOff="Enable quiet mode (hide non-root/non-traversal nodes) [H]" />
        )}
      />
    </div>
  );
}


/** The view as the app registry mounts it. */
export function OntologyApp(props: { instances: unknown[]; onNodeClick?: (item: unknown) => void; onValueSelect?: (leafType: string, value: string) => void; isActive: boolean }) {
  return <ValueGraphView instances={props.instances} onNodeClick={props.onNodeClick} onValueSelect={props.onValueSelect} isActive={props.isActive} />;
}
