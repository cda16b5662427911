// @vitest-environment jsdom
// The workspace the shell settles on when the user signs in: a pick other
// than the stored selection is a switch like any other, so what was read for
// the old selection ends with it and is read again for the new one.
import { cleanup, configure, render, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { api } from '../api/endpoints';
import { clearAuthSession, setApiBaseUrl, setAuthSession } from '../api/requestLayer';
import { currentScope } from '../state/sessionScope';
import type { ArrivedRequest } from '../testing/loopbackServer';
import { startHeldPeer, type Hold, type HeldPeer } from '../testing/heldPeer';
import { WorkspaceShell } from './WorkspaceShell';

configure({ asyncUtilTimeout: 15_000 });

beforeAll(() => {
  (globalThis as { ResizeObserver?: unknown }).ResizeObserver ??= class { observe() {} unobserve() {} disconnect() {} };
  Element.prototype.scrollIntoView ??= function scrollIntoView() {};
});

type Store = { id: string; label: string; active?: boolean };

describe('the workspace picked at sign-in', () => {
  let peer: HeldPeer;
  let leaves: Hold;
  let stores: Store[] = [];
  const storeOf = (req: ArrivedRequest) => String(req.headers['x-zentha-store'] ?? 'default');

  beforeEach(async () => {
    sessionStorage.clear();
    localStorage.clear();
    peer = await startHeldPeer((req) => {
      const path = req.path.split('?')[0];
      if (path === '/api/zentha/stores') return [200, { stores }];
      // each store's leaf type is named after it
      if (path === '/api/leaves-values') return [200, { [`${storeOf(req)}Leaf`]: ['v1'] }];
      if (path === '/readyz') return [200, { ok: true }];
      return [200, {}];
    });
    // the first leaves answer waits until the test lets it go
    leaves = peer.hold((req) => req.path.split('?')[0] === '/api/leaves-values');
    setApiBaseUrl(`${peer.origin}/api`);
    setAuthSession('tok', 'S-1');
    api.clearZenthaCaches();
  });

  afterEach(async () => {
    cleanup();
    peer.release();
    clearAuthSession();
    await peer.close();
  });

  const leafTypes = () => [...document.querySelectorAll('[data-nav-key^="leafType:"]')].map((el) => el.getAttribute('data-nav-key'));

  it.each<[string, selected: string | null, Store[], shown: string, switched: boolean]>([
    ['the stored selection, still listed, stays without a switch', 'fieldwork',
      [{ id: 'default', label: 'Main', active: true }, { id: 'fieldwork', label: 'Field office' }], 'fieldwork', false],
    ['a stored selection no longer listed gives way to Main through a switch', 'gone',
      [{ id: 'default', label: 'Main', active: true }, { id: 'fieldwork', label: 'Field office' }], 'default', true],
    ['without Main, the active workspace is picked through a switch', null,
      [{ id: 'fieldwork', label: 'Field office', active: true }, { id: 'archive', label: 'Archive' }], 'fieldwork', true],
  ])('%s', async (_name, selected, list, shown, switched) => {
    stores = list;
    if (selected) sessionStorage.setItem('zenthaStore', selected);
    // what is read for the selection the page starts with
    const startScope = currentScope({ store: true });
    render(<WorkspaceShell appReady token="tok" staffId="S-1" onSignOut={() => undefined} mounted={new Set(['workflows'])}
      activeId="workflows" openApp={() => undefined} lastSeen={new Map()} />);
    await waitFor(() => expect(document.querySelector(`[data-store-id="${shown}"] [role="tab"][data-store="${shown}"]`)).not.toBeNull());
    expect(startScope.ended()?.name ?? null).toBe(switched ? 'AbortError' : null);

    // the leaves asked for the starting selection answer only now
    // (a switch may have ended that read already: its answer then reaches no one)
    await waitFor(() => expect(leaves.taken).toHaveLength(1));
    expect(storeOf(leaves.taken[0].req)).toBe(selected ?? 'default');
    peer.release();
    await peer.answered();
    await waitFor(() => expect(leafTypes()).toEqual([`leafType:${shown}Leaf`]));
    expect(sessionStorage.getItem('zenthaStore') ?? 'default').toBe(shown);
  });
});
