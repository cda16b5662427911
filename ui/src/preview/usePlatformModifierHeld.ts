import { useEffect, useState } from 'react';

/** True on platforms whose shortcut modifier is Cmd rather than Ctrl. */
export function isApplePlatform(): boolean {
  const platform = typeof navigator !== 'undefined' ? navigator.platform ?? '' : '';
  return /Mac|iPhone|iPad/.test(platform);
}

/** Whether the platform's shortcut modifier (Cmd or Ctrl) is held now. */
export function usePlatformModifierHeld(): boolean {
  const [held, setHeld] = useState(false);
  useEffect(() => {
    const apple = isApplePlatform();
    const onKey = (e: KeyboardEvent) => setHeld(apple ? e.metaKey : e.ctrlKey);
    const release = () => setHeld(false);
    const onVisibility = () => {
      if (document.hidden) release();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('keyup', onKey, true);
    window.addEventListener('blur', release);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('keyup', onKey, true);
      window.removeEventListener('blur', release);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, []);
  return held;
}
