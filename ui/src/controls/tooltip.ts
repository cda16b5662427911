// The one floating tooltip of the page. Tool buttons (and the leaves panel's
// rows) show their labels here instead of the browser's own title tooltips,
// so there is never more than one, it follows the theme, and moving between
// buttons swaps the text without a flicker.

import { registerSessionCache } from '../state/sessionScope';

export type TooltipSide = 'left' | 'right' | 'top' | 'bottom';

export const TOOLTIP_ID = 'global-ui-tooltip';
const GAP = 10;
const MARGIN = 10;
const HIDE_AFTER_MS = 70;

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}

let element: HTMLDivElement | null = null;
let anchor: Element | null = null;
let anchorBox: Box | null = null;
let side: TooltipSide = 'right';
let shown = false;
let hideTimer: ReturnType<typeof setTimeout> | null = null;
let frame: number | null = null;

/** The tooltip element, created and appended on first use. */
export function globalTooltip(): HTMLDivElement | null {
  if (typeof document === 'undefined') return null;
  if (element && element.isConnected) return element;
  const existing = document.getElementById(TOOLTIP_ID);
  const el = (existing as HTMLDivElement | null) ?? document.createElement('div');
  el.id = TOOLTIP_ID;
  el.setAttribute('role', 'tooltip');
  Object.assign(el.style, {
    position: 'fixed',
    left: '-9999px',
    top: '-9999px',
    visibility: 'hidden',
    opacity: '0',
    zIndex: '2147483647',
    pointerEvents: 'none',
    whiteSpace: 'nowrap',
    overflow: 'hidden',
    textOverflow: 'ellipsis',
    maxWidth: 'min(360px, calc(100vw - 24px))',
    boxSizing: 'border-box',
    padding: '4px 8px',
    font: '11px/16px var(--font-mono)',
    background: 'var(--tooltip-bg)',
    color: 'var(--tooltip-text)',
    border: '1px solid var(--tooltip-border)',
    boxShadow: 'var(--tooltip-shadow)',
    transition: 'opacity 0.06s ease',
  } satisfies Partial<CSSStyleDeclaration>);
  if (!existing) document.body.appendChild(el);
  element = el;
  return el;
}

function boxOf(el: Element): Box {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
}

function sameBox(a: Box | null, b: Box): boolean {
  return !!a && a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height;
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.max(lo, Math.min(v, Math.max(lo, hi)));
}

function place(): void {
  const el = element;
  const box = anchorBox;
  if (!el || !box || !shown) return;
  // an anchor taken out of the page will never report the pointer leaving it
  if (anchor && !anchor.isConnected) {
    hideTooltip();
    return;
  }
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  const own = el.getBoundingClientRect();
  const w = Math.min(own.width, vw - 2 * MARGIN);
  const h = Math.min(own.height, vh - 2 * MARGIN);
  let s = side;
  if (s === 'left' && box.left - GAP - w < MARGIN) s = 'right';
  else if (s === 'right' && box.right + GAP + w > vw - MARGIN) s = 'left';
  let x: number;
  let y: number;
  switch (s) {
    case 'left':
      x = box.left - GAP - w;
      y = box.top + box.height / 2 - h / 2;
      break;
    case 'right':
      x = box.right + GAP;
      y = box.top + box.height / 2 - h / 2;
      break;
    case 'top':
      x = box.left + box.width / 2 - w / 2;
      y = box.top - GAP - h;
      break;
    case 'bottom':
      x = box.left + box.width / 2 - w / 2;
      y = box.bottom + GAP;
      break;
  }
  x = Math.round(clamp(x, MARGIN, vw - MARGIN - w));
  y = Math.round(clamp(y, MARGIN, vh - MARGIN - h));
  el.style.left = `${x}px`;
  el.style.top = `${y}px`;
  el.dataset.side = s;
}

function placeNextFrame(): void {
  if (frame !== null && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(frame);
  if (typeof requestAnimationFrame === 'function') {
    frame = requestAnimationFrame(() => {
      frame = null;
      place();
    });
  } else {
    place();
  }
}

export function showTooltip(text: string, target: Element, preferred?: TooltipSide): void {
  if (hideTimer) {
    clearTimeout(hideTimer);
    hideTimer = null;
  }
  if (typeof text !== 'string' || !text.trim()) return;
  const el = globalTooltip();
  if (!el) return;
  anchor = target;
  el.textContent = text;
  el.style.textAlign = 'left';
  el.style.transform = 'none';
  el.style.visibility = 'visible';
  el.style.opacity = '1';
  shown = true;
  anchorBox = boxOf(target);
  side = preferred ?? (anchorBox.left + anchorBox.width / 2 > window.innerWidth / 2 ? 'left' : 'right');
  placeNextFrame();
}

export function moveTooltip(target: Element): void {
  if (!shown || (anchor && anchor !== target)) return;
  const box = boxOf(target);
  if (sameBox(anchorBox, box)) return;
  anchorBox = box;
  placeNextFrame();
}

export function updateTooltip(text: string, target: Element): void {
  if (!shown || anchor !== target || typeof text !== 'string' || !text.trim()) return;
  const el = element;
  if (!el || el.textContent === text) return;
  el.textContent = text;
  placeNextFrame();
}

export function hideTooltip(): void {
  anchor = null;
  const el = element;
  if (!el) return;
  el.style.opacity = '0';
  if (hideTimer) clearTimeout(hideTimer);
  hideTimer = setTimeout(() => {
    hideTimer = null;
    shown = false;
    el.style.visibility = 'hidden';
    el.style.left = '-9999px';
    el.style.top = '-9999px';
  }, HIDE_AFTER_MS);
}

/**
 * Takes the tooltip off the page at once, whoever showed it. A leaves-panel
 * row's tooltip names the record's values, and the row can go away with the
 * session or the store without the pointer ever leaving it.
 */
function endTooltip(): void {
  if (hideTimer) clearTimeout(hideTimer);
  hideTimer = null;
  if (frame !== null && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(frame);
  frame = null;
  anchor = null;
  anchorBox = null;
  shown = false;
  element?.remove();
  element = null;
  if (typeof document !== 'undefined') document.getElementById(TOOLTIP_ID)?.remove();
}

registerSessionCache('controls.tooltip', 'store', endTooltip,
  () => (typeof document !== 'undefined' && document.getElementById(TOOLTIP_ID) ? 1 : 0));

/** The element the tooltip is shown for, if any. */
export function tooltipAnchor(): Element | null {
  return anchor;
}
