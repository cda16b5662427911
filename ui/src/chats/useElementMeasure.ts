import { useLayoutEffect, useState } from 'react';

/**
 * A figure read off an element (its width, its height): give the returned ref to the element. The
 * figure is read whenever an element takes the ref (first shown, or replaced by another), whenever
 * its box changes and whenever `key` does (what it shows, when that can change without its box);
 * 0 while no element holds the ref.
 *
 * A callback ref rather than an object ref: an element that appears after mount (a view that first
 * shows "Loading…") or replaces another would otherwise never be seen.
 */
export function useElementMeasure<T extends HTMLElement = HTMLElement>(
  read: (el: T) => number,
  key: unknown = null,
): [(el: T | null) => void, number] {
  const [el, setEl] = useState<T | null>(null);
  const [value, setValue] = useState(0);
  useLayoutEffect(() => {
    if (!el) {
      setValue(0);
      return undefined;
    }
    const measure = () => setValue(read(el));
    measure();
    if (typeof ResizeObserver === 'undefined') return undefined;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
    // `read` is a plain reader of the element; what it reads changes only with the element, its box or `key`
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [el, key]);
  return [setEl, value];
}
