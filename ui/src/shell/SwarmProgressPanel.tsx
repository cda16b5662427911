// The running pipelines, top right: one pill per task with a box per phase.
import { useEffect, useState } from 'react';
import { useSwarmPipelineStore, type SwarmPhase, type SwarmPipeline } from './swarmStore';

// texts read on the panel in either theme; the dots only need to be seen
const AMBER = 'var(--warning-text)';
const RED = 'var(--danger-text)';
const GREEN = 'var(--success-text)';
const GREEN_DOT = 'var(--success-mark)';
const RED_DOT = 'var(--danger-mark)';
const BLUE_DOT = 'var(--info-mark)';

/** What a phase box reads after the agent's name, and its colour. */
export function phaseText(phase: SwarmPhase, now: number): { text: string; color?: string } {
  switch (phase.status) {
    case 'running': {
      const secs = phase.started_at === null ? 0 : Math.max(0, now - phase.started_at) / 1000;
      return { text: `Running ${secs.toFixed(1)}s` };
    }
    case 'completed':
      return { text: `Done ${phase.elapsed_ms === null ? '?' : (phase.elapsed_ms / 1000).toFixed(1)}s`, color: GREEN };
    case 'failed':
      return phase.retries_left !== null && phase.retries_left > 0
        ? { text: `Failed (retry ${3 - phase.retries_left}/3)`, color: AMBER }
        : { text: 'Failed', color: RED };
    default:
      return { text: 'Waiting' };
  }
}

function PhaseBox({ phase, now }: { phase: SwarmPhase; now: number }) {
  const { text, color } = phaseText(phase, now);
  return (
    <div className="swarm-phase" data-status={phase.status} style={{ fontSize: 11, padding: '2px 6px', border: '1px solid var(--border, #333)', borderRadius: 4, color }}>
      {phase.agent_id || 'Agent'}: {text}
    </div>
  );
}

function SwarmPill({ pipeline, now }: { pipeline: SwarmPipeline; now: number }) {
  const dot = pipeline.status === 'completed' ? GREEN_DOT : pipeline.status === 'failed' ? RED_DOT : BLUE_DOT;
  return (
    <div className="swarm-pill" data-task-id={pipeline.task_id} data-status={pipeline.status} style={{ padding: 6, display: 'flex', flexDirection: 'column', gap: 4 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 11 }}>
        <span aria-hidden="true" style={{ width: 8, height: 8, borderRadius: 4, background: dot }} />
        <span>{pipeline.task_id}</span>
      </div>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 4 }}>
        {pipeline.phases.map((phase, i) => <PhaseBox key={i} phase={phase} now={now} />)}
      </div>
    </div>
  );
}

export function SwarmProgressPanel() {
  const pipelines = useSwarmPipelineStore((s) => s.pipelines);
  const [open, setOpen] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const list = Object.values(pipelines);
  const anyRunning = list.some((p) => p.phases.some((ph) => ph.status === 'running'));
  useEffect(() => {
    if (!anyRunning) return;
    const t = setInterval(() => setNow(Date.now()), 100);
    return () => clearInterval(t);
  }, [anyRunning]);
  if (list.length === 0) return null;
  return (
    <div className="swarm-progress-panel" style={{ position: 'fixed', top: 36, right: 8, zIndex: 1000, background: 'var(--bg-elev, #111)', color: 'var(--text, #eee)', border: '1px solid var(--border, #333)', borderRadius: 6, maxWidth: 420 }}>
      <button type="button" onClick={() => setOpen((o) => !o)} style={{ display: 'flex', alignItems: 'center', gap: 6, background: 'transparent', border: 'none', color: 'inherit', padding: '4px 8px', cursor: 'pointer' }}>
        <span aria-hidden="true" style={{ width: 8, height: 8, borderRadius: 4, background: BLUE_DOT }} />
        {`${list.length}${list.length === 1 ? ' task' : ' tasks'} running ${open ? '▴' : '▾'}`}
      </button>
      {open && (
        <div style={{ maxHeight: 320, overflowY: 'auto' }}>
          {list.map((p) => <SwarmPill key={p.task_id} pipeline={p} now={now} />)}
        </div>
      )}
    </div>
  );
}
