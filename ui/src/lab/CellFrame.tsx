// The box around one notebook cell: position, status, latency, type switch and
// the run / move / delete controls, then the editor and the output.
import type { ReactNode } from 'react';
import { ArrowDown, ArrowUp, Check, Loader2, Play, Trash2, X } from 'lucide-react';
import type { NotebookCell } from './notebookCells';

export interface CellFrameProps {
  cell: NotebookCell;
  index: number;
  total: number;
  onRun: () => void;
  onDelete: () => void;
  onMoveUp: () => void;
  onMoveDown: () => void;
  onToggleType: () => void;
  latencyMs?: number | null;
  children: ReactNode;
  output?: ReactNode;
}

function StatusIcon({ status }: { status: NotebookCell['status'] }) {
  if (status === 'running') return <Loader2 className="lab-spin" size={14} aria-label="running" />;
  if (status === 'done') return <Check size={14} className="lab-ok" aria-label="done" />;
  if (status === 'error') return <X size={14} className="lab-bad" aria-label="error" />;
  return null;
}

export function CellFrame({ cell, index, total, onRun, onDelete, onMoveUp, onMoveDown, onToggleType, latencyMs, children, output }: CellFrameProps) {
  const running = cell.status === 'running';
  const showLatency = typeof latencyMs === 'number' && cell.status !== 'running' && cell.status !== 'idle';
  const isCode = cell.type === 'code';
  return (
    <div className={`lab-cell${running ? ' lab-cell-running' : ''}`} data-cell-id={cell.id} data-status={cell.status}>
      <div className="lab-cell-header">
        <span className="lab-cell-index">[{index + 1}]</span>
        <StatusIcon status={cell.status} />
        {showLatency && <span className="lab-cell-latency">{latencyMs} ms</span>}
        <button type="button" className="lab-type-switch" onClick={onToggleType}
          title={isCode ? 'Switch to visual builder' : 'Switch to code editor'}>
          {isCode ? 'Visual' : 'Code'}
        </button>
        <span className="lab-cell-spacer" />
        <button type="button" title="Run cell (Ctrl+Enter)" aria-label="Run cell" onClick={onRun} disabled={running}>
          {running ? <Loader2 className="lab-spin" size={14} /> : <Play size={14} />}
        </button>
        <button type="button" title="Move up" aria-label="Move up" onClick={onMoveUp} disabled={index === 0}>
          <ArrowUp size={14} />
        </button>
        <button type="button" title="Move down" aria-label="Move down" onClick={onMoveDown} disabled={index >= total - 1}>
          <ArrowDown size={14} />
        </button>
        <button type="button" title="Delete cell" aria-label="Delete cell" onClick={onDelete} disabled={total <= 1}>
          <Trash2 size={14} />
        </button>
      </div>
      <div className="lab-cell-body">{children}</div>
      {output}
    </div>
  );
}
