// One-line summaries of tool calls (facts and a coloured badge), looked up in a
// registry: registration order is lookup order, and a builder that throws or
// declines leaves the call to the builders after it.
import {
  codeArgument,
  codeSections,
  fetchedBody,
  fetchedUrl,
  hasRuntimeError,
  nonBlankLines,
  readPath,
  readTraversal,
  searchHitCount,
} from './parse';
import { argsObject, byteLength, counted, cut, firstText, jsonObject, parseJson, kb, lineCount, resultText } from './text';
import { isFileReadTool, isWebFetchTool, isWebSearchTool } from './toolNames';

export interface ToolSummary {
  facts: string[];
  badge: string | null;
  badgeColor: string | null;
}

export interface ToolSummaryBuilder {
  match(toolName: string): boolean;
  build(toolName: string, args: unknown, result: unknown, isError: boolean): ToolSummary | null | undefined;
}

// badge hues, as tokens that read on a badge's ground in either theme
export const GREEN = 'var(--tool-green)';
export const RED = 'var(--tool-red)';
export const AMBER = 'var(--tool-amber)';
export const ORANGE = 'var(--tool-orange)';
export const BLUE = 'var(--tool-blue)';
export const PURPLE = 'var(--tool-purple)';
export const VIOLET = 'var(--tool-violet)';
export const CYAN = 'var(--tool-cyan)';

const summaryBuilders: ToolSummaryBuilder[] = [];

export function registerToolSummary(builder: ToolSummaryBuilder): void {
  summaryBuilders.push(builder);
}

const summary = (facts: (string | null | undefined | false)[], badge: string | null, badgeColor: string | null): ToolSummary => ({
  facts: facts.filter((f): f is string => typeof f === 'string' && f !== ''),
  badge,
  badgeColor,
});

/** The summary of one tool call, or null when no builder has one. */
export function toolSummary(toolName: string, args: unknown, result: unknown, isError: boolean): ToolSummary | null {
  if (isError) {
    const text = resultText(result).replace(/\s+/g, ' ').trim().slice(0, 120);
    return summary([text], 'FAIL', RED);
  }
  for (const b of summaryBuilders) {
    try {
      if (!b.match(toolName)) continue;
      const s = b.build(toolName, args, result, isError);
      if (s) return s;
    } catch (e) {
      console.debug(`[tools] summary of ${toolName} failed:`, e);
    }
  }
  return null;
}

const is = (...names: string[]) => (toolName: string) => names.includes(toolName);

const NAV: Record<string, [string, string]> = {
  go: ['→', 'var(--nav-go)'],
  look: ['↩', 'var(--nav-look)'],
  skip: ['⤷', 'var(--nav-skip)'],
  wait: ['⏸', 'var(--nav-wait)'],
  done: ['✓', 'var(--nav-done)'],
};

const RISK_COLORS: Record<string, string> = { LOW: GREEN, MEDIUM: AMBER, HIGH: ORANGE, CRITICAL: RED };

/** The host of an address, or null when it is not one. */
function hostOf(url: string): string | null {
  try {
    return new URL(url).host || null;
  } catch {
    return null;
  }
}

const builtIn: ToolSummaryBuilder[] = [
  {
    match: is('nav'),
    build(_name, args) {
      const a = argsObject(args);
      const note = typeof a.note === 'string' ? a.note.slice(0, 80) : '';
      const direction = typeof a.direction === 'string' && a.direction ? a.direction : 'go';
      const [symbol, color] = NAV[direction] ?? NAV.go;
      return summary([note], `${symbol} ${direction.toUpperCase()}`, color);
    },
  },
  {
    match: is('zentha_write'),
    build(_name, _args, result) {
      const r = jsonObject(result);
      if (!r || !r.ok) return null;
      return summary([cut(r.model_name || r.object_key, 30), cut(r.instance_id, 20)], r.is_update ? 'UPDATED' : 'CREATED', GREEN);
    },
  },
  {
    match: is('zentha_query'),
    build(_name, args, result) {
      const key = argsObject(args).object_key;
      const n = nonBlankLines(resultText(result)).length;
      return summary([key ? cut(key, 30) : 'query'], counted(n, 'hits'), n ? GREEN : AMBER);
    },
  },
  {
    match: is('zentha_traverse'),
    build(_name, _args, result) {
      const t = readTraversal(resultText(result));
      if (!t) return null;
      return summary([t.startKey && `from ${cut(t.startKey, 30)}`, counted(t.edges, 'edges')], `${t.instances} inst`, BLUE);
    },
  },
  {
    match: is('write_artifact', 'promote_to_deliverable'),
    build(name, args, result) {
      const a = argsObject(args);
      const r = jsonObject(result);
      const file = firstText(r, 'filename') ?? firstText(a, 'filename') ?? firstText(a, 'path');
      const size = typeof r?.size === 'number' ? r.size : typeof a.content === 'string' ? byteLength(a.content) : 0;
      const delivered = name === 'promote_to_deliverable';
      return summary([file && cut(file, 40), size > 0 && `${kb(size)} KB`], delivered ? 'DELIVERED' : 'WROTE', delivered ? PURPLE : AMBER);
    },
  },
  {
    match: is('execute_lab_code'),
    build(_name, args, result) {
      const text = resultText(result);
      const code = codeArgument(args);
      const lines = lineCount(code);
      const s = codeSections(text);
      const out = s.chart ? 'chart' : s.stdout.length > 0 ? `stdout ${s.stdout.length}B` : null;
      const failed = hasRuntimeError(text);
      return summary([lines > 0 && counted(lines, 'lines'), out], failed ? 'RUNTIME ERR' : 'RAN', failed ? RED : CYAN);
    },
  },
  {
    match: is('update_subtask', 'create_subtask'),
    build(name, _args, result) {
      const r = jsonObject(result);
      if (!r) return null;
      const second = r.title != null && r.title !== '' ? cut(r.title, 50) : cut(r.status, 20);
      return summary([cut(r.subtask_id, 20), second], name === 'update_subtask' ? 'UPDATED' : 'CREATED', VIOLET);
    },
  },
  {
    match: is('evaluate_output'),
    build(_name, _args, result) {
      const r = jsonObject(result);
      if (!r) return null;
      return summary([typeof r.score === 'number' && `${r.score}/10`], r.pass ? 'PASS' : 'FAIL', r.pass ? GREEN : RED);
    },
  },
  {
    match: is('request_human_approval'),
    build(_name, _args, result) {
      const r = jsonObject(result);
      if (!r) return null;
      const risk = (typeof r.risk_level === 'string' && r.risk_level ? r.risk_level : typeof r.risk === 'string' && r.risk ? r.risk : 'medium').toUpperCase();
      return summary([cut(r.action_description, 60)], `${risk} · APPROVAL`, RISK_COLORS[risk] ?? AMBER);
    },
  },
  {
    match: isWebSearchTool,
    build(_name, args, result) {
      const text = resultText(result);
      const query = firstText(argsObject(args), 'query', 'q', 'search_query');
      // a text answer may open with a tag naming the engine and count: "[Exa Search (5)]"
      const tag = parseJson(text.trim()) === undefined ? /\[([^[\]{}"\n]+)\]/.exec(text) : null;
      const n = searchHitCount(text);
      return summary(
        [query != null && `"${cut(query, 50)}"`, tag && tag[1].replace(/\s+\(\d+\)/g, '').trim()],
        counted(n, 'hits'),
        n ? CYAN : AMBER,
      );
    },
  },
  {
    match: isWebFetchTool,
    build(_name, args, result) {
      const text = resultText(result);
      const url = fetchedUrl(args, text);
      const host = url ? hostOf(url) : null;
      return summary([host ? cut(host, 80) : url && cut(url, 50), `${kb(byteLength(fetchedBody(text)))} KB`], 'FETCHED', CYAN);
    },
  },
  {
    match: isFileReadTool,
    build(_name, args, result) {
      return summary([cut(readPath(args), 60), counted(lineCount(resultText(result)), 'lines')], 'READ', CYAN);
    },
  },
  {
    match: is('address', 'propose_finalize', 'pass_turn'),
    build(name, args) {
      const a = argsObject(args);
      const to = firstText(a, 'to', 'agent_id', 'next_speaker');
      const topic = firstText(a, 'topic', 'message', 'question', 'reason');
      let badge = 'ADDR';
      let color = BLUE;
      if (name === 'propose_finalize') [badge, color] = ['FINALIZE', PURPLE];
      else if (name === 'pass_turn') badge = 'PASS';
      else if (!firstText(a, 'topic')) badge = 'YIELD';
      return summary([to && `→ ${cut(to, 30)}`, topic && cut(topic, 80)], badge, color);
    },
  },
  {
    match: () => true,
    build(_name, _args, result) {
      const r = jsonObject(result);
      if (!r) return null;
      const facts = Object.entries(r)
        .filter(([k, v]) => k !== 'ok' && (v === null || typeof v !== 'object'))
        .slice(0, 2)
        .map(([k, v]) => `${k}: ${cut(v, 50)}`);
      const ok = typeof r.ok === 'boolean' ? r.ok : null;
      if (!facts.length && ok === null) return null;
      return summary(facts, ok === null ? null : ok ? 'OK' : 'FAIL', ok === null ? null : ok ? GREEN : RED);
    },
  },
];

for (const b of builtIn) registerToolSummary(b);
