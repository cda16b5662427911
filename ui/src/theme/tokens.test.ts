// Every custom property the interface reads is a token both themes define:
// a property missing from one theme silently takes a fallback picked for the
// other (dark text on a dark pop-up, white on white).
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { TUTORIAL_COLOURS } from '../tutorial/TutorialProvider';

const SRC = join(dirname(fileURLToPath(import.meta.url)), '..');

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return sources(path);
    return /\.(css|tsx?)$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) ? [path] : [];
  });
}

/** Blocks of the token sheet: `:root, :root[data-theme='dark'] {…}` and `:root[data-theme='light'] {…}`. */
function themeTokens(css: string): { dark: Set<string>; light: Set<string> } {
  const dark = new Set<string>();
  const light = new Set<string>();
  for (const m of css.matchAll(/(:root[^{]*)\{([^}]*)\}/g)) {
    const names = [...m[2].matchAll(/(--[\w-]+)\s*:/g)].map((d) => d[1]);
    const selectors = m[1].split(',').map((s) => s.trim());
    if (selectors.includes(":root[data-theme='dark']")) names.forEach((n) => dark.add(n));
    if (selectors.includes(":root[data-theme='light']")) names.forEach((n) => light.add(n));
  }
  return { dark, light };
}

/** The values of each theme's tokens, later blocks overriding earlier ones. */
function themeValues(css: string): { dark: Map<string, string>; light: Map<string, string> } {
  const dark = new Map<string, string>();
  const light = new Map<string, string>();
  for (const m of css.matchAll(/(:root[^{]*)\{([^}]*)\}/g)) {
    const selectors = m[1].split(',').map((s) => s.trim());
    for (const d of m[2].matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) {
      if (selectors.includes(":root[data-theme='dark']")) dark.set(d[1], d[2].trim());
      if (selectors.includes(":root[data-theme='light']")) light.set(d[1], d[2].trim());
    }
  }
  return { dark, light };
}

function contrastOf(a: string, b: string): number {
  const lum = (hex: string) => {
    const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255)
      .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/** The tokens a source draws text in: `color: var(--x)` in a sheet, `color: 'var(--x)'` in a style object. */
function textColoursOf(text: string): string[] {
  return [...text.matchAll(/(?<![\w-])color\s*:\s*['"]?var\(\s*(--[\w-]+)/g)].map((m) => m[1]);
}

/** A token as an opaque #rrggbb: `var()` followed, a see-through colour laid over what it sits on
 *  (`--x@--y`: token x over token y; otherwise over the page). */
function opaque(theme: Map<string, string>, name: string): string {
  const [top, under] = name.split('@');
  let v = theme.get(top) ?? '';
  for (let i = 0; i < 5 && v.startsWith('var('); i++) v = theme.get(/var\(\s*(--[\w-]+)/.exec(v)![1]) ?? '';
  const rgba = /^rgba\((\d+),\s*(\d+),\s*(\d+),\s*([\d.]+)\)$/.exec(v);
  if (!rgba) return v;
  const base = opaque(theme, under ?? '--bg');
  const a = Number(rgba[4]);
  return '#' + [1, 2, 3].map((i) => Math.round(Number(rgba[i]) * a + parseInt(base.slice(2 * i - 1, 2 * i + 1), 16) * (1 - a))
    .toString(16).padStart(2, '0')).join('');
}

/** Every property a source reads: var(--x…) in styles, cssVar('--x') in drawing code. */
function readsOf(text: string): string[] {
  return [...text.matchAll(/var\(\s*(--[\w-]+)|cssVar\(\s*['"](--[\w-]+)/g)].map((m) => m[1] ?? m[2]);
}

describe('design tokens', () => {
  const sheet = readFileSync(join(SRC, 'theme', 'tokens.css'), 'utf8');
  const { dark, light } = themeTokens(sheet);

  it('the token sheet declares the same properties in both themes', () => {
    expect([...dark].filter((n) => !light.has(n))).toEqual([]);
    expect([...light].filter((n) => !dark.has(n))).toEqual([]);
    expect(dark.has('--surface-1') && dark.has('--text')).toBe(true);
  });

  it('every property the interface reads is defined by both themes', () => {
    const runtime = new Set(TUTORIAL_COLOURS.map(([name]) => name));
    const missing: string[] = [];
    for (const file of sources(SRC)) {
      for (const name of readsOf(readFileSync(file, 'utf8'))) {
        if (!(dark.has(name) && light.has(name)) && !runtime.has(name)) missing.push(`${relative(SRC, file)}: ${name}`);
      }
    }
    expect([...new Set(missing)]).toEqual([]);
  });

  it('the scan finds reads in both spellings', () => {
    expect(readsOf(`a { color: var(--text, #fff); } b { x: var( --gone) } cssVar('--muted', '#888')`))
      .toEqual(['--text', '--gone', '--muted']);
  });

  // Every token the interface draws text in must read on the page and its
  // raised surfaces (4.5:1), and every token it draws a mark in (a dot, a
  // bar, a border, a ring) must be seen there (3:1), in both themes. Text
  // tokens are found by reading the sources, so a new one is checked too.
  const values = themeValues(sheet);
  const PAGE = ['--bg', '--bg-elev', '--surface-1', '--surface', '--overlay-panel-bg'];
  // text that is only ever drawn on a surface of its own
  const OWN_SURFACE: Record<string, string[]> = {
    '--btn-text': ['--btn-bg', '--btn-bg-hover'],
    '--input-text': ['--input-bg'],
    '--tooltip-text': ['--tooltip-bg'],
    '--code-text': ['--code-bg'],
    // the success text of the page's dialogs
    '--status-success-text': ['--bg', '--overlay-panel-bg'],
    '--results-highlight-text': ['--results-highlight-bg'],
    // the speaking chip: page-coloured text on an accent fill
    '--bg': ['--accent-mark'],
    // chips: their own tint over the page
    '--mention-color': [...PAGE, ...PAGE.map((p) => `--mention-bg@${p}`)],
  };
  const MARKS = ['--accent-mark'];
  // The code palette sits beside the code's own text colour, which carries the
  // reading; its colours only tell kinds of token apart, so they are held to
  // the bar for marks.
  const CODE_PALETTE = ['--syntax-keyword', '--syntax-string', '--syntax-number', '--syntax-property',
    '--syntax-type', '--syntax-comment', '--syntax-link'];
  const runtime = new Set(TUTORIAL_COLOURS.map(([name]) => name));
  const textTokens = [...new Set(sources(SRC).flatMap((f) => textColoursOf(readFileSync(f, 'utf8'))))]
    .filter((t) => !runtime.has(t) && !CODE_PALETTE.includes(t)).sort();

  it('finds the text colours of styles and style objects, not backgrounds or borders', () => {
    expect(textColoursOf(`a { color: var(--text); background-color: var(--bg); border-color: var(--accent) }
      <span style={{ color: 'var(--accent-text)', borderColor: 'var(--x)' }} />`)).toEqual(['--text', '--accent-text']);
    expect(textTokens).toEqual(expect.arrayContaining(['--text', '--accent-text', '--mention-color']));
  });

  const cases: [string, string, string, number][] = [];
  for (const theme of ['dark', 'light'] as const) {
    for (const fg of textTokens) for (const bg of OWN_SURFACE[fg] ?? PAGE) cases.push([theme, fg, bg, 4.5]);
    for (const fg of MARKS) for (const bg of PAGE) cases.push([theme, fg, bg, 3]);
    for (const fg of CODE_PALETTE) cases.push([theme, fg, '--code-bg', 3]);
  }
  it.each(cases)('%s: %s on %s stands out by %s:1', (theme, fg, bg, need) => {
    const colour = (name: string) => opaque(values[theme as 'dark' | 'light'], name);
    expect(colour(fg)).toMatch(/^#[0-9a-f]{6}$/i);
    expect(colour(bg)).toMatch(/^#[0-9a-f]{6}$/i);
    expect(contrastOf(colour(fg), colour(bg)), `${fg} ${colour(fg)} on ${bg} ${colour(bg)}`).toBeGreaterThanOrEqual(need);
  });
});
