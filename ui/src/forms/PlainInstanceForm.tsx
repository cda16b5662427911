// A plain form over a FormSpec: one labelled input per field, submitted
// through createInstance. The onboarding and the Create panel use it until the
// full instance form replaces it.
import { useEffect, useId, useState } from 'react';
import { api } from '../api/endpoints';
import { extractCreatedId } from './extractCreatedId';
import { FormEmpty, FormError, FormLoading, SubmitBar } from './SubmitBar';
import { useInstanceForm } from './useInstanceForm';
import type { FormValue } from './formSpec';

export interface PlainInstanceFormProps {
  instanceType: string | null | undefined;
  targetStore?: string;
  submitLabel?: string;
  /** Receives the created record, its id and the values that were sent. */
  onCreated?: (answer: unknown, instanceId: string | undefined, values: Record<string, FormValue>) => void;
}

export function PlainInstanceForm({ instanceType, targetStore, submitLabel, onCreated }: PlainInstanceFormProps) {
  const form = useInstanceForm();
  const { formSpec, formLoading, error, success, formValues, setFormValues, setError, setSuccess, loadForm } = form;
  const [submitting, setSubmitting] = useState(false);
  const [classification, setClassification] = useState<number | null>(null);
  const idBase = useId();

  useEffect(() => {
    if (instanceType) void loadForm(instanceType);
  }, [instanceType, loadForm]);

  if (!instanceType) return <FormEmpty />;
  if (formLoading) return <FormLoading />;
  if (!formSpec) return error ? <FormError message={error} /> : <FormEmpty />;

  const setValue = (name: string, value: FormValue) => setFormValues((prev) => ({ ...prev, [name]: value }));

  const submit = async () => {
    setSubmitting(true);
    setError(null);
    setSuccess(null);
    try {
      const values = Object.fromEntries(
        Object.entries(formValues).map(([k, v]) => [k, Array.isArray(v) ? v.filter((x) => x.trim() !== '') : v]),
      );
      const options: { targetStore?: string; classification?: number } = {};
      if (targetStore) options.targetStore = targetStore;
      if (classification !== null) options.classification = classification;
      const answer = await api.createInstance(formSpec.instanceType, values, options);
      const id = extractCreatedId(answer);
      setSuccess(id ? `Created ${formSpec.instanceType} ${id}` : `Created ${formSpec.instanceType}`);
      onCreated?.(answer, id, values);
    } catch (err) {
      setError(err instanceof Error && err.message ? err.message : 'Failed to create instance');
    } finally {
      setSubmitting(false);
    }
  };

  return (
    <form
      className="plain-instance-form"
      aria-label={formSpec.title || formSpec.instanceType}
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      {formSpec.fields.map((field, i) => {
        const id = `${idBase}-${i}`;
        const value = formValues[field.name];
        const text = Array.isArray(value) ? value[0] ?? '' : value ?? '';
        return (
          <div className="plain-instance-form-field" key={field.name}>
            <label htmlFor={id}>
              {field.display_name}
              {field.required ? ' *' : ''}
            </label>
            <input
              id={id}
              name={field.name}
              type={field.type === 'date' ? 'date' : 'text'}
              required={field.required}
              disabled={field.auto_gen}
              placeholder={typeof field.input_placeholder === 'string' ? field.input_placeholder : undefined}
              value={text}
              onChange={(e) => setValue(field.name, Array.isArray(value) ? [e.target.value] : e.target.value)}
            />
          </div>
        );
      })}
      {error && <FormError message={error} />}
      {success && <div className="form-success" role="status">{success}</div>}
      <SubmitBar
        submitting={submitting}
        onClick={() => void submit()}
        label={submitLabel}
        hasError={!!error}
        hasSuccess={!!success}
        classificationLevel={classification}
        onClassificationChange={setClassification}
      />
    </form>
  );
}
