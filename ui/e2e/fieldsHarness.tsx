// An instance form body for the browser tests of the field editors: the form
// description of a type from the stand-in, drawn by the field renderer, with
// the current values shown as JSON in #field-values.
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { fetchFormSpec, type FormSpec } from '../src/forms/formSpec';
import { FormFieldList } from '../src/forms/FormFieldList';
import { useMultiValueFields, type AnyValues } from '../src/forms/useMultiValueFields';
import { MAP_TILE_URL_KEY } from '../src/fields/mapTiles';
import { ToastProvider } from '../src/telemetry/toasts';

function FieldForm({ instanceType }: { instanceType: string }) {
  const [spec, setSpec] = useState<FormSpec | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [values, setValues] = useState<AnyValues>({});
  const ops = useMultiValueFields(setValues);
  useEffect(() => {
    fetchFormSpec(instanceType).then((f) => setSpec(f.spec), (e: unknown) => setError(String(e)));
  }, [instanceType]);
  if (error) return <div role="alert">{error}</div>;
  if (!spec) return <div>Loading form…</div>;
  return (
    <div style={{ width: 720, padding: 16 }} className="field-form">
      <FormFieldList formSpec={spec} formValues={values} {...ops} />
      <pre id="field-values">{JSON.stringify(values, (_k, v) => (v instanceof File ? `file:${v.name}` : v))}</pre>
    </div>
  );
}

function mountFieldForm(instanceType: string, tileUrl?: string): void {
  if (tileUrl) localStorage.setItem(MAP_TILE_URL_KEY, tileUrl);
  const host = document.getElementById('root')!;
  createRoot(host).render(
    <ToastProvider>
      <FieldForm instanceType={instanceType} />
    </ToastProvider>,
  );
}

declare global {
  interface Window {
    corvaneFields: { mountFieldForm: typeof mountFieldForm };
  }
}
window.corvaneFields = { mountFieldForm };
