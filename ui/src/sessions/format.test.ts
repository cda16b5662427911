import { describe, expect, it, vi } from 'vitest';
import {
  fileMatches, formatAge, formatSize, sessionFileUrl, sessionFilesUrl, statusActionTitle, statusColor, taskMatches,
  typeNameFromObjectKey,
} from './format';
import { addTaskSources, extractFetchedSources, getTaskSources, subscribeWebSources } from './webSources';

describe('session texts', () => {
  it.each([[0, '0 B'], [1023, '1023 B'], [1536, '1.5 KB'], [5 * 1024 ** 2 + 1, '5.0 MB'], [3 * 1024 ** 3, '3.00 GB']])(
    '%d bytes show as %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it.each([[0, 'just now'], [4_999, 'just now'], [5_000, '5s ago'], [90_000, '1m ago'], [7_200_000, '2h ago'],
    [3 * 86_400_000 + 5, '3d ago'], [-60_000, 'just now']])('modified %d ms ago shows %s', (ago, text) => {
    const now = Date.parse('2026-03-01T12:00:00Z');
    expect(formatAge(new Date(now - ago).toISOString(), now)).toBe(text);
  });

  it.each([['purchase_order_instance', 'PurchaseOrder'], ['instance', 'Task'], ['', 'Task'], [null, 'Task'],
    ['__risk__', 'Risk'], ['agent_task', 'AgentTask']])('object key %s projects as %s', (key, name) => {
    expect(typeNameFromObjectKey(key)).toBe(name);
  });

  it.each([['running', 'var(--session-running)', 'Stop'], ['completed', 'var(--session-done)', 'Re-run'], ['failed', 'var(--session-failed)', 'Retry'],
    ['queued', 'var(--session-waiting)', 'Run'], ['paused', 'var(--session-waiting)', 'Resume'], ['interrupted', 'var(--session-interrupted)', 'Retry'],
    ['idle', 'var(--session-idle)', 'Re-run'], ['weird', 'var(--session-other)', 'Re-run'], [null, 'var(--session-other)', 'Re-run']])(
    'status %s: colour %s, action %s', (status, colour, title) => {
      expect([statusColor(status), statusActionTitle(status)]).toEqual([colour, title]);
    });

  it('file and task searches', () => {
    const file = { name: 'report.pdf', ext: 'pdf', size: 1, modified_at: '' };
    expect(fileMatches(file, 'rep pdf')).toBe(true);
    expect(fileMatches(file, '  REP   pdf ')).toBe(true);
    expect(fileMatches(file, 'rep csv')).toBe(false);
    const task = { id: 't-1', title: 'Quarterly', agent_id: 'ada', workflow_id: 'wf9', agent_status: 'running' };
    expect(['quarterly', 'ADA', 'wf9', 'running', 'y t-1 ada'].map((q) => taskMatches(task, q))).toEqual([true, true, true, true, true]);
    expect(taskMatches(task, 'bob')).toBe(false);
  });

  it('session addresses put the id in one encoded segment', () => {
    expect(sessionFilesUrl('a/b', null, 'http://d/api')).toBe('http://d/api/apps/workflows/a%2Fb/files');
    expect(sessionFilesUrl('../x', 'run 2', 'http://d/api')).toBe('http://d/api/apps/workflows/..%2Fx/files?run=run%202');
    expect(sessionFileUrl('t', 'artifacts', 'my file#1.csv', 'r1', 'http://d/api'))
      .toBe('http://d/api/apps/workflows/t/files/artifacts/my%20file%231.csv?run=r1');
  });
});

describe('web sources', () => {
  const fetchCall = (name: string, extra: Record<string, unknown> = {}) =>
    ({ name, args: { url: 'https://www.example.org/a' }, result: '', is_error: false, ...extra });

  it.each([
    ['web_fetch', true], ['mcp_server_web_fetch', true], ['srv:WebFetch', true], ['tavily_extract_v2', true],
    ['prefetch_thing', false], ['web_fetcher', false], ['myweb_fetch', false], ['read_urls', false], ['fetch', false],
  ])('a call named %s counts: %s', (name, counts) => {
    expect(extractFetchedSources([fetchCall(name)]).length).toBe(counts ? 1 : 0);
  });

  it('failed calls and calls without an address are skipped; URL is the fall-back argument', () => {
    expect(extractFetchedSources([fetchCall('web_fetch', { is_error: true }), fetchCall('web_fetch', { args: { url: '  ' } }),
      fetchCall('web_fetch', { args: { URL: ' https://b.example/x ' } })])).toEqual([
      { url: 'https://b.example/x', host: 'b.example', title: 'b.example' }]);
  });

  it.each([
    ['Title: Pricing page\nbody', 'Pricing page'],
    ['intro\n# **Annual** report\n## Later', 'Annual report'],
    ['### Third level', 'Third level'],
    ['#### too deep', 'example.org'],
    ['', 'example.org'],
  ])('title from %j is %s', (result, title) => {
    expect(extractFetchedSources([fetchCall('web_fetch', { result })])[0].title).toBe(title);
  });

  it('an unparsable address has no host and is its own title', () => {
    expect(extractFetchedSources([fetchCall('web_fetch', { args: { url: 'not a url' } })])).toEqual([
      { url: 'not a url', host: '', title: 'not a url' }]);
  });

  it('sources are kept per task in order; only additions notify', () => {
    const seen = vi.fn();
    const stop = subscribeWebSources(seen);
    const a = { url: 'https://a', title: 'A', host: 'a' };
    const b = { url: 'https://b', title: 'B', host: 'b' };
    addTaskSources('task-ws', []);
    addTaskSources('task-ws', [a]);
    addTaskSources('task-ws', [a]);
    addTaskSources('task-ws', [b, { ...a, title: 'again' }]);
    expect(seen).toHaveBeenCalledTimes(2);
    expect(getTaskSources('task-ws')).toEqual([a, b]);
    expect(getTaskSources('other')).toEqual([]);
    stop();
  });
});
