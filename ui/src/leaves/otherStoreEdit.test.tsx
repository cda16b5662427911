// @vitest-environment jsdom
// An edit names the store it was written to. The leaves panel shows the store
// selected: an edit of another store's Person p1, which has the same type and
// id, leaves this store's row as it was, while an edit of this store's Person
// p2 shows at once.
import { act, cleanup, configure, fireEvent, render, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { api } from '../api/endpoints';
import { clearAuthSession, setApiBaseUrl, setAuthSession } from '../api/requestLayer';
import { resultsChoice } from '../forms/resultsChoice';
import { clearTraversalCookie } from '../graph/traversal';
import { startHeldPeer, type HeldPeer } from '../testing/heldPeer';
import { LeavesPanel } from './LeavesPanel';

configure({ asyncUtilTimeout: 20_000 });

const named = (id: string, name: string) => ({ instanceType: 'Person', instanceId: id, version: 1, leafValues: { name: { ofBranch: 'name', values: [name] } } });
let peer: HeldPeer;

beforeAll(async () => {
  peer = await startHeldPeer((req) => {
    const url = new URL(req.path, 'http://x');
    if (url.pathname === '/api/instance-ids') return [200, { Person: { leaf_type: 'person_id', ids: ['p1', 'p2'] } }];
    if (url.pathname === '/api/instance-latest') {
      const id = url.searchParams.get('id')!;
      return [200, { ok: true, record: named(id, `name of ${id}`) }];
    }
    if (url.pathname === '/api/apps/d3graph/traverse-levels') return [200, { ok: true, order: [], levels: {}, instances: {} }];
    return [404, { detail: 'Not Found' }];
  });
  setApiBaseUrl(`${peer.origin}/api`);
  setAuthSession('tok', 'S-1');
  Element.prototype.scrollIntoView ??= function scrollIntoView() {};
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  resultsChoice.end();
  clearTraversalCookie();
  api.clearZenthaCaches();
});

afterAll(async () => {
  clearAuthSession();
  await peer.close();
  vi.restoreAllMocks();
});

const row = (id: string) => document.querySelector(`[data-nav-key="instance:Person|${id}"]`);
const edited = (store: string, id: string, name: string) =>
  act(() => { window.dispatchEvent(new CustomEvent('instance-edited', { detail: { store, ...named(id, name) } })); });

describe('the leaves panel and an edit', () => {
  it('keeps a row another store\'s edit of the same type and id names, and shows its own store\'s', async () => {
    render(<LeavesPanel leavesValues={{}} />);
    const header = await waitFor(() => {
      const el = document.querySelector('[data-nav-key="instanceType:Person"]');
      expect(el).not.toBeNull();
      return el!;
    });
    fireEvent.click(header);
    await waitFor(() => expect(row('p1')?.textContent).toContain('name of p1'));
    await waitFor(() => expect(row('p2')?.textContent).toContain('name of p2'));
    edited('fieldwork', 'p1', 'edited in Field office');
    // this store's edit comes after: once it shows, the other store's has been handled
    edited('default', 'p2', 'edited in Main');
    await waitFor(() => expect(row('p2')?.textContent).toContain('edited in Main'));
    expect(row('p1')?.textContent).toContain('name of p1');
    expect(row('p1')?.textContent).not.toContain('edited in Field office');
  });
});
