// What the data apps share with the workspace: the instance-ids map, the
// traversal root the side panel shows, and focusing or prefetching an instance.
import { useEffect, useState } from 'react';
import { api } from '../../api/endpoints';
import { isObject, type InstanceIdMap } from '../../graph/graphFilters';
import { getTraversalCookie, prefetchD3graphTraverseLevels } from '../../graph/traversal';
import { chooseInstanceRoot } from '../../forms/rootChoice';

export const TRAVERSAL_UPDATED = 'corvane:traversal-cache-updated';

/** The instance-ids map, asked once per mount; empty until (and unless) it answers. */
/**
 * The instance-type map, loaded at creation and again whenever `reloadToken`
 * changes; a load that fails leaves it empty rather than stale.
 */
export function useInstanceIds(reloadToken = 0): InstanceIdMap {
  const [ids, setIds] = useState<InstanceIdMap>({});
  useEffect(() => {
    let alive = true;
    api.getInstanceIds()
      .then((m) => {
        if (alive) setIds(isObject(m) ? (m as InstanceIdMap) : {});
      })
      .catch((err: unknown) => {
        console.debug('[apps] instance ids failed', err);
        if (alive) setIds({});
      });
    return () => {
      alive = false;
    };
  }, [reloadToken]);
  return ids;
}

export function leafTypeOf(ids: InstanceIdMap, type: string): string | undefined {
  const lt = (ids[type] as { leaf_type?: unknown } | undefined)?.leaf_type;
  return typeof lt === 'string' && lt ? lt : undefined;
}

function cookieRoot(): string {
  try {
    return getTraversalCookie()?.rootKey ?? '';
  } catch {
    return '';
  }
}

/** The traversal root: the cookie's at mount, then every non-empty announced one. */
export function useRootKey(): [string, (key: string) => void] {
  const [rootKey, setRootKey] = useState(cookieRoot);
  useEffect(() => {
    const onUpdated = (e: Event) => {
      const k = (e as CustomEvent<{ rootKey?: unknown } | null>).detail?.rootKey;
      if (typeof k === 'string' && k) setRootKey(k);
    };
    window.addEventListener(TRAVERSAL_UPDATED, onUpdated);
    return () => window.removeEventListener(TRAVERSAL_UPDATED, onUpdated);
  }, []);
  return [rootKey, setRootKey];
}

const rootParams = (type: string, id: string) =>
  ({ startInstanceType: type, startInstanceId: id, algo: 'dfs', maxDepth: 0 });

/**
 * Makes (type, id) the root the results follow: a choice on the results'
 * line, so focusing another instance in any app, or any later choice of
 * value, root or depth, supersedes its traversal. Failures are ignored.
 * Resolves when the traversal has settled.
 */
export function focusGraphOn(type: string, id: string): Promise<void> {
  return chooseInstanceRoot(type, id).answer.then(() => undefined);
}

/** Warms the depth-0 traversal from an instance; answers whether it came. */
export function prefetchInstance(type: string, id: string): Promise<boolean> {
  return prefetchD3graphTraverseLevels(rootParams(type, id));
}
