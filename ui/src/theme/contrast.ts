// Colour arithmetic for the contrast tests: reading the token sheet per theme,
// resolving a CSS colour value (tokens followed through var() chains), laying
// a see-through colour over what it sits on, and the contrast ratio of two
// opaque colours.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';

export type ThemeName = 'dark' | 'light';
export type Tokens = Map<string, string>;

/** Every .css, .ts and .tsx file under `dir` that is not a test. */
export function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return sourceFiles(path);
    return /\.(css|tsx?)$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) && !e.name.endsWith('.d.ts') ? [path] : [];
  });
}

/** A sheet with its comments blanked, line breaks kept, so offsets and line numbers still hold. */
export function withoutComments(css: string): string {
  return css.replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, ' '));
}

const DARK = ":root[data-theme='dark']";
const LIGHT = ":root[data-theme='light']";

/** The properties each theme's blocks of the token sheet declare. */
export function themeTokens(css: string): Record<ThemeName, Set<string>> {
  const values = themeValues(css);
  return { dark: new Set(values.dark.keys()), light: new Set(values.light.keys()) };
}

/** The values of each theme's tokens, later blocks overriding earlier ones. */
export function themeValues(css: string): Record<ThemeName, Tokens> {
  const dark: Tokens = new Map();
  const light: Tokens = new Map();
  for (const m of withoutComments(css).matchAll(/(:root[^{]*)\{([^}]*)\}/g)) {
    const selectors = m[1].split(',').map((s) => s.trim());
    for (const d of m[2].matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) {
      if (selectors.includes(DARK)) dark.set(d[1], d[2].trim());
      if (selectors.includes(LIGHT)) light.set(d[1], d[2].trim());
    }
  }
  return { dark, light };
}

export interface Rgba { r: number; g: number; b: number; a: number }

const NAMED = new Map(`aliceblue:f0f8ff antiquewhite:faebd7 aqua:00ffff aquamarine:7fffd4 azure:f0ffff beige:f5f5dc
bisque:ffe4c4 black:000000 blanchedalmond:ffebcd blue:0000ff blueviolet:8a2be2 brown:a52a2a burlywood:deb887
cadetblue:5f9ea0 chartreuse:7fff00 chocolate:d2691e coral:ff7f50 cornflowerblue:6495ed cornsilk:fff8dc
crimson:dc143c cyan:00ffff darkblue:00008b darkcyan:008b8b darkgoldenrod:b8860b darkgray:a9a9a9 darkgreen:006400
darkgrey:a9a9a9 darkkhaki:bdb76b darkmagenta:8b008b darkolivegreen:556b2f darkorange:ff8c00 darkorchid:9932cc
darkred:8b0000 darksalmon:e9967a darkseagreen:8fbc8f darkslateblue:483d8b darkslategray:2f4f4f
darkslategrey:2f4f4f darkturquoise:00ced1 darkviolet:9400d3 deeppink:ff1493 deepskyblue:00bfff dimgray:696969
dimgrey:696969 dodgerblue:1e90ff firebrick:b22222 floralwhite:fffaf0 forestgreen:228b22 fuchsia:ff00ff
gainsboro:dcdcdc ghostwhite:f8f8ff gold:ffd700 goldenrod:daa520 gray:808080 green:008000 greenyellow:adff2f
grey:808080 honeydew:f0fff0 hotpink:ff69b4 indianred:cd5c5c indigo:4b0082 ivory:fffff0 khaki:f0e68c
lavender:e6e6fa lavenderblush:fff0f5 lawngreen:7cfc00 lemonchiffon:fffacd lightblue:add8e6 lightcoral:f08080
lightcyan:e0ffff lightgoldenrodyellow:fafad2 lightgray:d3d3d3 lightgreen:90ee90 lightgrey:d3d3d3
lightpink:ffb6c1 lightsalmon:ffa07a lightseagreen:20b2aa lightskyblue:87cefa lightslategray:778899
lightslategrey:778899 lightsteelblue:b0c4de lightyellow:ffffe0 lime:00ff00 limegreen:32cd32 linen:faf0e6
magenta:ff00ff maroon:800000 mediumaquamarine:66cdaa mediumblue:0000cd mediumorchid:ba55d3
mediumpurple:9370db mediumseagreen:3cb371 mediumslateblue:7b68ee mediumspringgreen:00fa9a
mediumturquoise:48d1cc mediumvioletred:c71585 midnightblue:191970 mintcream:f5fffa mistyrose:ffe4e1
moccasin:ffe4b5 navajowhite:ffdead navy:000080 oldlace:fdf5e6 olive:808000 olivedrab:6b8e23 orange:ffa500
orangered:ff4500 orchid:da70d6 palegoldenrod:eee8aa palegreen:98fb98 paleturquoise:afeeee
palevioletred:db7093 papayawhip:ffefd5 peachpuff:ffdab9 peru:cd853f pink:ffc0cb plum:dda0dd powderblue:b0e0e6
purple:800080 rebeccapurple:663399 red:ff0000 rosybrown:bc8f8f royalblue:4169e1 saddlebrown:8b4513
salmon:fa8072 sandybrown:f4a460 seagreen:2e8b57 seashell:fff5ee sienna:a0522d silver:c0c0c0 skyblue:87ceeb
slateblue:6a5acd slategray:708090 slategrey:708090 snow:fffafa springgreen:00ff7f steelblue:4682b4 tan:d2b48c
teal:008080 thistle:d8bfd8 tomato:ff6347 turquoise:40e0d0 violet:ee82ee wheat:f5deb3 white:ffffff
whitesmoke:f5f5f5 yellow:ffff00 yellowgreen:9acd32`.split(/\s+/).map((e) => e.split(':') as [string, string]));

/** Values of `color` that draw in no colour of their own. */
export const NOT_A_COLOUR = /^(inherit|currentcolor|transparent|unset|initial|revert|revert-layer|none|)$/i;

function channel(s: string, scale: number): number {
  return s.endsWith('%') ? (parseFloat(s) / 100) * scale : parseFloat(s);
}

/** A colour literal: #rgb, #rgba, #rrggbb, #rrggbbaa, rgb(a)(), hsl(a)() or a named colour; null when it is none. */
export function parseColour(text: string): Rgba | null {
  const s = text.trim().toLowerCase();
  const hex = /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/.exec(s);
  if (hex) {
    const h = hex[1].length <= 4 ? [...hex[1]].map((c) => c + c).join('') : hex[1];
    const [r, g, b, a = 255] = (h.match(/../g) ?? []).map((p) => parseInt(p, 16));
    return { r, g, b, a: a / 255 };
  }
  const fn = /^(rgba?|hsla?)\(\s*([-\d.]+(?:deg)?%?)[\s,]+([-\d.]+%?)[\s,]+([-\d.]+%?)(?:\s*[,/]\s*([\d.]+%?))?\s*\)$/.exec(s);
  if (fn) {
    const a = fn[5] === undefined ? 1 : channel(fn[5], 1);
    if (fn[1].startsWith('rgb')) return { r: channel(fn[2], 255), g: channel(fn[3], 255), b: channel(fn[4], 255), a };
    const h = (((parseFloat(fn[2]) % 360) + 360) % 360) / 360;
    const sat = channel(fn[3], 1);
    const l = channel(fn[4], 1);
    const q = l < 0.5 ? l * (1 + sat) : l + sat - l * sat;
    const p = 2 * l - q;
    const hue = (t: number) => {
      const u = ((t % 1) + 1) % 1;
      const v = u < 1 / 6 ? p + (q - p) * 6 * u : u < 1 / 2 ? q : u < 2 / 3 ? p + (q - p) * (2 / 3 - u) * 6 : p;
      return v * 255;
    };
    return { r: hue(h + 1 / 3), g: hue(h), b: hue(h - 1 / 3), a };
  }
  const named = NAMED.get(s);
  return named ? parseColour(`#${named}`) : null;
}

export function hexOf(c: Rgba): string {
  return '#' + [c.r, c.g, c.b].map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');
}

/** `top` laid over the opaque `under`. */
export function over(top: Rgba, under: Rgba): Rgba {
  const mix = (a: number, b: number) => a * top.a + b * (1 - top.a);
  return { r: mix(top.r, under.r), g: mix(top.g, under.g), b: mix(top.b, under.b), a: 1 };
}

/** Splits a `var()` reference into the property name and the fallback (undefined when there is none). */
export function splitVar(value: string): { name: string; fallback?: string } | null {
  const m = /^var\(\s*(--[\w-]+)\s*(?:,([\s\S]*))?\)$/.exec(value.trim());
  return m ? { name: m[1], fallback: m[2]?.trim() } : null;
}

export type Resolved = { colour: Rgba; token?: string } | { error: string };

/** A colour value in one theme: a literal as it stands, a token followed through its var() chain. */
export function resolveColour(tokens: Tokens, value: string, depth = 0): Resolved {
  const v = value.replace(/!important\s*$/i, '').trim();
  const ref = splitVar(v);
  if (!ref) {
    const colour = parseColour(v);
    return colour ? { colour } : { error: `"${v}" is not a colour this test can read` };
  }
  if (depth > 8) return { error: `${ref.name} refers to itself` };
  const own = tokens.get(ref.name);
  const next = own ?? ref.fallback;
  if (next === undefined) return { error: `${ref.name} is not defined` };
  const inner = resolveColour(tokens, next, depth + 1);
  return 'error' in inner || own === undefined ? inner : { colour: inner.colour, token: ref.name };
}

/** A surface as an opaque colour: a token (`--x`), a literal, or either laid over another surface
 *  (`--x@--y`); a see-through surface with nothing named under it lies on the page. */
export function surfaceOf(tokens: Tokens, spec: string): Rgba {
  const at = spec.indexOf('@');
  const top = at < 0 ? spec : spec.slice(0, at);
  const r = resolveColour(tokens, top.startsWith('--') ? `var(${top})` : top);
  if ('error' in r) throw new Error(`surface ${spec}: ${r.error}`);
  if (r.colour.a >= 1) return r.colour;
  return over(r.colour, surfaceOf(tokens, at < 0 ? '--bg' : spec.slice(at + 1)));
}

function luminance(c: Rgba): number {
  const [r, g, b] = [c.r, c.g, c.b].map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** The contrast ratio of two opaque colours (#rrggbb or parsed). */
export function contrastOf(a: string | Rgba, b: string | Rgba): number {
  const [x, y] = [a, b].map((c) => (typeof c === 'string' ? parseColour(c)! : c));
  const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
  return (hi + 0.05) / (lo + 0.05);
}
