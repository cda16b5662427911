// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeIpcStandIn, type IpcStandIn } from '../../testing/ipcStandIn';
import { FileStoreProvider } from '../../api/fileStoreContext';
import { JsonTreeView, LinkifiedText, linkifyPieces, OpenDocumentContext, registerToolResultRenderer, ToolResultView } from '.';

let standIn: IpcStandIn | null = null;
const events: { name: string; detail: unknown }[] = [];
const record = (e: Event) => events.push({ name: e.type, detail: (e as CustomEvent).detail });
const EVENT_NAMES = ['corvane:pin-instance', 'corvane:pin-leaf', 'corvane:open-document'];

beforeEach(() => {
  standIn = makeIpcStandIn(() => null);
  standIn.install();
  events.length = 0;
  for (const n of EVENT_NAMES) window.addEventListener(n, record);
});

afterEach(() => {
  cleanup();
  for (const n of EVENT_NAMES) window.removeEventListener(n, record);
  standIn?.uninstall();
  standIn = null;
  vi.restoreAllMocks();
});

const opened = () => standIn!.calls.filter((c) => c.cmd === 'plugin:opener|open_url').map((c) => c.args.url);
const view = (toolName: string, result: unknown, args: unknown = {}, isError = false) =>
  render(<ToolResultView toolName={toolName} args={args} result={result} isError={isError} />).container;

describe('linkified text', () => {
  const cases: [string, [string, string | undefined][]][] = [
    ['See https://a.test/x.', [['See ', undefined], ['https://a.test/x', 'https://a.test/x'], ['.', undefined]]],
    ['(https://a.test/p)', [['(', undefined], ['https://a.test/p', 'https://a.test/p'], [')', undefined]]],
    ['at https://a.test/q?x=1, then', [['at ', undefined], ['https://a.test/q?x=1', 'https://a.test/q?x=1'], [', then', undefined]]],
    ['"https://a.test/z" <http://b.test>', [['"', undefined], ['https://a.test/z', 'https://a.test/z'], ['" <', undefined], ['http://b.test', 'http://b.test'], ['>', undefined]]],
    ['no links, ftp://x.test or javascript:alert(1)', [['no links, ftp://x.test or javascript:alert(1)', undefined]]],
  ];
  for (const [text, want] of cases) {
    it(JSON.stringify(text), () => expect(linkifyPieces(text).map((p) => [p.text, p.href])).toEqual(want));
  }

  it('a click opens the address through the opener, and only that', async () => {
    const { container } = render(<LinkifiedText text="Docs at https://docs.test/a." />);
    const a = container.querySelector('a')!;
    expect(a.textContent).toBe('https://docs.test/a');
    expect(a.getAttribute('rel')).toBe('noreferrer');
    expect(container.textContent).toBe('Docs at https://docs.test/a.');
    await act(async () => {
      fireEvent.click(a);
    });
    await vi.waitFor(() => expect(opened()).toEqual(['https://docs.test/a']));
  });
});

describe('JSON tree', () => {
  const data = { name: 'Ada', tags: ['x', 'y'], nested: { deep: { k: 1 } }, empty: [], url: 'https://site.test/page', long: 'L'.repeat(170), flag: true, none: null };

  it('opens the root only, with paths as tooltips and counts on closed containers', () => {
    const c = render(<JsonTreeView data={JSON.stringify(data)} />).container;
    const rows = [...c.querySelectorAll('.jt-row')];
    const byPath = (p: string) => rows.find((r) => r.getAttribute('title') === p)!;
    expect(byPath('$')).toBeTruthy();
    expect(byPath('$.name').textContent).toBe('name: "Ada",');
    expect(byPath('$.tags').textContent).toBe('tags: [ 2 items ],');
    expect(byPath('$.nested').textContent).toBe('nested: { 1 key },');
    expect(byPath('$.empty').textContent).toBe('empty: [],');
    expect(byPath('$.flag').textContent).toBe('flag: true,');
    expect(byPath('$.none').textContent).toBe('none: null');
    expect(byPath('$.long').textContent).toContain('…+10 chars');
    expect(rows.find((r) => r.getAttribute('title') === '$.tags.0')).toBeUndefined();
    expect(byPath('$.name').querySelector('button')!.getAttribute('title')).toBe('Copy $.name');
  });

  it('a chevron opens a level; a long string expands; an address string opens through the opener', async () => {
    const c = render(<JsonTreeView data={data} />).container;
    fireEvent.click(c.querySelector('[title="$.tags"]')!);
    expect(c.querySelector('[title="$.tags.1"]')!.textContent).toBe('1: "y"');
    fireEvent.click(screen.getByText('expand'));
    expect(c.querySelector('[title="$.long"]')!.textContent).toContain('L'.repeat(170));
    expect(screen.getByText('collapse')).toBeTruthy();
    await act(async () => {
      fireEvent.click(c.querySelector('[title="$.url"] a')!);
    });
    await vi.waitFor(() => expect(opened()).toEqual(['https://site.test/page']));
  });

  it('copy gives strings as they are and other values as indented JSON', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    render(<JsonTreeView data={{ s: 'text', o: { a: 1 } }} />);
    await act(async () => {
      fireEvent.click(screen.getByTitle('Copy $.s'));
      fireEvent.click(screen.getByTitle('Copy $.o'));
    });
    expect(writeText.mock.calls).toEqual([['text'], ['{\n  "a": 1\n}']]);
  });
});

describe('ToolResultView', () => {
  it('an error is drawn plainly with the red edge; an empty result draws nothing', () => {
    const err = view('zentha_write', '{"ok": true}', {}, true);
    expect(err.querySelector('.tool-generic-error')).not.toBeNull();
    expect(view('zentha_write', '   ').innerHTML).toBe('');
  });

  it('unknown tools: JSON as a tree, text linkified', () => {
    expect(view('some_tool', ' {"a": [1, 2]} ').querySelector('.jt-tree')).not.toBeNull();
    expect(view('some_tool', '[1, 2').querySelector('.jt-tree')).toBeNull();
    expect(view('some_tool', 'see https://x.test').querySelector('a')!.getAttribute('href')).toBe('https://x.test');
  });

  it('falls through renderers that draw nothing or throw, in registration order', () => {
    const seen: string[] = [];
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    registerToolResultRenderer({ match: (n) => n === 'chain_tool', Component: () => { seen.push('empty'); return null; } });
    registerToolResultRenderer({ match: (n) => n === 'chain_tool', Component: () => { seen.push('throws'); throw new Error('bad'); } });
    registerToolResultRenderer({ match: () => { throw new Error('bad match'); }, Component: () => <b>never</b> });
    registerToolResultRenderer({ match: (n) => n.startsWith('chain_'), Component: ({ result }) => <i className="third">{String(result)}</i> });
    registerToolResultRenderer({ match: (n) => n === 'chain_tool', Component: () => <b className="fourth">late</b> });
    const c = view('chain_tool', 'payload');
    expect(c.querySelector('.third')!.textContent).toBe('payload');
    expect(c.querySelector('.fourth')).toBeNull();
    expect(seen).toContain('empty');
    expect(seen).toContain('throws');
    // nothing drew it: the generic view
    registerToolResultRenderer({ match: (n) => n === 'lone_tool', Component: () => null });
    expect(view('lone_tool', 'plain result').querySelector('.tool-generic')!.textContent).toBe('plain result');
  });

  it('a write result shows the badge, fields in petiole order, by-line and raw toggle; a refused write is generic', () => {
    const result = JSON.stringify({
      ok: true, is_update: true, model_name: 'Person', instance_id: 'p-7', version: 3, created_by: 'alice', timestamp: '2026-01-02T03:04:05Z',
      instance: {
        petioleOrder: ['hasLastName', 'hasFirstName'],
        hasFirstName: { values: ['Ada'] }, hasLastName: { values: ['Lovelace', 'Byron'] },
        hasA: { values: [1] }, hasB: { values: [2] }, hasC: { values: [3] }, hasD: { values: ['z'.repeat(130)] },
      },
    });
    const c = view('zentha_write', result, {}, false);
    expect(c.textContent).toContain('Updated');
    expect(c.textContent).toContain('v3');
    expect(c.textContent).toContain('Edited by alice');
    const labels = [...c.querySelectorAll('.tool-field-label')].map((e) => e.textContent);
    expect(labels).toEqual(['Last Name', 'First Name']);
    expect(c.textContent).toContain('Lovelace, Byron');
    render(<ToolResultView toolName="zentha_write" args={{}} result={JSON.stringify({ ok: true, instance: { hasA: { values: [1] }, hasB: { values: [2] }, hasC: { values: [3] }, hasD: { values: [4] }, hasE: { values: [5] }, hasF: { values: [6] } } })} approvedBy="bob" />);
    expect(screen.getByText('+1 more fields')).toBeTruthy();
    expect(screen.getByText(/Approved by bob/)).toBeTruthy();
    fireEvent.click(screen.getAllByText('raw')[0]);
    expect(c.querySelector('pre')!.textContent).toContain('"model_name":"Person"');
    expect(view('zentha_write', 'not json').querySelector('.tool-generic')).not.toBeNull();
    const refused = view('zentha_write', JSON.stringify({ ok: false, error: 'denied' }));
    expect(refused.querySelector('.tool-generic .jt-tree')).not.toBeNull();
    expect(refused.textContent).not.toContain('Created');
  });

  it('a traversal pins its start instance and lists depths', () => {
    const c = view('zentha_traverse', 'Traversal from Person:p1\n--- Depth 0 (1 instances) ---\n--- Depth 1 (4 instances) ---\nTotal: 5 instances, 1 edge');
    expect(c.textContent).toContain('5 instances');
    expect(c.textContent).toContain('1 edge');
    expect(c.textContent).toContain('2 depth levels');
    fireEvent.keyDown(screen.getByText('from Person:p1'), { key: 'Enter' });
    expect(events).toEqual([{ name: 'corvane:pin-instance', detail: { instanceType: 'Person', instanceId: 'p1' } }]);
    fireEvent.click(screen.getByText('show depth breakdown'));
    expect(screen.getByText('Depth 1:').nextSibling!.textContent).toBe('4 instances');
  });

  it('a query shows a table whose id and value cells pin', () => {
    const line = (i: number) => JSON.stringify({ instanceType: 'Person', instanceId: `p${i}`, leafValues: { name: [{ value: `N${i}`, ofBranch: 'hasName' }], age: [i] } });
    const c = view('zentha_query', `Found:\n${[1, 2, 3, 4, 5, 6].map(line).join('\n')}\nnot json`);
    expect(c.textContent).toContain('6 results');
    expect([...c.querySelectorAll('th')].map((t) => t.textContent)).toEqual(['ID', 'name', 'age']);
    expect(c.querySelectorAll('tbody tr').length).toBe(5);
    fireEvent.click(screen.getByText('show all 6'));
    expect(c.querySelectorAll('tbody tr').length).toBe(6);
    fireEvent.click(screen.getByText('p2'));
    fireEvent.click(screen.getByText('N3'));
    fireEvent.click(screen.getByText('4'));
    expect(events).toEqual([
      { name: 'corvane:pin-instance', detail: { instanceType: 'Person', instanceId: 'p2' } },
      { name: 'corvane:pin-leaf', detail: { ofBranch: 'hasName', value: 'N3' } },
      { name: 'corvane:pin-leaf', detail: { ofBranch: 'age', value: '4' } },
    ]);
  });

  it('code with stdout and a chart shows both and no result section', () => {
    const c = view('execute_lab_code', 'STDOUT:\nhello\n\nRESULT:\n<Figure>\n\n[chart: plot 1.png]', { code: 'a\nb' });
    const labels = [...c.querySelectorAll('.tool-label')].map((l) => l.textContent);
    expect(labels).toEqual(['STDOUT']);
    const img = c.querySelector('img')!;
    expect(img.getAttribute('src')).toMatch(/\/artifact\/plot%201\.png\?store=default$/);
    expect(c.textContent).toContain('Generated chart');
    expect(c.textContent).toContain('2 lines');
  });

  it('a numbered search list gives one hit per number, links through the opener', async () => {
    const text = '1. Alpha page\nhttps://alpha.test/\nabout alpha\n2. Beta page\nhttps://beta.test/\n3. Gamma\nhttps://gamma.test/\n4. Delta\nhttps://delta.test/';
    const c = view('web_search', text);
    expect(c.textContent).toContain('4 results');
    expect(c.querySelectorAll('.tool-hit').length).toBe(3);
    expect(c.querySelector('.tool-hit-desc')!.textContent).toBe('about alpha');
    fireEvent.click(screen.getByText('show all 4'));
    expect(c.querySelectorAll('.tool-hit').length).toBe(4);
    await act(async () => {
      fireEvent.click(screen.getByText('Beta page'));
    });
    await vi.waitFor(() => expect(opened()).toEqual(['https://beta.test/']));
  });

  it('a "Title:" search list reads published date, author and highlights', () => {
    const text = 'Title: One\nURL: https://one.test\nPublished: 2025-03-04T10:00:00Z\nAuthor: N/A\nHighlights:\nfirst   part\nsecond\nText: rest\n\nTitle: Two\nURL: https://two.test\nAuthor: Kim';
    const c = view('search_exa', text);
    const hits = [...c.querySelectorAll('.tool-hit')];
    expect(hits.length).toBe(2);
    expect(hits[0].querySelector('.tool-hit-desc')!.textContent).toBe('first part second');
    expect(hits[0].textContent).toContain('· 2025-03-04');
    expect(hits[0].textContent).not.toContain('N/A');
    expect(hits[1].textContent).toContain('· Kim');
  });

  it('an artifact card opens its document through the context, else by window event', () => {
    const result = JSON.stringify({ stored_name: 's-1.md', filename: 'notes.md', size: 3072 });
    const c = view('write_artifact', result, { content: '# Head\n\nline two\nline three\nline four' });
    expect(c.textContent).toContain('3.0 KB');
    expect(c.textContent).toContain('.md');
    expect(c.querySelector('.tool-preview')!.textContent).toBe('# Headline twoline three');
    fireEvent.doubleClick(c.querySelector('.tool-artifact')!);
    // drawn for no run, the file is of the store the card was drawn in
    expect(events).toEqual([{ name: 'corvane:open-document', detail: { storedName: 's-1.md', store: 'default' } }]);
    const openDoc = vi.fn();
    render(<OpenDocumentContext.Provider value={openDoc}><ToolResultView toolName="write_artifact" args={{}} result={result} /></OpenDocumentContext.Provider>);
    fireEvent.click(screen.getAllByText('OPEN')[1]);
    expect(openDoc).toHaveBeenCalledWith('s-1.md', 'default');
    expect(events.length).toBe(1);
  });

  it("a run's artifact card and chart name the run's store, not the one shown", () => {
    const result = JSON.stringify({ stored_name: 's-1.md', filename: 'notes.md', size: 3 });
    const { container } = render(
      <FileStoreProvider storeOf={(name) => (name === 's-1.md' ? 'main' : 'archive')}>
        <ToolResultView toolName="write_artifact" args={{}} result={result} />
        <ToolResultView toolName="execute_lab_code" args={{}} result="[chart: plot.png]" />
      </FileStoreProvider>,
    );
    fireEvent.click(screen.getByText('OPEN'));
    expect(events).toEqual([{ name: 'corvane:open-document', detail: { storedName: 's-1.md', store: 'main' } }]);
    expect(container.querySelector('img')!.getAttribute('src')).toMatch(/\/artifact\/plot\.png\?store=archive$/);
  });

  it('a fetched JSON page shows title, status, extracted fields and a folded body', () => {
    const body = 'B'.repeat(700);
    const c = view('firecrawl_scrape', JSON.stringify({ markdown: body, json: { a: 1, b: 2 }, metadata: { title: 'Page', statusCode: 404, sourceURL: 'https://p.test' } }));
    expect(c.querySelector('a')!.textContent).toBe('Page');
    expect(screen.getByText('404').getAttribute('style')).toContain('var(--tool-red)');
    expect(c.textContent).toContain('2 extracted fields');
    expect(c.querySelector('pre')!.textContent).toBe(`${'B'.repeat(600)}\n…`);
    fireEvent.click(screen.getByText('show full body (0.7 KB)'));
    expect(c.querySelector('pre')!.textContent).toBe(body);
  });

  it('approval, subtask, evaluation and file read render their fields', () => {
    const a = view('request_human_approval', JSON.stringify({ risk_level: 'critical', approval_request_id: 'ar-1', action_description: 'Drop', context_summary: 'ctx' }));
    expect(a.textContent).toContain('Approval Requested');
    expect(screen.getByText('CRITICAL').getAttribute('style')).toContain('var(--tool-red)');
    const s = view('create_subtask', JSON.stringify({ title: 'T', subtask_id: 'st-9', description: 'D', depends_on: ['st-1', 'st-2'] }));
    expect(s.textContent).toContain('depends on: st-1, st-2');
    const e = view('evaluate_output', JSON.stringify({ pass: false, score: 4, feedback: 'more sources' }));
    expect(e.textContent).toContain('FAIL');
    expect(e.textContent).toContain('4/10');
    fireEvent.click(screen.getByText('show feedback'));
    expect(e.textContent).toContain('more sources');
    const f = view('read_file', 'x\n'.repeat(1000), { file_path: '/tmp/a.txt' });
    expect(f.textContent).toContain('/tmp/a.txt');
    expect(f.textContent).toContain('1000 lines');
    expect(f.textContent).toContain('show all (2.0 KB)');
  });
});
