// Loads the form description of an instance type (cached for the page)
// with the resolved leaf values that offer choices for its fields.
import { useCallback, useRef, useState } from 'react';
import { api } from '../api/endpoints';
import type { StoreWork } from '../api/requestLayer';
import { isScopeEnded } from '../state/sessionScope';
import { readInWork } from './formStoreWork';
import { cachedFormSpec, fetchFormSpec, preloadFormSpec, type FormSpec, type FormValues } from './formSpec';

export function useInstanceForm() {
  const [formSpec, setFormSpec] = useState<FormSpec | null>(null);
  const [formLoading, setFormLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [formValues, setFormValues] = useState<FormValues>({});
  const [resolvedLeafValues, setResolvedLeafValues] = useState<Record<string, unknown>>({});

  // Only the latest call may fill the form: an answer for a type chosen
  // earlier can arrive after the one for the type now chosen.
  const latest = useRef(0);
  // The description is the same in every store; the values offered for its fields are the store's of `work`.
  const loadForm = useCallback(async (instanceType: string, work?: StoreWork) => {
    const call = ++latest.current;
    const current = () => call === latest.current;
    setError(null);
    setSuccess(null);
    if (!instanceType) {
      setFormLoading(false);
      setError('Instance type is required');
      return;
    }
    try {
      const cached = cachedFormSpec(instanceType);
      if (cached) {
        setFormSpec(cached.spec);
        setFormValues(cached.initialValues);
      } else {
        setFormLoading(true);
        setFormValues({});
        const fresh = await fetchFormSpec(instanceType);
        if (!current()) return;
        setFormSpec(fresh.spec);
        setFormValues(fresh.initialValues);
      }
      try {
        const read = () => api.getLeavesValuesResolved();
        const resolved = await (work ? readInWork(work, read) : read());
        if (current() && typeof resolved === 'object' && resolved !== null && !Array.isArray(resolved)) {
          setResolvedLeafValues(resolved as Record<string, unknown>);
        }
      } catch (err) {
        // values the form's store ended before they came are no failure
        if (!isScopeEnded(err)) console.warn('Failed to fetch resolved leaf values', err);
      }
    } catch (err) {
      if (!current()) return;
      // a load the session ended is no failure
      if (!isScopeEnded(err)) {
        console.error('Error loading form:', err);
        setError(err instanceof Error && err.message ? err.message : 'Failed to load form');
        setFormSpec(null);
      }
    }
    if (current()) setFormLoading(false);
  }, []);

  return {
    formSpec,
    formLoading,
    error,
    success,
    formValues,
    resolvedLeafValues,
    setResolvedLeafValues,
    setFormValues,
    setError,
    setSuccess,
    loadForm,
    preloadFormSpec,
  };
}
