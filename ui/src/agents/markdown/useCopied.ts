import { useCallback, useEffect, useRef, useState } from 'react';

/**
 * Copies a text to the clipboard and reports "copied" for `ms` afterwards.
 * A refused clipboard leaves the flag down and only logs.
 */
export function useCopied(ms: number): [boolean, (text: string) => Promise<void>] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const copy = useCallback(async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch (e) {
      console.warn('[clipboard] copy failed:', e);
      return;
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), ms);
  }, [ms]);
  return [copied, copy];
}
