import { useCallback, useEffect, useRef, useState } from 'react';
import { Document, Page, pdfjs } from 'react-pdf';
import type { PageCallback } from 'react-pdf/dist/shared/types.js';
// The worker ships as an asset of the interface, so it loads from the page's own origin or scheme.
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import { isTextEntryTarget } from './fileKinds';
import { clampScale, effectiveScale, ZOOM_STEP, type FitMode, type Rotation, type Size } from './pdfScale';

pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;

// Documents are fetched in ranges as pages need them, and no code found in a document is evaluated.
const DOCUMENT_OPTIONS = { disableAutoFetch: true, disableStream: false, isEvalSupported: false };
const PAGE_GAP = 20;

export const PDFJS_VERSION: string = pdfjs.version;

export interface PdfViewProps {
  url: string;
}

interface State {
  pages: number | null;
  pageSize: Size | null;
  manual: number;
  rotation: Rotation;
  mode: FitMode;
  error: string | null;
}
const fresh = (): State => ({ pages: null, pageSize: null, manual: 1, rotation: 0, mode: 'width', error: null });

export function PdfView({ url }: PdfViewProps) {
  const [state, setState] = useState<State>(fresh);
  const [box, setBox] = useState<Size | null>(null);
  const container = useRef<HTMLDivElement | null>(null);

  // a new document starts over
  useEffect(() => setState(fresh()), [url]);

  useEffect(() => {
    const el = container.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const measure = () => setBox({ width: el.clientWidth, height: el.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const scale = effectiveScale(state.mode, state.manual, state.rotation, state.pageSize, box);
  const zoom = useCallback((factor: number) => {
    setState((s) => ({ ...s, manual: clampScale(effectiveScale(s.mode, s.manual, s.rotation, s.pageSize, box) * factor), mode: 'manual' }));
  }, [box]);
  const fit = (mode: FitMode) => setState((s) => ({ ...s, mode }));
  const rotate = () => setState((s) => ({ ...s, rotation: ((s.rotation + 90) % 360) as Rotation }));

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isTextEntryTarget(e.target)) return;
      if (e.key === '+' || e.key === '=') zoom(ZOOM_STEP);
      else if (e.key === '-' || e.key === '_') zoom(1 / ZOOM_STEP);
      else if (e.key === '0') fit('width');
      else if (e.key === 'r' || e.key === 'R') rotate();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [zoom]);

  const onFirstPage = (page: PageCallback) => {
    const width = page.width / scale;
    const height = page.height / scale;
    setState((s) => {
      const known = s.pageSize;
      if (known && Math.abs(known.width - width) <= 0.5 && Math.abs(known.height - height) <= 0.5) return s;
      return { ...s, pageSize: { width, height } };
    });
  };

  const active = (mode: FitMode) => (state.mode === mode ? 'fp-active' : undefined);
  return (
    <div className="fp-pdf" data-pdfjs-version={PDFJS_VERSION} data-scale={scale.toFixed(4)} data-rotation={state.rotation}
      data-mode={state.mode} style={{ display: 'flex', flexDirection: 'column', height: '100%', minHeight: 0 }}>
      <div className="fp-toolbar">
        <span className="fp-pdf-pages">{state.pages === null ? '—' : `${state.pages} pg`}</span>
        <button type="button" title="Zoom out (−)" onClick={() => zoom(1 / ZOOM_STEP)}>−</button>
        <span className="fp-pdf-scale">{Math.round(scale * 100)}%</span>
        <button type="button" title="Zoom in (+)" onClick={() => zoom(ZOOM_STEP)}>+</button>
        <button type="button" title="Fit width (0)" className={active('width')} onClick={() => fit('width')}>Fit width</button>
        <button type="button" title="Fit page" className={active('page')} onClick={() => fit('page')}>Fit page</button>
        <button type="button" title="Rotate (R)" onClick={rotate}>Rotate</button>
        {state.error !== null && <span className="fp-error" title={state.error}>Failed to load</span>}
      </div>
      <div ref={container} className="fp-pdf-pages-box" style={{ flex: 1, minHeight: 0, overflow: 'auto', padding: 16 }}>
        <Document
          key={url}
          file={url}
          options={DOCUMENT_OPTIONS}
          loading={<div className="fp-status">Rendering PDF…</div>}
          error={<div className="fp-status fp-error">Couldn&apos;t load this PDF.</div>}
          onLoadSuccess={(doc) => setState((s) => ({ ...s, pages: doc.numPages, error: null }))}
          onLoadError={(err) => setState((s) => ({ ...s, error: err?.message || 'Unknown error' }))}
        >
          {Array.from({ length: state.pages ?? 0 }, (_, i) => (
            <div key={i} className="fp-pdf-page" style={{ marginBottom: PAGE_GAP, display: 'flex', justifyContent: 'center' }}>
              <Page pageNumber={i + 1} scale={scale} rotate={state.rotation} renderTextLayer={false}
                renderAnnotationLayer={false} onRenderSuccess={i === 0 ? onFirstPage : undefined} />
            </div>
          ))}
        </Document>
      </div>
    </div>
  );
}

export default PdfView;
