// Depth and algorithm buttons, formation choice, the run's error and the
// feedback button, placed on the golden-ratio line of the shell.
import type { ReactNode } from 'react';
import { MessageSquare, Minus, Plus } from 'lucide-react';
import { ToolButton } from '../controls';
import { dispatchWindowEvent } from '../state/windowEvents';
import type { Algo } from './traversalModel';

export type FormationMode = 'grid' | 'radial' | 'hierarchy' | 'timeline';

export const FORMATION_MODES: readonly { mode: FormationMode; label: string }[] = [
  { mode: 'grid', label: 'Grid' },
  { mode: 'radial', label: 'Radial' },
  { mode: 'hierarchy', label: 'Hierarchy' },
  { mode: 'timeline', label: 'Timeline' },
];

export interface GraphControlsStripProps {
  hasGraph: boolean;
  /** Whether the caller allows traversal; defaults to hasGraph. */
  canTraverse?: boolean;
  muted: boolean;
  loading: boolean;
  depth: number;
  limit: number;
  algo: Algo;
  error: string | null;
  onDepthInc(): void;
  onDepthDec(): void;
  onAlgoToggle(): void;
  onPrefetchDepth?(depth: number): void;
  onPrefetchAlgo?(algo: Algo): void;
  showFormationControls?: boolean;
  formationMode?: FormationMode;
  onFormationChange?(mode: FormationMode): void;
  children?: ReactNode;
  footerChildren?: ReactNode;
}

const LINE = 'calc(100% / 1.618 - 32px)';

export function GraphControlsStrip(p: GraphControlsStripProps) {
  const possible = (p.canTraverse ?? p.hasGraph) && p.hasGraph && !p.muted;
  const incEnabled = possible && !p.loading && p.depth < p.limit;
  const decEnabled = possible && !p.loading && p.depth > 0;
  const other: Algo = p.algo === 'bfs' ? 'dfs' : 'bfs';
  return (
    <div className="graph-controls-strip" data-tutorial="controls:strip" data-loading={p.loading ? 'true' : undefined} style={{ position: 'absolute', inset: 0 }}>
      {p.showFormationControls && (
        <div data-tutorial="controls:formations" style={{ display: 'flex', flexDirection: 'column' }}>
          {FORMATION_MODES.map(({ mode, label }) => (
            <ToolButton key={mode} title={label} data-tutorial={`controls:formation:${mode}`} disabled={!p.hasGraph}
              active={p.formationMode === mode} aria-pressed={p.formationMode === mode}
              onClick={() => p.onFormationChange?.(mode)}>
              <span style={{ fontSize: 10, color: p.hasGraph && p.formationMode !== mode ? 'var(--text-secondary)' : undefined }}>{label.slice(0, 1)}</span>
            </ToolButton>
          ))}
        </div>
      )}
      {p.children}
      <div data-tutorial="controls:footer-floating" style={{ position: 'absolute', left: 0, right: 0, bottom: `calc(100% - ${LINE})` }}>
        {p.footerChildren}
      </div>
      <div data-tutorial="controls:feedback-floating" style={{ position: 'absolute', left: 0, right: 0, top: `calc(${LINE} + 38px)` }}>
        <ToolButton title="Send feedback" data-tutorial="controls:feedback"
          onClick={() => dispatchWindowEvent('corvane:feedback-open', {})} icon={<MessageSquare size={16} />} />
      </div>
      <div data-tutorial="controls:traversal-gap"
        style={{ position: 'absolute', left: 0, right: 0, top: `calc(${LINE} + 70px)`, bottom: 104, display: 'flex', alignItems: 'center' }}>
        <div className="traversal-depth-group" data-tutorial="controls:depth-group" data-muted={p.muted ? 'true' : undefined}
          style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', width: '100%',
            opacity: p.muted ? 0.3 : 1, pointerEvents: p.muted ? 'none' : undefined }}>
          <ToolButton title="Increase traversal depth (Shortcut: +)" data-tutorial="controls:depth-inc" disabled={!incEnabled}
            onClick={p.onDepthInc} onMouseEnter={() => incEnabled && p.onPrefetchDepth?.(p.depth + 1)} icon={<Plus size={16} />} />
          <span data-tutorial="controls:depth-value" className="traversal-depth-value" aria-label="Traversal depth"
            style={{ fontSize: 12, lineHeight: '20px' }}>{p.depth}</span>
          <ToolButton title="Decrease traversal depth (Shortcut: -)" data-tutorial="controls:depth-dec" disabled={!decEnabled}
            onClick={p.onDepthDec} onMouseEnter={() => decEnabled && p.onPrefetchDepth?.(p.depth - 1)} icon={<Minus size={16} />} />
          <div data-tutorial="controls:algo">
            <ToolButton title={p.algo === 'bfs' ? 'BFS (Breadth-first search)' : 'DFS (Depth-first search)'} aria-keyshortcuts="A"
              data-tutorial="controls:algo-toggle" disabled={p.loading} onClick={p.onAlgoToggle}
              onMouseEnter={() => p.onPrefetchAlgo?.(other)}>
              <span style={{ fontSize: 10, fontWeight: 600, color: 'var(--text-secondary)' }}>{p.algo.toUpperCase()}</span>
            </ToolButton>
          </div>
        </div>
      </div>
      {p.error && (
        <div className="traversal-error" role="alert" style={{ position: 'absolute', left: 0, right: 0, bottom: 80, fontSize: 9, color: 'var(--danger-text)', wordBreak: 'break-word' }}>
          {p.error}
        </div>
      )}
    </div>
  );
}
