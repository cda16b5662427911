export { MarkdownMessage } from './MarkdownMessage';
export type { MarkdownMessageProps } from './MarkdownMessage';
export { CodeBlock, codeLanguage } from './CodeBlock';
export type { CodeBlockProps } from './CodeBlock';
