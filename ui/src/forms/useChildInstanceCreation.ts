// Creating a referenced instance from inside a form: which type, where its
// new id goes (the active slot key), and finding that id when the create's
// answer does not carry one.
import { useCallback, useRef, useState } from 'react';
import { api } from '../api/endpoints';
import type { StoreWork } from '../api/requestLayer';
import { extractCreatedId } from './extractCreatedId';
import { readInWork } from './formStoreWork';
import { isMultiValued, preloadFormSpec, type FormField, type FormSpec } from './formSpec';
import type { InstanceIdLists } from './useInstanceIdLists';
import type { AnyValues } from './useMultiValueFields';

const isBlank = (v: unknown) => v === undefined || v === null || (typeof v === 'string' && v.trim() === '');

/** The form values with `id` put where the slot key points. */
export function placeChildId(values: AnyValues, spec: FormSpec | null, slotKey: string, id: string): AnyValues {
  const colon = slotKey.lastIndexOf(':');
  const index = colon >= 0 ? Number(slotKey.slice(colon + 1)) : NaN;
  if (colon >= 0 && Number.isInteger(index) && index >= 0) {
    const name = slotKey.slice(0, colon);
    const current = values[name];
    const list = Array.isArray(current) ? [...current] : isBlank(current) ? [] : [current];
    while (list.length < index) list.push('');
    list[index] = id;
    return { ...values, [name]: list };
  }
  const name = slotKey;
  const field = spec?.fields.find((f) => f.name === name);
  const current = values[name];
  if (field && isMultiValued(field)) {
    const list = Array.isArray(current) ? [...current] : isBlank(current) ? [] : [current];
    const empty = list.findIndex(isBlank);
    if (empty >= 0) {
      list[empty] = id;
      while (list.length > 1 && isBlank(list[list.length - 1])) list.pop();
    } else {
      list.push(id);
    }
    return { ...values, [name]: list };
  }
  if (Array.isArray(current)) return { ...values, [name]: [...current, id] };
  return { ...values, [name]: id };
}

/** A created child's id when its answer has none: the one new id of the type (several: the last). */
export function newIdOf(before: readonly string[], after: readonly string[]): string | undefined {
  const fresh = after.filter((id) => !before.includes(id));
  return fresh.length ? fresh[fresh.length - 1] : undefined;
}

export interface ChildCreationOptions {
  formSpec: FormSpec | null;
  /** The form's store work: the dialog opens in it, and a child created in it is placed only while it lasts. */
  work: StoreWork;
  setFormValues(update: (prev: AnyValues) => AnyValues): void;
  setResolvedLeafValues(update: (prev: Record<string, unknown>) => Record<string, unknown>): void;
  instanceIds: InstanceIdLists;
  refreshInstanceIds(): Promise<InstanceIdLists | null>;
  prefetchAll(type: string, options?: { force?: boolean }): Promise<void> | void;
}

export function useChildInstanceCreation(o: ChildCreationOptions) {
  const [childCreateOpen, setChildCreateOpen] = useState(false);
  const [childInstanceType, setChildInstanceType] = useState<string | null>(null);
  const [activeIdFieldName, setActiveIdFieldNameState] = useState<string | null>(null);
  const activeKey = useRef<string | null>(null);
  const remembered = useRef<string[]>([]);
  const openedIn = useRef<StoreWork | null>(null);
  const latest = useRef(o);
  latest.current = o;

  const setActiveIdFieldName = useCallback((key: string | null) => {
    activeKey.current = key;
    setActiveIdFieldNameState(key);
  }, []);

  const openChildCreate = useCallback((field: FormField) => {
    const type = field.id_of_instance_type;
    if (!type) return;
    void preloadFormSpec(type);
    remembered.current = [...(latest.current.instanceIds[type]?.ids ?? [])];
    openedIn.current = latest.current.work;
    setChildInstanceType(type);
    setChildCreateOpen(true);
  }, []);

  const handleChildCreated = useCallback(async (created: unknown) => {
    const { formSpec, setFormValues, setResolvedLeafValues, refreshInstanceIds, prefetchAll, work } = latest.current;
    const type = childInstanceType;
    const key = activeKey.current;
    // A child saved on after its store was switched away from is that store's record: its id names nothing
    // the form now offers, and the form's lists are the new store's already.
    if (openedIn.current !== work || work.scope.ended()) {
      setChildCreateOpen(false);
      return;
    }
    let id = extractCreatedId(created);
    let reloaded = false;
    if (!id && key && type) {
      const lists = await refreshInstanceIds();
      reloaded = true;
      // No new id found means nothing is placed: another type's last id would be a guess.
      if (lists) id = newIdOf(remembered.current, lists[type]?.ids ?? []);
    }
    if (id && key) {
      setFormValues((prev) => placeChildId(prev, formSpec, key, id!));
      const name = key.includes(':') ? key.slice(0, key.lastIndexOf(':')) : key;
      const leaf = formSpec?.fields.find((f) => f.name === name)?.target_leaf_type;
      if (leaf) {
        setResolvedLeafValues((prev) => {
          const known = Array.isArray(prev[leaf]) ? (prev[leaf] as unknown[]) : [];
          return known.includes(id) ? prev : { ...prev, [leaf]: [...known, id] };
        });
      }
    }
    setChildCreateOpen(false);
    if (type) void prefetchAll(type, { force: true });
    try {
      const resolved = await readInWork(work, () => api.getLeavesValuesResolved());
      if (resolved && typeof resolved === 'object' && !Array.isArray(resolved)) setResolvedLeafValues(() => resolved as Record<string, unknown>);
    } catch (err) {
      console.debug('[forms] resolved values failed', err);
    }
    if (!reloaded) await refreshInstanceIds();
    if (type) void prefetchAll(type, { force: true });
  }, [childInstanceType]);

  return { childCreateOpen, childInstanceType, activeIdFieldName, setActiveIdFieldName, openChildCreate, setChildCreateOpen, handleChildCreated };
}
