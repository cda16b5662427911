// One Dark with the backgrounds and box of the code block taken over by the
// surrounding block, so the header and the code read as one surface. Its
// comments are lightened within their own hue: as published they read at
// 2.3:1 on the block's fill.
import type { CSSProperties } from 'react';
import { oneDark } from 'react-syntax-highlighter/dist/esm/styles/prism';

export const CODE_FONT = '"SF Mono", SFMono-Regular, Menlo, Consolas, monospace';

const CODE_KEY = 'code[class*="language-"]';
const PRE_KEY = 'pre[class*="language-"]';
const COMMENT = 'hsl(220, 10%, 61%)';

export const codeTheme: Record<string, CSSProperties> = {
  ...oneDark,
  [CODE_KEY]: { ...oneDark[CODE_KEY], background: 'transparent', fontFamily: CODE_FONT },
  [PRE_KEY]: {
    ...oneDark[PRE_KEY],
    background: 'transparent',
    fontFamily: CODE_FONT,
    margin: 0,
    padding: 0,
    border: 'none',
    borderRadius: 0,
  },
  comment: { ...oneDark.comment, color: COMMENT },
  prolog: { ...oneDark.prolog, color: COMMENT },
  cdata: { ...oneDark.cdata, color: COMMENT },
};
