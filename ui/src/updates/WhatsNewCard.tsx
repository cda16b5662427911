import { MarkdownMessage } from '../agents/markdown';
import type { News } from './useWhatsNew';
import './whatsNew.css';

/** The notes of the release just installed, as markdown, until dismissed. */
export function WhatsNewCard({ info, onDismiss }: { info: News; onDismiss: () => void }) {
  return (
    <div
      role="dialog"
      aria-label="What's new"
      data-testid="whats-new"
      style={{
        position: 'fixed', top: 52, left: 16, width: 280, zIndex: 9000, background: 'var(--bg-elev, #111)',
        color: 'var(--text, #e5e5e5)', borderTop: '3px solid #3b82f6', borderRadius: 8, padding: 12,
        boxShadow: '0 8px 24px rgba(0,0,0,0.3)', animation: 'corvane-slide-in 180ms ease-out',
      }}
    >
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
        <strong style={{ fontSize: 13 }}>Updated · {info.version}</strong>
        <button type="button" aria-label="Dismiss" onClick={onDismiss} style={{ background: 'none', border: 'none', color: 'inherit', cursor: 'pointer' }}>
          ✕
        </button>
      </div>
      {info.notes && (
        <div className="whats-new-notes" style={{ maxHeight: 260, overflow: 'auto', fontSize: 12, marginTop: 8 }}>
          <MarkdownMessage content={info.notes} />
        </div>
      )}
    </div>
  );
}
