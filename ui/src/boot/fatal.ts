export const FATAL_OVERLAY_ID = '__corvane_fatal__';

export const FATAL_STYLE: Record<string, string> = {
  position: 'fixed',
  inset: '0',
  zIndex: '2147483647',
  background: '#0a0000',
  color: '#fecaca',
  font: '12px monospace',
  whiteSpace: 'pre-wrap',
  padding: '24px',
  overflow: 'auto',
};

/** Writes a last-resort error panel over everything; never throws. */
export function showFatalOverlay(title: string, detail: string): void {
  try {
    let el = document.getElementById(FATAL_OVERLAY_ID);
    if (!el) {
      el = document.createElement('div');
      el.id = FATAL_OVERLAY_ID;
      Object.assign(el.style, FATAL_STYLE);
      document.body.appendChild(el);
    }
    el.textContent = `${title}\n\n${detail}`;
  } catch {
    // nothing left to report with
  }
}
