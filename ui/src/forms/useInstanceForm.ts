// Loads the form description of an instance type (cached for the page)
// with the resolved leaf values that offer choices for its fields.
import { useCallback, useState } from 'react';
import { api } from '../api/endpoints';
import { cachedFormSpec, fetchFormSpec, preloadFormSpec, type FormSpec, type FormValues } from './formSpec';

export function useInstanceForm() {
  const [formSpec, setFormSpec] = useState<FormSpec | null>(null);
  const [formLoading, setFormLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [formValues, setFormValues] = useState<FormValues>({});
  const [resolvedLeafValues, setResolvedLeafValues] = useState<Record<string, unknown>>({});

  const loadForm = useCallback(async (instanceType: string) => {
    setError(null);
    setSuccess(null);
    if (!instanceType) {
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
        setFormSpec(fresh.spec);
        setFormValues(fresh.initialValues);
      }
      try {
        const resolved = await api.getLeavesValuesResolved();
        if (typeof resolved === 'object' && resolved !== null && !Array.isArray(resolved)) {
          setResolvedLeafValues(resolved as Record<string, unknown>);
        }
      } catch (err) {
        console.warn('Failed to fetch resolved leaf values', err);
      }
    } catch (err) {
      console.error('Error loading form:', err);
      setError(err instanceof Error && err.message ? err.message : 'Failed to load form');
      setFormSpec(null);
    } finally {
      setFormLoading(false);
    }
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
