import { useEffect, useRef, useState, type HTMLAttributes, type ReactNode } from 'react';
import { Prism as SyntaxHighlighter } from 'react-syntax-highlighter';
import { CODE_FONT, codeTheme } from './codeTheme';

export interface CodeBlockProps extends HTMLAttributes<HTMLElement> {
  children?: ReactNode;
  /** Set by callers that know the code is an inline span. */
  inline?: boolean;
  /** While the turn streams, code stays plain (highlighting every frame is too slow). */
  isLive?: boolean;
  /** The parser's node; not forwarded to the DOM. */
  node?: unknown;
}

const BLOCK_PADDING = '14px 16px';
const COPIED_MS = 1500;

function textOf(children: ReactNode): string {
  if (children == null || typeof children === 'boolean') return '';
  if (typeof children === 'string' || typeof children === 'number') return String(children);
  if (Array.isArray(children)) return children.map(textOf).join('');
  return '';
}

/** The language named by a "language-…" class, or null. */
export function codeLanguage(className: string | undefined): string | null {
  const m = /(?:^|\s)language-(\S+)/.exec(className ?? '');
  return m ? m[1] : null;
}

function CopyButton({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
    } catch (e) {
      console.warn('[markdown] copy failed:', e);
      return;
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  return (
    <button type="button" className="ast-copy-btn" onClick={() => void copy()}>
      {copied ? 'Copied' : 'Copy'}
    </button>
  );
}

/** The markdown renderer's code element: inline spans, plain live blocks, highlighted finished blocks. */
export function CodeBlock({ children, className, inline, isLive, node: _node, ...rest }: CodeBlockProps) {
  const language = codeLanguage(className);
  const code = textOf(children).replace(/\n$/, '');
  if (inline || (!className && !language && !code.includes('\n'))) {
    return <code className={className} {...rest}>{code}</code>;
  }
  if (isLive || !language) {
    return (
      <code className={className} style={{ display: 'block', padding: BLOCK_PADDING, whiteSpace: 'pre', fontFamily: CODE_FONT }}>
        {code}
      </code>
    );
  }
  return (
    <>
      <div className="ast-code-header">
        <span className="ast-code-lang">{language}</span>
        <CopyButton text={code} />
      </div>
      <SyntaxHighlighter
        language={language}
        style={codeTheme}
        PreTag="div"
        customStyle={{ margin: 0, padding: BLOCK_PADDING, background: 'transparent' }}
        codeTagProps={{ style: { fontFamily: 'inherit' } }}
      >
        {code}
      </SyntaxHighlighter>
    </>
  );
}
