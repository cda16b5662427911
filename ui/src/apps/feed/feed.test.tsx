// @vitest-environment jsdom
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setApiBaseUrl, setSelectedStore } from '../../api/requestLayer';
import { emitAppEvent } from '../../bridge/appEvents';
import { trackFetches } from '../../testing/heldPeer';
import { sendJson, startLoopbackServer, type LoopbackServer } from '../../testing/loopbackServer';
import { entryText, filterGroups, groupByDay, type FeedEntry } from './feedModel';
import { FeedView, RELOAD_DELAY_MS } from './FeedView';

configure({ asyncUtilTimeout: 10_000 });

const A1 = '2025-03-10T10:00:00Z';
const B1 = '2025-03-11T10:00:00Z';
const A2 = '2025-03-10T12:00:00Z';

describe('feed rules', () => {
  it('groups days in answer order, so a day that comes back forms its own group', () => {
    const groups = groupByDay([{ timestamp: A1 }, { timestamp: B1 }, { timestamp: 'not a date' }, { timestamp: A2 }, {}], 'UTC');
    expect(groups.map((g) => [g.label, g.entries.length])).toEqual([
      ['Monday, March 10, 2025', 1], ['Tuesday, March 11, 2025', 1], ['Monday, March 10, 2025', 1],
    ]);
  });

  it.each<[string, FeedEntry, string]>([
    ['an id in the middle leaves one blank', { text: 'Edited p1 today', instanceId: 'p1' }, 'Edited today'],
    ['an id inside a longer word stays', { text: 'Edited xp1 and p1x', instanceId: 'p1' }, 'Edited xp1 and p1x'],
    ['every occurrence goes, ends trimmed', { text: 'p1 moved p1', instanceId: 'p1' }, 'moved'],
    ['an id with regex characters', { text: 'Saw a.b here', instanceId: 'a.b' }, 'Saw here'],
    ['runs of white space fold', { text: 'a \t\n b', instanceId: '' }, 'a b'],
    ['no text', { instanceId: 'p1' }, ''],
  ])('entry text: %s', (_name, entry, want) => {
    expect(entryText(entry)).toBe(want);
  });

  it('search matches text, id, actor and type, and drops emptied groups', () => {
    const groups = groupByDay([
      { timestamp: A1, text: 'x', instanceId: 'P7', actor: 'S-1', instanceType: 'Person' },
      { timestamp: B1, text: 'Budget', instanceId: 'q', actor: 'SYSTEM', instanceType: 'Project' },
    ], 'UTC');
    expect(filterGroups(groups, ' p7 ').map((g) => g.entries.length)).toEqual([1]);
    expect(filterGroups(groups, 'system')[0].label).toBe('Tuesday, March 11, 2025');
    expect(filterGroups(groups, 'person')).toHaveLength(1);
    expect(filterGroups(groups, 'budget')).toHaveLength(1);
    expect(filterGroups(groups, 'nothing')).toEqual([]);
  });
});

describe('FeedView', () => {
  let server: LoopbackServer;
  let feed: unknown;
  const client = trackFetches();
  afterAll(() => client.restore());
  /** Requests counted as the page sends them, not as they land. */
  let sent: (part: string) => number = () => 0;
  // a turn of the event loop: whatever a timer or a hover started has reached its fetch by then
  const turn = () => act(() => new Promise<void>((r) => setImmediate(r)));
  let traversalStatus = 200;
  const feedCalls = () => server.arrived.filter((r) => r.path.startsWith('/api/apps/feed/entries'));
  const traversals = () => server.arrived.filter((r) => r.path === '/api/apps/d3graph/traverse-levels');

  beforeEach(async () => {
    feed = {
      ok: true,
      entries: [
        { timestamp: A1, text: 'Created p1 for review', instanceType: 'Person', instanceId: 'p1', version: 2, approved_by: 'S-2', actor: 'S-1' },
        { timestamp: B1, text: 'Nightly import', instanceType: 'Project', instanceId: 'pr1', version: 1, actor: 'SYSTEM' },
        { timestamp: A2, text: 'Touched xp1 again', instanceType: 'Person', instanceId: 'p1', actor: 'S-1' },
        { text: 'no time', instanceType: 'Person', instanceId: 'p9' },
      ],
    };
    traversalStatus = 200;
    const fetches = vi.spyOn(globalThis, 'fetch');
    sent = (part) => fetches.mock.calls.filter(([input]) => String(input).includes(part)).length;
    server = await startLoopbackServer((req, res) => {
      if (req.path === '/api/apps/d3graph/traverse-levels') {
        return traversalStatus === 200
          ? sendJson(res, 200, { ok: true, startKey: 'Person:p1', algo: 'dfs', maxDepth: 0, levels: { 'Person:p1': 0 } })
          : sendJson(res, traversalStatus, { detail: 'graph busy' });
      }
      if (req.path.startsWith('/api/apps/feed/entries')) return sendJson(res, 200, feed);
      if (req.path.startsWith('/api/instance-versions')) return sendJson(res, 200, { ok: false, error: 'No history' });
      if (req.path.startsWith('/api/instance-ids')) return sendJson(res, 200, { Person: { leaf_type: 'person_id', ids: ['p1'] } });
      sendJson(res, 404, { detail: 'Not Found' });
    });
    setApiBaseUrl(`${server.origin}/api`);
    setSelectedStore('default');
  });

  afterEach(async () => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    cleanup();
    await server.close();
  });

  it('shows three day groups, two with one label, and leaves out entries without a time', async () => {
    const { container } = render(<FeedView isActive />);
    await waitFor(() => expect(container.querySelectorAll('.feed-day')).toHaveLength(3));
    const labels = [...container.querySelectorAll('.feed-day-label')].map((e) => e.textContent);
    expect(labels[0]).toBe(labels[2]);
    expect(labels[0]).not.toBe(labels[1]);
    expect(feedCalls()[0].path).toBe('/api/apps/feed/entries?limit=300');
    expect(container.textContent).not.toContain('no time');
    const texts = [...container.querySelectorAll('.feed-text')].map((e) => e.textContent);
    expect(texts).toEqual(['Created for review', 'Nightly import', 'Touched xp1 again']);
    // SYSTEM has no actor link; the real actor has one on both of its entries
    expect([...container.querySelectorAll('.feed-actor')].map((e) => e.textContent)).toEqual(['S-1', 'S-1']);
    expect(container.querySelector('.feed-approver')!.textContent).toBe('✓ S-2');
  });

  it('search counts results and says when nothing matches', async () => {
    const { container } = render(<FeedView isActive />);
    await waitFor(() => expect(container.querySelectorAll('.feed-day')).toHaveLength(3));
    fireEvent.change(screen.getByLabelText('Search entries'), { target: { value: 'nightly' } });
    expect(container.querySelectorAll('.feed-entry')).toHaveLength(1);
    expect(container.querySelector('.feed-count')!.textContent).toBe('1 result');
    fireEvent.change(screen.getByLabelText('Search entries'), { target: { value: 'zzz' } });
    expect(container.textContent).toContain('No entries match "zzz"');
  });

  it.each<[string, unknown, string]>([
    ['an answer without ok', { entries: [] }, 'Failed to load feed entries.'],
    ['an empty listing', { ok: true, entries: [] }, 'No user actions recorded yet.'],
  ])('%s', async (_name, answer, text) => {
    feed = answer;
    const { container } = render(<FeedView isActive />);
    await waitFor(() => expect(container.textContent).toContain(text));
  });

  it('the version link shows the history request\'s error', async () => {
    render(<FeedView isActive />);
    fireEvent.click(await screen.findByText('v2'));
    await screen.findByText('No history');
  });

  it('a failed traversal prefetch is tried again at the next hover; a successful one is not repeated', async () => {
    const { container } = render(<FeedView isActive />);
    await waitFor(() => expect(container.querySelectorAll('.feed-instance')).toHaveLength(3));
    const link = container.querySelector('.feed-instance')!;
    const isTraversal = (url: string) => url.includes('/api/apps/d3graph/traverse-levels');
    const asked = async (n: number) => {
      fireEvent.mouseEnter(link);
      await waitFor(() => expect(traversals()).toHaveLength(n));
      // the hover has taken the answer in (a failed one leaves the prefetch to the next hover)
      await act(() => client.settled(isTraversal));
    };
    traversalStatus = 500;
    await asked(1);
    await asked(2);
    traversalStatus = 200;
    await asked(3);
    fireEvent.mouseEnter(link);
    await turn();
    expect(sent('/api/apps/d3graph/traverse-levels')).toBe(3);
    expect(traversals()).toHaveLength(3);
    expect(JSON.parse(traversals()[0].body)).toMatchObject({ startInstanceType: 'Person', startInstanceId: 'p1', algo: 'dfs', maxDepth: 0 });
  });

  it('reloads once, 200 ms after the last wal update of the active store, and never for another store', async () => {
    const { container } = render(<FeedView isActive />);
    await waitFor(() => expect(container.querySelectorAll('.feed-day')).toHaveLength(3));
    expect(feedCalls()).toHaveLength(1);
    const feeds = () => sent('/api/apps/feed/entries');
    const before = feeds();
    // the delay runs on a clock the test moves
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await emitAppEvent('graph:wal-updated', { storeId: 'other' });
    await act(() => vi.advanceTimersByTimeAsync(RELOAD_DELAY_MS * 5));
    await turn();
    expect(feeds()).toBe(before);
    // three updates, each within the delay of the one before: only the last one's delay counts
    for (let i = 0; i < 3; i++) {
      await emitAppEvent('graph:wal-updated', { storeId: 'default' });
      await act(() => vi.advanceTimersByTimeAsync(RELOAD_DELAY_MS - 50));
    }
    await act(() => vi.advanceTimersByTimeAsync(49));
    await turn();
    expect(feeds()).toBe(before);
    await act(() => vi.advanceTimersByTimeAsync(1));
    await turn();
    expect(feeds()).toBe(before + 1);
    await act(() => vi.advanceTimersByTimeAsync(RELOAD_DELAY_MS * 5));
    await turn();
    expect(feeds()).toBe(before + 1);
    vi.useRealTimers();
    await waitFor(() => expect(feedCalls()).toHaveLength(2));
  });
});
