// Recolouring a syntax highlighter's published style: the interface draws
// code in a package's styles, with the colours that do not read on their
// surface replaced. The colours these styles draw in are measured whole,
// each style on its own surfaces and in its own themes, by the contrast test.
import type { CSSProperties } from 'react';

export type HighlighterStyle = Record<string, CSSProperties>;

/** A highlighter style with each colour the map names drawn in the colour it maps to. */
export function recoloured(style: HighlighterStyle, colours: Record<string, string>): HighlighterStyle {
  return Object.fromEntries(Object.entries(style).map(([key, value]) => {
    const colour = typeof value.color === 'string' ? colours[value.color] : undefined;
    return [key, colour ? { ...value, color: colour } : value];
  }));
}
