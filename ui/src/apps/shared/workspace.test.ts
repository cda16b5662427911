// @vitest-environment jsdom
// Focusing an instance from a data app makes it the root; the traversal of an
// instance focused before, held back at the peer, names no root when a newer
// root was chosen meanwhile, in the apps or anywhere else, nor a depth on it.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { clearAuthSession, setApiBaseUrl, setAuthSession } from '../../api/requestLayer';
import { getTraversalCookie, resetTraversalCaches, setTraversalCookie } from '../../graph/traversal';
import { arrives, startHeldPeer, trackFetches, type HeldPeer } from '../../testing/heldPeer';
import { resultsChoice } from '../../forms/resultsChoice';
import { focusGraphOn } from './workspace';

const TRAVERSE = '/api/apps/d3graph/traverse-levels';
let peer: HeldPeer;
const client = trackFetches();

beforeAll(async () => {
  peer = await startHeldPeer((req) => {
    const body = JSON.parse(req.body || '{}') as { startInstanceType?: string; startInstanceId?: string };
    const key = `${body.startInstanceType}:${body.startInstanceId}`;
    return [200, { ok: true, algo: 'dfs', maxDepth: 0, startKey: key, order: [key], levels: { [key]: 0 }, instances: {} }];
  });
  setApiBaseUrl(`${peer.origin}/api`);
  setAuthSession('token', 'S-1001');
});

afterEach(() => {
  peer.release();
  client.letAnswersThroughAborts = false;
  resetTraversalCaches();
});

afterAll(async () => {
  client.restore();
  clearAuthSession();
  await peer.close();
});

const startedFor = (id: string) => (r: { path: string; body: string }) => r.path === TRAVERSE && r.body.includes(`"${id}"`);

describe.each([
  ['its request aborted', false],
  ['its answer let through the abort', true],
])('focusGraphOn, the first focus held back: %s', (_, through) => {
  it.each([
    ['another instance focused', () => focusGraphOn('Person', 'p2'), 'Person:p2'],
    ['a value chosen elsewhere', () => setTraversalCookie({ rootKey: 'leaf::company::c2', traversal: null }), 'leaf::company::c2'],
    ['the root cleared', () => setTraversalCookie(null), undefined],
  ])('keeps the newer root: %s', async (_, chooseAgain, root) => {
    client.letAnswersThroughAborts = through;
    peer.hold(startedFor('p1'));
    const aborted = peer.aborted.length;
    const first = focusGraphOn('Person', 'p1');
    await peer.heldBack();
    await chooseAgain();
    expect(getTraversalCookie()?.rootKey).toBe(root);
    if (through) peer.release();
    else await peer.abortedCount(aborted + 1);
    await arrives(first, 'the end of the first focus');
    expect(getTraversalCookie()?.rootKey).toBe(root);
  });
});

describe('focusGraphOn', () => {
  it('a depth chosen on the focused root since keeps its depth when the focus answers late', async () => {
    peer.hold(startedFor('p1'));
    const first = focusGraphOn('Person', 'p1');
    await peer.heldBack();
    // what the traversal controls do for a depth: a choice on the results' line, the cookie at the new depth
    resultsChoice.begin();
    setTraversalCookie({ rootKey: 'Person:p1', traversal: { algo: 'dfs', maxDepth: 2 } });
    peer.release();
    await arrives(first, 'the held answer of the focus on p1');
    expect(getTraversalCookie()).toEqual({ rootKey: 'Person:p1', traversal: { algo: 'dfs', maxDepth: 2 } });
  });

  it('a focus that stands sets its root with the traversal it answered', async () => {
    await arrives(focusGraphOn('Person', 'p3'), 'the focus on p3');
    expect(getTraversalCookie()).toEqual({ rootKey: 'Person:p3', traversal: { algo: 'dfs', maxDepth: 0 } });
  });
});
