import 'katex/dist/katex.min.css';
import './markdown.css';
import {
  Children,
  cloneElement,
  isValidElement,
  memo,
  useMemo,
  type AnchorHTMLAttributes,
  type MouseEvent,
  type ReactElement,
  type ReactNode,
} from 'react';
import Markdown, { type Components } from 'react-markdown';
import rehypeKatex from 'rehype-katex';
import remarkGfm from 'remark-gfm';
import remarkMath from 'remark-math';
import { openUrl, safeLinkHref } from '../../bridge';
import { isAppImageSource, rehypeAppImagesOnly } from './appImages';
import { CodeBlock } from './CodeBlock';

export interface MarkdownMessageProps {
  content?: string | null;
  isLive?: boolean;
}

// Agent text is untrusted: no raw-HTML plug-in (tags stay text), KaTeX without
// trust (no \href, \url or \htmlClass), and every address through the one rule.
// Images load only from the app itself (data: images kept as written).
const remarkPlugins = [remarkGfm, remarkMath];
const rehypeBase = [rehypeAppImagesOnly, [rehypeKatex, { trust: false, strict: 'ignore' }]] as const;

function markdownUrl(url: string, key: string, node: { tagName?: string }): string {
  if (key === 'src' && node.tagName === 'img') return isAppImageSource(url) ? url.trim() : '';
  return safeLinkHref(url);
}

interface HastNode {
  type: string;
  tagName?: string;
  properties?: Record<string, unknown>;
  children?: HastNode[];
  position?: { start?: { offset?: number } };
}

const BLOCKS_TAG = 'ast-blocks';
const BLOCK_TAG = 'ast-block';

/**
 * While a turn streams, each top-level block is wrapped so that it can be keyed
 * by where it starts in the source: blocks already shown keep their identity
 * (and do not fade in again) however the blocks after them change.
 */
function rehypeKeyBlocksByOffset() {
  return (tree: HastNode) => {
    const blocks = (tree.children ?? []).filter((c) => c.type === 'element');
    tree.children = [{
      type: 'element',
      tagName: BLOCKS_TAG,
      properties: {},
      children: blocks.map((c) => ({
        type: 'element',
        tagName: BLOCK_TAG,
        properties: { dataOffset: c.position?.start?.offset ?? -1 },
        children: [c],
      })),
    }];
  };
}

function KeyedBlocks({ children }: { children?: ReactNode }) {
  return (
    <>
      {Children.toArray(children).map((child, i) => {
        if (!isValidElement(child)) return child;
        const node = (child.props as { node?: HastNode }).node;
        const offset = node?.properties?.dataOffset;
        return cloneElement(child as ReactElement, { key: typeof offset === 'number' && offset >= 0 ? `o${offset}` : `i${i}` });
      })}
    </>
  );
}

function Block({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}

type LinkProps = AnchorHTMLAttributes<HTMLAnchorElement> & { node?: unknown };

function MarkdownLink({ href, children, node: _node, ...rest }: LinkProps) {
  // The address already went through the rule once (the set-up link is "#" by now).
  const safe = href === '#' ? '#' : safeLinkHref(href ?? '');
  const onClick = (e: MouseEvent<HTMLAnchorElement>) => {
    e.preventDefault();
    if (safe && safe !== '#') void openUrl(safe);
  };
  return (
    <a {...rest} href={safe || undefined} target={safe && safe !== '#' ? '_blank' : undefined} rel="noreferrer" onClick={onClick}>
      {children}
    </a>
  );
}

type ElementProps = { node?: unknown; className?: string; children?: ReactNode } & Record<string, unknown>;

function withClass(className: string | undefined, extra: string | null): string | undefined {
  if (!extra) return className;
  return className ? `${className} ${extra}` : extra;
}

function buildComponents(isLive: boolean): Components {
  const fade = isLive ? 'ast-para-in' : null;
  const block = (Tag: 'p' | 'h1' | 'h2' | 'h3' | 'h4' | 'li' | 'pre' | 'ul' | 'ol', animated: boolean, dir: boolean) =>
    function MarkdownBlock({ node: _node, className, ...rest }: ElementProps) {
      return <Tag {...rest} className={withClass(className, animated ? fade : null)} dir={dir ? 'auto' : undefined} />;
    };
  const components: Record<string, unknown> = {
    p: block('p', true, true),
    h1: block('h1', true, true),
    h2: block('h2', true, true),
    h3: block('h3', true, true),
    h4: block('h4', true, true),
    li: block('li', true, false),
    ul: block('ul', false, true),
    ol: block('ol', false, true),
    pre: block('pre', true, false),
    a: MarkdownLink,
    code: (props: ElementProps) => <CodeBlock {...props} isLive={isLive} />,
    [BLOCKS_TAG]: KeyedBlocks,
    [BLOCK_TAG]: Block,
  };
  return components as Components;
}

/** An agent turn's prose: GitHub-flavoured markdown, KaTeX mathematics, highlighted code. */
export const MarkdownMessage = memo(function MarkdownMessage({ content, isLive = false }: MarkdownMessageProps) {
  const components = useMemo(() => buildComponents(isLive), [isLive]);
  const rehypePlugins = useMemo(
    () => (isLive ? [...rehypeBase, rehypeKeyBlocksByOffset] : [...rehypeBase]),
    [isLive],
  );
  return (
    <div className="ast-md">
      <Markdown
        remarkPlugins={remarkPlugins}
        rehypePlugins={rehypePlugins as never}
        components={components}
        urlTransform={markdownUrl}
      >
        {typeof content === 'string' ? content : ''}
      </Markdown>
    </div>
  );
});
