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

  // Marks and badges drawn in a token on the page's own surfaces: a badge's
  // text needs 4.5:1, a mark that only has to be seen (a square) 3:1.
  const pairs: [string, string, number][] = [
    ['--moderator-mark', '--bg', 3],
    ['--moderator-mark', '--surface-1', 3],
    ['--moderator-mark', '--overlay-panel-bg', 4.5],
    ['--text-muted', '--bg', 4.5],
    ['--text-muted', '--surface', 4.5],
    ['--danger-text', '--bg', 4.5],
    ['--danger-text', '--surface', 4.5],
  ];
  const values = themeValues(sheet);
  for (const theme of ['dark', 'light'] as const) {
    it.each(pairs)(`${theme}: %s on %s stands out by %s:1`, (fg, bg, need) => {
      const colour = (name: string) => {
        const v = values[theme].get(name) ?? '';
        // a see-through surface is judged by the opaque colour it sits on
        const rgba = /^rgba\((\d+),\s*(\d+),\s*(\d+),\s*([\d.]+)\)$/.exec(v);
        if (!rgba) return v;
        const base = values[theme].get('--bg') ?? '#ffffff';
        const a = Number(rgba[4]);
        return '#' + [1, 2, 3].map((i) => Math.round(Number(rgba[i]) * a + parseInt(base.slice(2 * i - 1, 2 * i + 1), 16) * (1 - a))
          .toString(16).padStart(2, '0')).join('');
      };
      expect(colour(fg)).toMatch(/^#[0-9a-f]{6}$/i);
      expect(colour(bg)).toMatch(/^#[0-9a-f]{6}$/i);
      expect(contrastOf(colour(fg), colour(bg))).toBeGreaterThanOrEqual(need);
    });
  }
});
