// The open/close state of a pill's pop-up list: placed above the pill when
// there is more room above it than below (decided on opening), closed by a
// mouse press outside.

import { useRef, useState } from 'react';
import { useOutsidePress } from '../state/useOutsidePress';

export function usePopover(onOutside?: () => void) {
  const [open, setOpen] = useState(false);
  const [above, setAbove] = useState(false);
  const rootRef = useRef<HTMLDivElement | null>(null);
  const outside = useRef(onOutside);
  outside.current = onOutside;

  useOutsidePress(open, rootRef, () => {
    setOpen(false);
    outside.current?.();
  });

  const show = () => {
    const rect = rootRef.current?.getBoundingClientRect();
    const viewport = typeof window !== 'undefined' ? window.innerHeight : 0;
    setAbove(rect ? rect.top > viewport - rect.bottom : false);
    setOpen(true);
  };

  return { open, above, rootRef, show, close: () => setOpen(false), toggle: () => (open ? setOpen(false) : show()) };
}

export const pillStyle = {
  display: 'inline-flex', alignItems: 'center', gap: 4, padding: '2px 10px', borderRadius: 999,
  border: '1px solid var(--border, #444)', background: 'var(--surface, #1e1e1e)', color: 'inherit',
  fontSize: 12, cursor: 'pointer', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis',
} as const;

export function listStyle(above: boolean) {
  return {
    position: 'absolute', left: 0, [above ? 'bottom' : 'top']: '100%', width: 320, maxHeight: 320,
    overflowY: 'auto', zIndex: 1000, background: 'var(--surface, #1e1e1e)', border: '1px solid var(--border, #444)',
    borderRadius: 8, padding: 6, boxSizing: 'border-box',
  } as const;
}
