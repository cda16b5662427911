// Whether a global shortcut must stand aside: a modal dialog is showing, or
// the key lands in something the user types into.

function shown(el: Element): boolean {
  if (!el.isConnected) return false;
  if (el.closest('[aria-hidden="true"]')) return false;
  try {
    for (let node: Element | null = el; node; node = node.parentElement) {
      const style = window.getComputedStyle(node);
      if (style.display === 'none') return false;
      if (node === el && style.visibility === 'hidden') return false;
    }
  } catch {
    // no computed style: count it as shown
  }
  return true;
}

/** True while the page shows an attached, visible role="dialog" with aria-modal="true". */
export function isModalOpen(): boolean {
  if (typeof document === 'undefined') return false;
  try {
    return [...document.querySelectorAll('[role="dialog"][aria-modal="true"]')].some(shown);
  } catch {
    return false;
  }
}

/** A text input, text area, selection list (a combobox that takes typed keys too) or editable element. */
export function isEditableTarget(target: EventTarget | null | undefined): boolean {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const el = target as HTMLElement;
  const tag = el.tagName.toUpperCase();
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (el.getAttribute?.('role') === 'combobox') return true;
  if (tag === 'INPUT') {
    const type = ((el as HTMLInputElement).type || 'text').toLowerCase();
    return !['button', 'submit', 'reset', 'checkbox', 'radio', 'range', 'color', 'file', 'image', 'hidden'].includes(type);
  }
  if (el.isContentEditable) return true;
  const attr = el.getAttribute?.('contenteditable');
  return attr !== null && attr !== undefined && attr !== 'false';
}
