import { useCallback, useEffect, useRef, useState } from 'react';

/**
 * A ref callback and the element's width: measured by a resize observer,
 * rounded down, at most one update per animation frame and only on change;
 * `initial` before the first measurement, never below 120.
 */
export function useMeasuredWidth(initial = 800): [(el: Element | null) => void, number] {
  const [width, setWidth] = useState(initial);
  const observer = useRef<ResizeObserver | null>(null);
  const frame = useRef<number | null>(null);
  const stop = () => {
    observer.current?.disconnect();
    observer.current = null;
    if (frame.current !== null && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(frame.current);
    frame.current = null;
  };
  useEffect(() => stop, []);
  const ref = useCallback((el: Element | null) => {
    stop();
    if (!el || typeof ResizeObserver !== 'function') return;
    const ro = new ResizeObserver((entries) => {
      const w = entries[entries.length - 1]?.contentRect.width;
      if (typeof w !== 'number' || frame.current !== null) return;
      const apply = () => {
        frame.current = null;
        const next = Math.max(120, Math.floor(w));
        setWidth((prev) => (prev === next ? prev : next));
      };
      if (typeof requestAnimationFrame === 'function') frame.current = requestAnimationFrame(apply);
      else apply();
    });
    ro.observe(el);
    observer.current = ro;
  }, []);
  return [ref, width];
}
