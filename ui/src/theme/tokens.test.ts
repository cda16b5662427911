// Every custom property the interface reads is a token both themes define:
// a property missing from one theme silently takes a fallback picked for the
// other (dark text on a dark pop-up, white on white). How the tokens read on
// the surfaces they are drawn on is textColours.test.ts's.
import { readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { TUTORIAL_COLOURS } from '../tutorial/TutorialProvider';
import { sourceFiles, themeTokens } from './contrast';

const SRC = join(dirname(fileURLToPath(import.meta.url)), '..');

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
    for (const file of sourceFiles(SRC)) {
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
