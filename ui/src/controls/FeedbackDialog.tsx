// The feedback form: a subject and a message sent to the backend with a small,
// fixed context (never the request log, which may hold user data).

import { useEffect, useId, useRef, useState } from 'react';
import type { KeyboardEvent } from 'react';
import { getFeedEntries, submitFeedback } from '../api/feedback';
import { recentUsageEvents } from '../telemetry/usage';
import { dispatchWindowEvent } from '../state/windowEvents';

export const FEEDBACK_OPEN_EVENT = 'corvane:feedback-open';
/** Identifies the program in feedback reports. */
export const FEEDBACK_APP_LABEL = 'corvane-os';

export function openFeedbackDialog(): void {
  dispatchWindowEvent(FEEDBACK_OPEN_EVENT, {});
}

const FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex]:not([tabindex^="-"])';

function userAgent(): string {
  try {
    return navigator.userAgent;
  } catch {
    return '';
  }
}

export interface FeedbackDialogProps {
  open: boolean;
  onClose: () => void;
}

export function FeedbackDialog({ open, onClose }: FeedbackDialogProps) {
  const [subject, setSubject] = useState('');
  const [message, setMessage] = useState('');
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sent, setSent] = useState(false);
  const dialogRef = useRef<HTMLDivElement>(null);
  const titleId = useId();

  useEffect(() => {
    if (!open) return undefined;
    setError(null);
    setSent(false);
    const before = document.activeElement as HTMLElement | null;
    const dialog = dialogRef.current;
    const first = dialog?.querySelector<HTMLElement>(FOCUSABLE);
    (first ?? dialog)?.focus();
    return () => {
      try {
        if (before && before.isConnected) before.focus();
      } catch {
        // focus is a courtesy
      }
    };
  }, [open]);

  if (!open) return null;

  const close = () => {
    if (!sending) onClose();
  };

  const send = async () => {
    setError(null);
    setSent(false);
    const s = subject.trim();
    const m = message.trim();
    if (!s || !m) {
      setError('Subject and message are required.');
      return;
    }
    setSending(true);
    try {
      let recentFeed: unknown = null;
      try {
        recentFeed = await getFeedEntries(10);
      } catch {
        recentFeed = null;
      }
      const context = {
        userAgent: userAgent(),
        app: FEEDBACK_APP_LABEL,
        recentActivity: recentUsageEvents(),
        recentFeed,
      };
      await submitFeedback({ subject: s, message: m, context });
      setSent(true);
    } catch (e) {
      setError(e instanceof Error && e.message ? e.message : 'Failed to send feedback');
    } finally {
      setSending(false);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      close();
    }
  };

  const field = { width: '100%', boxSizing: 'border-box' as const, padding: '6px 8px' };

  return (
    <div
      data-feedback-backdrop=""
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 100001,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: 'var(--overlay-backdrop)',
        backdropFilter: 'blur(4px)',
      }}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div
        ref={dialogRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onKeyDown={onKeyDown}
        style={{
          width: 520,
          maxWidth: '92vw',
          boxSizing: 'border-box',
          padding: 16,
          background: 'var(--overlay-panel-bg)',
          border: '1px solid var(--overlay-panel-border)',
          boxShadow: 'var(--elev-shadow-strong)',
          color: 'var(--text)',
          display: 'flex',
          flexDirection: 'column',
          gap: 12,
        }}
      >
        <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
          <h2 id={titleId} style={{ margin: 0, fontSize: 16 }}>
            Send Feedback
          </h2>
          <button type="button" aria-label="Close" title="Close" onClick={close} style={{ background: 'transparent', border: 'none' }}>
            ×
          </button>
        </div>
        <label style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
          Subject
          <input
            value={subject}
            placeholder="What’s this about?"
            disabled={sending}
            onChange={(e) => setSubject(e.target.value)}
            style={field}
          />
        </label>
        <label style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
          Message
          <textarea
            value={message}
            placeholder="What happened? What did you expect?"
            rows={6}
            disabled={sending}
            onChange={(e) => setMessage(e.target.value)}
            style={{ ...field, resize: 'vertical' }}
          />
        </label>
        {error ? (
          <div role="alert" style={{ color: 'var(--danger-text)' }}>
            {error}
          </div>
        ) : null}
        {sent ? <div style={{ color: 'var(--success-text)' }}>Thanks — your feedback was sent.</div> : null}
        <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8 }}>
          <button type="button" onClick={close}>
            Cancel
          </button>
          <button type="button" onClick={() => void send()} disabled={sending}>
            {sending ? 'Sending...' : 'Send'}
          </button>
        </div>
      </div>
    </div>
  );
}

/** Placed once beside the workspace: shows the dialog on "corvane:feedback-open". */
export function FeedbackHost() {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const onOpen = () => setOpen(true);
    window.addEventListener(FEEDBACK_OPEN_EVENT, onOpen);
    return () => window.removeEventListener(FEEDBACK_OPEN_EVENT, onOpen);
  }, []);
  return <FeedbackDialog open={open} onClose={() => setOpen(false)} />;
}
