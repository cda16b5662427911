// The ids reference fields can choose from, per instance type, and the
// details that make them readable. Every load failure leaves what is known.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../api/endpoints';
import type { StoreWork } from '../api/requestLayer';
import type { FormSpec } from './formSpec';
import { readInWork } from './formStoreWork';
import { detailsKey, type InstanceDetails, type InstanceRecord } from './instanceSummary';

export interface IdList {
  ids: string[];
  leaf_type: string;
}

export type InstanceIdLists = Record<string, IdList>;

export interface IdListOps {
  getInstanceIds(): Promise<unknown>;
  queryByInstanceType(type: string): Promise<unknown>;
  queryProcessed(leafType: string, id: string): Promise<unknown>;
}

const defaultOps: IdListOps = {
  getInstanceIds: () => api.getInstanceIds(),
  queryByInstanceType: (t) => api.queryByInstanceType(t),
  queryProcessed: (l, id) => api.queryProcessed(l, id),
};

export function toIdLists(answer: unknown): InstanceIdLists {
  const out: InstanceIdLists = {};
  if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return out;
  for (const [type, entry] of Object.entries(answer as Record<string, unknown>)) {
    if (!entry || typeof entry !== 'object') continue;
    const e = entry as { ids?: unknown; leaf_type?: unknown };
    out[type] = { ids: Array.isArray(e.ids) ? e.ids.map(String) : [], leaf_type: typeof e.leaf_type === 'string' ? e.leaf_type : '' };
  }
  return out;
}

const recordsOf = (answer: unknown): InstanceRecord[] => {
  const list = (answer as { instances?: unknown } | null)?.instances;
  return Array.isArray(list) ? (list.filter((r) => r && typeof r === 'object') as InstanceRecord[]) : [];
};

/** Whether a load begun in `begun` still speaks for the form, whose work is `now`. */
const stillIn = (now: { current: StoreWork }, begun: StoreWork) => now.current === begun && !begun.scope.ended();

/**
 * The lists and details of the store of `work` (the form's): each load names
 * that store, and what answers after the form moved to another store's work
 * (or after the work ended) is dropped, so the old store's records are never
 * offered in the new one.
 */
export function useInstanceIdLists(formSpec: FormSpec | null, work: StoreWork, ops: IdListOps = defaultOps) {
  const [instanceIds, setInstanceIds] = useState<InstanceIdLists>({});
  const [instanceDetails, setInstanceDetails] = useState<InstanceDetails>({});
  const [loadingRows, setLoadingRows] = useState<Record<string, boolean>>({});
  const loadedTypes = useRef(new Set<string>());
  const loadingTypes = useRef(new Set<string>());
  const knownKeys = useRef(new Set<string>());
  const opsRef = useRef(ops);
  opsRef.current = ops;
  const workRef = useRef(work);
  workRef.current = work;

  const prefetchAll = useCallback(async (type: string, options: { force?: boolean } = {}) => {
    if (!type || loadingTypes.current.has(type) || (loadedTypes.current.has(type) && !options.force)) return;
    const begun = workRef.current;
    loadingTypes.current.add(type);
    try {
      const records = recordsOf(await readInWork(begun, () => opsRef.current.queryByInstanceType(type)));
      if (records.length && stillIn(workRef, begun)) {
        setInstanceDetails((prev) => {
          const next = { ...prev };
          for (const r of records) {
            if (r.instanceId === undefined || r.instanceId === null || r.instanceId === '') continue;
            const id = String(r.instanceId);
            next[detailsKey(type, id)] = r;
            knownKeys.current.add(detailsKey(type, id));
            const own = typeof r.instanceType === 'string' ? r.instanceType : '';
            if (own && own !== type) {
              next[detailsKey(own, id)] = r;
              knownKeys.current.add(detailsKey(own, id));
            }
          }
          return next;
        });
      }
    } catch (err) {
      console.debug('[forms] details of a type failed', err);
    } finally {
      // the marks of another store's work are that work's, which forgot these
      if (workRef.current === begun) {
        loadingTypes.current.delete(type);
        loadedTypes.current.add(type);
      }
    }
  }, []);

  const prefetchInstanceDetails = useCallback(async (type: string, leafType: string, id: string) => {
    const key = detailsKey(type, id);
    if (knownKeys.current.has(key)) return;
    const begun = workRef.current;
    knownKeys.current.add(key);
    setLoadingRows((p) => ({ ...p, [key]: true }));
    try {
      const first = recordsOf(await readInWork(begun, () => opsRef.current.queryProcessed(leafType, id)))[0];
      if (!stillIn(workRef, begun)) return;
      if (first) setInstanceDetails((prev) => ({ ...prev, [key]: first }));
      else knownKeys.current.delete(key);
    } catch (err) {
      if (workRef.current === begun) knownKeys.current.delete(key);
      console.debug('[forms] details of an instance failed', err);
    } finally {
      setLoadingRows((p) => {
        const next = { ...p };
        delete next[key];
        return next;
      });
    }
  }, []);

  const refreshInstanceIds = useCallback(async (): Promise<InstanceIdLists | null> => {
    const begun = workRef.current;
    loadedTypes.current.clear();
    loadingTypes.current.clear();
    try {
      const lists = toIdLists(await readInWork(begun, () => opsRef.current.getInstanceIds()));
      if (!stillIn(workRef, begun)) return null;
      setInstanceIds(lists);
      return lists;
    } catch (err) {
      console.debug('[forms] id lists failed', err);
      return null;
    }
  }, []);

  /**
   * The form moved to `next`, another store's work: the old store's records
   * go, and the lists are read again in `next` with their details.
   */
  const forgetStore = useCallback(async (next: StoreWork) => {
    workRef.current = next;
    knownKeys.current.clear();
    setInstanceIds({});
    setInstanceDetails({});
    setLoadingRows({});
    const lists = await refreshInstanceIds();
    for (const type of Object.keys(lists ?? {})) void prefetchAll(type, { force: true });
  }, [refreshInstanceIds, prefetchAll]);

  useEffect(() => {
    void refreshInstanceIds();
  }, [formSpec, refreshInstanceIds]);

  // Every type the lists name gets its details.
  useEffect(() => {
    for (const type of Object.keys(instanceIds)) void prefetchAll(type);
  }, [instanceIds, prefetchAll]);

  return { instanceIds, setInstanceIds, instanceDetails, loadingRows, prefetchAll, prefetchInstanceDetails, refreshInstanceIds, forgetStore };
}
