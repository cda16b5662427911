import { lazy, Suspense, useEffect, useRef } from 'react';
import { BinaryFileNotice } from './BinaryFileNotice';
import { isMarkdownExt, isTextEntryTarget, previewExtension, previewKind } from './fileKinds';
import type { Scope } from '../state/sessionScope';
import { Spinner, TextFileView } from './TextFileView';
import { isApplePlatform, usePlatformModifierHeld } from './usePlatformModifierHeld';
import './preview.css';

// PDF.js is large; it loads with the first PDF shown.
const PdfView = lazy(() => import('./PdfView'));

/** Frames of other kinds may not run script: the file comes from an agent run. */
export const FRAME_SANDBOX = 'allow-same-origin allow-popups';

export interface FilePreviewProps {
  name: string;
  url: string;
  /** "deliverables" or "artifacts". */
  kind: string;
  onClose: () => void;
  onPrev?: () => void;
  onNext?: () => void;
  hasPrev?: boolean;
  hasNext?: boolean;
  positionLabel?: string;
  /** What the file is read for: its end ends the read (see TextFileView). */
  scope?: Scope;
}

export function FilePreviewBody({ name, url, scope }: { name: string; url: string; scope?: Scope }) {
  const ext = previewExtension(name);
  switch (previewKind(ext)) {
    case 'binary':
      return <BinaryFileNotice name={name} url={url} ext={ext} />;
    case 'image':
      return (
        <div className="fp-image" style={{ padding: 16, height: '100%', boxSizing: 'border-box', display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
          <img src={url} alt={name} style={{ maxWidth: '100%', maxHeight: '100%', objectFit: 'contain' }} />
        </div>
      );
    case 'text':
      return <TextFileView url={url} isMarkdown={isMarkdownExt(ext)} ext={ext} scope={scope} />;
    case 'pdf':
      return (
        <Suspense fallback={<div className="fp-status"><Spinner /> Rendering PDF…</div>}>
          <PdfView url={url} />
        </Suspense>
      );
    default:
      return <iframe className="fp-frame" title={name} src={url} sandbox={FRAME_SANDBOX} style={{ border: 0, width: '100%', height: '100%' }} />;
  }
}

export function FilePreview({ name, url, kind, onClose, onPrev, onNext, hasPrev, hasNext, positionLabel, scope }: FilePreviewProps) {
  const modifierHeld = usePlatformModifierHeld();
  // the key handler reads the latest props without re-registering on every render
  const latest = useRef({ onClose, onPrev, onNext, hasPrev, hasNext });
  latest.current = { onClose, onPrev, onNext, hasPrev, hasNext };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isTextEntryTarget(e.target)) return;
      const p = latest.current;
      const modifier = isApplePlatform() ? e.metaKey : e.ctrlKey;
      let handled = false;
      if (e.key === 'Escape') {
        p.onClose();
        handled = true;
      } else if (!modifier && e.key === 'ArrowLeft' && p.hasPrev && p.onPrev) {
        p.onPrev();
        handled = true;
      } else if (!modifier && e.key === 'ArrowRight' && p.hasNext && p.onNext) {
        p.onNext();
        handled = true;
      }
      if (handled) {
        e.preventDefault();
        e.stopPropagation();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const guard = (fn?: () => void) => () => {
    if (!modifierHeld) fn?.();
  };
  const deliverable = kind === 'deliverables';
  return (
    <div className="fp-root" data-file-name={name}>
      <div className="fp-header">
        <button type="button" className="fp-back" title="Back to chat (Esc)" onClick={guard(onClose)}>Back</button>
        {(onPrev || onNext) && (
          <>
            <button type="button" className="fp-prev" title="Previous file (←)" disabled={!hasPrev} onClick={guard(onPrev)}>‹</button>
            <button type="button" className="fp-next" title="Next file (→)" disabled={!hasNext} onClick={guard(onNext)}>›</button>
          </>
        )}
        <span className="fp-file-icon" aria-hidden="true">▤</span>
        <span className="fp-name" title={name}>{name}</span>
        {positionLabel && <span className="fp-position">{positionLabel}</span>}
        <span className={deliverable ? 'fp-kind fp-kind-deliverable' : 'fp-kind'}>{kind.toUpperCase()}</span>
        <a className="fp-open" href={url} target="_blank" rel="noopener noreferrer" title="Open in new tab">↗</a>
      </div>
      <div className="fp-body">
        <FilePreviewBody key={url} name={name} url={url} scope={scope} />
      </div>
    </div>
  );
}
