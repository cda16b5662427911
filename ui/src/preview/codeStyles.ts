// The code view's highlighter styles: the published One Dark for the dark
// theme and One Light for the light one, with their backgrounds left to the
// pane and every colour drawn in a token of the theme (--code-view-*). The
// two styles give each kind of token the same hue family, so one token per
// kind holds One Dark's colour in the dark theme and One Light's in the light
// one, where those read on the page, and a variant of the same hue where they
// do not (tokens.css).
import type { CSSProperties } from 'react';
import { oneDark, oneLight } from 'react-syntax-highlighter/dist/esm/styles/prism';
import { recoloured, type HighlighterStyle } from '../theme/highlighterStyle';

/** The token each published colour is drawn in, by the kinds of token it colours. */
const TOKENS: Record<'dark' | 'light', Record<string, string>> = {
  dark: {
    'hsl(220, 14%, 71%)': 'var(--code-view-text)',
    'hsl(220, 10%, 40%)': 'var(--code-view-comment)',
    'hsl(29, 54%, 61%)': 'var(--code-view-number)',
    'hsl(286, 60%, 67%)': 'var(--code-view-keyword)',
    'hsl(355, 65%, 65%)': 'var(--code-view-property)',
    'hsl(95, 38%, 62%)': 'var(--code-view-string)',
    'hsl(207, 82%, 66%)': 'var(--code-view-function)',
    'hsl(187, 47%, 55%)': 'var(--code-view-url)',
  },
  light: {
    'hsl(230, 8%, 24%)': 'var(--code-view-text)',
    'hsl(230, 4%, 64%)': 'var(--code-view-comment)',
    'hsl(35, 99%, 36%)': 'var(--code-view-number)',
    'hsl(301, 63%, 40%)': 'var(--code-view-keyword)',
    'hsl(5, 74%, 59%)': 'var(--code-view-property)',
    'hsl(119, 34%, 47%)': 'var(--code-view-string)',
    'hsl(221, 87%, 60%)': 'var(--code-view-function)',
    'hsl(198, 99%, 37%)': 'var(--code-view-url)',
  },
};

/** The highlighter style with its backgrounds left to the pane. */
function transparent(style: HighlighterStyle): HighlighterStyle {
  const out: HighlighterStyle = {};
  for (const [key, value] of Object.entries(style)) {
    out[key] = value.background || value.backgroundColor ? { ...value, background: 'transparent', backgroundColor: 'transparent' } : value;
  }
  return out;
}

export const CODE_VIEW_STYLES: Record<'dark' | 'light', HighlighterStyle> = {
  dark: transparent(recoloured(oneDark as Record<string, CSSProperties>, TOKENS.dark)),
  light: transparent(recoloured(oneLight as Record<string, CSSProperties>, TOKENS.light)),
};
