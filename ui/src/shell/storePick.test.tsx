// @vitest-environment jsdom
// The workspace the shell settles on when the user signs in: a pick other
// than the stored selection is a switch like any other, so what was read for
// the old selection ends with it and is read again for the new one.
import { cleanup, configure, render, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { api } from '../api/endpoints';
import { clearAuthSession, setApiBaseUrl, setAuthSession } from '../api/requestLayer';
import { currentScope } from '../state/sessionScope';
import { sendJson, startLoopbackServer, type LoopbackServer } from '../testing/loopbackServer';
import { WorkspaceShell } from './WorkspaceShell';

configure({ asyncUtilTimeout: 15_000 });

beforeAll(() => {
  (globalThis as { ResizeObserver?: unknown }).ResizeObserver ??= class { observe() {} unobserve() {} disconnect() {} };
  Element.prototype.scrollIntoView ??= function scrollIntoView() {};
});

type Store = { id: string; label: string; active?: boolean };

describe('the workspace picked at sign-in', () => {
  let peer: LoopbackServer;
  let stores: Store[] = [];
  /** Leaves answers held back at the peer, by the store they were asked of. */
  const held: { store: string; release: () => void }[] = [];

  beforeEach(async () => {
    sessionStorage.clear();
    localStorage.clear();
    peer = await startLoopbackServer((req, res) => {
      const path = req.path.split('?')[0];
      const store = String(req.headers['x-zentha-store'] ?? 'default');
      if (path === '/api/zentha/stores') return sendJson(res, 200, { stores });
      if (path === '/api/leaves-values') {
        // each store's leaf type is named after it; the first answer waits until the test lets it go
        const answer = () => sendJson(res, 200, { [`${store}Leaf`]: ['v1'] });
        if (held.length === 0) held.push({ store, release: answer });
        else answer();
        return;
      }
      if (path === '/readyz') return sendJson(res, 200, { ok: true });
      sendJson(res, 200, {});
    });
    setApiBaseUrl(`${peer.origin}/api`);
    setAuthSession('tok', 'S-1');
    api.clearZenthaCaches();
  });

  afterEach(async () => {
    cleanup();
    for (const h of held.splice(0)) h.release();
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
    await waitFor(() => expect(held).toHaveLength(1));
    expect(held[0].store).toBe(selected ?? 'default');
    held.splice(0).forEach((h) => h.release());
    await waitFor(() => expect(leafTypes()).toEqual([`leafType:${shown}Leaf`]));
    expect(sessionStorage.getItem('zenthaStore') ?? 'default').toBe(shown);
  });
});
