// Finds the page-wide state the interface's modules keep at their top level:
// a `let`; a `const` made with `new` (a Map, a Set, a class of our own) or by
// a store factory (`createExternalStore`, zustand's `create`); and a `const`
// object or array literal that the module writes to at run time. The session
// test holds each one to the session's reset or to a named reason why it
// holds no user's data.
import { readFileSync } from 'node:fs';
import { sourceFiles } from '../theme/contrast';

export interface PageState {
  /** The file, relative to src/, and the name declared at its top level. */
  file: string;
  name: string;
  /** The declaration's text from the name on, up to the end of its line. */
  declaration: string;
}

// Values that cannot hold a user's data: they only format, parse or address.
const INERT = /=\s*new (RegExp|URL|Intl\.|TextDecoder|TextEncoder|WeakMap|Set\(\[|Set\(`|Map\(`|Map\(LANGUAGES)/;

const TOP_LEVEL = /^(?:export )?(let|const) ([A-Za-z_$][\w$]*)\b(.*)$/;

// A store made by a factory call: its value changes at run time like a `let`'s.
const MADE_STORE = /^\s*(?::[^=]*)?=\s*(?:createExternalStore|create|createStore)\s*[<(]/;
const LITERAL = /^\s*(?::[^=]*)?=\s*[[{]/;

/** True when the module changes what `name` holds: assigns into it, or calls a mutating method on it. */
export function writtenAtRunTime(text: string, name: string): boolean {
  const n = name.replace(/\$/g, '\\$');
  return [
    new RegExp(`(?<![\\w$.])${n}(?:\\.[A-Za-z_$][\\w$]*|\\[[^\\]\\n]*\\])+\\s*(?:[-+*/|&?]?=(?!=)|\\+\\+|--)`),
    // on the value itself or on what it holds (`recent.records.push(…)`)
    new RegExp(`(?<![\\w$.])${n}(?:\\.[A-Za-z_$][\\w$]*|\\[[^\\]\\n]*\\])*\\.(?:push|unshift|splice|pop|shift|sort|reverse|fill|copyWithin|set|add|delete|clear)\\(`),
    new RegExp(`\\bdelete\\s+${n}[.[]`),
    new RegExp(`Object\\.(?:assign|defineProperty)\\(\\s*${n}\\b`),
  ].some((re) => re.test(text));
}

export function pageStateOf(text: string, file: string): PageState[] {
  const found: PageState[] = [];
  for (const line of text.split('\n')) {
    const m = TOP_LEVEL.exec(line);
    if (!m) continue;
    const [, kind, name, rest] = m;
    if (kind === 'const') {
      const made = /=\s*new /.test(rest) || MADE_STORE.test(rest);
      if (!made && !(LITERAL.test(rest) && writtenAtRunTime(text, name))) continue;
    }
    if (INERT.test(rest)) continue;
    found.push({ file, name, declaration: `${name}${rest}` });
  }
  return found;
}

/** Every top-level state of the interface's sources under `srcDir` (tests, test aids and benchmarks left out). */
export function scanPageState(srcDir: string): PageState[] {
  return sourceFiles(srcDir)
    .filter((path) => /\.tsx?$/.test(path) && !/\/(testing|bench)\//.test(path) && !/\.(bench|test)\./.test(path))
    .flatMap((path) => pageStateOf(readFileSync(path, 'utf8'), path.slice(srcDir.length + 1)));
}

/** The text from `open` (an opening bracket) to its matching close. */
function balanced(text: string, open: number): string {
  const pairs: Record<string, string> = { '(': ')', '{': '}' };
  const close = pairs[text[open]];
  let depth = 0;
  for (let i = open; i < text.length; i += 1) {
    if (text[i] === text[open]) depth += 1;
    else if (text[i] === close && --depth === 0) return text.slice(open, i + 1);
  }
  return text.slice(open);
}

/** The arguments of every `registerSessionCache(...)` call of the module. */
function registrations(text: string): string[] {
  return [...text.matchAll(/registerSessionCache\(/g)].map((m) => balanced(text, m.index + m[0].length - 1));
}

/** The body of a function or object literal the module declares under `name`. */
function bodyOf(text: string, name: string): string {
  const at = new RegExp(`(?:function ${name}\\b[^{]*|\\b${name}\\s*=\\s*(?:\\([^)]*\\)\\s*(?::[^=]*)?=>\\s*)?)\\{`).exec(text);
  return at ? balanced(text, at.index + at[0].length - 1) : '';
}

/**
 * True when the module hands `name` to the session's reset: it is named in a
 * `registerSessionCache` call, or in a function of the module that such a call
 * runs (followed a few calls deep), or it is declared through `sessionMap`/`sessionSet`.
 */
export function resetBySession(text: string, name: string): boolean {
  if (new RegExp(`\\b${name}\\b[^\\n]*=\\s*session(Map|Set)\\b`).test(text)) return true;
  const mentions = new RegExp(`\\b${name}\\b`);
  const seen = new Set<string>();
  let frontier = registrations(text);
  for (let depth = 0; depth < 4 && frontier.length; depth += 1) {
    if (frontier.some((t) => mentions.test(t))) return true;
    // functions called or handed over by name, and objects whose method is
    const called = frontier.flatMap((t) => [...t.matchAll(/(?<![\w$.'])([A-Za-z_$][\w$]*)/g)].map((m) => m[1]));
    frontier = called.filter((c) => !seen.has(c) && seen.add(c)).map((c) => bodyOf(text, c)).filter(Boolean);
  }
  return false;
}
