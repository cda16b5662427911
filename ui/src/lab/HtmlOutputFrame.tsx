// Kernel HTML in a frame sandboxed with "allow-scripts" only: the document
// gets an opaque origin of its own, so its scripts reach neither the page's
// storage, its token nor the shell's IPC object. A small script placed in the
// document reports its height, since the page cannot look inside.
import { useLayoutEffect, useRef, useState } from 'react';

export const FRAME_SANDBOX = 'allow-scripts';
export const INITIAL_HEIGHT = 400;
export const MAX_HEIGHT = 800;
const EXTRA = 16;
const MESSAGE = 'corvane-lab-frame-height';

const HEIGHT_SCRIPT = `<script>(function(){
var last=-1;
function report(){var d=document.documentElement;if(!d)return;
var h=Math.ceil(Math.max(d.getBoundingClientRect().height,document.body?document.body.scrollHeight:0));
if(h!==last){last=h;parent.postMessage({type:${JSON.stringify(MESSAGE)},height:h},'*');}}
addEventListener('load',report);
if(typeof ResizeObserver==='function')addEventListener('DOMContentLoaded',function(){new ResizeObserver(report).observe(document.documentElement);});
setTimeout(report,0);
})();</script>`;

/** The frame's document: the kernel's HTML with the height script ahead of it (after a doctype). */
export function frameDocument(html: string): string {
  const doctype = /^\s*<!doctype[^>]*>/i.exec(html);
  if (doctype) return doctype[0] + HEIGHT_SCRIPT + html.slice(doctype[0].length);
  return HEIGHT_SCRIPT + html;
}

/** The shown height for a reported content height: 16 px more, at most 800. */
export function frameHeight(reported: unknown): number | null {
  if (typeof reported !== 'number' || !Number.isFinite(reported) || reported < 0) return null;
  return Math.min(MAX_HEIGHT, Math.ceil(reported) + EXTRA);
}

export function HtmlOutputFrame({ html }: { html: string }) {
  const ref = useRef<HTMLIFrameElement>(null);
  const [height, setHeight] = useState(INITIAL_HEIGHT);
  // before the frame's document can run: its first report may come at once
  useLayoutEffect(() => {
    const onMessage = (e: MessageEvent) => {
      if (!ref.current || e.source !== ref.current.contentWindow) return;
      const data = e.data as { type?: unknown; height?: unknown } | null;
      if (!data || data.type !== MESSAGE) return;
      const h = frameHeight(data.height);
      if (h !== null) setHeight(h);
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
  }, []);
  return (
    <iframe
      ref={ref}
      className="lab-html-frame"
      title="HTML output"
      sandbox={FRAME_SANDBOX}
      srcDoc={frameDocument(html)}
      style={{ height, width: '100%', border: 0 }}
    />
  );
}
