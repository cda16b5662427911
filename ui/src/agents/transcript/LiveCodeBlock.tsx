import { useLayoutEffect, useRef, useState, type MouseEvent } from 'react';
import { getApiBaseUrl } from '../../api/requestLayer';
import { openUrl } from '../../bridge';
import { formatLiveElapsed } from './format';
import { useNow } from './hooks';
import type { PendingTool } from './types';

const IMAGE = /\.(png|jpe?g|gif|svg|webp)$/i;

/** Milliseconds a live tool has run: its last progress report, else the clock since it started. */
export function useLiveElapsed(tool: PendingTool, running: boolean): number {
  const [shownAt] = useState(() => Date.now());
  const now = useNow(250, running && typeof tool.progress_elapsed_ms !== 'number');
  if (typeof tool.progress_elapsed_ms === 'number') return tool.progress_elapsed_ms;
  return now - (Number.isFinite(tool.started_at) ? tool.started_at : shownAt);
}

export function RunStatus({ running, elapsedMs, stoppedLabel = 'STOPPED' }: { running: boolean; elapsedMs: number; stoppedLabel?: string }) {
  if (!running) return <span className="tx-status tx-status-stopped" style={{ color: 'var(--danger-text)' }}>{stoppedLabel}</span>;
  return (
    <span className="tx-status tx-status-running">
      <span className="tx-spinner" aria-hidden="true" />
      RUNNING
      {elapsedMs > 0 && <span className="tx-elapsed"> {formatLiveElapsed(elapsedMs)}</span>}
    </span>
  );
}

export function AnimatedDots() {
  return (
    <span className="tx-dots" aria-hidden="true">
      <span>.</span><span>.</span><span>.</span>
    </span>
  );
}

export function LiveStreamPane({ label, text, running, tone }: { label: string; text: string; running: boolean; tone: 'neutral' | 'amber' }) {
  const ref = useRef<HTMLPreElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [text]);
  const amber = tone === 'amber';
  return (
    <div className={`tx-stream tx-stream-${label}`} data-stream={label}>
      <div className="tx-stream-label" style={amber ? { color: 'var(--stderr-text)' } : undefined}>
        {running && <span className="tx-pulse-dot" aria-hidden="true" />}
        {label}
      </div>
      <pre
        ref={ref}
        className="tx-stream-text"
        style={{ maxHeight: 200, overflow: 'auto', ...(amber ? { color: 'var(--stderr-text)', background: 'var(--stderr-bg)' } : {}) }}
      >
        {text}
        {running && <span className="tx-caret" aria-hidden="true">▍</span>}
      </pre>
    </div>
  );
}

export function artifactHref(taskId: string, run: number | string, name: string): string {
  return `${getApiBaseUrl()}/apps/workflows/${encodeURIComponent(taskId)}/files/artifacts/${encodeURIComponent(name)}?run=${encodeURIComponent(String(run))}`;
}

function openInWindow(e: MouseEvent<HTMLAnchorElement>) {
  e.preventDefault();
  void openUrl(e.currentTarget.href);
}

function Artifacts({ names, taskId, runNumber }: { names: string[]; taskId?: string; runNumber?: number | string | null }) {
  if (!names.length) return null;
  const linkable = !!taskId && runNumber !== undefined && runNumber !== null && runNumber !== '';
  return (
    <div className="tx-artifacts">
      <div className="tx-stream-label">artifacts</div>
      {names.map((name) => {
        if (!linkable) return <span key={name} className="tx-file-chip">{name}</span>;
        const href = artifactHref(taskId!, runNumber!, name);
        return IMAGE.test(name) ? (
          <a key={name} className="tx-artifact-thumb" href={href} target="_blank" rel="noopener noreferrer" onClick={openInWindow}>
            <img src={href} alt={name} style={{ maxHeight: 220 }} />
            <span>{name}</span>
          </a>
        ) : (
          <a key={name} className="tx-file-chip" href={href} target="_blank" rel="noopener noreferrer" onClick={openInWindow}>
            {name}
          </a>
        );
      })}
    </div>
  );
}

export interface LiveCodeBlockProps {
  tool: PendingTool;
  running?: boolean;
  taskId?: string;
  runNumber?: number | string | null;
}

export function LiveCodeBlock({ tool, running = true, taskId, runNumber }: LiveCodeBlockProps) {
  const bash = tool.tool_name === 'bash';
  const color = bash ? 'var(--code-bash)' : 'var(--code-exec)';
  const raw = bash ? tool.args?.cmd : tool.args?.code;
  const source = typeof raw === 'string' ? raw : '';
  const lines = source ? source.split('\n').length : 0;
  const [expanded, setExpanded] = useState(false);
  const elapsed = useLiveElapsed(tool, running);
  return (
    <div className="tx-live tx-live-code" data-tool-id={tool.id} style={{ borderLeft: `2px solid ${color}` }}>
      <div className="tx-live-head">
        <span className="tx-live-title" style={{ color }}>{bash ? 'Bash' : 'Code Execution'}</span>
        {lines > 1 && <span className="tx-badge">{lines} lines</span>}
        <RunStatus running={running} elapsedMs={elapsed} />
      </div>
      {source ? (
        <>
          <pre className="tx-live-source" style={{ maxHeight: expanded ? undefined : 80, overflow: 'auto' }}>{source}</pre>
          {lines > 4 && (
            <button type="button" className="tx-link-btn" onClick={() => setExpanded((v) => !v)}>
              {expanded ? 'collapse code' : 'expand code'}
            </button>
          )}
        </>
      ) : (
        <div className="tx-writing">writing code<AnimatedDots /></div>
      )}
      {tool.stdout_buffer && <LiveStreamPane label="stdout" text={tool.stdout_buffer} running={running} tone="neutral" />}
      {tool.stderr_buffer && <LiveStreamPane label="stderr" text={tool.stderr_buffer} running={running} tone="amber" />}
      <Artifacts names={tool.artifacts ?? []} taskId={taskId} runNumber={runNumber} />
    </div>
  );
}
