import { describe, expect, it } from 'vitest';
import { codeLanguageFor, downloadUrl, fileNameFromUrl, parseDelimited, previewExtension, previewKind } from './fileKinds';
import { effectiveScale } from './pdfScale';

describe('parseDelimited', () => {
  it.each([
    ['a quoted field holds the delimiter, a line break and a doubled quote', 'h1,h2\n"x, ""y""\nz",2\n', ',',
      [['h1', 'h2'], ['x, "y"\nz', '2']]],
    ['CRLF ends a row once', 'a,b\r\n1,2\r\n', ',', [['a', 'b'], ['1', '2']]],
    ['a lone CR ends a row', 'a\r1\r2', ',', [['a'], ['1'], ['2']]],
    ['rows of empty fields are dropped', 'a,b\n,\n\n1,2\n,,\n', ',', [['a', 'b'], ['1', '2']]],
    ['the last row without a line break is kept', 'a,b\n1,', ',', [['a', 'b'], ['1', '']]],
    ['tabs delimit, commas stay text', 'a\tb,c\n1\t2', '\t', [['a', 'b,c'], ['1', '2']]],
    ['an empty text has no rows', '', ',', []],
    ['a quoted empty field keeps its row', '""\n', ',', []],
  ])('%s', (_what, text, delimiter, rows) => {
    expect(parseDelimited(text, delimiter)).toEqual(rows);
  });
});

describe('file kinds', () => {
  it.each([
    ['report.pdf', 'pdf', 'pdf'],
    ['NOTES.MD', 'md', 'text'],
    ['photo.JPEG', 'jpeg', 'image'],
    ['bundle.tar.gz', 'gz', 'binary'],
    ['Makefile', 'makefile', 'text'],
    ['.gitignore', 'gitignore', 'text'],
    ['README', 'readme', 'other'],
    ['trailing.', 'trailing.', 'other'],
    ['page.html', 'html', 'other'],
    ['data.tsv', 'tsv', 'text'],
  ])('%s → extension %s, kind %s', (name, ext, kind) => {
    expect(previewExtension(name)).toBe(ext);
    expect(previewKind(previewExtension(name))).toBe(kind);
  });

  it.each([
    ['a.py', 'python'], ['b.MJS', 'javascript'], ['c.kts', 'kotlin'], ['d.hpp', 'cpp'], ['e.h', 'c'],
    ['f.env', 'bash'], ['Dockerfile', 'docker'], ['g.csv', 'plaintext'], ['h.unknown', 'plaintext'], ['i.sql', 'sql'],
    ['.editorconfig', 'plaintext'], ['x.editorconfig', 'ini'],
  ])('code language of %s is %s', (name, lang) => {
    expect(codeLanguageFor(name)).toBe(lang);
  });

  it('names come from the last path segment, decoded; download addresses extend the query', () => {
    expect(fileNameFromUrl('http://h/api/apps/workflows/t/files/artifacts/my%20file.csv?run=r1')).toBe('my file.csv');
    expect(fileNameFromUrl('http://h/x/bad%E0%A4%A')).toBe('http://h/x/bad%E0%A4%A');
    expect(downloadUrl('http://h/f.zip')).toBe('http://h/f.zip?download=1');
    expect(downloadUrl('http://h/f.zip?run=r')).toBe('http://h/f.zip?run=r&download=1');
  });
});

describe('PDF scale', () => {
  const landscape = { width: 800, height: 600 };
  const pane = { width: 432, height: 1032 };
  it('fit page of a landscape page turned by 90 degrees fits its height to the pane width', () => {
    // turned, the page is 600 wide and 800 high; 400 / 600 is the tighter ratio
    expect(effectiveScale('page', 1, 90, landscape, pane)).toBeCloseTo(400 / 600);
    expect(effectiveScale('page', 1, 0, landscape, pane)).toBeCloseTo(400 / 800);
    expect(effectiveScale('width', 1, 270, landscape, pane)).toBeCloseTo(400 / 600);
  });
  it('manual mode and unknown sizes use the manual scale; tiny panes keep 80 px', () => {
    expect(effectiveScale('manual', 1.44, 0, landscape, pane)).toBe(1.44);
    expect(effectiveScale('width', 2, 0, null, pane)).toBe(2);
    expect(effectiveScale('width', 1, 0, landscape, { width: 10, height: 10 })).toBeCloseTo(80 / 800);
  });
});
