function canAbsorb(el: Element, vertical: boolean, delta: number): boolean {
  const style = getComputedStyle(el);
  const overflow = vertical ? style.overflowY : style.overflowX;
  if (overflow !== 'auto' && overflow !== 'scroll' && overflow !== 'overlay') return false;
  const h = el as HTMLElement;
  const size = vertical ? h.scrollHeight - h.clientHeight : h.scrollWidth - h.clientWidth;
  if (size <= 1) return false;
  const pos = vertical ? h.scrollTop : h.scrollLeft;
  if (delta > 0) return pos < size - 1;
  if (delta < 0) return pos > 0;
  return true;
}

/** Whether a wheel event would only bounce the page: no zoom key and no scroller to take it. */
export function shouldCancelWheel(e: WheelEvent): boolean {
  if (e.ctrlKey || e.metaKey) return false;
  const vertical = Math.abs(e.deltaY) >= Math.abs(e.deltaX);
  const delta = vertical ? e.deltaY : e.deltaX;
  let el = e.target instanceof Element ? e.target : null;
  while (el && el !== document.documentElement) {
    if (canAbsorb(el, vertical, delta)) return false;
    el = el.parentElement;
  }
  return true;
}

/** Locks page scrolling; answers the undo. */
export function lockPageScroll(): () => void {
  const html = document.documentElement;
  const body = document.body;
  const saved = [html.style.overflow, html.style.overscrollBehavior, body.style.overflow, body.style.overscrollBehavior];
  html.style.overflow = 'hidden';
  html.style.overscrollBehavior = 'none';
  body.style.overflow = 'hidden';
  body.style.overscrollBehavior = 'none';
  const onWheel = (e: WheelEvent) => {
    if (shouldCancelWheel(e)) e.preventDefault();
  };
  window.addEventListener('wheel', onWheel, { passive: false });
  return () => {
    window.removeEventListener('wheel', onWheel);
    [html.style.overflow, html.style.overscrollBehavior, body.style.overflow, body.style.overscrollBehavior] = saved;
  };
}
