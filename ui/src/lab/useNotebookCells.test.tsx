// @vitest-environment jsdom
import { act, cleanup, configure, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setApiBaseUrl } from '../api/requestLayer';
import { arrives, startHeldPeer, type HeldPeer } from '../testing/heldPeer';
import { CodeCellEditor } from './CodeCellEditor';
import { CellFrame } from './CellFrame';
import { newCell, type NotebookCell } from './notebookCells';
import { ScanQueryBuilder } from './ScanQueryBuilder';
import { EMPTY_CELL_ERROR, useNotebookCells } from './useNotebookCells';

configure({ asyncUtilTimeout: 10_000 });

const cells = (...sources: string[]) => () => sources.map((s) => newCell('code', s));

describe('useNotebookCells', () => {
  const EXECUTE = '/api/apps/notebook/execute';
  let server: HeldPeer;
  let answer: (code: string) => [number, unknown];
  const codeOf = (body: string) => (JSON.parse(body) as { code: string }).code;
  const executes = () => server.arrived.filter((r) => r.path === EXECUTE).map((r) => JSON.parse(r.body) as { code: string; cell_id: string });

  beforeEach(async () => {
    answer = (code) => [200, { stdout: `ran ${code}\n`, stderr: '', result: { type: 'text', text: 'ok' }, error: null }];
    server = await startHeldPeer((req) => {
      if (req.path === EXECUTE) return answer(codeOf(req.body));
      if (req.path === '/api/apps/notebook/reset') return [200, { ok: true }];
      return [404, { detail: 'Not Found' }];
    });
    setApiBaseUrl(`${server.origin}/api`);
  });

  afterEach(async () => {
    cleanup();
    server.release();
    await server.close();
  });

  it('runs all cells in order, skipping blank ones, and raises the executed event per success', async () => {
    let events = 0;
    const count = () => { events += 1; };
    window.addEventListener('notebook:cell-executed', count);
    const { result } = renderHook(() => useNotebookCells(cells('1+1', '   ', '2+2')));
    await act(() => result.current.runAll());
    window.removeEventListener('notebook:cell-executed', count);
    expect(executes().map((e) => e.code)).toEqual(['1+1', '2+2']);
    expect(executes().map((e) => e.cell_id)).toEqual([result.current.cells[0].id, result.current.cells[2].id]);
    expect(result.current.cells.map((c) => c.status)).toEqual(['done', 'idle', 'done']);
    expect(result.current.cells[0].output).toMatchObject({ stdout: 'ran 1+1\n', result: { type: 'text', text: 'ok' }, error: null });
    expect(typeof result.current.cells[0].output?.latencyMs).toBe('number');
    expect(events).toBe(2);
    expect(result.current.kernelBusy).toBe(false);
  });

  it('a blank cell shows "Cell is empty" and sends nothing', async () => {
    const { result } = renderHook(() => useNotebookCells(cells(' \n\t')));
    await act(() => result.current.executeCell(result.current.cells[0].id));
    expect(result.current.cells[0]).toMatchObject({ status: 'error', output: { stdout: '', stderr: '', result: null, error: EMPTY_CELL_ERROR } });
    expect(server.arrived).toHaveLength(0);
  });

  it.each<[string, [number, unknown], string]>([
    ['a kernel error marks the cell', [200, { stdout: 'x', stderr: '', result: null, error: 'NameError: y' }], 'NameError: y'],
    ['a refused request shows the backend detail', [401, { detail: 'Not authenticated' }], 'Not authenticated'],
    ['a failure without a body', [500, ''], 'HTTP 500'],
  ])('%s', async (_name, reply, error) => {
    answer = () => reply;
    const { result } = renderHook(() => useNotebookCells(cells('y')));
    await act(() => result.current.executeCell(result.current.cells[0].id));
    expect(result.current.cells[0].status).toBe('error');
    expect(result.current.cells[0].output?.error).toBe(error);
  });

  it('an unreachable kernel gives the failure its own text', async () => {
    setApiBaseUrl('http://127.0.0.1:1/api');
    const { result } = renderHook(() => useNotebookCells(cells('y')));
    await act(() => result.current.executeCell(result.current.cells[0].id));
    expect(result.current.cells[0].status).toBe('error');
    expect(result.current.cells[0].output?.error).toBeTruthy();
  });

  it('stop during run all lets the running cell finish and starts no other', async () => {
    server.hold((req) => req.path === EXECUTE && codeOf(req.body).startsWith('hold'), Infinity);
    const { result } = renderHook(() => useNotebookCells(cells('hold 1', '2', '3')));
    let done: Promise<void> = Promise.resolve();
    act(() => { done = result.current.runAll(); });
    await server.heldBack(1);
    expect(result.current.cells[0].status).toBe('running');
    act(() => result.current.stopRunAll());
    server.release();
    await act(() => arrives(done, 'the end of run all once the running cell\'s held answer was let go'));
    expect(executes().map((e) => e.code)).toEqual(['hold 1']);
    expect(result.current.cells.map((c) => c.status)).toEqual(['done', 'idle', 'idle']);
  });

  it('adds, moves and deletes cells, never the last one, and leaves unchanged patches alone', () => {
    const { result } = renderHook(() => useNotebookCells());
    const first = result.current.cells[0].id;
    let added = '';
    act(() => { added = result.current.addCell('visual', first); });
    let middle = '';
    act(() => { middle = result.current.addCell('code', first); });
    expect(result.current.cells.map((c) => c.id)).toEqual([first, middle, added]);
    expect(result.current.cells[2].type).toBe('visual');
    act(() => result.current.moveCell(first, 'up'));
    act(() => result.current.moveCell(added, 'up'));
    expect(result.current.cells.map((c) => c.id)).toEqual([first, added, middle]);
    const before = result.current.cells;
    act(() => result.current.updateCell(first, { source: '' }));
    expect(result.current.cells).toBe(before);
    act(() => result.current.deleteCell(added));
    act(() => result.current.deleteCell(middle));
    act(() => result.current.deleteCell(first));
    expect(result.current.cells.map((c) => c.id)).toEqual([first]);
    expect(new Set([first, middle, added]).size).toBe(3);
    expect(first).toMatch(/^cell-\d+-\d+$/);
  });

  it('reset clears every output', async () => {
    const { result } = renderHook(() => useNotebookCells(cells('1', '2')));
    await act(() => result.current.runAll());
    await act(() => result.current.resetKernel());
    expect(result.current.cells.map((c) => [c.status, c.output])).toEqual([['idle', null], ['idle', null]]);
  });
});

describe('CodeCellEditor and the scan builder', () => {
  afterEach(cleanup);

  function Editor({ onRun, onAdvance }: { onRun: () => void; onAdvance?: () => void }) {
    const [source, setSource] = useState('abc def');
    return <CodeCellEditor source={source} onChange={setSource} onRun={onRun} onRunAndAdvance={onAdvance} />;
  }

  it('Tab replaces the selection by four spaces; Shift+Enter advances, Ctrl/Cmd+Enter runs', () => {
    const runs: string[] = [];
    render(<Editor onRun={() => runs.push('run')} onAdvance={() => runs.push('advance')} />);
    const area = screen.getByRole('textbox') as HTMLTextAreaElement;
    area.setSelectionRange(0, 3);
    fireEvent.keyDown(area, { key: 'Tab' });
    expect(area.value).toBe('     def');
    expect(area.selectionStart).toBe(4);
    fireEvent.keyDown(area, { key: 'Enter', shiftKey: true });
    fireEvent.keyDown(area, { key: 'Enter', ctrlKey: true });
    fireEvent.keyDown(area, { key: 'Enter', metaKey: true });
    fireEvent.keyDown(area, { key: 'Enter', ctrlKey: true, shiftKey: true });
    expect(runs).toEqual(['advance', 'run', 'run']);
    expect(area.getAttribute('placeholder')).toBe('# Write Python code here...\nstore.scan()');
  });

  it('Shift+Enter runs when there is no advance handler', () => {
    const runs: string[] = [];
    render(<Editor onRun={() => runs.push('run')} />);
    fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Enter', shiftKey: true });
    expect(runs).toEqual(['run']);
  });

  it('the builder hands over every change of its code, the first included, and runs it', () => {
    const generated: string[] = [];
    const ran: string[] = [];
    render(<ScanQueryBuilder instances={[{ instanceType: 'Project' }, { instanceType: 'Person' }, { instanceType: 'Person' }, {}]}
      onCodeGenerated={(c) => generated.push(c)} onRun={(c) => ran.push(c)} />);
    expect(generated).toEqual(['frame = store.scan()\ndf = frame.to_pandas()\ndf']);
    const type = screen.getByLabelText('Type') as HTMLSelectElement;
    expect([...type.options].map((o) => o.text)).toEqual(['All types', 'Person', 'Project']);
    fireEvent.change(type, { target: { value: 'Person' } });
    fireEvent.change(screen.getByLabelText('Leaf Branch'), { target: { value: 'hasName' } });
    fireEvent.change(screen.getByLabelText('Output'), { target: { value: 'List of Dicts' } });
    const want = 'frame = store.scan(object_key="Person", of_branch="hasName")\nframe.to_dicts()';
    expect(generated.at(-1)).toBe(want);
    fireEvent.keyDown(screen.getByLabelText('Value'), { key: 'Enter', ctrlKey: true });
    expect(ran).toEqual([want]);
    fireEvent.click(screen.getByText('Show code'));
    expect(screen.getByText('Hide code')).toBeTruthy();
    expect(document.querySelector('pre')?.textContent).toBe(want);
  });

  it('the frame shows position, latency only once run, and disables what cannot be done', () => {
    const cell: NotebookCell = { ...newCell(), status: 'done' };
    const { rerender } = render(
      <CellFrame cell={cell} index={0} total={1} latencyMs={12} onRun={() => {}} onDelete={() => {}} onMoveUp={() => {}}
        onMoveDown={() => {}} onToggleType={() => {}}>body</CellFrame>,
    );
    expect(screen.getByText('[1]')).toBeTruthy();
    expect(screen.getByText('12 ms')).toBeTruthy();
    expect((screen.getByTitle('Move up') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByTitle('Delete cell') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTitle('Switch to visual builder').textContent).toBe('Visual');
    rerender(
      <CellFrame cell={{ ...cell, type: 'visual', status: 'running' }} index={1} total={3} latencyMs={12} onRun={() => {}}
        onDelete={() => {}} onMoveUp={() => {}} onMoveDown={() => {}} onToggleType={() => {}}>body</CellFrame>,
    );
    expect(screen.queryByText('12 ms')).toBeNull();
    expect((screen.getByTitle('Run cell (Ctrl+Enter)') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTitle('Switch to code editor').textContent).toBe('Code');
    expect((screen.getByTitle('Move down') as HTMLButtonElement).disabled).toBe(false);
  });
});
