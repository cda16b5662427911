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
});
