// File previews for page tests: one FilePreview over a list of files (so the
// previous and next buttons and keys move through it), in a fixed-size host
// above everything, next to a text input that tests type into. What the
// preview asked of its host is kept in `window.corvanePreview.events`.
import { createElement, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { FilePreview } from '../src/preview';
import { SessionFilesPanel } from '../src/sessions';
import { pdfjs } from 'react-pdf';
import { PDFJS_VERSION } from '../src/preview/PdfView';
import tokensCss from '../src/theme/tokens.css?inline';

export interface PreviewFile {
  name: string;
  url: string;
  kind: string;
}

const events: string[] = [];
let root: Root | null = null;

function Previewer({ files, start }: { files: PreviewFile[]; start: number }) {
  const [index, setIndex] = useState(start);
  const [open, setOpen] = useState(true);
  if (!open) return createElement('div', { id: 'preview-closed' }, 'closed');
  const file = files[index];
  return createElement(FilePreview, {
    name: file.name, url: file.url, kind: file.kind, positionLabel: `${index + 1} of ${files.length}`,
    hasPrev: index > 0, hasNext: index < files.length - 1,
    onPrev: () => { events.push('prev'); setIndex((i) => Math.max(0, i - 1)); },
    onNext: () => { events.push('next'); setIndex((i) => Math.min(files.length - 1, i + 1)); },
    onClose: () => { events.push('close'); setOpen(false); },
  });
}

/** Shows the preview of files[start] in #preview-host (width × height pixels); replaces any earlier one. */
function mountPreview(files: PreviewFile[], start = 0, width = 900, height = 700): void {
  if (!root) {
    const style = document.createElement('style');
    style.textContent = tokensCss;
    document.head.appendChild(style);
    const input = document.createElement('input');
    input.id = 'preview-input';
    input.placeholder = 'type here';
    input.style.cssText = 'position:fixed;right:8px;bottom:8px;z-index:2147483001';
    document.body.appendChild(input);
    const host = document.createElement('div');
    host.id = 'preview-host';
    document.body.appendChild(host);
    root = createRoot(host);
  }
  const host = document.getElementById('preview-host')!;
  host.style.cssText = `position:fixed;left:0;top:0;z-index:2147483000;width:${width}px;height:${height}px;`
    + 'background:var(--bg,#fff);color:var(--text,#111);font-family:system-ui,sans-serif;font-size:14px';
  events.length = 0;
  root.render(createElement(Previewer, { key: `${Date.now()}`, files, start }));
}

/** A session's files beside the preview of the file picked from them, as the chats workspace shows them. */
function SessionFiles({ sessionId, status }: { sessionId: string; status: string }) {
  const [open, setOpen] = useState<PreviewFile | null>(null);
  return createElement('div', { style: { display: 'flex', height: '100%' } },
    createElement('div', { style: { width: 320, overflow: 'auto' } },
      createElement(SessionFilesPanel, { sessionId, agentStatus: status, onPreview: (kind, name, url) => setOpen({ kind, name, url }) })),
    createElement('div', { style: { flex: 1, minWidth: 0 } }, open ? createElement(FilePreview, {
      name: open.name, url: open.url, kind: open.kind, onClose: () => setOpen(null),
    }) : null));
}

function mountSessionFiles(sessionId: string, status = 'completed'): void {
  mountPreview([{ name: '', url: '', kind: '' }]);
  root!.render(createElement(SessionFiles, { key: `${Date.now()}`, sessionId, status }));
}

declare global {
  interface Window {
    corvanePreview: { mountPreview: typeof mountPreview; mountSessionFiles: typeof mountSessionFiles; events: string[]; pdfjsVersion: string; pdfWorkerSrc: () => string };
  }
}
window.corvanePreview = { mountPreview, mountSessionFiles, events, pdfjsVersion: PDFJS_VERSION, pdfWorkerSrc: () => String(pdfjs.GlobalWorkerOptions.workerSrc) };
