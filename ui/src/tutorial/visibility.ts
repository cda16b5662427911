// Whether an element can be pointed at: it has a box, is displayed, visible,
// not transparent, and takes part in layout (or is fixed).
export function isShown(el: Element): boolean {
  if (!(el instanceof HTMLElement) && !(el instanceof SVGElement)) return false;
  const rect = el.getBoundingClientRect();
  if (rect.width <= 0 || rect.height <= 0) return false;
  let style: CSSStyleDeclaration;
  try {
    style = getComputedStyle(el);
  } catch {
    return true;
  }
  if (style.display === 'none' || style.visibility === 'hidden' || style.opacity === '0') return false;
  if (el instanceof HTMLElement && el.offsetParent === null && style.position !== 'fixed' && el !== document.body) return false;
  return true;
}

/** The first element of the selector that is shown, if any. */
export function findTarget(selector: string | undefined): Element | null {
  if (!selector) return null;
  try {
    return [...document.querySelectorAll(selector)].find(isShown) ?? null;
  } catch {
    return null;
  }
}
