// The scan that finds the page-wide state a module keeps at its top level: a
// `const` object or array is state when the module writes into it at run
// time, on the value itself or on what it holds.
import { describe, expect, it } from 'vitest';
import { pageStateOf, writtenAtRunTime } from './pageState.scan';

describe('a top-level const literal is state when the module writes into it', () => {
  it.each([
    ['a method call on it', 'const recent = [];\nexport function note(r) { recent.push(r); }', true],
    ['a method call on what it holds', 'const recent = { records: [] };\nexport function note(r) { recent.records.push(r); }', true],
    ['a method call on an entry it holds', "const byKey = { a: new Map() };\nexport function note(k, v) { byKey['a'].set(k, v); }", true],
    ['an assignment into what it holds', 'const recent = { last: null };\nexport function note(r) { recent.last = r; }', true],
    ['only reads', 'const LIMITS = { max: 3 };\nexport const over = (n) => n > LIMITS.max;', false],
    ['another value of the same name further down a chain', 'const recent = {};\nexport function note(r) { other.recent.push(r); }', false],
  ])('%s', (_, text, written) => {
    const name = /const (\w+)/.exec(text)![1];
    expect(writtenAtRunTime(text, name)).toBe(written);
    expect(pageStateOf(text, 'x.ts').map((s) => s.name)).toEqual(written ? [name] : []);
  });
});
