// Loads the form description of an instance type (cached for the page)
// with the resolved leaf values that offer choices for its fields.
import { useCallback, useRef, useState } from 'react';
import { api } from '../api/endpoints';
import { isScopeEnded } from '../state/sessionScope';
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
  const loadForm = useCallback(async (instanceType: string) => {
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
        const resolved = await api.getLeavesValuesResolved();
        if (current() && typeof resolved === 'object' && resolved !== null && !Array.isArray(resolved)) {
          setResolvedLeafValues(resolved as Record<string, unknown>);
        }
      } catch (err) {
        console.warn('Failed to fetch resolved leaf values', err);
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
