// @vitest-environment jsdom
// Making an instance the root, and the traversal operations' own checks,
// against a peer that holds answers back: a root made first is superseded by
// the choice after it, a traversal shared with the page's prefetch names no
// root for a caller whose choice ended, and a late traversal of another root
// leaves the cookie to the root chosen since.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { clearAuthSession, setApiBaseUrl, setAuthSession, setSelectedStore } from '../api/requestLayer';
import { rerootOnInstance } from '../cards/nestedLoad';
import {
  d3graphTraverseLevels, getTraversalCookie, graphTraverseLevels, prefetchD3graphTraverseLevels, resetTraversalCaches, setTraversalCookie,
} from '../graph/traversal';
import { endStoreData, isScopeEnded } from '../state/sessionScope';
import { arrives, startHeldPeer, trackFetches, type HeldPeer } from '../testing/heldPeer';
import { resultsChoice } from './resultsChoice';
import { offerDefaultRoot } from './rootChoice';

const D3 = '/api/apps/d3graph/traverse-levels';
const PLAIN = '/api/apps/graph/traverse-levels';
let peer: HeldPeer;
const client = trackFetches();

beforeAll(async () => {
  peer = await startHeldPeer((req) => {
    const body = JSON.parse(req.body || '{}') as { startInstanceType?: string; startInstanceId?: string; maxDepth?: number };
    const key = `${body.startInstanceType}:${body.startInstanceId}`;
    return [200, { ok: true, algo: 'dfs', maxDepth: body.maxDepth ?? 0, startKey: key, order: [key], levels: { [key]: 0 }, instances: {} }];
  });
  setApiBaseUrl(`${peer.origin}/api`);
  setAuthSession('token', 'S-1001');
});

afterEach(() => {
  peer.release();
  client.letAnswersThroughAborts = false;
  resultsChoice.end();
  setTraversalCookie(null);
  resetTraversalCaches();
});

afterAll(async () => {
  client.restore();
  clearAuthSession();
  await peer.close();
});

const of = (path: string, id: string) => (r: { path: string; body: string }) => r.path === path && r.body.includes(`"${id}"`);
const settled = (p: Promise<unknown>) => p.then((v) => ({ value: v }), (e: unknown) => ({ ended: isScopeEnded(e) }));
/** What a value row does: a choice of its own, its root in the cookie. */
const chooseValue = () => {
  resultsChoice.begin();
  setTraversalCookie({ rootKey: 'leaf::company::c2', traversal: null });
};

describe('a card\'s root made first', () => {
  it('is superseded by the value chosen after it: its traversal is aborted and names no root', async () => {
    peer.hold(of(D3, 'p1'));
    const aborted = peer.aborted.length;
    rerootOnInstance('Person', 'p1');
    await peer.heldBack();
    chooseValue();
    await peer.abortedCount(aborted + 1);
    expect(getTraversalCookie()?.rootKey).toBe('leaf::company::c2');
  });
});

describe('the default root', () => {
  it('begins nothing while a choice stands, and is taken once none does', async () => {
    const pick = resultsChoice.begin();
    expect(offerDefaultRoot('Company', 'c1')).toBeNull();
    expect(pick.current()).toBe(true);
    expect(getTraversalCookie()).toBeNull();
    resultsChoice.end();
    const taken = offerDefaultRoot('Company', 'c1');
    expect(taken).not.toBeNull();
    await arrives(taken!.answer, 'the default root\'s traversal');
    expect(getTraversalCookie()).toEqual({ rootKey: 'Company:c1', traversal: { algo: 'dfs', maxDepth: 0 } });
  });
});

describe('the default root after a store switch', () => {
  it('is taken in the new store, though a choice stood in the old one', async () => {
    resultsChoice.begin();
    setSelectedStore('fieldwork');
    endStoreData();
    const taken = offerDefaultRoot('Company', 'c1');
    expect(taken).not.toBeNull();
    await arrives(taken!.answer, 'the default root\'s traversal');
    expect(getTraversalCookie()).toEqual({ rootKey: 'Company:c1', traversal: { algo: 'dfs', maxDepth: 0 } });
    setSelectedStore('default');
  });
});

describe('a traversal shared with the page\'s prefetch', () => {
  it('names no root for a caller whose choice ended before the answer came', async () => {
    peer.hold(of(D3, 'p1'));
    const params = { startInstanceType: 'Person', startInstanceId: 'p1', algo: 'dfs', maxDepth: 0 };
    // the prefetch is made outside any choice: the choice's call shares its request
    const warm = prefetchD3graphTraverseLevels(params);
    await peer.heldBack();
    const choice = resultsChoice.begin();
    const shared = settled(choice.run(() => d3graphTraverseLevels(params)));
    resultsChoice.end();
    peer.release();
    expect(await arrives(warm, 'the prefetch\'s held answer')).toBe(true);
    expect(await arrives(shared, 'the end of the ended choice\'s shared traversal')).toEqual({ ended: true });
    expect(getTraversalCookie()).toBeNull();
  });
});

describe.each([
  ['d3graphTraverseLevels', D3, d3graphTraverseLevels],
  ['graphTraverseLevels', PLAIN, graphTraverseLevels],
] as const)('%s answered after another root was chosen', (_, path, traverse) => {
  it('leaves the cookie to the root chosen since', async () => {
    peer.hold(of(path, 'p1'));
    const late = traverse({ startInstanceType: 'Person', startInstanceId: 'p1', algo: 'dfs', maxDepth: 0 });
    await peer.heldBack();
    setTraversalCookie({ rootKey: 'leaf::company::c2', traversal: null });
    peer.release();
    await arrives(late, 'the held answer of the traversal of the root chosen first');
    expect(getTraversalCookie()).toEqual({ rootKey: 'leaf::company::c2', traversal: null });
  });
});
