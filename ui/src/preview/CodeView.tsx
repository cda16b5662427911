import { useMemo } from 'react';
import { Prism as SyntaxHighlighter } from 'react-syntax-highlighter';
import { CODE_FONT } from '../agents/markdown/codeTheme';
import { useResolvedTheme } from '../theme';
import { CODE_VIEW_STYLES } from './codeStyles';
import { codeLanguageFor } from './fileKinds';

export const HIGHLIGHT_LINE_LIMIT = 5000;
const FONT_SIZE = 12.5;
const LINE_HEIGHT = 1.55;

export interface CodeViewProps {
  text: string;
  filename: string;
}

export function CodeView({ text, filename }: CodeViewProps) {
  const theme = useResolvedTheme();
  const language = codeLanguageFor(filename);
  const lines = useMemo(() => text.split('\n'), [text]);
  const gutterEm = Math.max(2, String(lines.length).length) * 0.62 + 1.2;
  const font: React.CSSProperties = { fontFamily: CODE_FONT, fontSize: FONT_SIZE, lineHeight: LINE_HEIGHT, whiteSpace: 'pre' };
  const gutter = (
    <div className="fp-code-gutter" aria-hidden="true"
      style={{ ...font, width: `${gutterEm}em`, minWidth: `${gutterEm}em`, textAlign: 'right', paddingRight: '0.6em', color: 'var(--text-secondary)', userSelect: 'none' }}>
      {lines.map((_, i) => <div key={i}>{i + 1}</div>)}
    </div>
  );
  const body = lines.length <= HIGHLIGHT_LINE_LIMIT && language !== 'plaintext' ? (
    <SyntaxHighlighter language={language} style={CODE_VIEW_STYLES[theme]} PreTag="div"
      customStyle={{ ...font, margin: 0, padding: 0, background: 'transparent', overflow: 'visible' }}
      codeTagProps={{ style: font }}>
      {text}
    </SyntaxHighlighter>
  ) : (
    <div className="fp-code-plain" style={font}>{text}</div>
  );
  return (
    <div className="fp-code" data-language={language} style={{ display: 'flex', overflow: 'auto', padding: '12px 0' }}>
      {gutter}
      <div className="fp-code-text" style={{ flex: 1, minWidth: 0 }}>{body}</div>
    </div>
  );
}
