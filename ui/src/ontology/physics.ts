// The force simulation behind the layout worker, kept apart from the worker
// global so that it runs the same way in a test process.
import { forceCenter, forceCollide, forceLink, forceManyBody, forceSimulation, type Simulation, type SimulationNodeDatum } from 'd3-force';

export interface PhysicsNodeIn {
  id: string;
  x?: number;
  y?: number;
  [member: string]: unknown;
}

export interface PhysicsStart {
  type: 'start';
  nodes: PhysicsNodeIn[];
  links: { source: string; target: string }[];
  width: number;
  height: number;
}

export type PhysicsOut = { type: 'tick' | 'end'; positions: Float32Array };

type SimNode = SimulationNodeDatum & { id: string };
interface SimLink { source: number | SimNode; target: number | SimNode; distance: number }

export const ALPHA_MIN = 0.001;

/** Link ends as node positions: an unknown id is position 0; a link joining a position to itself goes. */
export function linkPositions(nodes: readonly { id: string }[], links: readonly { source: string; target: string }[]): [number, number][] {
  const index = new Map<string, number>();
  nodes.forEach((n, i) => {
    if (!index.has(n.id)) index.set(n.id, i);
  });
  const out: [number, number][] = [];
  for (const link of links) {
    const s = index.get(link.source) ?? 0;
    const t = index.get(link.target) ?? 0;
    if (s !== t) out.push([s, t]);
  }
  return out;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Copies of the nodes; a missing x or y is drawn at random inside the area. */
export function initialNodes(msg: Pick<PhysicsStart, 'nodes' | 'width' | 'height'>, random: () => number = Math.random): SimNode[] {
  const width = Number(msg.width) || 0;
  const height = Number(msg.height) || 0;
  return (Array.isArray(msg.nodes) ? msg.nodes : []).map((n) => ({
    ...n,
    id: String(n.id),
    x: finite(n.x) ? n.x : random() * width,
    y: finite(n.y) ? n.y : random() * height,
  }));
}

function positionsOf(nodes: readonly SimNode[]): Float32Array {
  const out = new Float32Array(nodes.length * 2);
  nodes.forEach((n, i) => {
    out[2 * i] = n.x ?? 0;
    out[2 * i + 1] = n.y ?? 0;
  });
  return out;
}

/**
 * Handles the worker's messages; `post` receives every tick and the end,
 * with the buffer to transfer.
 */
export function createPhysicsHandler(post: (message: PhysicsOut, transfer: Transferable[]) => void, random: () => number = Math.random) {
  let running: Simulation<SimNode, SimLink> | null = null;

  const stop = () => {
    running?.stop();
    running = null;
  };

  const start = (msg: PhysicsStart) => {
    // A second start replaces the run in progress rather than racing it.
    stop();
    const nodes = initialNodes(msg, random);
    const links: SimLink[] = linkPositions(nodes, Array.isArray(msg.links) ? msg.links : [])
      .map(([source, target]) => ({ source, target, distance: 100 + 400 * random() }));

    const sim = forceSimulation<SimNode, SimLink>(nodes)
      .force('link', forceLink<SimNode, SimLink>(links).id((_n, i) => i).distance((l) => l.distance).strength(0.05))
      .force('charge', forceManyBody<SimNode>().strength(-350).distanceMax(1200))
      .force('center', forceCenter<SimNode>((Number(msg.width) || 0) / 2, (Number(msg.height) || 0) / 2).strength(0.002))
      .force('collide', forceCollide<SimNode>(16))
      .alphaMin(ALPHA_MIN);
    running = sim;
    sim.on('tick', () => {
      if (running !== sim) return;
      const positions = positionsOf(nodes);
      post({ type: 'tick', positions }, [positions.buffer]);
    });
    sim.on('end', () => {
      if (running !== sim) return;
      running = null;
      const positions = positionsOf(nodes);
      post({ type: 'end', positions }, [positions.buffer]);
    });
  };

  return (data: unknown) => {
    if (!data || typeof data !== 'object') return;
    const msg = data as { type?: unknown };
    if (msg.type === 'start') start(msg as PhysicsStart);
    else if (msg.type === 'stop') stop();
  };
}
