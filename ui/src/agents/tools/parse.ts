// Readers of the tools' result texts, shared by the summaries and the renderers.
import { argsObject, firstText, isObject, parseJson, type Json, type JsonObject } from './text';

// ---- code execution ---------------------------------------------------------------

export interface CodeSections {
  stdout: string;
  stderr: string;
  result: string;
  error: string;
  /** The name in "[chart: <name>]", or null. */
  chart: string | null;
}

const SECTION_HEAD = /^(STDOUT|STDERR|RESULT|ERROR):[ \t]*$/;

/** The sections of a code-execution result, each trimmed ("" when absent). */
export function codeSections(text: string): CodeSections {
  const out: CodeSections = { stdout: '', stderr: '', result: '', error: '', chart: null };
  let current: keyof Omit<CodeSections, 'chart'> | null = null;
  const bodies: Record<string, string[]> = { stdout: [], stderr: [], result: [], error: [] };
  for (const line of text.split('\n')) {
    const head = SECTION_HEAD.exec(line.replace(/\r$/, ''));
    if (head) {
      current = head[1].toLowerCase() as keyof Omit<CodeSections, 'chart'>;
      continue;
    }
    if (current) bodies[current].push(line);
  }
  for (const k of ['stdout', 'stderr', 'result', 'error'] as const) out[k] = bodies[k].join('\n').trim();
  const chart = /\[chart:\s*([^\]\n]+?)\s*\]/.exec(text);
  out.chart = chart ? chart[1] : null;
  return out;
}

/** True when a line "ERROR:" is followed by something other than white space. */
export function hasRuntimeError(text: string): boolean {
  return /(^|\n)ERROR:\s*\S/.test(text);
}

/** The code of an execute call: the argument `code`, also from arguments given as JSON text. */
export function codeArgument(args: unknown): string {
  const code = argsObject(args).code;
  return typeof code === 'string' ? code : '';
}

// ---- traversal --------------------------------------------------------------------

export interface TraversalSummary {
  instances: number;
  edges: number;
  startKey: string | null;
  depths: { depth: number; count: number }[];
}

/** The traversal's totals, depth lines and start key; null without its "Total:" line. */
export function readTraversal(text: string): TraversalSummary | null {
  const total = /Total:\s*(\d+)\s+instances?\s*,\s*(\d+)\s+edges?/.exec(text);
  if (!total) return null;
  const depths: TraversalSummary['depths'] = [];
  for (const m of text.matchAll(/^\s*---\s*Depth\s+(\d+)\s*\((\d+)[^)\n]*\)\s*---\s*$/gm)) {
    depths.push({ depth: Number(m[1]), count: Number(m[2]) });
  }
  const from = /Traversal from\s+(\S+)/.exec(text);
  const startKey = from ? from[1].replace(/[.,;:)]+$/, '') || null : null;
  return { instances: Number(total[1]), edges: Number(total[2]), startKey, depths };
}

/** An instance key "Type:id" (or "Type-id") as type and id, both non-empty; else null. */
export function splitInstanceKey(key: string): { instanceType: string; instanceId: string } | null {
  const at = key.includes(':') ? key.indexOf(':') : key.indexOf('-');
  if (at <= 0 || at >= key.length - 1) return null;
  return { instanceType: key.slice(0, at), instanceId: key.slice(at + 1) };
}

// ---- query ------------------------------------------------------------------------

export interface QueryLeaf {
  key: string;
  branch: string;
  value: string;
}

export interface QueryInstance {
  type: string;
  id: string;
  leaves: QueryLeaf[];
}

function valueText(v: unknown): string {
  if (v == null) return '';
  return typeof v === 'string' ? v : JSON.stringify(v) ?? '';
}

/** The instances of a query result: one JSON object per non-blank line from the first "{". */
export function readQueryInstances(text: string): QueryInstance[] {
  const from = text.indexOf('{');
  if (from < 0) return [];
  const out: QueryInstance[] = [];
  for (const line of text.slice(from).split('\n')) {
    if (!line.trim()) continue;
    const o = parseJson(line.trim());
    if (!isObject(o)) continue;
    const leaves: QueryLeaf[] = [];
    const lv = o.leafValues;
    if (isObject(lv)) {
      for (const [key, raw] of Object.entries(lv)) {
        const first = Array.isArray(raw) ? raw[0] : raw;
        const value = isObject(first) && 'value' in first ? first.value : first;
        const branch = isObject(first) && typeof first.ofBranch === 'string' && first.ofBranch ? first.ofBranch : key;
        leaves.push({ key, branch, value: valueText(value) });
      }
    }
    out.push({
      type: typeof o.instanceType === 'string' && o.instanceType ? o.instanceType : '?',
      id: o.instanceId != null && o.instanceId !== '' ? valueText(o.instanceId) : '?',
      leaves,
    });
  }
  return out;
}

/** Non-blank lines of a text. */
export function nonBlankLines(text: string): string[] {
  return text.split('\n').filter((l) => l.trim() !== '');
}

// ---- web search -------------------------------------------------------------------

export interface SearchHit {
  url: string;
  title: string;
  description: string;
  published: string;
  author: string;
}

const str = (v: unknown): string => (typeof v === 'string' ? v : '');

function hitsFromJson(text: string): SearchHit[] {
  const v = parseJson(text.trim());
  if (v === undefined) return [];
  let list: Json | undefined;
  if (isObject(v)) list = Array.isArray(v.web) ? v.web : Array.isArray(v.results) ? v.results : undefined;
  else if (Array.isArray(v)) list = v;
  if (!Array.isArray(list)) return [];
  const hits: SearchHit[] = [];
  for (const item of list) {
    if (!isObject(item)) continue;
    const hit: SearchHit = {
      url: str(item.url) || str(item.link),
      title: str(item.title) || str(item.name),
      description: str(item.description) || str(item.snippet) || str(item.text),
      published: str(item.published),
      author: str(item.author),
    };
    if (hit.url || hit.title) hits.push(hit);
  }
  return hits;
}

function hitsFromNumberedBlocks(text: string): SearchHit[] {
  const blocks = text.split(/\n(?=\d+\.\s)/);
  const hits: SearchHit[] = [];
  for (const block of blocks) {
    const lines = block.split('\n').map((l) => l.trim()).filter(Boolean);
    if (lines.length < 2) continue;
    const head = /^\d+\.\s+(.+)$/.exec(lines[0]);
    if (!head) continue;
    const rest = lines.slice(1);
    const urlAt = rest.findIndex((l) => /^https?:\/\//.test(l));
    hits.push({
      title: head[1].trim(),
      url: urlAt >= 0 ? rest[urlAt] : '',
      description: rest.filter((_, i) => i !== urlAt).join(' '),
      published: '',
      author: '',
    });
  }
  return hits;
}

function hitsFromTitleBlocks(text: string): SearchHit[] {
  const lines = text.split('\n');
  const starts = lines.flatMap((l, i) => (/^\s*Title:/.test(l) ? [i] : []));
  const hits: SearchHit[] = [];
  starts.forEach((start, n) => {
    const block = lines.slice(start, n + 1 < starts.length ? starts[n + 1] : lines.length);
    const field = (name: string) => {
      const line = block.find((l) => new RegExp(`^\\s*${name}:`).test(l));
      return line ? line.slice(line.indexOf(':') + 1).trim() : '';
    };
    let description = '';
    const hl = block.findIndex((l) => /^\s*Highlights:/.test(l));
    if (hl >= 0) {
      const body: string[] = [block[hl].replace(/^\s*Highlights:/, '')];
      for (const l of block.slice(hl + 1)) {
        if (/^[A-Z][A-Za-z]*:/.test(l)) break;
        body.push(l);
      }
      description = body.join(' ').replace(/\s+/g, ' ').trim();
    }
    const author = field('Author');
    hits.push({
      title: field('Title'),
      url: field('URL'),
      description,
      published: field('Published'),
      author: author === 'N/A' ? '' : author,
    });
  });
  return hits.filter((h) => h.url || h.title);
}

/** Search hits from the first reading that yields any: JSON, numbered blocks, "Title:" blocks. */
export function readSearchHits(text: string): SearchHit[] {
  for (const read of [hitsFromJson, hitsFromNumberedBlocks, hitsFromTitleBlocks]) {
    const hits = read(text);
    if (hits.length) return hits;
  }
  return [];
}

/** The hit count of the summary: the JSON hit list, else "Title:" lines, else numbered lines. */
export function searchHitCount(text: string): number {
  const json = hitsFromJson(text);
  if (json.length) return json.length;
  const titles = text.split('\n').filter((l) => /^\s*Title:/.test(l)).length;
  if (titles) return titles;
  return text.split('\n').filter((l) => /^\s*\d+\.\s/.test(l)).length;
}

// ---- web fetch --------------------------------------------------------------------

export interface FetchedPage {
  title: string;
  url: string;
  status: number | null;
  body: string;
  extracted: JsonObject | null;
  /** Bytes of the whole result (text) or of the body (JSON), for the header. */
  size: number;
}

function lineValue(text: string, name: string): string {
  const m = new RegExp(`^\\s*${name}:[ \\t]*(.*)$`, 'm').exec(text);
  return m ? m[1].trim() : '';
}

/** A fetched page from a JSON scrape answer or a "Title:/URL:/Highlights:" text. */
export function readFetchedPage(text: string, byteLength: (s: string) => number): FetchedPage {
  const v = parseJson(text.trim());
  if (isObject(v)) {
    const meta = isObject(v.metadata) ? v.metadata : {};
    const status = typeof meta.statusCode === 'number' ? meta.statusCode : null;
    const body = str(v.markdown) || str(v.content) || str(v.text);
    return {
      title: str(meta.title) || str(meta.ogTitle) || 'Scraped page',
      url: str(meta.sourceURL) || str(meta.url) || str(v.url),
      status,
      body,
      extracted: isObject(v.json) ? v.json : null,
      size: byteLength(body),
    };
  }
  const lines = text.split('\n');
  let lastHl = -1;
  lines.forEach((l, i) => {
    if (/^\s*Highlights:/.test(l)) lastHl = i;
  });
  const body = lastHl >= 0 ? lines.slice(lastHl + 2).join('\n') : text;
  return {
    title: lineValue(text, 'Title') || 'Fetched page',
    url: lineValue(text, 'URL'),
    status: null,
    body,
    extracted: null,
    size: byteLength(text),
  };
}

/** The address a fetch went to: arguments first, then the answer's metadata, `url` or "URL:" line. */
export function fetchedUrl(args: unknown, text: string): string {
  const a = argsObject(args);
  const fromArgs = firstText(a, 'url', 'URL');
  if (fromArgs) return fromArgs;
  const v = parseJson(text.trim());
  if (isObject(v)) {
    const meta = isObject(v.metadata) ? v.metadata : {};
    const u = str(meta.sourceURL) || str(meta.url) || str(v.url);
    if (u) return u;
  }
  return lineValue(text, 'URL');
}

/** The fetched body: markdown, content or text of a JSON answer, else the whole text. */
export function fetchedBody(text: string): string {
  const v = parseJson(text.trim());
  if (isObject(v)) {
    const body = str(v.markdown) || str(v.content) || str(v.text);
    if (body) return body;
  }
  return text;
}

/** The file a read went to: the argument `path`, `file_path` or `filename`, else "(file)". */
export function readPath(args: unknown): string {
  return firstText(argsObject(args), 'path', 'file_path', 'filename') ?? '(file)';
}
