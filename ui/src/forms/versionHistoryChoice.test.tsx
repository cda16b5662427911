// @vitest-environment jsdom
// The version history dialog shows the instance the user opened it for last:
// Person p1's versions are held back at the peer while the user dismisses the
// dialog or opens Person p2's; p1's late answer brings nothing back. The edit
// dialog likewise opens for the card asked last. A dialog lives with its store:
// a switch or a sign-out closes it, whether its read was still held or done.
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { createRef } from 'react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { api } from '../api/endpoints';
import { clearAuthSession, setApiBaseUrl, setAuthSession, setSelectedStore } from '../api/requestLayer';
import { endSession, endStoreData } from '../state/sessionScope';
import { ToastProvider } from '../telemetry/toasts';
import { startHeldPeer, trackFetches, type HeldPeer } from '../testing/heldPeer';
import { InstanceResults, type InstanceResultsHandle } from './InstanceResults';

configure({ asyncUtilTimeout: 10_000 });

const VERSIONS = '/api/instance-versions';
const LATEST = '/api/instance-latest';
const person = (id: string) => ({ instanceType: 'Person', instanceId: id, version: 1, leafValues: { name: { ofBranch: 'text', values: [id] } } });
let peer: HeldPeer;
const client = trackFetches();

beforeAll(async () => {
  peer = await startHeldPeer((req) => {
    const url = new URL(req.path, 'http://x');
    if (url.pathname === '/api/instance-ids') return [200, {}];
    if (url.pathname === '/api/query-processed') return [200, { instances: [person('p1'), person('p2')] }];
    if (url.pathname === LATEST) {
      const id = url.searchParams.get('id');
      return [200, { ok: true, record: { instanceType: 'Person', instanceId: id, version: 1, petiole: { name: { value: `name of ${id}` } } } }];
    }
    if (url.pathname === VERSIONS) {
      const id = url.searchParams.get('id');
      return [200, { ok: true, instances: [{ version: 1, createdAt: '2026-03-01T09:00:00Z', created_by_staff_id: `S-${id}`, leafValues: {} }] }];
    }
    return [404, { detail: 'Not Found' }];
  });
  setApiBaseUrl(`${peer.origin}/api`);
  setAuthSession('tok', 'S-1');
  // the forms' preload asks for routes this peer does not keep
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  peer.release();
  client.letAnswersThroughAborts = false;
  api.clearZenthaCaches();
  setSelectedStore('default');
});

afterAll(async () => {
  client.restore();
  clearAuthSession();
  vi.restoreAllMocks();
  await peer.close();
});

async function mount() {
  await mountWithHandle();
}

async function mountWithHandle(): Promise<InstanceResultsHandle> {
  const handle = createRef<InstanceResultsHandle>();
  render(
    <ToastProvider>
      <InstanceResults ref={handle} onInstancesChange={() => undefined} expandedInstances={new Set()} onInstanceExpandChange={() => undefined}
        onExpandedInstancesChange={() => undefined} searchTerm="" sortMode="default" />
    </ToastProvider>,
  );
  await act(async () => { await handle.current!.queryInstances('Person', '*'); });
  await waitFor(() => expect(document.querySelectorAll('.result-item')).toHaveLength(2));
  return handle.current!;
}

const openVersionsOf = (id: string) => fireEvent.click(document.querySelector(`.result-item[data-key="Person-${id}"] .instance-version`)!);
const dismiss = () => fireEvent.mouseDown(document.querySelector('.version-history-backdrop')!);
const dialog = () => screen.queryByRole('dialog', { name: 'Version history' });

describe.each([
  ['its request aborted', false],
  ['its answer let through the abort', true],
])('Person p1\'s versions held back: %s', (_, through) => {
  it.each([
    ['dismissed, then Person p2 opened', true, 'p2'],
    ['Person p2 opened over it', false, 'p2'],
    ['dismissed', true, null],
  ] as const)('%s: p1\'s late answer brings nothing back', async (_, dismissFirst, second) => {
    client.letAnswersThroughAborts = through;
    await mount();
    const aborted = peer.aborted.length;
    peer.hold((req) => req.path.startsWith(VERSIONS) && req.path.includes('id=p1'));
    openVersionsOf('p1');
    await peer.heldBack();
    if (dismissFirst) dismiss();
    if (second) {
      openVersionsOf(second);
      await waitFor(() => expect(dialog()?.querySelector('.version-header')?.textContent).toContain(`Person ${second}`));
    } else {
      expect(dialog()).toBeNull();
    }
    if (through) peer.release();
    else await peer.abortedCount(aborted + 1);
    await client.settled((url) => url.includes('/instance-versions') && url.includes('id=p1'));
    await act(async () => undefined);
    if (second) {
      expect(dialog()!.querySelector('.version-header')!.textContent).toContain(`Person ${second}`);
      expect(dialog()!.querySelector('.version-entry')!.textContent).toContain(`by S-${second}`);
    } else {
      expect(dialog()).toBeNull();
    }
  });
});

describe.each([
  ['its request aborted', false],
  ['its answer let through the abort', true],
])('Person p1\'s record for the edit dialog held back: %s', (_, through) => {
  const editOf = (id: string) => fireEvent.click(document.querySelector(`.result-item[data-key="Person-${id}"] button[aria-label="Edit"]`)!);
  const editDialog = () => document.querySelector('[role="dialog"][aria-label^="Edit Person"]');

  it.each([
    ['Person p2 asked for over it', 'p2'],
    ['p2 asked for, and its dialog closed', null],
  ] as const)('%s: p1\'s late record opens no dialog', async (_, kept) => {
    client.letAnswersThroughAborts = through;
    await mount();
    const aborted = peer.aborted.length;
    peer.hold((req) => req.path.startsWith(LATEST) && req.path.includes('id=p1'));
    editOf('p1');
    await peer.heldBack();
    editOf('p2');
    await waitFor(() => expect(editDialog()?.getAttribute('aria-label')).toBe('Edit Person p2'));
    if (!kept) fireEvent.click(editDialog()!.querySelector('button[aria-label="Close"]')!);
    if (through) peer.release();
    else await peer.abortedCount(aborted + 1);
    await client.settled((url) => url.includes('/instance-latest') && url.includes('id=p1'));
    await act(async () => undefined);
    if (kept) expect(editDialog()?.getAttribute('aria-label')).toBe(`Edit Person ${kept}`);
    else expect(editDialog()).toBeNull();
  });
});

describe('a dialog of Main when the store is switched or the user signs out', () => {
  const editOf = (id: string) => fireEvent.click(document.querySelector(`.result-item[data-key="Person-${id}"] button[aria-label="Edit"]`)!);
  const editDialog = () => document.querySelector('[role="dialog"][aria-label^="Edit Person"]');
  const leave = {
    // as the shell switches: the store is chosen, the old store's reads end, the results are emptied
    'a switch to Field office': (handle: InstanceResultsHandle) => {
      setSelectedStore('field-office');
      endStoreData();
      handle.clear();
    },
    'a sign-out': () => endSession(),
  };
  const open = {
    versions: { path: VERSIONS, ask: openVersionsOf, shown: dialog },
    edit: { path: LATEST, ask: editOf, shown: editDialog },
  };

  it.each([
    ['versions', 'a switch to Field office', 'its read held', false],
    ['versions', 'a switch to Field office', 'its read held', true],
    ['versions', 'a sign-out', 'its read held', false],
    ['versions', 'a switch to Field office', 'its record shown', false],
    ['edit', 'a switch to Field office', 'its read held', true],
    ['edit', 'a switch to Field office', 'its record shown', false],
    ['edit', 'a sign-out', 'its record shown', false],
  ] as const)('the %s dialog of Person p1, %s with %s (answer let through: %s): no dialog shows', async (which, how, state, through) => {
    client.letAnswersThroughAborts = through;
    const handle = await mountWithHandle();
    const { path, ask, shown } = open[which];
    if (state === 'its read held') {
      peer.hold((req) => req.path.startsWith(path) && req.path.includes('id=p1'));
      ask('p1');
      await peer.heldBack();
      if (which === 'versions') expect(shown()?.textContent).toContain('LOADING');
    } else {
      ask('p1');
      if (which === 'versions') await waitFor(() => expect(shown()?.textContent).toContain('by S-p1'));
      else await waitFor(() => expect(shown()?.getAttribute('aria-label')).toBe('Edit Person p1'));
    }
    const aborted = peer.aborted.length;
    act(() => leave[how](handle));
    if (state === 'its read held') {
      if (through) peer.release();
      else await peer.abortedCount(aborted + 1);
      await client.settled((url) => url.includes(path.slice(4)) && url.includes('id=p1'));
    }
    await act(async () => undefined);
    expect(shown()).toBeNull();
  });
});
