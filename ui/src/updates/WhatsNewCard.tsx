import { useEffect, useRef, useState } from 'react';
import { MarkdownMessage } from '../agents/markdown';
import type { News } from './useWhatsNew';
import './whatsNew.css';

/** Marks a region the card must never lie over (a composer: its text field and buttons). */
export const KEEP_CLEAR_ATTR = 'data-keep-clear';

const LEFT = 16;
const TOP = 52;
/** Room kept above the window's foot: the workspaces bar and the update banner's line (16 px up, 34 px high). */
const FOOT = 64;

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

const overlap = (a: Box, b: Box) =>
  Math.max(0, Math.min(a.right, b.right) - Math.max(a.left, b.left)) * Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top));

/**
 * Where the card goes: its own place under the top bar, unless that lies over
 * a region to keep clear; then the window's lower left; when both lie over
 * one, the place that covers less of them.
 */
export function cardPlace(size: { width: number; height: number }, viewHeight: number, keepClear: Box[]): 'top' | 'bottom' {
  const at = (top: number): Box => ({ left: LEFT, top, right: LEFT + size.width, bottom: top + size.height });
  const covered = (box: Box) => keepClear.reduce((sum, r) => sum + overlap(box, r), 0);
  const top = covered(at(TOP));
  if (top === 0) return 'top';
  const bottomTop = viewHeight - FOOT - size.height;
  if (bottomTop < TOP) return 'top';
  return covered(at(bottomTop)) < top ? 'bottom' : 'top';
}

function keepClearBoxes(): Box[] {
  return [...document.querySelectorAll(`[${KEEP_CLEAR_ATTR}]`)]
    .filter((el) => el.getClientRects().length > 0)
    .map((el) => el.getBoundingClientRect());
}

/** The notes of the release just installed, as markdown, until dismissed. */
export function WhatsNewCard({ info, onDismiss }: { info: News; onDismiss: () => void }) {
  const card = useRef<HTMLDivElement | null>(null);
  const [place, setPlace] = useState<'top' | 'bottom'>('top');
  useEffect(() => {
    // the screen under the card changes without telling it (sign-in, another app, a resize): it looks again now and then
    const look = () => {
      const el = card.current;
      if (!el) return;
      setPlace(cardPlace({ width: el.offsetWidth, height: el.offsetHeight }, window.innerHeight, keepClearBoxes()));
    };
    look();
    const timer = window.setInterval(look, 250);
    window.addEventListener('resize', look);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener('resize', look);
    };
  }, []);
  return (
    <div
      ref={card}
      role="dialog"
      aria-label="What's new"
      data-testid="whats-new"
      data-place={place}
      style={{
        position: 'fixed', ...(place === 'top' ? { top: TOP } : { bottom: FOOT }), left: LEFT, width: 280, zIndex: 9000, background: 'var(--bg-elev, #111)',
        color: 'var(--text, #e5e5e5)', borderTop: '3px solid #3b82f6', borderRadius: 8, padding: 12,
        boxShadow: '0 8px 24px rgba(0,0,0,0.3)', animation: 'corvane-slide-in 180ms ease-out',
      }}
    >
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
        <strong style={{ fontSize: 13 }}>Updated · {info.version}</strong>
        <button type="button" aria-label="Dismiss" onClick={onDismiss} style={{ background: 'none', border: 'none', color: 'inherit', cursor: 'pointer' }}>
          ✕
        </button>
      </div>
      {info.notes && (
        <div className="whats-new-notes" style={{ maxHeight: 260, overflow: 'auto', fontSize: 12, marginTop: 8 }}>
          <MarkdownMessage content={info.notes} />
        </div>
      )}
    </div>
  );
}
