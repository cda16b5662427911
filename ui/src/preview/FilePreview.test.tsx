// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { startLoopbackServer, type LoopbackServer } from '../testing/loopbackServer';
import { CsvTableView } from './CsvTableView';
import { FilePreview, FRAME_SANDBOX } from './FilePreview';

const FILES: Record<string, string> = {
  '/files/NOTES.MD': '# Title\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n',
  '/files/data.csv': 'one,two,three\n1,2,3,4,5\n',
  '/files/main.py': 'def f():\n    return 1\n',
};
let server: LoopbackServer;
beforeAll(async () => {
  server = await startLoopbackServer((req, res) => {
    const body = FILES[req.path];
    res.statusCode = body === undefined ? 404 : 200;
    res.end(body ?? 'missing');
  });
});
afterAll(() => server.close());
afterEach(cleanup);

function open(name: string, extra: Partial<Parameters<typeof FilePreview>[0]> = {}) {
  const handlers = { onClose: vi.fn(), onPrev: vi.fn(), onNext: vi.fn() };
  const view = render(<FilePreview name={name} url={`${server.origin}/files/${encodeURIComponent(name)}`} kind="artifacts"
    hasPrev hasNext {...handlers} {...extra} />);
  return { ...view, ...handlers };
}

describe('FilePreview', () => {
  it('a markdown file named in capitals is rendered as markdown with its tables and task lists', async () => {
    const { container } = open('NOTES.MD');
    await waitFor(() => expect(container.querySelector('.fp-markdown h1')?.textContent).toBe('Title'));
    expect(container.querySelectorAll('.fp-markdown table td')).toHaveLength(2);
    expect(container.querySelector('.fp-markdown input[type="checkbox"]')).not.toBeNull();
  });

  it('a CSV with three header columns and a row of five values shows three cells', async () => {
    const { container } = open('data.csv');
    await waitFor(() => expect(container.querySelector('.fp-table')).not.toBeNull());
    const cells = [...container.querySelectorAll('.fp-table tbody tr td')].map((td) => td.textContent);
    expect(cells).toEqual(['1', '1', '2', '3']); // the row number, then three cells
    expect(screen.getByText(/rows ×/).textContent).toBe('1 rows × 3 cols');
  });

  it('source files go to the code view with line numbers', async () => {
    const { container } = open('main.py');
    await waitFor(() => expect(container.querySelector('.fp-code')).not.toBeNull());
    expect(container.querySelector('.fp-code')?.getAttribute('data-language')).toBe('python');
    expect(container.querySelector('.fp-code-gutter')?.textContent).toBe('123');
  });

  it('a missing text file says why it failed', async () => {
    open('gone.txt');
    await screen.findByText('Failed to load: HTTP 404');
    expect(screen.getByTitle('Back to chat (Esc)')).toBeTruthy();
  });

  it.each(['README', 'page.html'])('%s opens in a frame sandboxed exactly as "allow-same-origin allow-popups"', (name) => {
    const { container } = open(name);
    const frame = container.querySelector('iframe');
    expect(frame?.getAttribute('sandbox')).toBe(FRAME_SANDBOX);
    expect(FRAME_SANDBOX).toBe('allow-same-origin allow-popups');
  });

  it('archives get the notice with Open and a Download address that keeps the query', () => {
    render(<FilePreview name="bundle.zip" url="http://h/files/bundle.zip?run=r1" kind="deliverables" onClose={() => undefined} />);
    expect(screen.getByText("ZIP files can't be previewed in-pane. Open the file externally or download it to view.")).toBeTruthy();
    const download = screen.getByText('Download') as HTMLAnchorElement;
    expect(download.getAttribute('href')).toBe('http://h/files/bundle.zip?run=r1&download=1');
    expect(download.getAttribute('download')).toBe('bundle.zip');
    expect(screen.getByText('DELIVERABLES').className).toContain('fp-kind-deliverable');
  });

  it('arrows and Escape act on the page, and not while an input of the page has focus', () => {
    const input = document.createElement('input');
    document.body.appendChild(input);
    const { onClose, onPrev, onNext } = open('README');
    fireEvent.keyDown(input, { key: 'Escape' });
    fireEvent.keyDown(input, { key: 'ArrowLeft' });
    expect([onClose, onPrev].map((f) => f.mock.calls.length)).toEqual([0, 0]);
    fireEvent.keyDown(window, { key: 'ArrowLeft' });
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    fireEvent.keyDown(window, { key: 'ArrowRight', ctrlKey: true });
    fireEvent.keyDown(window, { key: 'Escape' });
    expect([onClose, onPrev, onNext].map((f) => f.mock.calls.length)).toEqual([1, 1, 1]);
    input.remove();
  });

  it('without a next file the arrow does nothing and the button is disabled', () => {
    const { onNext } = open('README', { hasNext: false });
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    expect(onNext).not.toHaveBeenCalled();
    expect((screen.getByTitle('Next file (→)') as HTMLButtonElement).disabled).toBe(true);
  });

  it('while the modifier is held, Back does nothing', () => {
    const { onClose } = open('README');
    act(() => { fireEvent.keyDown(window, { key: 'Control', ctrlKey: true }); });
    fireEvent.click(screen.getByTitle('Back to chat (Esc)'));
    expect(onClose).not.toHaveBeenCalled();
    act(() => { fireEvent.keyUp(window, { key: 'Control', ctrlKey: false }); });
    fireEvent.click(screen.getByTitle('Back to chat (Esc)'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('CsvTableView', () => {
  // the 10000-row cap is checked in Chromium (e2e/filePreview.test.ts): this DOM is too slow for it
  it('an empty header cell is named by its column and long cells carry their text as tooltip', () => {
    const long = 'x'.repeat(81);
    render(<CsvTableView text={`a,,c\n1,${long},3`} delimiter="," filename="t.csv" />);
    expect(screen.getByText('col 2')).toBeTruthy();
    expect(screen.getByText(long).getAttribute('title')).toBe(long);
    expect(screen.getByText('3').getAttribute('title')).toBeNull();
  });

  it('Raw shows the source and Table view comes back; an empty text says so', () => {
    render(<CsvTableView text={'a,b\n1,2'} delimiter="," filename="t.csv" />);
    fireEvent.click(screen.getByTitle('View raw source'));
    expect(screen.getByText('showing raw source')).toBeTruthy();
    fireEvent.click(screen.getByText('Table view'));
    cleanup();
    render(<CsvTableView text={'\n\n'} delimiter="," filename="e.csv" />);
    expect(screen.getByText('Empty file')).toBeTruthy();
  });
});
