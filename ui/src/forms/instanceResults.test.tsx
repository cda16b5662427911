// @vitest-environment jsdom
// The results list and version history: differences between versions, sort
// order, and the list against a loopback backend (pages of 55, search,
// optimistic archive reverted on failure, the version dialog).
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setApiBaseUrl, setAuthSession } from '../api/requestLayer';
import { api } from '../api/endpoints';
import { sendJson, startLoopbackServer, type LoopbackServer } from '../testing/loopbackServer';
import { ToastProvider } from '../telemetry/toasts';
import type { ProcessedInstance } from './dedupeLatest';
import { InstanceResults, sortResults, type InstanceResultsHandle } from './InstanceResults';
import { publishStoreMutation, STORE_MUTATED_EVENT } from './storeMutations';
import { VersionHistoryDialog } from './VersionHistoryDialog';
import { versionDiff } from './versionDiff';
import { createRef } from 'react';

configure({ asyncUtilTimeout: 15_000 });
afterEach(() => cleanup());

const leaf = (ofBranch: string, ...values: unknown[]) => ({ ofBranch, values });

describe('versionDiff', () => {
  const older = { version: 1, classification: 0, leafValues: { name: leaf('text', 'Depot'), where: leaf('location', '{"formatted_address":"1 Old Rd","lat":1,"lng":2}') } };
  const newer = { version: 2, classification: 2, leafValues: { name: leaf('text', 'Depot'), where: leaf('location', { query: 'new', formatted_address: '2 New Rd', lat: 3, lng: 4 }), tag: leaf('text', ' ') } };

  it('lists changed leaves with locations as addresses, and the classification change', () => {
    expect(versionDiff(newer, older)).toEqual([
      { leaf: 'Classification', branch: '_classification', before: ['0'], after: ['2'] },
      { leaf: 'where', branch: 'location', before: ['1 Old Rd'], after: ['2 New Rd'] },
    ]);
  });

  it('the oldest version lists every leaf; level 0 is not listed; unchanged versions give no rows', () => {
    expect(versionDiff(older, null).map((r) => [r.leaf, r.after])).toEqual([['name', ['Depot']], ['where', ['1 Old Rd']]]);
    expect(versionDiff(older, older)).toEqual([]);
  });

  it.each([
    ['broken JSON with an address', '{"formatted_address":"9 Broken St", "lat": 1', '9 Broken St'],
    ['coordinates only', '{"lat": 5, "lng": 6}', '5, 6'],
    ['plain text', 'Somewhere', 'Somewhere'],
  ])('a location written as %s', (_n, value, want) => {
    expect(versionDiff({ leafValues: { w: leaf('location', value) } }, null)[0].after).toEqual([want]);
  });
});

describe('sortResults', () => {
  const at = (id: string, createdAt?: string, createdAtMs?: number): ProcessedInstance => ({ instanceType: 'T', instanceId: id, leafValues: {}, createdAt, createdAtMs });
  it('created_desc places instances without any creation time after all others; ties keep their order', () => {
    const list = [at('none'), at('old', '2024-01-01'), at('new', undefined, Date.parse('2025-01-01')), at('bad', 'soon'), at('old2', '2024-01-01')];
    expect(sortResults(list, 'created_desc').map((i) => i.instanceId)).toEqual(['new', 'old', 'old2', 'none', 'bad']);
    expect(sortResults(list, 'created_asc').map((i) => i.instanceId)).toEqual(['old', 'old2', 'new', 'none', 'bad']);
    expect(sortResults(list, 'default').map((i) => i.instanceId)).toEqual(['none', 'old', 'new', 'bad', 'old2']);
  });
});

describe('InstanceResults against a loopback backend', () => {
  let server: LoopbackServer;
  let archiveStatus = 200;
  beforeAll(async () => {
    server = await startLoopbackServer((req, res) => {
      const path = req.path.split('?')[0];
      if (path === '/api/query-processed') {
        return sendJson(res, 200, { instances: Array.from({ length: 120 }, (_, i) => ({
          instanceType: 'Site', instanceId: `S-${i}`, version: 1, leafValues: { name: leaf('text', i === 7 ? 'Harbour depot' : `Site number ${i}`) },
        })) });
      }
      if (path === '/api/archive-instance') return archiveStatus === 200 ? sendJson(res, 200, { ok: true }) : sendJson(res, archiveStatus, { detail: 'Archive store unavailable' });
      if (path === '/api/instance-versions') {
        return sendJson(res, 200, { ok: true, instances: [
          { version: 2, createdAt: '2026-03-02T10:05:00Z', edited_by_staff_id: 'S-2', approved_by_staff_id: 'S-9', leafValues: { where: leaf('location', { formatted_address: '2 New Rd' }) }, classification: 0 },
          { version: 1, createdAt: '2026-03-01T09:00:00Z', created_by_staff_id: 'S-1', leafValues: { where: leaf('location', { formatted_address: '1 Old Rd' }) }, classification: 0 },
        ] });
      }
      return sendJson(res, 404, { detail: 'Not Found' });
    });
    setApiBaseUrl(`${server.origin}/api`);
    setAuthSession('tok', 'S-1');
  });
  afterAll(async () => server.close());
  beforeEach(() => {
    archiveStatus = 200;
    api.clearZenthaCaches();
  });

  async function mount(searchTerm = '') {
    const handle = createRef<InstanceResultsHandle>();
    const view = render(
      <ToastProvider>
        <InstanceResults ref={handle} onInstancesChange={() => undefined} expandedInstances={new Set()} onInstanceExpandChange={() => undefined}
          onExpandedInstancesChange={() => undefined} searchTerm={searchTerm} sortMode="default" />
      </ToastProvider>,
    );
    await act(async () => { await handle.current!.queryInstances('Site', '*'); });
    return view;
  }
  const cards = () => document.querySelectorAll('.result-item').length;
  const list = () => document.querySelector('.instance-results')!;

  it('120 results show 55, then 110, then 120 while scrolling; the footer goes at 120', async () => {
    await mount();
    await waitFor(() => expect(cards()).toBe(55));
    expect(screen.getByText('55 / 120 loaded — scroll for more')).toBeTruthy();
    fireEvent.scroll(list());
    await waitFor(() => expect(cards()).toBe(110));
    fireEvent.scroll(list());
    await waitFor(() => expect(cards()).toBe(120));
    expect(document.querySelector('.results-more')).toBeNull();
  });

  it('the search keeps what its index text holds, and says when nothing matches', async () => {
    const view = await mount('harbour');
    await waitFor(() => expect(cards()).toBe(1));
    view.rerender(
      <ToastProvider>
        <InstanceResults onInstancesChange={() => undefined} expandedInstances={new Set()} onInstanceExpandChange={() => undefined}
          onExpandedInstancesChange={() => undefined} searchTerm="zebra" sortMode="default" />
      </ToastProvider>,
    );
    await screen.findByText('No results match "zebra"');
    expect(cards()).toBe(0);
  });

  it('an archive answering 500 is greyed at once, then reverted with a toast; a good one publishes the mutation', async () => {
    archiveStatus = 500;
    await mount();
    await waitFor(() => expect(cards()).toBe(55));
    const first = () => document.querySelector('.result-item[data-key="Site-S-0"]');
    fireEvent.click(first()!.querySelector('[aria-label="Archive"]')!);
    // archived at once, so it leaves the list until the answer
    expect(first()).toBeNull();
    await waitFor(() => expect(document.querySelector('[data-toast-stack]')!.textContent).toContain('Archive store unavailable'));
    // the toast draws at once, the list's revert in a render of its own that may come later
    await waitFor(() => expect(first()).not.toBeNull());
    expect(first()!.getAttribute('data-archived')).toBeNull();

    archiveStatus = 200;
    const heard: unknown[] = [];
    const on = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener(STORE_MUTATED_EVENT, on);
    try {
      fireEvent.click(first()!.querySelector('[aria-label="Archive"]')!);
      await waitFor(() => expect(heard).toEqual([{ action: 'archive', instanceType: 'Site', instanceId: 'S-0', store: 'default' }]));
      // archived results leave the list until "Show Archived"
      await waitFor(() => expect(first()).toBeNull());
      fireEvent.click(screen.getByRole('button', { name: 'Show Archived' }));
      await waitFor(() => expect(first()?.getAttribute('data-archived')).toBe('true'));
    } finally {
      window.removeEventListener(STORE_MUTATED_EVENT, on);
    }
  });

  it('publishStoreMutation raises the window event even where no channel exists', () => {
    const heard: unknown[] = [];
    const on = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener(STORE_MUTATED_EVENT, on);
    publishStoreMutation({ action: 'restore', instanceType: 'T', instanceId: '1', store: 'twin8' });
    window.removeEventListener(STORE_MUTATED_EVENT, on);
    expect(heard).toEqual([{ action: 'restore', instanceType: 'T', instanceId: '1', store: 'twin8' }]);
  });

  it('the version dialog lists versions, searches them, and the diff shows location leaves as addresses', async () => {
    await mount();
    await waitFor(() => expect(cards()).toBe(55));
    const versionLink = document.querySelector('.result-item[data-key="Site-S-3"] .instance-version');
    if (!versionLink) throw new Error('no version link on the card');
    fireEvent.click(versionLink);
    const dialog = await screen.findByRole('dialog', { name: 'Version history' });
    await waitFor(() => expect(dialog.querySelectorAll('.version-entry')).toHaveLength(2));
    expect(dialog.querySelector('.version-entry')!.textContent).toContain('EDT');
    expect(dialog.querySelector('.version-entry')!.textContent).toContain('✓ S-9');
    expect(dialog.querySelector('.version-before')!.textContent).toBe('1 Old Rd');
    expect(dialog.querySelector('.version-after')!.textContent).toBe('2 New Rd');
    fireEvent.change(screen.getByLabelText('Search versions'), { target: { value: 's-1' } });
    expect(dialog.querySelectorAll('.version-entry')).toHaveLength(1);
    fireEvent.change(screen.getByLabelText('Search versions'), { target: { value: 'nothing' } });
    expect(screen.getByText('No matches found.')).toBeTruthy();
  });

  it('a version dialog with an error shows it; nothing chosen reads SELECT VERSION', () => {
    const { rerender } = render(<VersionHistoryDialog open onClose={() => undefined} instanceType="T" instanceId="1" versions={[]} loading={false} error="No history" />);
    expect(screen.getByText('No history')).toBeTruthy();
    rerender(<VersionHistoryDialog open onClose={() => undefined} instanceType="T" instanceId="1" versions={[]} loading={false} error={null} />);
    expect(screen.getByText('SELECT VERSION')).toBeTruthy();
  });
});
