// Progress of multi-agent pipelines, fed by the app events "swarm:*". The
// listeners are registered when this module loads, so events that arrive
// before the shell mounts are kept.
import { create } from 'zustand';
import { agentRunStore } from '../agents/runState';
import { listenAppEvent } from '../bridge';
import { registerSessionCache } from '../state/sessionScope';

export type PhaseStatus = 'waiting' | 'running' | 'completed' | 'failed';

export interface SwarmPhase {
  agent_id: string;
  status: PhaseStatus;
  started_at: number | null;
  elapsed_ms: number | null;
  error: string | null;
  retries_left: number | null;
}

export interface SwarmPipeline {
  task_id: string;
  pipeline_id: string;
  total_phases: number;
  phases: SwarmPhase[];
  status: string;
  error: string | null;
}

export interface CompletedPipeline {
  task_id: string;
  pipeline_id: string;
  status: string;
  error: string | null;
  finished_at: number;
}

export interface SwarmState {
  pipelines: Record<string, SwarmPipeline>;
  version: number;
  activeIds: string[];
  completed: CompletedPipeline[];
}

export const SWARM_REMOVE_AFTER_MS = 5000;
export const SWARM_COMPLETED_KEPT = 20;

export const useSwarmPipelineStore = create<SwarmState>(() => ({ pipelines: {}, version: 0, activeIds: [], completed: [] }));

type Payload = Record<string, unknown>;
const text = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const waiting = (): SwarmPhase => ({ agent_id: '', status: 'waiting', started_at: null, elapsed_ms: null, error: null, retries_left: null });

function put(taskId: string, pipeline: SwarmPipeline | null, extra: Partial<SwarmState> = {}): void {
  useSwarmPipelineStore.setState((s) => {
    const pipelines = { ...s.pipelines };
    if (pipeline) pipelines[taskId] = pipeline;
    else delete pipelines[taskId];
    return { ...extra, pipelines, version: s.version + 1 };
  });
}

function started(p: Payload, resumed: boolean): void {
  const taskId = text(p.task_id);
  if (!taskId) return;
  const total = Math.max(0, Math.floor(num(p.total_phases) ?? 0));
  const known = useSwarmPipelineStore.getState().pipelines[taskId];
  const from = resumed ? Math.floor(num(p.resumed_from_phase) ?? 0) : 0;
  const phases = Array.from({ length: total }, (_, i) => (resumed && known && i < from && known.phases[i] ? known.phases[i] : waiting()));
  const active = useSwarmPipelineStore.getState().activeIds;
  put(taskId, { task_id: taskId, pipeline_id: text(p.pipeline_id), total_phases: total, phases, status: 'running', error: null },
    { activeIds: active.includes(taskId) ? active : [...active, taskId] });
}

function progress(p: Payload): void {
  const taskId = text(p.task_id);
  const known = useSwarmPipelineStore.getState().pipelines[taskId];
  if (!known) return;
  const index = Math.floor(num(p.phase) ?? -1);
  if (index < 0 || index >= known.phases.length) return;
  const phase = { ...known.phases[index] };
  const agent = text(p.agent_id);
  switch (p.event) {
    case 'phase_started':
      Object.assign(phase, { agent_id: agent, status: 'running', started_at: Date.now(), error: null, retries_left: null });
      break;
    case 'phase_completed':
      Object.assign(phase, { agent_id: agent, status: 'completed', elapsed_ms: num(p.elapsed_ms), error: null });
      break;
    case 'phase_failed':
      Object.assign(phase, { agent_id: agent, status: 'failed', error: text(p.error) || null, retries_left: num(p.retries_left) });
      break;
    default:
      return;
  }
  const phases = [...known.phases];
  phases[index] = phase;
  put(taskId, { ...known, phases });
}

const removals = new Map<string, ReturnType<typeof setTimeout>>();
registerSessionCache('shell.swarmPipelines', 'session', () => {
  for (const timer of removals.values()) clearTimeout(timer);
  removals.clear();
  // a pipeline outlives its user's session: what it sends on is not the next user's to see
  const s = useSwarmPipelineStore.getState();
  agentRunStore.endTasks([...Object.keys(s.pipelines), ...s.activeIds, ...s.completed.map((c) => c.task_id)]);
  useSwarmPipelineStore.setState((s) => ({ pipelines: {}, version: s.version + 1, activeIds: [], completed: [] }));
}, () => {
  const s = useSwarmPipelineStore.getState();
  return Object.keys(s.pipelines).length + s.activeIds.length + s.completed.length + removals.size;
});

function finished(p: Payload): void {
  const taskId = text(p.task_id);
  const s = useSwarmPipelineStore.getState();
  const known = s.pipelines[taskId];
  if (!taskId) return;
  const status = text(p.status) || 'completed';
  const error = text(p.error) || null;
  const entry: CompletedPipeline = { task_id: taskId, pipeline_id: known?.pipeline_id ?? text(p.pipeline_id), status, error, finished_at: Date.now() };
  put(taskId, known ? { ...known, status, error } : null, {
    activeIds: s.activeIds.filter((id) => id !== taskId),
    completed: [entry, ...s.completed.filter((c) => c.task_id !== taskId)].slice(0, SWARM_COMPLETED_KEPT),
  });
  clearTimeout(removals.get(taskId));
  removals.set(taskId, setTimeout(() => {
    removals.delete(taskId);
    put(taskId, null);
  }, SWARM_REMOVE_AFTER_MS));
}

const payloadOf = (e: { payload: unknown }): Payload =>
  typeof e.payload === 'object' && e.payload !== null && !Array.isArray(e.payload) ? (e.payload as Payload) : {};

/** A pipeline's events, unless its task belongs to an ended session that this page has not started again. */
const ofLiveTask = (handler: (p: Payload) => void) => (p: Payload) => {
  if (!agentRunStore.isEnded(text(p.task_id))) handler(p);
};

/** The store's handlers by event name (also what the module registers at load). */
export const SWARM_HANDLERS: Record<string, (p: Payload) => void> = {
  'swarm:started': ofLiveTask((p) => started(p, false)),
  'swarm:resumed': ofLiveTask((p) => started(p, true)),
  'swarm:progress': ofLiveTask(progress),
  'swarm:finished': ofLiveTask(finished),
};

for (const [name, handler] of Object.entries(SWARM_HANDLERS)) {
  listenAppEvent(name, (e) => {
    try {
      handler(payloadOf(e));
    } catch (err) {
      console.warn(`[swarm] ${name} failed:`, err);
    }
  }).catch((err) => console.warn(`[swarm] cannot listen to ${name}:`, err));
}
