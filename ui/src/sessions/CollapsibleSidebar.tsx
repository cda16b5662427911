import { useRef, useState, type PointerEvent, type ReactNode } from 'react';

export const SIDEBAR_WIDTH = 320;
/** The collapsed strip and the toggle: the mean of 32 px and 32 px over the golden ratio. */
export const STRIP_WIDTH = Math.round((32 + 32 / 1.618) / 2);

export interface CollapsibleSidebarProps {
  collapsed: boolean;
  onToggleCollapsed: () => void;
  topPanel: ReactNode;
  bottomPanel?: ReactNode;
  initialTopShare?: number;
  /** the tutorial's anchor name for this sidebar */
  tutorialAnchor?: string;
}

export const clampShare = (share: number, low: number, high: number) => Math.min(high, Math.max(low, share));

/**
 * Two panels split by a handle: dragging moves the share of the first by the
 * pointer's travel over the box's height, within [low, high] per cent.
 */
export function SplitPanels({ top, bottom, initialShare, low, high }: { top: ReactNode; bottom: ReactNode; initialShare: number; low: number; high: number }) {
  const [share, setShare] = useState(initialShare);
  const box = useRef<HTMLDivElement | null>(null);
  const drag = useRef<{ y: number; share: number } | null>(null);
  const onDown = (e: PointerEvent<HTMLDivElement>) => {
    drag.current = { y: e.clientY, share };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onMove = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    const height = box.current?.clientHeight ?? 0;
    if (!d || height <= 0) return;
    setShare(clampShare(d.share + ((e.clientY - d.y) / height) * 100, low, high));
  };
  const onUp = () => { drag.current = null; };
  return (
    <div ref={box} className="cs-split" style={{ display: 'flex', flexDirection: 'column', height: '100%', minHeight: 0 }}>
      <div className="cs-top" style={{ flex: `0 0 ${share}%`, minHeight: 0, overflow: 'auto' }}>{top}</div>
      <div className="cs-handle" title="Drag to resize" data-share={share.toFixed(2)}
        style={{ flex: '0 0 6px', cursor: 'row-resize', background: 'var(--border, #e5e7eb)', touchAction: 'none' }}
        onPointerDown={onDown} onPointerMove={onMove} onPointerUp={onUp} onPointerCancel={onUp} />
      <div className="cs-bottom" style={{ flex: 1, minHeight: 0, overflow: 'auto' }}>{bottom}</div>
    </div>
  );
}

export function CollapsibleSidebar({ collapsed, onToggleCollapsed, topPanel, bottomPanel, initialTopShare = 45, tutorialAnchor }: CollapsibleSidebarProps) {
  const toggle = (
    <button type="button" className="cs-toggle" onClick={onToggleCollapsed}
      aria-label={collapsed ? 'Show panel' : 'Hide panel'}
      title={collapsed ? 'Show panel (⌘/Ctrl + ←)' : 'Hide panel (⌘/Ctrl + →)'}
      style={{ width: STRIP_WIDTH, flex: `0 0 ${STRIP_WIDTH}px`, border: 0, background: 'transparent', cursor: 'pointer' }}>
      {collapsed ? '‹' : '›'}
    </button>
  );
  if (collapsed) {
    return <aside className="cs-sidebar cs-collapsed" data-tutorial={tutorialAnchor} style={{ width: STRIP_WIDTH, display: 'flex' }}>{toggle}</aside>;
  }
  return (
    <aside className="cs-sidebar" data-tutorial={tutorialAnchor}
      style={{ width: SIDEBAR_WIDTH, display: 'flex', flexDirection: 'row', height: '100%', minHeight: 0, borderLeft: '1px solid var(--border, #e5e7eb)' }}>
      <div className="cs-panels" style={{ flex: 1, minWidth: 0, minHeight: 0 }}>
        {bottomPanel ? <SplitPanels top={topPanel} bottom={bottomPanel} initialShare={initialTopShare} low={20} high={80} /> : topPanel}
      </div>
      {toggle}
    </aside>
  );
}
