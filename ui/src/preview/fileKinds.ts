// File kinds of the preview pane, the code view's languages, and the small
// helpers every viewer shares (names from addresses, download addresses, and
// the rule that keys typed into a text field belong to the field).

const IMAGE = ['png', 'jpg', 'jpeg', 'gif', 'svg', 'webp', 'bmp', 'ico'];
const TEXT = ['md', 'markdown', 'txt', 'log', 'csv', 'tsv', 'json', 'jsonl', 'ndjson', 'yaml', 'yml', 'toml', 'ini',
  'cfg', 'conf', 'properties', 'py', 'pyi', 'rs', 'ts', 'tsx', 'js', 'jsx', 'mjs', 'cjs', 'sh', 'bash', 'zsh', 'fish',
  'sql', 'env', 'go', 'java', 'kt', 'kts', 'rb', 'php', 'swift', 'scala', 'cs', 'c', 'cc', 'cpp', 'cxx', 'h', 'hh',
  'hpp', 'hxx', 'css', 'scss', 'sass', 'less', 'lua', 'pl', 'pm', 'r', 'jl', 'dart', 'ex', 'exs', 'dockerfile',
  'makefile', 'gitignore', 'gitattributes', 'editorconfig'];
const BINARY = ['zip', 'tar', 'gz', 'tgz', '7z', 'rar', 'exe', 'dmg', 'pkg', 'deb', 'rpm', 'msi', 'pyc', 'pyo', 'so',
  'dylib', 'dll', 'bin', 'dat'];

export type PreviewKind = 'binary' | 'image' | 'text' | 'pdf' | 'other';

/**
 * The extension the preview picks its viewer by: after the last "." of the
 * lower-cased name; a name without one usable dot (none, only a leading one,
 * or a trailing one) stands for itself, without its leading dot.
 */
export function previewExtension(name: string): string {
  const lower = name.toLowerCase();
  const dot = lower.lastIndexOf('.');
  if (dot > 0 && dot < lower.length - 1) return lower.slice(dot + 1);
  return lower.startsWith('.') ? lower.slice(1) : lower;
}

export function previewKind(ext: string): PreviewKind {
  if (BINARY.includes(ext)) return 'binary';
  if (IMAGE.includes(ext)) return 'image';
  if (TEXT.includes(ext)) return 'text';
  if (ext === 'pdf') return 'pdf';
  return 'other';
}

export const isMarkdownExt = (ext: string) => ext === 'md' || ext === 'markdown';

/** The delimiter of a table file, or null when the file is not one. */
export function tableDelimiter(ext: string): string | null {
  if (ext === 'csv') return ',';
  if (ext === 'tsv') return '\t';
  return null;
}

const LANGUAGES: [string, string[]][] = [
  ['python', ['py', 'pyi']], ['rust', ['rs']], ['typescript', ['ts']], ['tsx', ['tsx']],
  ['javascript', ['js', 'mjs', 'cjs']], ['jsx', ['jsx']], ['json', ['json', 'jsonl', 'ndjson']],
  ['yaml', ['yaml', 'yml']], ['toml', ['toml']], ['ini', ['ini', 'cfg', 'conf', 'properties', 'editorconfig']],
  ['bash', ['sh', 'bash', 'zsh', 'fish', 'env', 'gitignore', 'gitattributes']],
  ...['sql', 'go', 'java', 'php', 'swift', 'scala', 'css', 'scss', 'sass', 'less', 'lua', 'r', 'dart', 'makefile']
    .map((l): [string, string[]] => [l, [l]]),
  ['kotlin', ['kt', 'kts']], ['ruby', ['rb']], ['csharp', ['cs']], ['c', ['c', 'h']],
  ['cpp', ['cc', 'cpp', 'cxx', 'hh', 'hpp', 'hxx']], ['perl', ['pl', 'pm']], ['julia', ['jl']],
  ['elixir', ['ex', 'exs']], ['docker', ['dockerfile']],
];
const LANGUAGE_BY_EXT = new Map(LANGUAGES.flatMap(([lang, exts]) => exts.map((e) => [e, lang] as const)));

/** The code view's extension: after the last dot when the name has one that is not its first character. */
export function codeExtension(filename: string): string {
  const lower = filename.toLowerCase();
  const dot = lower.lastIndexOf('.');
  return dot > 0 ? lower.slice(dot + 1) : lower;
}

export function codeLanguageFor(filename: string): string {
  return LANGUAGE_BY_EXT.get(codeExtension(filename)) ?? 'plaintext';
}

/** The last path segment of an address (resolved against the page), percent-decoded; the input when that fails. */
export function fileNameFromUrl(url: string): string {
  try {
    const base = typeof window !== 'undefined' ? window.location.href : 'http://localhost/';
    const path = new URL(url, base).pathname;
    return decodeURIComponent(path.slice(path.lastIndexOf('/') + 1));
  } catch {
    return url;
  }
}

/** The address with "download=1" added to its query. */
export function downloadUrl(url: string): string {
  return `${url}${url.includes('?') ? '&' : '?'}download=1`;
}

/** True when keys typed at the target belong to a text field rather than to the page. */
export function isTextEntryTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const el = target as HTMLElement;
  const tag = el.tagName.toLowerCase();
  return tag === 'input' || tag === 'textarea' || el.isContentEditable === true
    || (el.getAttribute?.('contenteditable') ?? 'false') !== 'false';
}

/**
 * Rows of a delimited text: quoted fields may hold the delimiter, line breaks
 * and doubled quotes; CR, LF and CRLF end a row; rows of empty fields are dropped.
 */
export function parseDelimited(text: string, delimiter: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = '';
  let quoted = false;
  const endRow = () => {
    row.push(field);
    field = '';
    if (row.some((f) => f !== '')) rows.push(row);
    row = [];
  };
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"') {
        if (text[i + 1] === '"') {
          field += '"';
          i++;
        } else {
          quoted = false;
        }
      } else {
        field += ch;
      }
    } else if (ch === '"') {
      quoted = true;
    } else if (ch === delimiter) {
      row.push(field);
      field = '';
    } else if (ch === '\r' || ch === '\n') {
      if (ch === '\r' && text[i + 1] === '\n') i++;
      endRow();
    } else {
      field += ch;
    }
  }
  if (field !== '' || row.length) endRow();
  return rows;
}
