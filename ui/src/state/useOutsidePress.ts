// Closes a pop-up, list or editor on a mouse press outside its element, only
// while it is shown.

import { useEffect, useRef, type RefObject } from 'react';

export function useOutsidePress(active: boolean, ref: RefObject<Element | null>, onOutside: () => void): void {
  const latest = useRef(onOutside);
  latest.current = onOutside;
  useEffect(() => {
    if (!active) return undefined;
    const onDown = (e: MouseEvent) => {
      const el = ref.current;
      if (el && e.target instanceof Node && el.contains(e.target)) return;
      latest.current();
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [active, ref]);
}
