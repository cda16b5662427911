import { useMemo } from 'react';
import { Prism as SyntaxHighlighter } from 'react-syntax-highlighter';
import { oneDark, oneLight } from 'react-syntax-highlighter/dist/esm/styles/prism';
import { CODE_FONT } from '../agents/markdown/codeTheme';
import { useResolvedTheme } from '../theme';
import { codeLanguageFor } from './fileKinds';

export const HIGHLIGHT_LINE_LIMIT = 5000;
const FONT_SIZE = 12.5;
const LINE_HEIGHT = 1.55;

type Style = Record<string, React.CSSProperties>;

/** The highlighter style with its backgrounds left to the pane. */
function transparent(style: Style): Style {
  const out: Style = {};
  for (const [key, value] of Object.entries(style)) {
    out[key] = value.background || value.backgroundColor ? { ...value, background: 'transparent', backgroundColor: 'transparent' } : value;
  }
  return out;
}
const DARK = transparent(oneDark as Style);
const LIGHT = transparent(oneLight as Style);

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
      style={{ ...font, width: `${gutterEm}em`, minWidth: `${gutterEm}em`, textAlign: 'right', paddingRight: '0.6em', opacity: 0.5, userSelect: 'none' }}>
      {lines.map((_, i) => <div key={i}>{i + 1}</div>)}
    </div>
  );
  const body = lines.length <= HIGHLIGHT_LINE_LIMIT && language !== 'plaintext' ? (
    <SyntaxHighlighter language={language} style={theme === 'dark' ? DARK : LIGHT} PreTag="div"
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
