// What the Maps app draws on Leaflet itself: marker layers kept in step with
// a list of marker specs, the location tooltip, and the map's size keeping.
import L from 'leaflet';
import leafletCss from 'leaflet/dist/leaflet.css?inline';
import { useEffect, useRef } from 'react';
import { useMap } from 'react-leaflet';
import { useResolvedTheme } from '../../theme/theme';
import { minZoomFor } from './mapsModel';

/** The map's style sheet, once per page (the location field's dialog shares the same tag). */
export function installLeafletCss(): void {
  if (typeof document === 'undefined' || !leafletCss || document.querySelector('style[data-leaflet]')) return;
  const style = document.createElement('style');
  style.dataset.leaflet = 'true';
  style.textContent = leafletCss;
  document.head.appendChild(style);
}

export interface LocationTooltipProps {
  title: string;
  subtitle?: (string | null | undefined)[];
  meta?: string[];
  types?: string[];
  listTitle?: string;
  list?: string[];
}

function div(className: string, text?: string): HTMLDivElement {
  const el = document.createElement('div');
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

/**
 * A marker's tooltip, built as plain elements. Leaflet asks for it in the
 * middle of opening the tooltip; rendering it through React there would flush
 * the app's pending effects, which may rebuild the very markers (and unbind the
 * tooltip) before Leaflet places it.
 */
export function tooltipElement({ title, subtitle = [], meta = [], types = [], listTitle, list = [] }: LocationTooltipProps): HTMLElement {
  const tip = div('maps-tip');
  tip.appendChild(div('maps-tip-title', title));
  const sub = subtitle.filter((s): s is string => !!s).join(' · ');
  if (sub) tip.appendChild(div('maps-tip-sub', sub));
  for (const m of meta.slice(0, 8)) tip.appendChild(div('maps-tip-meta', m));
  if (types.length > 0) {
    const chips = tip.appendChild(div('maps-tip-types'));
    for (const t of types.slice(0, 10)) {
      const chip = chips.appendChild(document.createElement('span'));
      chip.className = 'maps-chip';
      chip.textContent = t;
    }
  }
  if (list.length > 0) {
    const box = tip.appendChild(div('maps-tip-list'));
    box.appendChild(div('maps-tip-list-title', `${listTitle || 'Instances'} (${list.length})`));
    const body = box.appendChild(div('maps-tip-list-body'));
    for (const t of list.slice(0, 20)) body.appendChild(div('', t));
    if (list.length > 20) body.appendChild(div('', `+${list.length - 20} more`));
  }
  const el = document.createElement('div');
  el.appendChild(tip);
  return el;
}

export interface MarkerSpec {
  key: string;
  kind: 'listing' | 'results' | 'root' | 'search';
  lat: number;
  lng: number;
  colour: string;
  highlighted: boolean;
  radius?: number;
  tooltip: () => LocationTooltipProps;
  onClick?: () => void;
  onDoubleClick?: () => void;
}

export const PANES = { results: ['maps-results', 640], root: ['maps-root', 650], tooltips: ['maps-tooltips', 1200] } as const;

function cssColour(c: string, el: Element): string {
  const m = /^var\((--[\w-]+)(?:,\s*([^)]+))?\)$/.exec(c);
  if (!m) return c;
  const v = getComputedStyle(el).getPropertyValue(m[1]).trim();
  return v || m[2] || '#e4e6eb';
}

/** One layer group per call, rebuilt whenever the specs change; a canvas renderer for large lists. */
export function MarkerLayer({ name, specs, pane, canvasOver = 2000 }: { name: string; specs: MarkerSpec[]; pane?: string; canvasOver?: number }) {
  const map = useMap();
  const group = useRef<L.LayerGroup | null>(null);
  // colours are read when the markers are drawn: a theme switch draws them again
  const theme = useResolvedTheme();
  useEffect(() => {
    const renderer = specs.length > canvasOver ? L.canvas({ pane: pane ?? 'overlayPane', padding: 0.5 }) : L.svg({ pane: pane ?? 'overlayPane' });
    const g = L.layerGroup();
    const container = map.getContainer();
    const ring = cssColour('var(--bg, #ffffff)', container);
    const text = cssColour('var(--text, #1f2328)', container);
    for (const s of specs) {
      const fill = s.highlighted ? text : cssColour(s.colour, container);
      const m = L.circleMarker([s.lat, s.lng], {
        renderer, pane: pane ?? 'overlayPane', radius: s.radius ?? (s.highlighted ? 8 : 6), weight: s.highlighted ? 3 : 1.5, color: ring,
        fillColor: fill, fillOpacity: 1, opacity: 1, className: `maps-marker maps-marker-${s.kind}${s.highlighted ? ' maps-marker-highlighted' : ''}`,
        bubblingMouseEvents: false,
      });
      m.bindTooltip(() => tooltipElement(s.tooltip()), { pane: PANES.tooltips[0], direction: 'top', offset: [0, -10], className: 'maps-tooltip', opacity: 1 });
      if (s.onClick) m.on('click', s.onClick);
      if (s.onDoubleClick) m.on('dblclick', (e) => { L.DomEvent.stop(e); s.onDoubleClick!(); });
      g.addLayer(m);
    }
    g.addTo(map);
    group.current = g;
    container.setAttribute(`data-markers-${name}`, String(specs.length));
    return () => {
      // a tooltip left bound to a removed marker still answers the map's zoom animation, with no map
      g.eachLayer((l) => { l.unbindTooltip(); });
      g.remove();
      // Leaflet keeps a renderer on the map after its last path leaves
      renderer.remove();
      group.current = null;
    };
  }, [map, name, specs, pane, canvasOver, theme]);
  return null;
}

/** Panes above the tiles for the overlays and the tooltips. */
export function MapPanes() {
  const map = useMap();
  for (const [name, z] of Object.values(PANES)) {
    if (!map.getPane(name)) map.createPane(name).style.zIndex = String(z);
  }
  return null;
}

/**
 * Keeps the map's size right while the app is shown: the minimum zoom for the
 * container's height, and a re-measure on each of the first 18 frames after
 * activation, on window, viewport and container resizes and on a change of
 * the device pixel ratio.
 */
export function SizeKeeper({ isActive, onMap }: { isActive: boolean; onMap: (map: L.Map) => void }) {
  const map = useMap();
  useEffect(() => onMap(map), [map, onMap]);
  useEffect(() => {
    if (!isActive) return;
    const el = map.getContainer();
    let raf = 0;
    let pending = false;
    const measure = () => {
      pending = false;
      map.invalidateSize({ animate: false });
      const min = minZoomFor(el.clientHeight);
      if (map.getMinZoom() !== min) {
        map.setMinZoom(min);
        if (map.getZoom() < min) map.setZoom(min, { animate: false });
      }
    };
    const schedule = () => {
      if (pending) return;
      pending = true;
      requestAnimationFrame(measure);
    };
    let frames = 0;
    const tick = () => {
      measure();
      if (++frames < 18) raf = requestAnimationFrame(tick);
    };
    raf = requestAnimationFrame(tick);
    window.addEventListener('resize', schedule);
    const vv = window.visualViewport;
    vv?.addEventListener('resize', schedule);
    vv?.addEventListener('scroll', schedule);
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(schedule) : null;
    ro?.observe(el);
    let dpr = window.devicePixelRatio;
    const dprTimer = setInterval(() => {
      if (window.devicePixelRatio !== dpr) {
        dpr = window.devicePixelRatio;
        schedule();
      }
    }, 250);
    return () => {
      cancelAnimationFrame(raf);
      window.removeEventListener('resize', schedule);
      vv?.removeEventListener('resize', schedule);
      vv?.removeEventListener('scroll', schedule);
      ro?.disconnect();
      clearInterval(dprTimer);
    };
  }, [map, isActive]);
  return null;
}
