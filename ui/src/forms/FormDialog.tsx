// The dialog frame the nested forms open in: half the window wide (at most
// 600 px) and 60 % high, focus kept inside and given back on closing, and a
// "lose all progress?" question when the form inside has unsaved changes.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

let openDialogs = 0;

const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]:not([tabindex="-1"]), [contenteditable=true]';

function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE))
    .filter((el) => !(el as HTMLButtonElement).disabled && !el.closest('[hidden], [aria-hidden="true"]') && el.style.display !== 'none');
}

export interface DiscardTexts {
  title: string;
  body: string;
}

export interface FormDialogProps {
  label: string;
  onClose(): void;
  /** Asked on every close request: unsaved changes bring up the question first. */
  hasUnsavedChanges(): boolean;
  onDiscard(): void;
  discard: DiscardTexts;
  children: ReactNode;
}

export function FormDialog({ label, onClose, hasUnsavedChanges, onDiscard, discard, children }: FormDialogProps) {
  const panel = useRef<HTMLDivElement | null>(null);
  const [asking, setAsking] = useState(false);
  const [first, setFirst] = useState(false);

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    setFirst(openDialogs === 0);
    openDialogs++;
    const el = panel.current;
    if (el) (focusables(el)[0] ?? el).focus();
    return () => {
      openDialogs--;
      try {
        before?.focus();
      } catch {
        // the element may be gone
      }
    };
  }, []);

  const requestClose = () => {
    if (hasUnsavedChanges()) setAsking(true);
    else onClose();
  };

  return createPortal(
    <div className="form-dialog-backdrop" data-dimmed={first ? 'true' : undefined}
      onMouseDown={(e) => { if (e.target === e.currentTarget) requestClose(); }}
      style={{ position: 'fixed', inset: 0, zIndex: 1000, display: 'flex', alignItems: 'center', justifyContent: 'center',
        background: first ? 'rgba(0,0,0,0.35)' : 'transparent', backdropFilter: first ? 'blur(4px)' : undefined }}>
      <div ref={panel} role="dialog" aria-modal="true" aria-label={label} tabIndex={-1} className="form-dialog"
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.stopPropagation();
            if (asking) setAsking(false);
            else requestClose();
          } else if (e.key === 'Tab' && panel.current) {
            const list = focusables(panel.current);
            if (!list.length) return;
            const at = list.indexOf(document.activeElement as HTMLElement);
            const next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : (at < 0 || at === list.length - 1 ? 0 : at + 1);
            e.preventDefault();
            list[next].focus();
          }
        }}
        style={{ width: 'min(50vw, 600px)', height: '60vh', overflow: 'auto', background: 'var(--bg, #fff)', color: 'var(--text, #222)', borderRadius: 8, padding: 12, position: 'relative' }}>
        <button type="button" aria-label="Close" onClick={requestClose} style={{ position: 'absolute', top: 6, right: 6 }}>×</button>
        {children}
        {asking && (
          <div role="alertdialog" aria-label={discard.title} style={{ position: 'absolute', inset: 0, background: 'var(--bg, #fff)', padding: 16 }}>
            <strong>{discard.title}</strong>
            <p>{discard.body}</p>
            <button type="button" onClick={() => setAsking(false)}>Cancel</button>
            <button type="button" onClick={() => { setAsking(false); onDiscard(); onClose(); }}>Lose all progress</button>
          </div>
        )}
      </div>
    </div>,
    document.body,
  );
}
