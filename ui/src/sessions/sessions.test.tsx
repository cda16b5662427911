// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearAuthSession, setApiBaseUrl, setAuthSession } from '../api';
import { startHeldPeer, type HeldPeer } from '../testing/heldPeer';
import { AgentSessionSidebar } from './AgentSessionSidebar';
import { CollapsibleSidebar } from './CollapsibleSidebar';
import { SessionFilesPanel } from './SessionFilesPanel';
import { SessionList } from './SessionList';
import { addTaskSources } from './webSources';

const LISTING = {
  deliverables: [{ name: 'report.pdf', ext: 'pdf', size: 1536, modified_at: '2020-01-01T00:00:00Z' }],
  artifacts: [{ name: 'notes.md', ext: 'md', size: 10, modified_at: '2020-01-01T00:00:00Z' }],
  run_name: 'run-7',
};

// Answers per path: a status and body; a test holds one back when it needs an order.
let server: HeldPeer;
let answers: Record<string, number> = {};
beforeAll(async () => {
  server = await startHeldPeer((req) => {
    const status = answers[req.path.split('?')[0]] ?? 200;
    return [status, status === 200 ? LISTING : { detail: 'no' }];
  });
  setApiBaseUrl(`${server.origin}/api`);
});
afterAll(() => server.close());
beforeEach(() => {
  server.arrived.length = 0;
  answers = {};
});
afterEach(() => {
  cleanup();
  clearAuthSession();
  vi.useRealTimers();
  server.stopHolding();
  server.release();
});

const listings = () => server.arrived.filter((r) => r.method === 'GET' && /\/files(\?|$)/.test(r.path));
const filesChanged = (detail?: unknown) => act(() => { window.dispatchEvent(new CustomEvent('app:files-changed', { detail })); });

describe('SessionFilesPanel', () => {
  it('lists deliverables and artifacts with size, age and run; a plain click previews', async () => {
    const onPreview = vi.fn();
    render(<SessionFilesPanel sessionId="a/b" run="r1" agentStatus="completed" onPreview={onPreview} />);
    await screen.findByText('report.pdf');
    expect(listings()[0].path).toBe('/api/apps/workflows/a%2Fb/files?run=r1');
    expect(screen.getByText('1.5 KB')).toBeTruthy();
    expect(screen.getByText('run-7')).toBeTruthy();
    fireEvent.click(screen.getByText('report.pdf'));
    expect(onPreview).toHaveBeenCalledWith('deliverables', 'report.pdf', `${server.origin}/api/apps/workflows/a%2Fb/files/deliverables/report.pdf?run=r1`);
    // a click with the modifier follows the link instead
    fireEvent.click(screen.getByText('notes.md'), { ctrlKey: true });
    expect(onPreview).toHaveBeenCalledTimes(1);
    expect(screen.getAllByTitle('Download')[0].getAttribute('href')).toMatch(/report\.pdf\?run=r1&download=1$/);
  });

  it('sends the token when one is held, and none otherwise', async () => {
    render(<SessionFilesPanel sessionId="t1" />);
    await screen.findByText('report.pdf');
    cleanup();
    setAuthSession('tok-123', 'S-1');
    render(<SessionFilesPanel sessionId="t2" />);
    await screen.findByText('report.pdf');
    expect(listings().map((r) => r.headers.authorization)).toEqual([undefined, 'Bearer tok-123']);
  });

  it('notifications during a load lead to exactly one more load after it', async () => {
    server.hold((req) => req.path.startsWith('/api/apps/workflows/t3/files'));
    render(<SessionFilesPanel sessionId="t3" />);
    await server.heldBack();
    filesChanged({ appId: 'workflows', sessionId: 't3' });
    filesChanged();
    filesChanged({ sessionId: 't3' });
    // not ours: another app, another session
    filesChanged({ appId: 'pulse', sessionId: 't3' });
    filesChanged({ appId: 'workflows', sessionId: 'other' });
    server.release();
    await server.answered();
    await waitFor(() => expect(listings()).toHaveLength(2));
    await screen.findByText('report.pdf');
    // nothing more follows: a load owed shows the spinner from the end of the one before until its own answer is read
    await waitFor(() => expect(screen.queryByLabelText('Loading files')).toBeNull());
    expect(listings()).toHaveLength(2);
    filesChanged({ appId: 'pulse' });
    filesChanged({ appId: 'workflows', sessionId: 't3' });
    await waitFor(() => expect(listings()).toHaveLength(3));
  });

  it('a missing session shows the empty sections; other failures show their status', async () => {
    answers['/api/apps/workflows/gone/files'] = 404;
    answers['/api/apps/workflows/broken/files'] = 500;
    const { rerender, container } = render(<SessionFilesPanel sessionId="gone" />);
    await screen.findByText('No deliverables yet');
    expect(screen.getByText('No files written yet')).toBeTruthy();
    expect(container.querySelector('.sf-error')).toBeNull();
    rerender(<SessionFilesPanel sessionId="broken" />);
    await screen.findByText('HTTP 500');
  });

  it('a failed reload keeps the listing it had', async () => {
    render(<SessionFilesPanel sessionId="flaky" />);
    await screen.findByText('report.pdf');
    answers['/api/apps/workflows/flaky/files'] = 503;
    filesChanged();
    await screen.findByText('HTTP 503');
    expect(screen.getByText('report.pdf')).toBeTruthy();
  });

  it('searching by terms: "rep pdf" keeps report.pdf and counts matches', async () => {
    render(<SessionFilesPanel sessionId="t4" />);
    const box = await screen.findByPlaceholderText('Search files…');
    fireEvent.change(box, { target: { value: 'rep pdf' } });
    expect(screen.getByText('report.pdf')).toBeTruthy();
    expect(screen.getByText('No matches')).toBeTruthy();
    expect(screen.getByText('0/1')).toBeTruthy();
    fireEvent.change(box, { target: { value: 'zzz' } });
    expect(screen.getByText('No files match “zzz”')).toBeTruthy();
    fireEvent.keyDown(box, { key: 'Escape' });
    expect(screen.getByText('notes.md')).toBeTruthy();
  });

  it('polls every 4 s only while running or awaiting approval', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const { rerender } = render(<SessionFilesPanel sessionId="t5" agentStatus="completed" />);
    await screen.findByText('report.pdf');
    act(() => { vi.advanceTimersByTime(12_000); });
    expect(listings()).toHaveLength(1);
    rerender(<SessionFilesPanel sessionId="t5" agentStatus="running" />);
    act(() => { vi.advanceTimersByTime(4_000); });
    await waitFor(() => expect(listings()).toHaveLength(2));
    rerender(<SessionFilesPanel sessionId="t5" agentStatus="awaiting_approval" />);
    act(() => { vi.advanceTimersByTime(4_000); });
    await waitFor(() => expect(listings()).toHaveLength(3));
    await waitFor(() => expect(screen.queryByLabelText('Loading files')).toBeNull());
    rerender(<SessionFilesPanel sessionId="t5" agentStatus="failed" />);
    act(() => { vi.advanceTimersByTime(20_000); });
    // a tick starts its load at once, and the load shows the spinner until its answer is read
    expect(screen.queryByLabelText('Loading files')).toBeNull();
    expect(listings()).toHaveLength(3);
  });
});

describe('SessionList', () => {
  const tasks = [
    { id: 't-run', title: 'Running one', agent_status: 'running', object_key: 'purchase_order_instance' },
    { id: 't-ok', title: '', agent_status: 'completed' },
    { id: 't-ap1', title: 'Needs me', agent_status: 'awaiting_approval' },
    { id: 't-ap2', title: 'Me too', agent_status: 'awaiting_approval' },
  ];
  const handlers = () => ({ onSelect: vi.fn(), onDispatch: vi.fn(), onCancel: vi.fn(), onProjectInstance: vi.fn() });

  it('counts approvals and live tasks, and the action follows the status', () => {
    const h = handlers();
    const { container } = render(<SessionList tasks={tasks} {...h} dispatching={new Set(['t-ok'])} />);
    expect(screen.getByText('2 approvals').getAttribute('title')).toBe('2 tasks awaiting approval');
    expect(screen.getByText('1 live')).toBeTruthy();
    expect(screen.getByText('Sessions')).toBeTruthy();
    expect(container.querySelectorAll('[title="Awaiting your approval"]')).toHaveLength(2);
    fireEvent.click(screen.getByTitle('Stop'));
    expect(h.onCancel).toHaveBeenCalledWith('t-run');
    const rerun = container.querySelector('[data-task="t-ok"] .sl-action') as HTMLButtonElement;
    expect(rerun.disabled).toBe(true);
    fireEvent.click(container.querySelector('[data-task="t-ap1"] .sl-action')!);
    expect(h.onDispatch).toHaveBeenCalledWith('t-ap1');
    expect(h.onSelect).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTitle('Open t-run in InstanceResults'));
    expect(h.onProjectInstance).toHaveBeenCalledWith('PurchaseOrder', 't-run');
    // a task without a title shows its id
    expect(container.querySelector('[data-task="t-ok"] .sl-title')?.textContent).toBe('t-ok');
  });

  it('search and empty texts; view tabs replace the heading', () => {
    const h = handlers();
    const { rerender } = render(<SessionList tasks={tasks} {...h} />);
    fireEvent.change(screen.getByPlaceholderText('Search sessions…'), { target: { value: 'AWAITING' } });
    expect(screen.getAllByText(/Needs me|Me too/)).toHaveLength(2);
    fireEvent.change(screen.getByPlaceholderText('Search sessions…'), { target: { value: 'nothing' } });
    expect(screen.getByText('No matches')).toBeTruthy();
    fireEvent.click(screen.getByText('Clear'));
    rerender(<SessionList tasks={[]} {...h} onChangeView={vi.fn()} />);
    expect(screen.getByText('No agent-assigned tasks yet')).toBeTruthy();
    expect(screen.getByRole('tablist').getAttribute('aria-label')).toBe('Workspace channel');
    expect(screen.getByRole('tab').textContent).toBe('Chats');
  });
});

describe('CollapsibleSidebar and AgentSessionSidebar', () => {
  it('the toggle names its action, and dragging the handle keeps the share within 20–80 %', () => {
    const toggle = vi.fn();
    const { rerender, container } = render(<CollapsibleSidebar collapsed onToggleCollapsed={toggle} topPanel={<div>top</div>} />);
    expect(screen.getByLabelText('Show panel').getAttribute('title')).toBe('Show panel (⌘/Ctrl + ←)');
    expect(screen.queryByText('top')).toBeNull();
    rerender(<CollapsibleSidebar collapsed={false} onToggleCollapsed={toggle} topPanel={<div>top</div>} bottomPanel={<div>bottom</div>} />);
    fireEvent.click(screen.getByLabelText('Hide panel'));
    expect(toggle).toHaveBeenCalledTimes(1);
    const split = container.querySelector('.cs-split') as HTMLElement;
    Object.defineProperty(split, 'clientHeight', { value: 400 });
    const handle = screen.getByTitle('Drag to resize');
    fireEvent.pointerDown(handle, { clientY: 100, pointerId: 1 });
    fireEvent.pointerMove(handle, { clientY: 140, pointerId: 1 });
    expect(handle.getAttribute('data-share')).toBe('55.00');
    fireEvent.pointerMove(handle, { clientY: 900, pointerId: 1 });
    expect(handle.getAttribute('data-share')).toBe('80.00');
    fireEvent.pointerMove(handle, { clientY: -900, pointerId: 1 });
    expect(handle.getAttribute('data-share')).toBe('20.00');
  });

  it('files show for a task with a session folder or runs; sources once the task has some', async () => {
    const base = { tasks: [], onSelectTask: vi.fn(), onDispatchTask: vi.fn(), onCancelTask: vi.fn(), collapsed: false, onToggleCollapsed: vi.fn() };
    const { rerender, container } = render(<AgentSessionSidebar {...base} selectedTask={{ id: 'side-1' }} />);
    expect(screen.queryByText('Session Files')).toBeNull();
    expect(container.querySelector('[data-tutorial="workflows:right-sidebar"]')).not.toBeNull();
    rerender(<AgentSessionSidebar {...base} selectedTask={{ id: 'side-1', run_count: 2, current_run: 'run-2' }} />);
    await screen.findByText('report.pdf');
    expect(listings().at(-1)?.path).toBe('/api/apps/workflows/side-1/files?run=run-2');
    expect(screen.queryByText(/Sources read/)).toBeNull();
    act(() => addTaskSources('side-1', [{ url: 'https://example.org/p', title: 'Example page', host: 'example.org' }]));
    expect(screen.getByText(/Sources read/)).toBeTruthy();
    expect(screen.getByText('Example page')).toBeTruthy();
    // both share the bottom through their own handle
    expect(container.querySelectorAll('.cs-handle')).toHaveLength(2);
    rerender(<AgentSessionSidebar {...base} selectedTask={{ id: 'side-1', run_count: 2, current_run: 'run-2' }} viewingRun="run-1" />);
    await waitFor(() => expect(listings().at(-1)?.path).toBe('/api/apps/workflows/side-1/files?run=run-1'));
  });
});

describe('sources read from finished turns', () => {
  it('a finished turn feeds its fetches into its task; a streaming one does not', async () => {
    const { SpeakerTurn } = await import('../agents/transcript');
    const { getTaskSources } = await import('./webSources');
    const turn = (url: string) => ({
      turn: 1, speaker_id: 'ada', speaker_role: 'agent', started_at: '', ended_at: '', thought: 'Read it.',
      tool_calls: [{ name: 'srv_web_fetch', args: { url }, result: 'Title: Docs page', is_error: false }],
    });
    render(<SpeakerTurn turn={turn('https://docs.example/live')} isStreaming taskId="turn-task" />);
    expect(getTaskSources('turn-task')).toEqual([]);
    render(<SpeakerTurn turn={turn('https://docs.example/a')} taskId="turn-task" />);
    expect(getTaskSources('turn-task')).toEqual([{ url: 'https://docs.example/a', host: 'docs.example', title: 'Docs page' }]);
  });
});
