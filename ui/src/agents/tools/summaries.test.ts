import { describe, expect, it } from 'vitest';
import { cut, clip, toolDisplayName, toolSummary, type ToolSummary } from '.';

const J = (v: unknown) => JSON.stringify(v);

describe('toolDisplayName', () => {
  const cases: [string, string][] = [
    ['nav', 'Nav'],
    ['zentha_traverse', 'Graph Traversal'],
    ['zentha_write', 'Write to Graph'],
    ['evaluate_output', 'Self-Evaluate'],
    ['web_fetch', 'Web Fetch'],
    ['mcp_exa__web_search_exa', 'Web Search Exa'],
    ['mcp_github__repo__create_issue', 'Create Issue'],
    ['mcp_fs__read', 'Read'],
    ['mcp_nosplit', 'Mcp Nosplit'],
    ['promote_to_deliverable', 'Promote To Deliverable'],
    ['custom', 'Custom'],
  ];
  for (const [name, label] of cases) it(`${name} → ${label}`, () => expect(toolDisplayName(name)).toBe(label));
});

describe('cut and clip', () => {
  it('cut keeps n characters, else n−1 and an ellipsis; clip adds three dots', () => {
    expect(cut('abcde', 5)).toBe('abcde');
    expect(cut('abcdef', 5)).toBe('abcd…');
    expect(cut(null, 5)).toBe('');
    expect(cut(12345678, 5)).toBe('1234…');
    expect(cut({ a: 1 }, 20)).toBe('{"a":1}');
    expect(clip('abcdef', 3)).toBe('abc...');
    expect(clip('abc', 3)).toBe('abc');
  });
});

const long = 'x'.repeat(200);
const codeResult = 'STDOUT:\nhello world\n\nRESULT:\n42\n\n[chart: sales plot.png]';

// [tool, args, result, isError, expected summary (null: none)]
const rows: [string, string, unknown, unknown, boolean, ToolSummary | null][] = [
  ['error of any tool', 'zentha_query', {}, '  boom\n\n  at   line 3  ', true, { facts: ['boom at line 3'], badge: 'FAIL', badgeColor: 'var(--tool-red)' }],
  ['error cut at 120', 'web_search', {}, long, true, { facts: ['x'.repeat(120)], badge: 'FAIL', badgeColor: 'var(--tool-red)' }],
  ['empty error', 'nav', {}, '   ', true, { facts: [], badge: 'FAIL', badgeColor: 'var(--tool-red)' }],
  ['nav default', 'nav', {}, '', false, { facts: [], badge: '→ GO', badgeColor: 'var(--nav-go)' }],
  ['nav look with note', 'nav', { direction: 'look', note: 'n'.repeat(90) }, '', false, { facts: ['n'.repeat(80)], badge: '↩ LOOK', badgeColor: 'var(--nav-look)' }],
  ['nav skip', 'nav', { direction: 'skip' }, '', false, { facts: [], badge: '⤷ SKIP', badgeColor: 'var(--nav-skip)' }],
  ['nav wait (JSON text args)', 'nav', J({ direction: 'wait' }), '', false, { facts: [], badge: '⏸ WAIT', badgeColor: 'var(--nav-wait)' }],
  ['nav done', 'nav', { direction: 'done' }, '', false, { facts: [], badge: '✓ DONE', badgeColor: 'var(--nav-done)' }],
  ['nav other direction', 'nav', { direction: 'sideways' }, '', false, { facts: [], badge: '→ SIDEWAYS', badgeColor: 'var(--nav-go)' }],
  ['write created', 'zentha_write', {}, J({ ok: true, model_name: 'Person', instance_id: 'p-1' }), false, { facts: ['Person', 'p-1'], badge: 'CREATED', badgeColor: 'var(--tool-green)' }],
  ['write updated, object key, long id', 'zentha_write', {}, J({ ok: true, is_update: true, object_key: 'Organisation', instance_id: 'i'.repeat(25) }), false, { facts: ['Organisation', `${'i'.repeat(19)}…`], badge: 'UPDATED', badgeColor: 'var(--tool-green)' }],
  ['write refused falls to the JSON rule', 'zentha_write', {}, J({ ok: false, error: 'denied' }), false, { facts: ['error: denied'], badge: 'FAIL', badgeColor: 'var(--tool-red)' }],
  ['write not JSON', 'zentha_write', {}, 'written', false, null],
  ['query hits', 'zentha_query', { object_key: 'Person' }, '{"instanceId":"1"}\n\n{"instanceId":"2"}\n', false, { facts: ['Person'], badge: '2 hits', badgeColor: 'var(--tool-green)' }],
  ['query one hit', 'zentha_query', {}, '{"instanceId":"1"}', false, { facts: ['query'], badge: '1 hit', badgeColor: 'var(--tool-green)' }],
  ['query none', 'zentha_query', {}, '  \n ', false, { facts: ['query'], badge: '0 hits', badgeColor: 'var(--tool-amber)' }],
  ['traverse', 'zentha_traverse', {}, 'Traversal from Person:p1\n--- Depth 0 (1 instances) ---\nTotal: 7 instances, 9 edges', false, { facts: ['from Person:p1', '9 edges'], badge: '7 inst', badgeColor: 'var(--tool-blue)' }],
  ['traverse one edge, no start', 'zentha_traverse', {}, 'Total: 2 instances, 1 edge', false, { facts: ['1 edge'], badge: '2 inst', badgeColor: 'var(--tool-blue)' }],
  ['traverse without totals', 'zentha_traverse', {}, 'nothing found', false, null],
  ['artifact from result', 'write_artifact', { filename: 'a.md', content: 'abc' }, J({ filename: 'report.md', size: 2048 }), false, { facts: ['report.md', '2.0 KB'], badge: 'WROTE', badgeColor: 'var(--tool-amber)' }],
  ['artifact from arguments', 'write_artifact', { filename: 'notes.txt', content: 'x'.repeat(1536) }, 'saved', false, { facts: ['notes.txt', '1.5 KB'], badge: 'WROTE', badgeColor: 'var(--tool-amber)' }],
  ['deliverable by path, empty', 'promote_to_deliverable', { path: 'out/final.pdf' }, J({ size: 0 }), false, { facts: ['out/final.pdf'], badge: 'DELIVERED', badgeColor: 'var(--tool-purple)' }],
  ['code with stdout and chart', 'execute_lab_code', { code: 'a = 1\nprint(a)' }, codeResult, false, { facts: ['2 lines', 'chart'], badge: 'RAN', badgeColor: 'var(--tool-cyan)' }],
  ['code stdout bytes', 'execute_lab_code', J({ code: 'print(1)' }), 'STDOUT:\n  hello  \n', false, { facts: ['1 line', 'stdout 5B'], badge: 'RAN', badgeColor: 'var(--tool-cyan)' }],
  ['code runtime error', 'execute_lab_code', { code: 'x' }, 'STDOUT:\n\nERROR:\nNameError: x', false, { facts: ['1 line'], badge: 'RUNTIME ERR', badgeColor: 'var(--tool-red)' }],
  ['code empty error section', 'execute_lab_code', {}, 'ERROR:\n   \n', false, { facts: [], badge: 'RAN', badgeColor: 'var(--tool-cyan)' }],
  ['subtask created', 'create_subtask', {}, J({ subtask_id: 'st-1', title: 'Gather data' }), false, { facts: ['st-1', 'Gather data'], badge: 'CREATED', badgeColor: 'var(--tool-violet)' }],
  ['subtask updated with status', 'update_subtask', {}, J({ subtask_id: 'st-1', status: 'done' }), false, { facts: ['st-1', 'done'], badge: 'UPDATED', badgeColor: 'var(--tool-violet)' }],
  ['evaluation pass', 'evaluate_output', {}, J({ pass: true, score: 8 }), false, { facts: ['8/10'], badge: 'PASS', badgeColor: 'var(--tool-green)' }],
  ['evaluation fail, no score', 'evaluate_output', {}, J({ pass: false, score: 'n/a' }), false, { facts: [], badge: 'FAIL', badgeColor: 'var(--tool-red)' }],
  ['approval high', 'request_human_approval', {}, J({ risk_level: 'high', action_description: 'Delete all rows' }), false, { facts: ['Delete all rows'], badge: 'HIGH · APPROVAL', badgeColor: 'var(--tool-orange)' }],
  ['approval default', 'request_human_approval', {}, J({ action_description: 'Send mail' }), false, { facts: ['Send mail'], badge: 'MEDIUM · APPROVAL', badgeColor: 'var(--tool-amber)' }],
  ['approval low', 'request_human_approval', {}, J({ risk_level: 'low' }), false, { facts: [], badge: 'LOW · APPROVAL', badgeColor: 'var(--tool-green)' }],
  ['approval critical', 'request_human_approval', {}, J({ risk_level: 'critical' }), false, { facts: [], badge: 'CRITICAL · APPROVAL', badgeColor: 'var(--tool-red)' }],
  ['approval unknown risk', 'request_human_approval', {}, J({ risk_level: 'weird' }), false, { facts: [], badge: 'WEIRD · APPROVAL', badgeColor: 'var(--tool-amber)' }],
  ['search JSON hits', 'web_search', { query: 'graph stores' }, J({ web: [{ url: 'https://a.test', title: 'A' }, { title: 'B' }, { snippet: 'none' }] }), false, { facts: ['"graph stores"'], badge: '2 hits', badgeColor: 'var(--tool-cyan)' }],
  ['search titles with tag', 'mcp_exa__search_exa', { q: 'q' }, '[Exa Search (2)]\nTitle: One\nURL: https://one.test\n\nTitle: Two\nURL: https://two.test', false, { facts: ['"q"', 'Exa Search'], badge: '2 hits', badgeColor: 'var(--tool-cyan)' }],
  ['search numbered lines', 'brave_web_search', { search_query: 'z' }, '1. First\nhttps://a.test\n2. Second\nhttps://b.test', false, { facts: ['"z"'], badge: '2 hits', badgeColor: 'var(--tool-cyan)' }],
  ['search nothing', 'google_search', {}, 'No results.', false, { facts: [], badge: '0 hits', badgeColor: 'var(--tool-amber)' }],
  ['fetch by argument', 'web_fetch', { url: 'https://docs.example.test/page?x=1' }, 'a'.repeat(2048), false, { facts: ['docs.example.test', '2.0 KB'], badge: 'FETCHED', badgeColor: 'var(--tool-cyan)' }],
  ['fetch JSON metadata', 'firecrawl_scrape', {}, J({ markdown: 'b'.repeat(512), metadata: { sourceURL: 'https://site.test/x' } }), false, { facts: ['site.test', '0.5 KB'], badge: 'FETCHED', badgeColor: 'var(--tool-cyan)' }],
  ['fetch URL line', 'read_url', {}, 'Title: T\nURL: https://line.test/a\n', false, { facts: ['line.test', '0.0 KB'], badge: 'FETCHED', badgeColor: 'var(--tool-cyan)' }],
  ['fetch not an address', 'web-fetch', { url: 'relative/page' }, 'x', false, { facts: ['relative/page', '0.0 KB'], badge: 'FETCHED', badgeColor: 'var(--tool-cyan)' }],
  ['file read', 'mcp_fs__read_text_file', { path: '/data/notes.txt' }, 'one\ntwo\nthree\n', false, { facts: ['/data/notes.txt', '3 lines'], badge: 'READ', badgeColor: 'var(--tool-cyan)' }],
  ['file read one line, default path', 'fs_read', {}, 'only', false, { facts: ['(file)', '1 line'], badge: 'READ', badgeColor: 'var(--tool-cyan)' }],
  ['address with topic', 'address', { to: 'Planner', topic: 'the budget' }, '', false, { facts: ['→ Planner', 'the budget'], badge: 'ADDR', badgeColor: 'var(--tool-blue)' }],
  ['address without topic', 'address', { agent_id: 'Critic', message: 'over to you' }, '', false, { facts: ['→ Critic', 'over to you'], badge: 'YIELD', badgeColor: 'var(--tool-blue)' }],
  ['propose finalize', 'propose_finalize', { reason: 'done' }, '', false, { facts: ['done'], badge: 'FINALIZE', badgeColor: 'var(--tool-purple)' }],
  ['pass turn', 'pass_turn', { next_speaker: 'Writer', question: 'ready?' }, '', false, { facts: ['→ Writer', 'ready?'], badge: 'PASS', badgeColor: 'var(--tool-blue)' }],
  ['unknown tool ok false with one text', 'some_tool', {}, J({ ok: false, message: 'quota exceeded' }), false, { facts: ['message: quota exceeded'], badge: 'FAIL', badgeColor: 'var(--tool-red)' }],
  ['unknown tool two facts, objects skipped', 'some_tool', {}, J({ ok: true, nested: { a: 1 }, n: 3, s: 'y'.repeat(60), third: 1 }), false, { facts: ['n: 3', `s: ${'y'.repeat(49)}…`], badge: 'OK', badgeColor: 'var(--tool-green)' }],
  ['unknown tool facts without ok', 'some_tool', {}, J({ count: 2 }), false, { facts: ['count: 2'], badge: null, badgeColor: null }],
  ['unknown tool nothing to say', 'some_tool', {}, J({ list: [1] }), false, null],
  ['unknown tool text', 'some_tool', {}, 'plain words', false, null],
  ['unknown tool array', 'some_tool', {}, '[1,2]', false, null],
];

describe('toolSummary', () => {
  for (const [name, tool, args, result, isError, want] of rows) {
    it(`${name}`, () => expect(toolSummary(tool, args, result, isError)).toEqual(want));
  }
});
