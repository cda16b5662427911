// Every colour the interface draws text in reads in both themes, whatever it
// is written as: a token, a literal in a sheet or a style object, a constant,
// a colour table reached through a key or a field. The sources are read for
// every such colour (textColourScan.ts) and each is measured against the
// surface it is drawn on: text at 4.5:1 (3:1 when large), marks at 3:1.
// Text faded by opacity is measured as faded; the highlighter styles code is
// drawn in (a package's, recoloured) and the value graph's canvas labels are
// measured from the objects the interface draws them with.
import { readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { codeTheme } from '../agents/markdown/codeTheme';
import { LABEL_COLOURS } from '../ontology/valueGraphModel';
import { CODE_VIEW_STYLES } from '../preview/codeStyles';
import { TUTORIAL_COLOURS } from '../tutorial/TutorialProvider';
import {
  contrastOf, hexOf, NOT_A_COLOUR, over, resolveColour, sourceFiles, splitVar, surfaceOf, themeValues,
  type ThemeName, type Tokens,
} from './contrast';
import type { HighlighterStyle } from './highlighterStyle';
import { INHERITED_TEXT, programOf, programOfTexts, scanCss, scanProgram, type TextColour } from './textColourScan';

const SRC = join(dirname(fileURLToPath(import.meta.url)), '..');
const UI = join(SRC, '..');
const rel = (file: string) => relative(UI, file);
const SHEET = join(SRC, 'theme', 'tokens.css');

/** The page and the raised surfaces text is drawn on unless it has a fill of its own. */
const PAGE = ['--bg', '--bg-elev', '--surface-1', '--surface', '--overlay-panel-bg'];

/** Text drawn on a fill of its own, named by the file that draws it and, within it, the rule's selector or a
 *  piece of the element or style object that draws it (`where`, matched as a substring); `large` text and a
 *  `mark` (an icon, a dot) are seen at 3:1. Screens that are always dark keep the literals they were designed
 *  in and are measured on their fill; `text` is the colour text there inherits, or the colours it is drawn in
 *  (faded text that sets none). */
interface Fill { file: string; where?: string; on: string[]; large?: true; mark?: true; text?: string | string[]; why: string }

// The code palette is the code's text: a type name or a keyword is read like
// any other word of it, on the code's fill, and so is each receded hue of
// read-only code. (The link colour is also drawn as plain text on the page,
// so it is measured there as text.)
const CODE_PALETTE = ['--syntax-keyword', '--syntax-string', '--syntax-number', '--syntax-property',
  '--syntax-type', '--syntax-comment', '--syntax-receded-keyword', '--syntax-receded-string', '--syntax-receded-number',
  '--syntax-receded-property', '--syntax-receded-type', '--syntax-receded-comment', '--syntax-receded-link'];

const FILLS: Fill[] = [
  { file: 'src/boot/BackendFailureScreen.tsx', on: ['#0a0a0a', '#1a1a1a'], why: 'the boot failure screen is always dark' },
  { file: 'src/boot/StartupSplash.tsx', on: ['#0a0a0a'], why: 'the start-up splash is always dark' },
  { file: 'src/onboarding/OnboardingOverlay.tsx', on: ['#0a0a0a'], text: '#e5e5e5', why: 'onboarding is always dark' },
  { file: 'src/onboarding/WorldModelScene.tsx', on: ['#0a0a0a'], why: 'onboarding is always dark' },
  // a code block in a message keeps the dark code theme it was written in
  { file: 'src/agents/markdown/codeTheme.ts', on: ['#282c34'], why: "a message's code block is always dark" },
  { file: 'src/agents/markdown/markdown.css', where: '.ast-code-header', on: ['#282c34'], why: "a message's code block is always dark" },
  { file: 'src/agents/markdown/markdown.css', where: '.ast-copy-btn', on: ['#282c34'], why: "a message's code block is always dark" },
  // the shell and the other apps
  { file: 'src/boot/ErrorBoundary.tsx', on: ['#0a0000'], why: 'the error boundary is always dark' },
  { file: 'src/boot/fatal.ts', on: ['#0a0000'], why: 'the fatal error screen is always dark' },
  { file: 'src/telemetry/toasts.tsx', on: ['#101010'], why: 'toasts sit on a fixed dark fill' },
  { file: 'src/ontology/WebGpuGraphSpike.tsx', on: ['#0b0b0b', 'rgba(0, 0, 0, 0.75)@#0b0b0b'], why: 'the WebGPU view is always dark' },
  { file: 'src/voice/voice.css', where: '.vc-overlay', on: ['rgba(8, 11, 18, 0.97)@#ffffff'], why: 'the voice call overlay is always dark' },
  { file: 'src/voice/voice.css', where: '.vc-hangup', on: ['#ef4444', '#dc2626'], mark: true, why: 'the hang-up icon on its red button, a mark' },
  { file: 'src/apps/maps/maps.css', where: '.maps-tip', on: ['rgba(20,22,28,.95)@#ffffff', 'rgba(20,22,28,.95)@#000000'], text: '#e4e6eb', why: "a marker's tooltip has a fixed dark fill over the map" },
  { file: 'src/shell/shell.css', where: '.agents-badge', on: ['#dc2626'], why: 'the running-agents count is a filled badge' },
  { file: 'src/apps/calendar/calendar.css', where: '.cal-today', on: ['#e03131'], why: "today's date on its red disc" },
  { file: 'src/apps/calendar/calendar.css', where: '[data-today]', on: ['#e03131'], why: "today's date on its red disc" },
  { file: 'src/apps/calendar/calendar.css', where: '.cal-chip', on: ['#7b2d8e', '#995d24', '#243a99', '#3a3f4b'], why: "an item's chip on its kind's fill" },
  { file: 'src/apps/calendar/calendar.css', where: '.cal-block', on: ['#7b2d8e', '#995d24', '#243a99', '#3a3f4b'], why: "an item's block on its kind's fill" },
  { file: 'src/apps/calendar/CalendarApp.tsx', on: ['#e5e7eb'], why: "a neutral item's chip in the light theme, on its light fill" },
  { file: 'src/controls/ToolButton.tsx', on: PAGE, mark: true, why: "a tool button's colour is its icon's, a mark; letter labels draw their own text colour" },
  // the code field's editor draws its code in the code's colours on the code's fill: faded, each of them fades
  { file: 'src/fields/CodeBlockField.tsx', where: 'code-block-editor', on: ['--code-bg'], text: ['var(--text)', 'var(--text-secondary)', ...CODE_PALETTE.map((t) => `var(${t})`)],
    why: "the code field's editor holds code drawn in its palette, on the code's fill" },
];

/** Tokens that are only ever drawn on a fill of their own, wherever they are used. */
const TOKEN_SURFACES: Record<string, string[]> = {
  '--btn-text': ['--btn-bg', '--btn-bg-hover'],
  '--input-text': ['--input-bg'],
  '--tooltip-text': ['--tooltip-bg'],
  '--code-text': ['--code-bg'],
  '--code-placeholder': ['--code-bg'],
  '--results-highlight-text': ['--results-highlight-bg'],
  '--tutorial-text': ['--tutorial-panel-bg@--bg'],
  '--tutorial-muted': ['--tutorial-panel-bg@--bg'],
  // chips: their own tint over the page
  '--mention-color': [...PAGE, ...PAGE.map((p) => `--mention-bg@${p}`)],
};

/** Where the highlighter styles' colours are drawn into them; those colours are measured with their styles. */
const RECOLOURED = 'src/theme/highlighterStyle.ts';

/** Inactive controls faded by opacity, whose text need not read, named like the fills; elements that say they
 *  are disabled, and rules of disabled states, are known without a name. */
const INACTIVE: { file: string; where: string; why: string }[] = [
  { file: 'src/traversal/GraphControlsStrip.tsx', where: 'traversal-depth-group', why: 'the depth controls without a graph: inactive, they take no pointer' },
];

/** Each theme's tokens, with the tutorial's, which are set at run time. */
function themesOf(sheet: string): Record<ThemeName, Tokens> {
  const values = themeValues(sheet);
  for (const [name, dark, light] of TUTORIAL_COLOURS) {
    values.dark.set(name, dark);
    values.light.set(name, light);
  }
  return values;
}

interface Bar { on: string[]; need: number; text?: string | string[] }

/** The surfaces a colour is drawn on in a theme, and the contrast it needs there. */
function barOf(c: TextColour, theme: ThemeName, tokens: Tokens): Bar {
  const fill = FILLS.find((f) => (f.file === c.drawn.file || f.file === c.file) && (f.where === undefined || c.place.includes(f.where)));
  if (fill) return { on: fill.on, need: fill.large || fill.mark ? 3 : 4.5, text: fill.text };
  const token = splitVar(c.value)?.name;
  const need = token?.endsWith('-mark') || c.large ? 3 : 4.5;
  // a background painted by the same rule or style object is what it is drawn on
  const own = c.fills.filter((f) => (f.theme ?? theme) === theme).flatMap(({ value: v }) => {
    const r = resolveColour(tokens, v);
    if ('error' in r || r.colour.a === 0) return [];
    return r.colour.a < 1 ? PAGE.map((p) => `${v}@${p}`) : [v];
  });
  if (own.length) return { on: own, need };
  if (token && TOKEN_SURFACES[token]) return { on: TOKEN_SURFACES[token], need };
  if (token && CODE_PALETTE.includes(token)) return { on: ['--code-bg'], need };
  return { on: PAGE, need };
}

const THEMES: ThemeName[] = ['dark', 'light'];
/** The meanings with a text, a mark and a tint token each. */
const STATUSES = ['success', 'warning', 'info', 'danger'];

/** The faults of the colours in both themes, each a line naming the file and line, theme, colour, surface and ratio. */
function faultsOf(colours: TextColour[], themes: Record<ThemeName, Tokens>): string[] {
  const faults: string[] = [];
  for (const c of colours) {
    // the highlighter styles are measured whole, each on its own surfaces (HIGHLIGHTERS)
    if (c.drawn.file === RECOLOURED) continue;
    if (c.opacity !== undefined && INACTIVE.some((k) => (k.file === c.drawn.file || k.file === c.file) && c.place.includes(k.where))) continue;
    const written = c.value.replace(/!important\s*$/i, '').trim();
    if (NOT_A_COLOUR.test(written)) continue;
    const at = `ui/${c.file}:${c.line}`;
    const drawn = c.drawn.file === c.file && c.drawn.line === c.line ? '' : `, drawn at ui/${c.drawn.file}:${c.drawn.line}`;
    for (const theme of THEMES.filter((t) => (c.theme ?? t) === t)) {
      const { on, need, text } = barOf(c, theme, themes[theme]);
      // faded text that sets no colour of its own is drawn in what it inherits there
      for (const value of c.inherited && text ? [text].flat() : [written]) {
        const fg = resolveColour(themes[theme], value);
        if ('error' in fg) { faults.push(`${at} ${theme}: ${value}: ${fg.error}${drawn}`); continue; }
        // text faded by opacity is seen as its colour laid over the surface at that opacity
        const fade = c.opacity ?? 1;
        const faded = c.fadedAt && (c.fadedAt.file !== c.file || c.fadedAt.line !== c.line) ? `, faded at ui/${c.fadedAt.file}:${c.fadedAt.line}` : '';
        for (const surface of on) {
          const bg = surfaceOf(themes[theme], surface);
          const seen = fg.colour.a * fade < 1 ? over({ ...fg.colour, a: fg.colour.a * fade }, bg) : fg.colour;
          const ratio = contrastOf(seen, bg);
          if (ratio >= need) continue;
          const colour = `${fg.token ? `${fg.token} ${hexOf(fg.colour)}` : value}${fade < 1 ? ` at opacity ${fade}` : ''}`;
          faults.push(`${at} ${theme}: ${colour} on ${surface} ${hexOf(bg)}: ${ratio.toFixed(2)}:1 (needs ${need})${drawn}${faded}`);
        }
      }
    }
  }
  return [...new Set(faults)];
}

const files = sourceFiles(SRC);
const sheet = readFileSync(SHEET, 'utf8');
const cssColours = (override: Record<string, string> = {}) => files.filter((f) => f.endsWith('.css'))
  .flatMap((f) => scanCss(rel(f), override[rel(f)] ?? readFileSync(f, 'utf8')));
const tsFiles = files.filter((f) => /\.tsx?$/.test(f));
const scanned = scanProgram(programOf(tsFiles, join(UI, 'tsconfig.json')), tsFiles, rel);
const colours = [...cssColours(), ...scanned.colours];

describe('text colours', () => {
  const themes = themesOf(sheet);
  const byFile = new Map<string, TextColour[]>();
  for (const c of colours) byFile.set(c.file, [...(byFile.get(c.file) ?? []), c]);

  it.each([...byFile.keys()].sort())('ui/%s: every colour it writes for text reads in both themes', (file) => {
    const faults = faultsOf(byFile.get(file)!, themes);
    expect(faults, `\n${faults.join('\n')}\n`).toEqual([]);
  });

  it('every colour drawn as text is followed to its value', () => {
    const left = scanned.unresolved.map((u) => `ui/${u.file}:${u.line} ${u.expr} (${u.why})`);
    expect(left, `\n${left.join('\n')}\n`).toEqual([]);
  });

  // the scan is only as good as its reach: the colour tables that once hid
  // unreadable hues behind a key or a field are among what it finds
  it.each([
    ['src/fields/contactValues.ts', 'src/fields/PaymentFields.tsx'],
    ['src/agents/transcript/NavChip.tsx', 'src/agents/transcript/NavChip.tsx'],
    ['src/fields/CronField.tsx', 'src/fields/CronField.tsx'],
    ['src/fields/FieldFrame.tsx', 'src/forms/FormFieldList.tsx'],
  ])('reaches the colours of ui/%s drawn in ui/%s', (file, drawn) => {
    expect(colours.filter((c) => c.file === file && c.drawn.file === drawn).length).toBeGreaterThan(1);
  });

  it('every fill named for a place still names one, and every inactive control a faded text', () => {
    const unused = FILLS.filter((f) => !colours.some((c) => (f.file === c.drawn.file || f.file === c.file)
      && (f.where === undefined || c.place.includes(f.where))));
    const idle = INACTIVE.filter((k) => !colours.some((c) => c.opacity !== undefined && (k.file === c.drawn.file || k.file === c.file)
      && c.place.includes(k.where)));
    const names = [...unused, ...idle].map((f) => `${f.file} ${f.where ?? ''}`);
    expect(names, `\n${names.join('\n')}\n`).toEqual([]);
  });

  it.each(tokenCasesOf(themes))('%s: %s on %s stands out by %s:1', (theme, fg, bg, need) => {
    expect(tokenFault(themes, theme, fg, bg, need)).toBeNull();
  });

  it.each(HIGHLIGHTERS.map((h) => [h.name, h] as const))('%s: every colour its highlighter style draws code in reads', (_, h) => {
    const faults = highlighterFaults(h, themes);
    expect(faults, `\n${faults.join('\n')}\n`).toEqual([]);
  });

  it('every highlighter style the interface imports is one of those measured', () => {
    const importers = files.filter((f) => /react-syntax-highlighter\/dist\/\w+\/styles/.test(readFileSync(f, 'utf8'))).map(rel);
    expect(importers.sort()).toEqual([...new Set(HIGHLIGHTERS.map((h) => h.file))].sort());
  });

  // the value graph draws its labels on a canvas, in a colour over a halo of
  // the page's colour, where no sheet or style object shows them
  it.each(THEMES.flatMap((theme) => Object.entries(LABEL_COLOURS).map(([kind, l]) => [theme, kind, l.fill, l.halo] as const)))(
    '%s: the value graph\'s %s labels (%s) read on their halo (%s)', (theme, _, fill, halo) => {
      expect(tokenFault(themes, theme, fill, halo, 4.5)).toBeNull();
    });
});

// Marks (dots, bars, outlines) are seen at 3:1 on the page; status texts
// also read on the tint of their own meaning (a notice's background); the
// code palette reads as text on the code's fill.
function tokenCasesOf(themes: Record<ThemeName, Tokens>): [ThemeName, string, string, number][] {
  const cases: [ThemeName, string, string, number][] = [];
  for (const theme of THEMES) {
    for (const name of themes[theme].keys()) {
      if (name.endsWith('-mark')) for (const bg of PAGE) cases.push([theme, name, bg, 3]);
    }
    for (const meaning of STATUSES) for (const bg of PAGE) cases.push([theme, `--${meaning}-text`, `--${meaning}-bg@${bg}`, 4.5]);
    for (const name of CODE_PALETTE) cases.push([theme, name, '--code-bg', 4.5]);
  }
  return cases;
}

/** How a colour falls short on a surface in a theme, or null when it stands out by `need`. */
function tokenFault(themes: Record<ThemeName, Tokens>, theme: ThemeName, fg: string, bg: string, need: number): string | null {
  const colour = surfaceOf(themes[theme], fg);
  const under = surfaceOf(themes[theme], bg);
  const ratio = contrastOf(colour, under);
  return ratio >= need ? null : `${theme}: ${fg} ${hexOf(colour)} on ${bg} ${hexOf(under)}: ${ratio.toFixed(2)}:1 (needs ${need})`;
}

/** The keys of a highlighter style the highlighter applies: a token's classes (one, or several joined by dots)
 *  and the code and pre elements'; it reads no other key (descendant selectors, toolbars). */
const APPLIED = /^[\w-]+(\.[\w-]+)*$|^(code|pre)\[class\*="language-"\]$/;

/** A highlighter style the interface draws code in, the themes it is drawn in and the surfaces under it; a style
 *  drawn on the page takes every colour from the theme's tokens. */
interface Highlighter { file: string; name: string; style: HighlighterStyle; themes: ThemeName[]; on: string[]; tokens: boolean }
const HIGHLIGHTERS: Highlighter[] = [
  { file: 'src/agents/markdown/codeTheme.ts', name: "a message's code block", style: codeTheme, themes: THEMES, on: ['#282c34'], tokens: false },
  { file: 'src/preview/codeStyles.ts', name: "the file preview's code view, dark", style: CODE_VIEW_STYLES.dark, themes: ['dark'], on: ['--bg'], tokens: true },
  { file: 'src/preview/codeStyles.ts', name: "the file preview's code view, light", style: CODE_VIEW_STYLES.light, themes: ['light'], on: ['--bg'], tokens: true },
];

function highlighterFaults(h: Highlighter, themes: Record<ThemeName, Tokens>): string[] {
  const faults: string[] = [];
  for (const [key, entry] of Object.entries(h.style)) {
    if (!APPLIED.test(key) || typeof entry.color !== 'string' || NOT_A_COLOUR.test(entry.color)) continue;
    if (h.tokens && !splitVar(entry.color)) faults.push(`${key}: ${entry.color} is no token of the theme`);
    for (const theme of h.themes) {
      const fg = resolveColour(themes[theme], entry.color);
      if ('error' in fg) { faults.push(`${key} ${theme}: ${fg.error}`); continue; }
      for (const surface of h.on) {
        const bg = surfaceOf(themes[theme], surface);
        const ratio = contrastOf(over(fg.colour, bg), bg);
        if (ratio < 4.5) faults.push(`${key} ${theme}: ${entry.color} ${hexOf(fg.colour)} on ${surface} ${hexOf(bg)}: ${ratio.toFixed(2)}:1 (needs 4.5)`);
      }
    }
  }
  return faults;
}

describe('the text colour scan', () => {
  it('finds literals and tokens however they reach a text colour, and nothing else', () => {
    const program = programOfTexts({
      '/fx/colours.ts': `export const COLORS = { danger: 'var(--danger)', muted: 'var(--text-secondary)' };
export const TABLE: Record<string, string> = { ok: '#00aa00', bad: '#aa0000' };
export const BRANDS = [{ badge: 'A', color: '#111111' }, { badge: 'B', color: '#222222' }] as const;`,
      '/fx/view.tsx': `import { COLORS, TABLE, BRANDS } from './colours';
const tone = (ok: boolean) => (ok ? '#0000ee' : COLORS.muted);
function Chip({ color }: { color: string }) { return <b style={{ color, borderColor: '#ff00ff' }} />; }
export function View({ k, i }: { k: string; i: number }) {
  const brand = BRANDS[i];
  return <div>
    <span style={{ color: '#333333', backgroundColor: '#eeeeee' }} />
    <span style={{ color: TABLE[k] }} />
    <span style={{ color: COLORS.danger, borderColor: '#123456' }} />
    <span style={{ color: tone(true) }} />
    <span style={{ color: brand.color }} />
    <Chip color="#444444" />
  </div>;
}
export function paint(el: HTMLElement, x: string) { el.style.color = '#555555'; el.style.setProperty('color', x ? 'red' : '#666666'); }`,
    });
    const { colours: found, unresolved } = scanProgram(program, ['/fx/colours.ts', '/fx/view.tsx'], (f) => f.slice(4));
    const seen = found.map((c) => `${c.file}:${c.line} ${c.value}`).sort();
    expect(seen, seen.join('\n')).toEqual([
      'colours.ts:1 var(--danger)', 'colours.ts:1 var(--text-secondary)',
      'colours.ts:2 #00aa00', 'colours.ts:2 #aa0000', 'colours.ts:3 #111111', 'colours.ts:3 #222222',
      'view.tsx:12 #444444', 'view.tsx:15 #555555', 'view.tsx:15 #666666', 'view.tsx:15 red',
      'view.tsx:2 #0000ee', 'view.tsx:7 #333333',
    ]);
    expect(unresolved).toEqual([]);
    // a colour written elsewhere names where it is drawn
    expect(found.find((c) => c.value === 'var(--danger)')?.drawn).toEqual({ file: 'view.tsx', line: 9 });
  });

  it("measures a colour on the fill it is drawn on: its own entry's, its theme's, the element's around it", () => {
    const program = programOfTexts({
      '/fx/a.tsx': `const SCREEN = { dark: { page: '#000000', text: '#ffffff' }, light: { page: '#ffffff', text: '#000000' } };
const LOOKS = [{ fill: '#000000', text: '#ffffff' }, { fill: '#ffffff', text: '#000000' }, { fill: '#777777', text: '#888888' }];
export function A({ theme, i }: { theme: 'dark' | 'light'; i: number }) {
  const c = SCREEN[theme];
  const look = LOOKS[i];
  return <div style={{ background: c.page }}>
    <span style={{ color: c.text }} />
    <b style={{ background: look.fill, color: look.text }} />
    <svg><text style={{ fill: '#fefefe' }}>label</text></svg>
  </div>;
}`,
    });
    const { colours: found } = scanProgram(program, ['/fx/a.tsx'], (f) => f.slice(4));
    expect(faultsOf(found, themesOf(sheet)).map((f) => f.replace(/ #\w+: [\d.]+:1.*/, ''))).toEqual([
      'ui/a.tsx:2 dark: #888888 on #777777', 'ui/a.tsx:2 light: #888888 on #777777',
      'ui/a.tsx:9 light: #fefefe on #ffffff',
    ]);
  });

  it('reports what it cannot follow', () => {
    const program = programOfTexts({
      '/fx/a.tsx': `export function A({ data }: { data: { hue: string } }) {
  return <i style={{ color: \`#\${data.hue}\` }} />;
}`,
    });
    const { unresolved } = scanProgram(program, ['/fx/a.tsx'], (f) => f.slice(4));
    expect(unresolved.map((u) => `${u.file}:${u.line} ${u.expr}`)).toEqual(['a.tsx:2 `#${data.hue}`']);
  });

  it('reads the colour declarations of a sheet, not other colour properties', () => {
    expect(scanCss('x.css', `.a { background-color: #111; color: #fcd34d; }
/* color: #000 */
.b:hover, .c { border-color: red; --my-color: #fff; color: var(--text, #eee) !important }
@media (x) { .d { caret-color: red; outline-color: red; color: inherit } }`)
      .map((c) => `${c.line} ${c.place} ${c.value}`)).toEqual([
      '1 .a #fcd34d', '3 .b:hover, .c var(--text, #eee) !important', '4 .d inherit',
    ]);
    // large text: 24px, or bold from 18.66px
    expect(scanCss('x.css', `.a { color: red; font-size: 24px } .b { font-size: 19px; font-weight: 700; color: red }
.c { font-size: 19px; color: red } .d { color: red }`).map((c) => `${c.place} ${c.large ?? false}`))
      .toEqual(['.a true', '.b true', '.c false', '.d false']);
  });

  it('fails a field error in a pale red in the light theme, reached through a constant', () => {
    const frame = scanned.colours.filter((c) => c.file === 'src/fields/FieldFrame.tsx');
    const before = new Set(faultsOf(frame, themesOf(sheet)));
    // later blocks of the sheet override earlier ones
    const pale = themesOf(`${sheet}\n:root[data-theme='light'] { --danger: #ffb0b0; --danger-text: #ffb0b0; }`);
    const added = faultsOf(frame, pale).filter((f) => !before.has(f));
    expect(added.some((f) => /^ui\/src\/fields\/FieldFrame\.tsx:\d+ light: --danger(-text)? #ffb0b0 on --bg #fafafa: 1\.\d\d:1 \(needs 4\.5\), drawn at ui\/src\//.test(f)), added.join('\n')).toBe(true);
    expect(added.filter((f) => !f.includes(' light: '))).toEqual([]);
  });

  it('reads text faded by opacity in a sheet: its own colour faded, else the inherited text colour; not a disabled state or a keyframe', () => {
    const found = scanCss('x.css', `.a { opacity: .5 }
.b { color: #333333; opacity: 50% }
.c:disabled, .d.disabled { opacity: .4 }
@keyframes k { 50% { opacity: .3 } }
.e { opacity: 1 } .f { opacity: 0 } .g { color: red }`);
    expect(found.map((c) => `${c.line} ${c.place} ${c.value} ${c.opacity ?? 1}${c.inherited ? ' inherited' : ''}`)).toEqual([
      `1 .a ${INHERITED_TEXT} 0.5 inherited`, '2 .b #333333 0.5', '5 .g red 1',
    ]);
  });

  it('reads text faded by opacity in a style object, through a prop, at the faintest it may take; not a disabled control', () => {
    const program = programOfTexts({
      '/fx/a.tsx': `function Chip({ color, fade = 1 }: { color: string; fade?: number }) { return <b style={{ color, opacity: fade }} />; }
export function A({ on }: { on: boolean }) {
  return <div>
    <span style={{ opacity: on ? 1 : 0.6 }}>note</span>
    <Chip color="#222222" fade={0.4} />
    <button disabled style={{ opacity: 0.3 }}>Go</button>
  </div>;
}`,
    });
    const { colours: found } = scanProgram(program, ['/fx/a.tsx'], (f) => f.slice(4));
    const seen = found.map((c) => `${c.value} ${c.opacity ?? 1}${c.fadedAt ? ` at ${c.fadedAt.file}:${c.fadedAt.line}` : ''}`).sort();
    expect(seen).toEqual(['#222222 0.4 at a.tsx:5', `${INHERITED_TEXT} 0.6 at a.tsx:4`]);
  });

  it("fails a paused trigger's row faded by opacity again", () => {
    const file = 'src/pulse/pulse.css';
    const text = `${readFileSync(join(UI, file), 'utf8')}\n.pulse-trigger-row[data-enabled='false'] { opacity: 0.55; }\n`;
    const line = text.split('\n').length - 1;
    const faults = faultsOf(cssColours({ [file]: text }).filter((c) => c.file === file), themesOf(sheet));
    expect(faults).toContain(`ui/${file}:${line} light: --text #171717 at opacity 0.55 on --bg #fafafa: 3.94:1 (needs 4.5)`);
  });

  // the code field's type names once took the light theme's prescribed orange (3.2:1)
  it("reaches the code field's type names, editable and read-only, and each reads on the code's fill", () => {
    const types = scanned.colours.filter((c) => c.drawn.file === 'src/fields/CodeBlockField.tsx' && c.place.includes('t.typeName'));
    expect(new Set(types.map((c) => c.value)).size, 'a colour for each state').toBe(2);
    const themes = themesOf(sheet);
    const faults = THEMES.flatMap((theme) => types.map((c) => tokenFault(themes, theme, c.value, '--code-bg', 4.5))).filter((f) => f !== null);
    expect(faults).toEqual([]);
  });

  // an empty code field once showed its placeholder in the editor's own grey (3.3:1 in the light theme)
  it("reaches the placeholder of an empty code field, and it reads on the code's fill", () => {
    const shown = scanned.colours.filter((c) => c.drawn.file === 'src/fields/CodeBlockField.tsx' && c.place.includes('.cm-placeholder'));
    expect(shown.map((c) => c.value)).toEqual(['var(--code-placeholder)']);
    const themes = themesOf(sheet);
    expect(THEMES.map((theme) => tokenFault(themes, theme, shown[0].value, '--code-bg', 4.5))).toEqual([null, null]);
    expect(tokenFault(themes, 'light', '#888', '--code-bg', 4.5)).not.toBeNull();
  });

  it("fails the file preview's code drawn in the published light style", async () => {
    const { oneLight } = await import('react-syntax-highlighter/dist/esm/styles/prism');
    const faults = highlighterFaults({ ...HIGHLIGHTERS[2], style: oneLight as HighlighterStyle }, themesOf(sheet));
    expect(faults).toContain('comment: hsl(230, 4%, 64%) is no token of the theme');
    expect(faults).toContain('comment light: hsl(230, 4%, 64%) #a0a1a7 on --bg #fafafa: 2.48:1 (needs 4.5)');
  });

  it("fails Monetary's rate warning drawn in the dark theme's amber", () => {
    const file = 'src/apps/monetary/monetary.css';
    const text = `${readFileSync(join(UI, file), 'utf8')}\n.mon-warning { color: #fcd34d; }\n`;
    const line = text.split('\n').length - 1;
    const faults = faultsOf(cssColours({ [file]: text }).filter((c) => c.file === file), themesOf(sheet));
    expect(faults).toContain(`ui/${file}:${line} light: #fcd34d on --bg #fafafa: 1.38:1 (needs 4.5)`);
  });
});
