// One leaf value of a card: its label, the value as the display rules show
// it, a copy control, links opened through the page's one opener, and the
// document "OPEN" button.
import { Check, Copy } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { artifactUrl } from '../api/requestLayer';
import { useStoreWork } from '../api/storeWorkContext';
import { openUrl } from '../bridge';
import { extensionOf, IMAGE_EXTENSIONS } from './documentTypes';
import {
  linkHrefFor, locationLabel, looksStructured, moneyFormFor, shownValue, valueText,
} from './displayRules';
import { highlightBus } from './highlightBus';

export interface LeafValueRowProps {
  petioleName: string;
  displayName?: string;
  value: unknown;
  ofBranch: string;
  onClick?: (ofBranch: string, value: string) => void;
  onPrefetch?: (ofBranch: string, value: string) => void;
  onOpenDocument?: (storedName: string) => void;
  displayExtra?: ReactNode;
  delegateClicksToParent?: boolean;
  isHighlighted?: boolean;
  leadingIcon?: ReactNode;
  hideLabel?: boolean;
}

export const COPY_CHECK_MS = 2000;
const CLAMP_LINES = 3;

export function isDocumentBranch(ofBranch: string): boolean {
  return ofBranch === 'Document' || ofBranch === 'Documents';
}

/** Loads the artifact ahead of a click: images as an image, other files with a GET whose failure is ignored. */
export function warmArtifact(storedName: string, store: string): void {
  try {
    const url = artifactUrl(storedName, store);
    if (IMAGE_EXTENSIONS.has(extensionOf(storedName))) {
      const img = new Image();
      img.src = url;
    } else {
      fetch(url, { mode: 'no-cors' }).catch(() => undefined);
    }
  } catch {
    // warming is a nicety
  }
}

export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function useCopied(ms: number): [boolean, () => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const mark = () => {
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), ms);
  };
  return [copied, mark];
}

export function LeafValueRow(props: LeafValueRowProps) {
  const {
    petioleName, displayName, value, ofBranch, onClick, onPrefetch, onOpenDocument, displayExtra,
    delegateClicksToParent, isHighlighted, leadingIcon, hideLabel,
  } = props;
  const work = useStoreWork();
  const extraText = typeof displayExtra === 'string' ? displayExtra : null;
  const shown = extraText ?? (displayExtra ? null : shownValue(ofBranch, value));
  const href = linkHrefFor(ofBranch, value);
  const money = moneyFormFor(ofBranch, value);
  const location = ofBranch.toLowerCase() === 'location' ? locationLabel(value) : null;
  const text = valueText(value);
  const structured = displayExtra === undefined && (
    (value !== null && typeof value === 'object') || (shown !== null && looksStructured(shown)));
  const [copied, markCopied] = useCopied(COPY_CHECK_MS);
  const [expanded, setExpanded] = useState(false);
  const [overflowing, setOverflowing] = useState(false);
  const valueRef = useRef<HTMLDivElement | null>(null);

  useLayoutEffect(() => {
    const el = valueRef.current;
    if (!el || delegateClicksToParent) return;
    const lineHeight = parseFloat(getComputedStyle(el).lineHeight) || 18;
    setOverflowing(el.scrollHeight > lineHeight * CLAMP_LINES + 2);
  }, [shown, delegateClicksToParent]);

  const open = () => {
    if (href) void openUrl(href);
  };
  const clickValue = () => (location ?? text);

  const onValueClick = (e: React.MouseEvent) => {
    if (delegateClicksToParent) return;
    if (href) {
      e.preventDefault();
      open();
    }
  };
  const onValueDoubleClick = (e: React.MouseEvent) => {
    if (delegateClicksToParent) return;
    e.stopPropagation();
    if (href) open();
    else onClick?.(ofBranch, clickValue());
  };
  const onEnter = () => {
    if (href) return;
    onPrefetch?.(ofBranch, text);
    highlightBus.hoverValue(ofBranch, text, true);
  };
  const onLeave = () => highlightBus.clearHover();
  const copy = async (e: React.MouseEvent) => {
    e.stopPropagation();
    if (await copyText(href ?? money ?? location ?? text)) markCopied();
  };

  const clamped = !delegateClicksToParent && !expanded;
  const body = displayExtra !== undefined && extraText === null
    ? displayExtra
    : href
      ? <a href={href} className="leaf-link" rel="noopener noreferrer" onClick={(e) => e.preventDefault()}>{shown}</a>
      : shown;

  return (
    <div
      className={`leaf-row${isHighlighted ? ' leaf-row-highlighted' : ''}`}
      data-petiole={petioleName}
      data-of-branch={ofBranch}
      data-highlighted={isHighlighted ? 'true' : undefined}
      onMouseEnter={onEnter}
      onMouseLeave={onLeave}
      style={{ display: 'flex', gap: 8, alignItems: 'flex-start', padding: '2px 0',
        background: isHighlighted ? 'rgba(0,122,255,0.12)' : undefined }}
    >
      {leadingIcon ? <span className="leaf-icon">{leadingIcon}</span> : null}
      {!hideLabel ? (
        <span className="leaf-label" style={{ minWidth: 110, opacity: 0.7 }}>{displayName ?? petioleName}</span>
      ) : <span className="leaf-label" style={{ minWidth: 110 }} />}
      <div style={{ flex: 1, minWidth: 0 }}>
        <div
          ref={valueRef}
          className={`leaf-value${structured ? ' leaf-value-structured' : ''}`}
          data-testid="leaf-value"
          onClick={onValueClick}
          onDoubleClick={onValueDoubleClick}
          style={{
            cursor: 'pointer',
            whiteSpace: structured ? 'pre-wrap' : undefined,
            fontFamily: structured ? 'monospace' : undefined,
            overflow: clamped ? 'hidden' : undefined,
            display: clamped ? '-webkit-box' : undefined,
            WebkitLineClamp: clamped ? CLAMP_LINES : undefined,
            WebkitBoxOrient: clamped ? 'vertical' : undefined,
            wordBreak: 'break-word',
          }}
        >
          {body}
        </div>
        {!delegateClicksToParent && (overflowing || expanded) ? (
          <button type="button" className="leaf-more" onClick={(e) => { e.stopPropagation(); setExpanded((v) => !v); }}>
            {expanded ? 'Show less' : 'Show more'}
          </button>
        ) : null}
      </div>
      {isDocumentBranch(ofBranch) && onOpenDocument ? (
        <button
          type="button"
          title="Open Document"
          aria-label="Open Document"
          onMouseEnter={() => warmArtifact(text, work.store)}
          onClick={(e) => { e.stopPropagation(); onOpenDocument(text); }}
        >OPEN</button>
      ) : null}
      <button type="button" title="Copy value" aria-label="Copy value" onClick={copy} className="leaf-copy">
        {copied ? <Check size={12} /> : <Copy size={12} />}
      </button>
    </div>
  );
}
