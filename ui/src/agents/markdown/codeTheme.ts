// One Dark with the backgrounds and box of the code block taken over by the
// surrounding block, so the header and the code read as one surface. Two of
// its colours are lightened within their own hue: as published, comments read
// at 2.3:1 and properties and tags at 4.4:1 on the block's fill.
import { oneDark } from 'react-syntax-highlighter/dist/esm/styles/prism';
import { recoloured, type HighlighterStyle } from '../../theme/highlighterStyle';

export const CODE_FONT = '"SF Mono", SFMono-Regular, Menlo, Consolas, monospace';

const CODE_KEY = 'code[class*="language-"]';
const PRE_KEY = 'pre[class*="language-"]';

/** One Dark's comment grey and property red, and the variants of their hues that read on the block's fill. */
const READABLE = { 'hsl(220, 10%, 40%)': 'hsl(220, 10%, 61%)', 'hsl(355, 65%, 65%)': 'hsl(355, 65%, 67%)' };

const published = recoloured(oneDark as HighlighterStyle, READABLE);

export const codeTheme: HighlighterStyle = {
  ...published,
  [CODE_KEY]: { ...published[CODE_KEY], background: 'transparent', fontFamily: CODE_FONT },
  [PRE_KEY]: {
    ...published[PRE_KEY],
    background: 'transparent',
    fontFamily: CODE_FONT,
    margin: 0,
    padding: 0,
    border: 'none',
    borderRadius: 0,
  },
};
