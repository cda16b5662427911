// @vitest-environment jsdom
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../api/endpoints';
import { setApiBaseUrl } from '../../api/requestLayer';
import { sendJson, startLoopbackServer, type LoopbackServer } from '../../testing/loopbackServer';
import { RELOAD_DELAY_MS, TimelineApp } from './TimelineApp';

configure({ asyncUtilTimeout: 10_000 });

let server: LoopbackServer;
let failTasks = false;
let typeMap: [number, unknown] = [200, {}];
const LISTINGS: Record<string, unknown[]> = {
  Date: [{ id: 'd1', title: 'Signed', start: '2024-03-01', instanceType: 'Contract', instanceId: 'c1' }],
  Year: [{ id: 'y1', title: 'Founded', start: '2024', instanceType: 'Company', instanceId: 'co1' }],
  Event: [{ id: 'e1', title: 'Backwards', start: '2024-06-10', end: '2024-06-01', instanceId: 'e1' }],
  Task: [{ id: 't1', title: 'Report', start: '2024-09-01', instanceId: 't1' }],
};
const listingCalls = () => server.arrived.filter((r) => r.path.startsWith('/api/apps/calendar/'));

beforeEach(async () => {
  failTasks = false;
  typeMap = [200, {}];
  server = await startLoopbackServer((req, res) => {
    const url = new URL(req.path, 'http://x');
    if (url.pathname === '/api/apps/calendar/date-leaves') return sendJson(res, 200, { ok: true, events: LISTINGS[url.searchParams.get('date_leaf_type')!] });
    if (url.pathname === '/api/apps/calendar/events') {
      const model = url.searchParams.get('model')!;
      if (model === 'Task' && failTasks) return sendJson(res, 500, { detail: 'tasks down' });
      return sendJson(res, 200, { ok: true, events: LISTINGS[model] });
    }
    if (url.pathname === '/api/instance-ids') return sendJson(res, typeMap[0], typeMap[1]);
    sendJson(res, 404, { detail: 'Not Found' });
  });
  setApiBaseUrl(`${server.origin}/api`);
});

afterEach(async () => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  cleanup();
  await api.getInstanceIds().catch(() => undefined);
  await server.close();
});

const viewOf = (c: HTMLElement) => {
  const area = c.querySelector('.tl-axis-area')!;
  return [Number(area.getAttribute('data-view-start')), Number(area.getAttribute('data-view-end'))];
};

describe('TimelineApp', () => {
  it('asks the four listings with their fields, places "2024" on 1 January, and an end before its start at the start', async () => {
    const { container } = render(<TimelineApp isActive />);
    await waitFor(() => expect(container.querySelectorAll('.tl-item')).toHaveLength(4));
    const queries = listingCalls().map((r) => decodeURIComponent(r.path));
    expect(queries).toContain('/api/apps/calendar/date-leaves?title_fields=title,hasTitle,name,hasName,summary,subject&date_leaf_type=Year');
    expect(queries).toContain('/api/apps/calendar/events?model=Task&start_fields=hasDueDate,onDate,hasDate,date&title_fields=hasToDoList,title,hasTitle,summary,subject');
    const [start, end] = viewOf(container);
    expect(start).toBe(new Date(2024, 0, 1).getTime());
    expect(end).toBe(new Date(2024, 8, 1).getTime());
  });

  it('C fits again after a zoom; not from a text field', async () => {
    const { container } = render(<TimelineApp isActive />);
    await waitFor(() => expect(container.querySelectorAll('.tl-item')).toHaveLength(4));
    const full = viewOf(container);
    fireEvent.wheel(container.querySelector('.tl-axis-area')!, { deltaY: -2000, clientX: 0 });
    await waitFor(() => expect(viewOf(container)).not.toEqual(full));
    const zoomed = viewOf(container);
    const input = document.createElement('input');
    document.body.appendChild(input);
    fireEvent.keyDown(input, { key: 'c' });
    expect(viewOf(container)).toEqual(zoomed);
    input.remove();
    fireEvent.keyDown(window, { key: 'C' });
    expect(viewOf(container)).toEqual(full);
  });

  it('hide mode with an empty results panel and no traversal draws nothing, and its toggle stays enabled', async () => {
    const { container } = render(<TimelineApp isActive instances={[]} />);
    await waitFor(() => expect(container.querySelectorAll('.tl-item')).toHaveLength(4));
    const toggle = screen.getByLabelText('Enable hide mode (show traversal + results-projected nodes only) [H]');
    fireEvent.click(toggle);
    expect(container.querySelectorAll('.tl-item')).toHaveLength(0);
    const off = screen.getByLabelText('Disable hide mode (show all timeline nodes) [H]');
    expect((off as HTMLButtonElement).disabled).toBe(false);
  });

  it('reloads collapse into one 150 ms after the last; a hidden timeline waits for its next activation', async () => {
    const { container, rerender } = render(<TimelineApp isActive />);
    await waitFor(() => expect(container.querySelectorAll('.tl-item')).toHaveLength(4));
    expect(listingCalls()).toHaveLength(4);
    // listings counted as the page sends them; the delay runs on a clock the test moves
    const fetches = vi.spyOn(globalThis, 'fetch');
    const sent = () => fetches.mock.calls.filter(([input]) => String(input).includes('/api/apps/calendar/')).length;
    // a turn of the event loop: whatever a timer started has reached its fetch by then
    const turn = () => act(() => new Promise<void>((r) => setImmediate(r)));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    // three reloads, each within the delay of the one before: only the last one's delay counts
    for (const name of ['corvane:refresh', 'instance-created', 'instance-edited']) {
      window.dispatchEvent(new Event(name));
      await act(() => vi.advanceTimersByTimeAsync(RELOAD_DELAY_MS - 50));
    }
    await act(() => vi.advanceTimersByTimeAsync(49));
    await turn();
    expect(sent()).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    await turn();
    expect(sent()).toBe(4);
    await act(() => vi.advanceTimersByTimeAsync(RELOAD_DELAY_MS * 10));
    await turn();
    expect(sent()).toBe(4);
    // hidden, a reload waits for the next activation however long it is due
    rerender(<TimelineApp isActive={false} />);
    window.dispatchEvent(new Event('corvane:refresh'));
    await act(() => vi.advanceTimersByTimeAsync(RELOAD_DELAY_MS * 10));
    await turn();
    expect(sent()).toBe(4);
    vi.useRealTimers();
    await waitFor(() => expect(listingCalls()).toHaveLength(8));
    rerender(<TimelineApp isActive />);
    await waitFor(() => expect(listingCalls()).toHaveLength(12));
    expect(sent()).toBe(8);
  });

  it('a reload reloads the type map too, which a failed load leaves empty', async () => {
    typeMap = [200, { Contract: { leaf_type: 'contract_ref' } }];
    const picked: string[][] = [];
    const { container } = render(<TimelineApp isActive onValueSelect={(type, value) => picked.push([type, value])} />);
    await waitFor(() => expect(container.querySelectorAll('.tl-item')).toHaveLength(4));
    const typeMapCalls = () => server.arrived.filter((r) => r.path === '/api/instance-ids');
    await waitFor(() => expect(typeMapCalls()).toHaveLength(1));
    const contract = () => container.querySelector('.tl-item[data-item-id="d1"]')!;
    await waitFor(() => {
      fireEvent.click(contract());
      expect(picked.at(-1)).toEqual(['contract_ref', 'c1']);
    });
    typeMap = [500, { detail: 'ids down' }];
    for (const name of ['corvane:refresh', 'instance-created', 'instance-edited']) window.dispatchEvent(new Event(name));
    await waitFor(() => expect(typeMapCalls()).toHaveLength(2));
    await waitFor(() => {
      fireEvent.click(contract());
      expect(picked.at(-1)).toEqual(['Contract', 'c1']);
    });
    expect(typeMapCalls()).toHaveLength(2);
  });

  it('a failed listing shows its error and keeps the previous items', async () => {
    const { container } = render(<TimelineApp isActive />);
    await waitFor(() => expect(container.querySelectorAll('.tl-item')).toHaveLength(4));
    failTasks = true;
    window.dispatchEvent(new Event('corvane:refresh'));
    await waitFor(() => expect(container.querySelector('.tl-error')?.textContent).toContain('500'));
    expect(container.querySelectorAll('.tl-item')).toHaveLength(4);
  });
});
