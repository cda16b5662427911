import type { CSSProperties, MouseEvent, ReactNode } from 'react';
import { safeLinkHref } from '../../bridge';
import { openExternalUrl } from './openExternalUrl';

const URL_RUN = /https?:\/\/[^\s<>"']+/g;
const TRAILING = '.,;:)]}';

export interface TextPiece {
  text: string;
  /** Set for a link: the address as the one rule keeps it. */
  href?: string;
}

/** The text cut into plain runs and links; a link's single trailing . , ; : ) ] } stays outside it. */
export function linkifyPieces(text: string): TextPiece[] {
  const out: TextPiece[] = [];
  let last = 0;
  for (const m of text.matchAll(URL_RUN)) {
    let url = m[0];
    const start = m.index ?? 0;
    if (url.length > 1 && TRAILING.includes(url[url.length - 1])) url = url.slice(0, -1);
    const href = safeLinkHref(url);
    if (!href || href === '#') continue;
    if (start > last) out.push({ text: text.slice(last, start) });
    out.push({ text: url, href });
    last = start + url.length;
  }
  if (last < text.length) out.push({ text: text.slice(last) });
  return out;
}

export function ExternalLink({ href, children, style, title }: { href: string; children: ReactNode; style?: CSSProperties; title?: string }) {
  const safe = safeLinkHref(href);
  const onClick = (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    if (safe && safe !== '#') openExternalUrl(safe);
  };
  return (
    <a href={safe || undefined} target="_blank" rel="noreferrer" onClick={onClick} style={{ color: 'var(--syntax-link, #82aaff)', ...style }} title={title}>
      {children}
    </a>
  );
}

/** Text with its web addresses as links that open outside the page. */
export function LinkifiedText({ text, style, className }: { text: string; style?: CSSProperties; className?: string }) {
  return (
    <div className={className} style={{ whiteSpace: 'pre-wrap', overflowWrap: 'anywhere', ...style }}>
      {linkifyPieces(typeof text === 'string' ? text : '').map((p, i) =>
        p.href ? <ExternalLink key={i} href={p.href}>{p.text}</ExternalLink> : <span key={i}>{p.text}</span>)}
    </div>
  );
}
