// @vitest-environment jsdom
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearAuthSession, setApiBaseUrl, setAuthSession } from '../api/requestLayer';
import { sendJson, startLoopbackServer, type LoopbackServer } from '../testing/loopbackServer';
import { rowInSelection, tableInstances } from './chartSelection';
import { frameDocument, frameHeight } from './HtmlOutputFrame';
import { CellOutputView } from './CellOutputView';
import { prepareSpec, VEGA_LITE_SCHEMA } from './ChartView';
import { LabNotebook } from './LabNotebook';
import { normalizeCells, sessionTitle, storeKeyPrefix } from './notebookSessions';
import { newCell } from './notebookCells';

configure({ asyncUtilTimeout: 10_000 });

const SESSION = 'session-1-1';
const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null') as unknown;
const put = (key: string, value: unknown) => localStorage.setItem(key, JSON.stringify(value));
/** The key `name` ("sessions", "active_session", "cells:<id>") of a user's notebooks in Main, the store these Labs show. */
const keyOf = (staffId: string, name: string) => `${storeKeyPrefix(staffId, 'default')}${name}`;
const ME = 'S-1001';
const mine = (name: string) => keyOf(ME, name);

describe('notebook storage rules', () => {
  it('normalises stored cells', () => {
    expect(normalizeCells([
      { id: 'a', code: 'print(1)', status: 'running' },
      { id: 'b', type: 'visual', source: 's', status: 'done', output: { stdout: 'x' } },
      { id: 'c', type: 'chart', source: 7 },
      { id: 4, source: 'dropped' }, 'dropped', null,
    ])).toEqual([
      { id: 'a', type: 'code', source: 'print(1)', output: null, status: 'idle' },
      { id: 'b', type: 'visual', source: 's', output: { stdout: 'x' }, status: 'done' },
      { id: 'c', type: 'code', source: '', output: null, status: 'idle' },
    ]);
    expect(normalizeCells({ not: 'a list' })).toEqual([]);
  });

  it.each<[string, string[], string]>([
    ['a heading line', ['# Sales report\nx = 1'], 'Sales report'],
    ['"#", a blank and a heading', ['#  ## Deep\n'], '## Deep'],
    ['no cells', [], 'Untitled'],
    ['an empty first line', ['\nprint(1)'], 'Untitled'],
    ['cut to 60 characters', ['a'.repeat(80)], 'a'.repeat(60)],
  ])('session title: %s', (_name, sources, want) => {
    expect(sessionTitle(sources.map((s) => newCell('code', s)))).toBe(want);
  });
});

describe('chart selections and projections', () => {
  it.each<[string, Record<string, unknown>, Record<string, unknown>, boolean]>([
    ['a number inside', { v: 5 }, { v: [1, 5] }, true],
    ['a number outside', { v: 6 }, { v: [1, 5] }, false],
    ['a date in the month', { d: '2024-03-31' }, { d: [Date.parse('2024-03-01'), Date.parse('2024-03-31')] }, true],
    ['a date after the month', { d: '2024-04-01' }, { d: ['2024-03-01', '2024-03-31'] }, false],
    ['a row without the field', { x: 1 }, { d: ['2024-03-01', '2024-03-31'] }, false],
    ['a plain text compared as text', { name: 'bob' }, { name: ['alice', 'carol'] }, true],
    ['fields that are not ranges impose nothing', { v: 100 }, { v: [1, 2, 3], w: 'x' }, true],
  ])('%s', (_name, row, selection, want) => {
    expect(rowInSelection(row, selection)).toBe(want);
  });

  it('a table projects its distinct non-blank pairs once, first occurrence kept', () => {
    expect(tableInstances(['instance_type', 'x', 'instance_id'], [
      ['Person', 1, 'p1'], ['Person', 2, 'p1'], [' ', 3, 'p2'], ['Company', 4, 'c1'], ['Person', 5, ''],
    ])).toEqual([
      { instanceType: 'Person', instanceId: 'p1', leafValues: {} },
      { instanceType: 'Company', instanceId: 'c1', leafValues: {} },
    ]);
    expect(tableInstances(['instance_type'], [['Person']])).toEqual([]);
  });

  it('the HTML frame reports a height at most 800 and its script comes after a doctype', () => {
    expect([frameHeight(2000), frameHeight(100), frameHeight(-1), frameHeight('9'), frameHeight(Infinity)]).toEqual([800, 116, null, null, null]);
    expect(frameDocument('<!DOCTYPE html><p>x</p>')).toMatch(/^<!DOCTYPE html><script>[\s\S]*<\/script><p>x<\/p>$/);
    expect(frameDocument('<p>x</p>')).toMatch(/^<script>[\s\S]*<\/script><p>x<\/p>$/);
  });
});

describe('chart specs', () => {
  it('a kernel spec loses its usermeta (embedding options) and keeps the rest', () => {
    const spec = { mark: 'bar', usermeta: { embedOptions: { actions: true, sourceHeader: '<script>x()</script>' } }, config: { view: { stroke: null } } };
    expect(prepareSpec(spec)).toEqual({
      mark: 'bar', config: { view: { stroke: null } }, $schema: VEGA_LITE_SCHEMA, autosize: { type: 'fit', contains: 'padding' },
    });
    expect(spec.usermeta).toBeDefined(); // the cell's own output is left as it came
  });
});

describe('CellOutputView', () => {
  afterEach(cleanup);
  const out = (result: unknown, extra = {}) => ({ stdout: '', stderr: '', result, error: null, latencyMs: 1, ...extra });

  it('shows the error first and hides stderr behind it', () => {
    const { container } = render(<CellOutputView output={out(null, { error: 'Boom', stdout: 'printed', stderr: 'warned' })} />);
    expect([...container.querySelectorAll('pre')].map((p) => p.textContent)).toEqual(['Boom', 'printed']);
  });

  it('draws nothing for an empty answer', () => {
    const { container } = render(<CellOutputView output={out(null)} />);
    expect(container.innerHTML).toBe('');
  });

  it('a table caption counts the rows the shape gives and projects the instances', () => {
    const projected: unknown[] = [];
    render(<CellOutputView onProjectToResults={(c, d) => projected.push([c, d])}
      output={out({ type: 'dataframe', columns: ['instance_type', 'instance_id', 'n'], data: [['Person', 'p1', null], ['Person', 'p2', { a: 1 }]], shape: [700, 3] })} />);
    expect(screen.getByText('DataFrame: 700 rows x 3 cols (showing first 2)')).toBeTruthy();
    expect(screen.getAllByText('null')).toHaveLength(1);
    expect(screen.getByText('{"a":1}')).toBeTruthy();
    fireEvent.click(screen.getByTitle('Project these instances into the Results panel'));
    expect(projected).toHaveLength(1);
  });

  it.each<[string, unknown, string]>([
    ['markdown as text', { type: 'markdown', text: '# T' }, '# T'],
    ['json indented', { type: 'json', data: { a: [1] } }, '{\n  "a": [\n    1\n  ]\n}'],
    ['text', { type: 'text', text: '2' }, '2'],
    ['an unknown type without text', { type: 'odd', n: 1 }, '{"type":"odd","n":1}'],
  ])('%s', (_name, result, want) => {
    const { container } = render(<CellOutputView output={out(result)} />);
    expect(container.querySelector('pre')?.textContent).toBe(want);
  });

  it('an image is a data address; an HTML frame is sandboxed with allow-scripts only', () => {
    const { container } = render(<>
      <CellOutputView output={out({ type: 'image', data: 'AAAA', format: 'svg' })} />
      <CellOutputView output={out({ type: 'image', data: 'BBBB' })} />
      <CellOutputView output={out({ type: 'html', html: '<b>x</b>' })} />
    </>);
    expect([...container.querySelectorAll('img')].map((i) => [i.getAttribute('src'), i.alt])).toEqual([
      ['data:image/svg+xml;base64,AAAA', 'output'], ['data:image/png;base64,BBBB', 'output'],
    ]);
    const frame = container.querySelector('iframe')!;
    expect(frame.getAttribute('sandbox')).toBe('allow-scripts');
    expect(frame.style.height).toBe('400px');
  });
});

describe('LabNotebook', () => {
  let server: LoopbackServer;
  let healthAlive = true;

  beforeEach(async () => {
    localStorage.clear();
    setAuthSession('token-of-S-1001', ME);
    healthAlive = true;
    server = await startLoopbackServer((req, res) => {
      if (req.path === '/api/apps/notebook/health') sendJson(res, 200, { kernel_alive: healthAlive });
      else if (req.path === '/api/apps/notebook/execute') {
        sendJson(res, 200, { stdout: '', stderr: '', result: { type: 'text', text: 'ran' }, error: null });
      } else if (req.path === '/api/apps/notebook/reset') sendJson(res, 500, { detail: 'kernel wedged' });
      else sendJson(res, 404, { detail: 'Not Found' });
    });
    setApiBaseUrl(`${server.origin}/api`);
  });

  afterEach(async () => {
    cleanup();
    clearAuthSession();
    vi.useRealTimers();
    await server.close();
  });

  const executes = () => server.arrived.filter((r) => r.path === '/api/apps/notebook/execute');

  it('starts a stored new session with one empty code cell, and shows the kernel status', async () => {
    render(<LabNotebook isActive />);
    const sessions = stored(mine('sessions')) as { id: string; title: string }[];
    expect(sessions).toHaveLength(1);
    expect(sessions[0]).toMatchObject({ title: 'Untitled' });
    expect(sessions[0].id).toMatch(/^session-\d+-\d+$/);
    expect(stored(mine('active_session'))).toBe(sessions[0].id);
    expect(stored(mine(`cells:${sessions[0].id}`))).toHaveLength(1);
    await waitFor(() => expect(screen.getByTitle('Kernel connected')).toBeTruthy());
    expect(screen.getByText('1 cell')).toBeTruthy();
  });

  it('shows stored cells without writing them back, and titles the session from them', () => {
    put(mine('sessions'), [{ id: SESSION, title: 'Old', createdAt: '', updatedAt: '' }]);
    put(mine('active_session'), SESSION);
    const raw = JSON.stringify([{ id: 'c1', code: '# Revenue\nx', status: 'running' }]);
    localStorage.setItem(mine(`cells:${SESSION}`), raw);
    render(<LabNotebook isActive />);
    expect((screen.getByRole('textbox', { name: '' }) as HTMLTextAreaElement | null)).toBeTruthy();
    expect(screen.getAllByDisplayValue(/# Revenue/)).toHaveLength(1);
    expect(localStorage.getItem(mine(`cells:${SESSION}`))).toBe(raw);
    expect((stored(mine('sessions')) as { title: string }[])[0].title).toBe('Revenue');
  });

  it('a blank cell shows "Cell is empty" and sends nothing; a run stores the session and its output', async () => {
    render(<LabNotebook isActive />);
    fireEvent.click(screen.getByTitle('Run cell (Ctrl+Enter)'));
    expect(await screen.findByText('Cell is empty')).toBeTruthy();
    expect(executes()).toHaveLength(0);
    const area = document.querySelector('textarea')!;
    fireEvent.change(area, { target: { value: '1+1' } });
    fireEvent.keyDown(area, { key: 'Enter', shiftKey: true });
    expect(await screen.findByText('ran')).toBeTruthy();
    expect(executes().map((r) => JSON.parse(r.body).code)).toEqual(['1+1']);
    expect(screen.getByText('2 cells')).toBeTruthy(); // run and advance on the last cell adds one
    const id = stored(mine('active_session')) as string;
    await waitFor(() => expect((stored(mine(`cells:${id}`)) as { output: unknown }[])[0].output).toMatchObject({ result: { text: 'ran' } }));
  });

  it('deleting asks twice within 3 s; deleting the last session leaves an empty cell and no active session', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    render(<LabNotebook isActive />);
    const del = () => screen.getByLabelText(/Delete session|Click again to confirm delete/);
    fireEvent.click(del());
    expect(del().getAttribute('title')).toBe('Click again to confirm delete');
    act(() => { vi.advanceTimersByTime(3100); });
    expect(del().getAttribute('title')).toBe('Delete session');
    fireEvent.click(del());
    fireEvent.click(del());
    expect(screen.getByText('No sessions yet')).toBeTruthy();
    expect(stored(mine('sessions'))).toEqual([]);
    expect(stored(mine('active_session'))).toBeNull();
    expect(document.querySelectorAll('textarea')).toHaveLength(1);
    expect(Object.keys(localStorage).filter((k) => k.startsWith(mine('cells:')))).toEqual([]);
  });

  it('new notebook, search and selecting a session', async () => {
    render(<LabNotebook isActive />);
    fireEvent.change(document.querySelector('textarea')!, { target: { value: '# First\n1' } });
    fireEvent.click(screen.getByText('New notebook'));
    expect(screen.getAllByText(/^(First|Untitled)$/).map((b) => b.textContent)).toEqual(['Untitled', 'First']);
    fireEvent.change(screen.getByLabelText('Search sessions'), { target: { value: 'FIR' } });
    expect(screen.queryByText('Untitled')).toBeNull();
    fireEvent.click(screen.getByText('First'));
    expect((document.querySelector('textarea') as HTMLTextAreaElement).value).toBe('# First\n1');
    fireEvent.change(screen.getByLabelText('Search sessions'), { target: { value: 'nothing' } });
    expect(screen.getByText('No matches')).toBeTruthy();
  });

  it('a failed restart shows the backend text until dismissed; a dead kernel shows disconnected', async () => {
    healthAlive = false;
    render(<LabNotebook isActive />);
    expect(await screen.findByText('Python · ZenthaStore disconnected')).toBeTruthy();
    fireEvent.click(screen.getByText('Restart'));
    expect(await screen.findByText('kernel wedged')).toBeTruthy();
    fireEvent.click(screen.getByText('Dismiss'));
    expect(screen.queryByText('kernel wedged')).toBeNull();
  });

  it('projects a table\'s instances once through "d3graph:instances"', async () => {
    put(mine('active_session'), SESSION);
    put(mine(`cells:${SESSION}`), [{ id: 'c1', source: 'df', status: 'done', output: {
      stdout: '', stderr: '', error: null, latencyMs: 3,
      result: { type: 'dataframe', columns: ['instance_type', 'instance_id'], data: [['Person', 'p1'], ['Person', 'p1'], ['Company', 'c1']], shape: [3, 2] },
    } }]);
    const seen: unknown[] = [];
    const listen = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener('d3graph:instances', listen);
    render(<LabNotebook isActive />);
    fireEvent.click(screen.getByText('Project to Results'));
    window.removeEventListener('d3graph:instances', listen);
    expect(seen).toEqual([{ instances: [
      { instanceType: 'Person', instanceId: 'p1', leafValues: {} }, { instanceType: 'Company', instanceId: 'c1', leafValues: {} },
    ], source: 'notebook', traversalUnlocked: true, store: 'default' }]);
  });

  it("the crash guard clears every key of the user's notebooks, and only theirs, and draws the Lab again", async () => {
    put(mine('sessions'), [{ id: SESSION, title: 'Broken', createdAt: '', updatedAt: '' }]);
    put(mine('active_session'), SESSION);
    put(mine(`cells:${SESSION}`), [{ id: 'c1', source: 'x', output: { stdout: { not: 'text' } } }]);
    put(mine('cells:other'), []);
    put(mine('extra'), 1);
    const theirs = [{ id: 'session-2-1', title: 'Theirs', createdAt: '', updatedAt: '' }];
    put(keyOf('S-1002', 'sessions'), theirs);
    put('corvane:theme', 'dark');
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<LabNotebook isActive />);
    expect(await screen.findByText('Notebook crashed')).toBeTruthy();
    const removed: string[] = [];
    const remove = vi.spyOn(Storage.prototype, 'removeItem').mockImplementation(function (this: Storage, key: string) {
      removed.push(key);
      delete (this as unknown as Record<string, unknown>)[key];
    });
    fireEvent.click(screen.getByText('Clear data & retry'));
    remove.mockRestore();
    quiet.mockRestore();
    expect(new Set(removed)).toEqual(new Set([mine('sessions'), mine('active_session'), mine(`cells:${SESSION}`),
      mine('cells:other'), mine('extra')]));
    expect(await screen.findByText('Zentha Lab')).toBeTruthy();
    expect(stored('corvane:theme')).toBe('dark');
    expect(stored(keyOf('S-1002', 'sessions'))).toEqual(theirs);
    expect((stored(mine('sessions')) as { id: string }[]).map((s) => s.id)).not.toContain(SESSION);
  });

  describe('notebooks belong to the user who wrote them', () => {
    interface LabView {
      sessions: string[];
      /** Each cell's code and what its output reads. */
      cells: [string, string][];
    }
    const readLab = (): LabView => ({
      sessions: [...document.querySelectorAll('.lab-session-open')].map((b) => b.textContent ?? ''),
      cells: [...document.querySelectorAll('.lab-cell')].map((c) => [
        c.querySelector('textarea')?.value ?? '', c.querySelector('.lab-output')?.textContent ?? '']),
    });
    const FRESH: LabView = { sessions: ['Untitled'], cells: [['', '']] };
    // kept before notebooks were kept per user
    const LEGACY_CELLS = [{ id: 'c1', source: '# Legacy report\nprint(7)', status: 'done',
      output: { stdout: '7\n', stderr: '', result: null, error: null, latencyMs: 3 } }];
    const LEGACY: LabView = { sessions: ['Legacy report'], cells: [['# Legacy report\nprint(7)', '7\n']] };
    // a run of "1+1" with Shift+Enter, which adds a cell after it
    const RAN: LabView = { sessions: ['1+1'], cells: [['1+1', 'ran'], ['', '']] };

    type Act = 'signs in only' | 'opens the Lab' | 'runs 1+1' | 'crashes and clears';

    /** `who` signs in, does `act` in a Lab of their own and signs out; what the Lab showed. */
    async function visit(who: string, act: Act): Promise<LabView | null> {
      setAuthSession(`token-of-${who}`, who);
      const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
      try {
        if (act === 'signs in only') return null;
        if (act === 'crashes and clears') {
          put(keyOf(who, 'sessions'), [{ id: 'session-9-9', title: 'Broken', createdAt: '', updatedAt: '' }]);
          put(keyOf(who, 'active_session'), 'session-9-9');
          put(keyOf(who, 'cells:session-9-9'), [{ id: 'c9', source: 'x', output: { stdout: { not: 'text' } } }]);
        }
        render(<LabNotebook isActive />);
        if (act === 'crashes and clears') fireEvent.click(await screen.findByText('Clear data & retry'));
        if (act === 'runs 1+1') {
          const area = document.querySelector('textarea')!;
          fireEvent.change(area, { target: { value: '1+1' } });
          fireEvent.keyDown(area, { key: 'Enter', shiftKey: true });
          await screen.findByText('ran');
        }
        await screen.findByText('Zentha Lab');
        return readLab();
      } finally {
        quiet.mockRestore();
        cleanup();
        clearAuthSession();
      }
    }

    it.each<[string, boolean, [string, Act, LabView?][]]>([
      ['the first user to sign in adopts the notebooks kept before', true, [['S-1001', 'opens the Lab', LEGACY]]],
      ['another user then sees none of them and starts as a first-time user', true,
        [['S-1001', 'signs in only'], ['S-1002', 'opens the Lab', FRESH]]],
      ['the author gets every notebook back, cells and outputs, after another user', false,
        [['S-1002', 'runs 1+1', RAN], ['S-1001', 'opens the Lab', FRESH], ['S-1002', 'opens the Lab', RAN]]],
      ['"Clear data & retry" clears only the signed-in user\'s notebooks', true,
        [['S-1001', 'signs in only'], ['S-1002', 'crashes and clears', FRESH], ['S-1001', 'opens the Lab', LEGACY]]],
    ])('%s', async (_name, legacy, visits) => {
      clearAuthSession();
      localStorage.clear();
      if (legacy) {
        put('notebook:sessions', [{ id: SESSION, title: 'Legacy report', createdAt: '', updatedAt: '' }]);
        put('notebook:active_session', SESSION);
        put(`notebook:cells:${SESSION}`, LEGACY_CELLS);
      }
      for (const [who, act, want] of visits) {
        const seen = await visit(who, act);
        if (want) expect(seen, `${who} ${act}`).toEqual(want);
      }
      // nothing is left where no user owns it
      expect(Object.keys(localStorage).filter((k) => k.startsWith('notebook:') && !k.startsWith('notebook:user:'))).toEqual([]);
    });
  });

  it('"/" focuses the first cell editor while active; Ctrl+arrows claim the sessions sidebar', () => {
    const { rerender } = render(<LabNotebook isActive />);
    fireEvent.keyDown(window, { key: '/' });
    expect(document.activeElement?.tagName).toBe('TEXTAREA');
    const claim = (window as { __corvaneHotkeyClaim?: (e: KeyboardEvent) => boolean }).__corvaneHotkeyClaim!;
    const press = (key: string, mod: { ctrlKey?: boolean; metaKey?: boolean }) => {
      let taken = false;
      act(() => { taken = claim(new KeyboardEvent('keydown', { key, ...mod })); });
      return taken;
    };
    expect(press('ArrowRight', { ctrlKey: true })).toBe(true);
    expect(screen.queryByText('Sessions')).toBeNull();
    expect(press('ArrowRight', { ctrlKey: true })).toBe(false);
    expect(press('ArrowLeft', { metaKey: true })).toBe(true);
    expect(screen.getByText('Sessions')).toBeTruthy();
    rerender(<LabNotebook isActive={false} />);
    expect((window as { __corvaneHotkeyClaim?: unknown }).__corvaneHotkeyClaim).toBeUndefined();
  });
});
