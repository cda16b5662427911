// Folding a fresh layout into the graph on screen without moving what the
// user already sees: new nodes start beside a shown neighbour and a short
// pinned simulation settles only them.
import { forceLink, forceManyBody, forceSimulation } from 'd3-force';
import { endId, type GraphLink, type GraphNode } from './valueGraphModel';

export interface MergeResult {
  nodes: GraphNode[];
  links: GraphLink[];
  added: GraphNode[];
}

/** Null when the fresh layout brings no new node and the same number of links. */
export function mergeLayout(
  shownNodes: readonly GraphNode[],
  shownLinks: readonly GraphLink[],
  fresh: { nodes: readonly GraphNode[]; links: readonly { source: string; target: string }[] },
  width: number,
  height: number,
  random: () => number = Math.random,
  settle = true,
): MergeResult | null {
  const shown = new Map(shownNodes.map((n) => [n.id, n]));
  const added = fresh.nodes.filter((n) => !shown.has(n.id));
  if (added.length === 0 && fresh.links.length === shownLinks.length) return null;

  const placed: GraphNode[] = added.map((n) => {
    const link = fresh.links.find((l) => (l.source === n.id && shown.has(l.target)) || (l.target === n.id && shown.has(l.source)));
    const anchor = link ? shown.get(link.source === n.id ? link.target : link.source) : undefined;
    const near = anchor && Number.isFinite(anchor.x) && Number.isFinite(anchor.y);
    const spread = near ? 30 : 60;
    const ox = near ? anchor!.x : width / 2;
    const oy = near ? anchor!.y : height / 2;
    return { ...n, x: ox + (random() * 2 - 1) * spread, y: oy + (random() * 2 - 1) * spread, vx: 0, vy: 0 };
  });

  const nodes = [...shownNodes, ...placed];
  let links: GraphLink[];
  if (placed.length === 0) {
    links = fresh.links.map((l) => ({ source: l.source, target: l.target }));
  } else {
    const seen = new Set(shownLinks.map((l) => `${endId(l.source)}-${endId(l.target)}`));
    links = [...shownLinks, ...fresh.links.filter((l) => !seen.has(`${l.source}-${l.target}`)).map((l) => ({ source: l.source, target: l.target }))];
  }
  if (settle && placed.length > 0) settleNewNodes(shownNodes, nodes, links);
  return { nodes, links, added: placed };
}

/** 30 ticks with every previously shown node pinned; the links of the list are left as they were. */
function settleNewNodes(pinned: readonly GraphNode[], nodes: GraphNode[], links: readonly GraphLink[]): void {
  for (const n of pinned) {
    n.fx = n.x;
    n.fy = n.y;
  }
  const ids = new Set(nodes.map((n) => n.id));
  const simLinks = links
    .map((l) => ({ source: endId(l.source), target: endId(l.target) }))
    .filter((l) => ids.has(l.source) && ids.has(l.target));
  const sim = forceSimulation(nodes as (GraphNode & { index?: number })[])
    .force('link', forceLink(simLinks).id((d) => (d as GraphNode).id).distance(80).strength(0.4))
    .force('charge', forceManyBody().strength(-200).distanceMax(300))
    .alphaDecay(0)
    .alpha(0.3)
    .stop();
  sim.tick(30);
  for (const n of pinned) {
    n.fx = null;
    n.fy = null;
  }
}
