import { useLayoutEffect, useState, type RefObject } from 'react';

/**
 * A figure read off an element (its width, its height), read again whenever the element's box changes
 * and whenever `key` does (what the element shows, whether it is there); 0 before it exists.
 */
export function useElementMeasure(ref: RefObject<HTMLElement | null>, read: (el: HTMLElement) => number, key: unknown = null): number {
  const [value, setValue] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    const measure = () => setValue(read(el));
    measure();
    if (typeof ResizeObserver === 'undefined') return undefined;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
    // `read` is a plain reader; what it reads changes only with `key`
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ref, key]);
  return value;
}
