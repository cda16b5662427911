// Slots of multi-valued fields: adding up to the field's maximum, removing,
// setting one slot, and the values a submit sends.
import { useCallback } from 'react';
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

export function useMultiValueFields(setValues: (update: (prev: AnyValues) => AnyValues) => void) {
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

  return { getMaxItems, addMultiValue, removeMultiValue, updateMultiValue, setFieldValue };
}
