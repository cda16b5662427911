// Slots of multi-valued fields: adding up to the field's maximum, removing,
// setting one slot, and the values a submit sends.
import { useCallback, useRef } from 'react';
import type { FormField } from './formSpec';

export type AnyValues = Record<string, unknown>;

export function getMaxItems(field: Pick<FormField, 'cardinality'>): number {
  const c = field.cardinality;
  const n = typeof c === 'number' ? c : typeof c === 'string' && c.trim() !== '' ? Number(c) : NaN;
  return Number.isFinite(n) && n > 1 ? n : Infinity;
}

export const slotsOf = (v: unknown): unknown[] => (Array.isArray(v) && v.length > 0 ? [...v] : ['']);

const isEmpty = (v: unknown) => v === undefined || v === null || v === '' || (Array.isArray(v) && v.length === 0);

export function computeValuesToSubmit(values: AnyValues): AnyValues {
  const out: AnyValues = {};
  for (const [k, v] of Object.entries(values)) if (!isEmpty(v)) out[k] = v;
  return out;
}

export function useMultiValueFields(setValues: (update: (prev: AnyValues) => AnyValues) => void, values?: AnyValues) {
  const valuesRef = useRef(values);
  valuesRef.current = values;
  const addMultiValue = useCallback((field: FormField) => {
    setValues((prev) => {
      const list = slotsOf(prev[field.name]);
      if (list.length >= getMaxItems(field)) return prev;
      return { ...prev, [field.name]: [...list, ''] };
    });
  }, [setValues]);

  const removeMultiValue = useCallback((field: FormField, index: number) => {
    setValues((prev) => {
      const list = Array.isArray(prev[field.name]) ? [...(prev[field.name] as unknown[])] : [];
      if (index < 0 || index >= list.length) return prev;
      list.splice(index, 1);
      return { ...prev, [field.name]: list };
    });
  }, [setValues]);

  const updateMultiValue = useCallback((field: FormField, index: number, value: unknown) => {
    setValues((prev) => {
      const list = Array.isArray(prev[field.name]) ? [...(prev[field.name] as unknown[])] : [];
      while (list.length <= index) list.push('');
      list[index] = value;
      return { ...prev, [field.name]: list };
    });
  }, [setValues]);

  const setFieldValue = useCallback((name: string, value: unknown) => {
    setValues((prev) => ({ ...prev, [name]: value }));
  }, [setValues]);

  const submitValues = useCallback(() => computeValuesToSubmit(valuesRef.current ?? {}), []);

  /** Where a child created next for this field goes: the slot an add would make. */
  const preloadNextMultiValue = useCallback((field: FormField, setActiveKey: (key: string) => void) => {
    setActiveKey(`${field.name}:${slotsOf(valuesRef.current?.[field.name]).length}`);
  }, []);

  return { getMaxItems, addMultiValue, removeMultiValue, updateMultiValue, setFieldValue, computeValuesToSubmit: submitValues, preloadNextMultiValue };
}
