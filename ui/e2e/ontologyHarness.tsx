// The Ontology app's view on the harness page: mounted alone in a host of
// fixed size, with the traversal modules a test needs to drive it.
import { createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { select } from 'd3-selection';
import { zoom, zoomIdentity } from 'd3-zoom';
import * as traversal from '../src/graph/traversal';
import { getMainRegistry } from '../src/graph/wasmRegistry';
import { valueGraphCache, ValueGraphView } from '../src/ontology/ValueGraphView';

let root: Root | null = null;

interface MountOptions {
  width?: number;
  height?: number;
  instances?: unknown[];
  isActive?: boolean;
}

/** (Re)renders the view; clicks reported through `onNodeClick` land in `window.ontologyClicks`. */
function mountOntology(opts: MountOptions = {}): void {
  let host = document.getElementById('ontology-host');
  if (!host) {
    host = document.createElement('div');
    host.id = 'ontology-host';
    host.style.cssText = `position:fixed;left:0;top:0;width:${opts.width ?? 900}px;height:${opts.height ?? 600}px;`
      + 'z-index:2147482000;background:#0a0a0a;color:#f0f0f0;--text:#f0f0f0;';
    document.body.appendChild(host);
    root = createRoot(host);
  }
  const w = window as unknown as { ontologyClicks: unknown[] };
  w.ontologyClicks = w.ontologyClicks ?? [];
  root!.render(createElement(ValueGraphView, {
    instances: opts.instances ?? [],
    isActive: opts.isActive ?? true,
    onNodeClick: (item) => w.ontologyClicks.push(item),
  }));
}

/**
 * A laid-out graph drawn the plain way, for the benchmark's comparison: one SVG
 * element per node and per link, panned and zoomed by d3-zoom on a group, over
 * the given area and starting from the given transform. Returns the build time.
 */
function mountSvgGraph(xs: number[], ys: number[], links: [number, number][], t: { k: number; x: number; y: number },
  area: { left: number; top: number; width: number; height: number }): number {
  const t0 = performance.now();
  unmountSvgGraph();
  const nodes = xs.map((x, i) => [x, ys[i]]);
  const svg = select(document.body).append('svg').attr('id', 'svg-graph').attr('width', area.width).attr('height', area.height)
    .style('position', 'fixed').style('left', `${area.left}px`).style('top', `${area.top}px`)
    .style('z-index', '2147482001').style('background', '#0a0a0a');
  const g = svg.append('g');
  g.append('g').attr('stroke', '#6b7280').attr('stroke-opacity', 0.5).selectAll('line').data(links).join('line')
    .attr('x1', (l) => xs[l[0]]).attr('y1', (l) => ys[l[0]]).attr('x2', (l) => xs[l[1]]).attr('y2', (l) => ys[l[1]]);
  g.append('g').attr('fill', '#60a5fa').selectAll('circle').data(nodes).join('circle')
    .attr('cx', (n) => n[0]).attr('cy', (n) => n[1]).attr('r', 6);
  const behaviour = zoom<SVGSVGElement, unknown>().scaleExtent([0.001, 10]).on('zoom', (e) => g.attr('transform', String(e.transform)));
  svgZoom = (to) => svg.call(behaviour.transform, zoomIdentity.translate(to.x, to.y).scale(to.k));
  svgZoom(t);
  svg.node()!.getBoundingClientRect();
  return performance.now() - t0;
}

let svgZoom: ((t: { k: number; x: number; y: number }) => void) | null = null;

/** Moves the SVG rendering to the transform `t`, as its own zoom would. */
function mountSvgTransform(t: { k: number; x: number; y: number }): void {
  svgZoom?.(t);
}

function unmountSvgGraph(): void {
  document.getElementById('svg-graph')?.remove();
  svgZoom = null;
}

/** Nodes in the page's graph core registry (0 while nothing was loaded into it). */
async function registryNodeCount(): Promise<number> {
  return (await getMainRegistry()).node_count();
}

export const ontology = { mountOntology, traversal, valueGraphCache, mountSvgGraph, mountSvgTransform, unmountSvgGraph, registryNodeCount };
