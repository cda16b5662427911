// The square panel's Results and Create panels behind the operations the
// shell relies on; the AI panel is the compact chats panel.
import { forwardRef, useCallback, useEffect, useId, useImperativeHandle, useMemo, useRef, useState } from 'react';
import { api } from '../api/endpoints';
import { InstanceCard } from '../cards';
import { ChatsPanel } from '../chats/ChatsApp';
import { resultKey, type ProcessedInstance } from '../forms/dedupeLatest';
import { extractCreatedId } from '../forms/extractCreatedId';
import type { FormValue, FormValues } from '../forms/formSpec';
import { FormEmpty, FormError, FormLoading, SubmitBar } from '../forms/SubmitBar';
import { useInstanceForm } from '../forms/useInstanceForm';
import { useInstanceQuery } from '../forms/useInstanceQuery';
import type { LocationPreset } from './shellTypes';

export type SortMode = 'default' | 'created_desc' | 'created_asc';

export const SORT_MODES: readonly { label: string; value: SortMode }[] = [
  { label: 'Default (natural order)', value: 'default' },
  { label: 'Created date (descending)', value: 'created_desc' },
  { label: 'Created date (ascending)', value: 'created_asc' },
];

// ---- Results ---------------------------------------------------------------------

export interface ResultsPanelHandle {
  queryInstances(leafType: string, value: string, options?: { force?: boolean }): Promise<void>;
  prefetchQuery(leafType: string, value: string): void;
  setInstancesFromExternal(instances: ProcessedInstance[]): void;
  clear(): void;
}

export interface ResultsPanelProps {
  onInstancesChange(instances: ProcessedInstance[]): void;
  onProjectionInstancesChange?(instances: ProcessedInstance[]): void;
  expandedInstances: Set<string>;
  onInstanceExpandChange(key: string): void;
  onExpandedInstancesChange(next: Set<string>): void;
  onOpenDocument?(storedName: string): void;
  fromD3Graph?: boolean;
  searchTerm: string;
  sortMode: SortMode;
  onShowArchivedChange?(show: boolean): void;
}

const createdAt = (i: ProcessedInstance): number => {
  const raw = (i as Record<string, unknown>).createdAt ?? (i as Record<string, unknown>).timestamp;
  const t = typeof raw === 'number' ? raw : typeof raw === 'string' ? Date.parse(raw) : NaN;
  return Number.isFinite(t) ? t : 0;
};

function matches(inst: ProcessedInstance, term: string): boolean {
  if (!term) return true;
  const q = term.toLowerCase();
  if (`${inst.instanceType} ${inst.instanceId}`.toLowerCase().includes(q)) return true;
  try {
    return JSON.stringify(inst.leafValues ?? {}).toLowerCase().includes(q);
  } catch {
    return false;
  }
}

export const ResultsPanel = forwardRef<ResultsPanelHandle, ResultsPanelProps>(function ResultsPanel(props, ref) {
  const propsRef = useRef(props);
  propsRef.current = props;
  const query = useInstanceQuery({
    fetchProcessed: (b, v) => api.queryProcessed(b, v),
    peekProcessed: (b, v) => api.peekQueryProcessed(b, v),
    onInstancesChange: (list) => {
      propsRef.current.onInstancesChange(list);
      propsRef.current.onProjectionInstancesChange?.(list);
    },
  });
  const { queryInstances, prefetchQuery, setInstancesFromExternal, clear } = query;
  useImperativeHandle(ref, () => ({
    queryInstances: (b, v, o) => queryInstances(b, v, { force: o?.force }),
    prefetchQuery: (b, v) => void prefetchQuery(b, v),
    setInstancesFromExternal,
    clear,
  }), [queryInstances, prefetchQuery, setInstancesFromExternal, clear]);

  const shown = useMemo(() => {
    const list = query.instanceResults.filter((i) => matches(i, props.searchTerm.trim()));
    if (props.sortMode === 'default') return list;
    const sign = props.sortMode === 'created_desc' ? -1 : 1;
    return [...list].sort((a, b) => sign * (createdAt(a) - createdAt(b)));
  }, [query.instanceResults, props.searchTerm, props.sortMode]);

  return (
    <div className="results-panel" data-tutorial="panel:results" style={{ height: '100%', overflowY: 'auto' }}>
      {query.queryLoading && <div className="results-loading">Loading…</div>}
      {query.error && <div className="results-error" role="alert">{query.error}</div>}
      {!query.queryLoading && !query.error && shown.length === 0 && <div className="results-empty" style={{ padding: 12, opacity: 0.6 }}>No results</div>}
      {shown.map((inst, idx) => {
        const key = resultKey(inst);
        return (
          <InstanceCard
            key={key}
            instance={inst}
            idx={idx}
            isExpanded={props.expandedInstances.has(key)}
            onToggle={() => props.onInstanceExpandChange(key)}
            onLeafClick={(b, v) => void queryInstances(b, v)}
            onLeafPrefetch={(b, v) => void prefetchQuery(b, v)}
            onOpenDocument={props.onOpenDocument}
          />
        );
      })}
    </div>
  );
});

// ---- Create ----------------------------------------------------------------------

export interface CreatePanelHandle {
  /** True when a field took the focus. */
  focusFirstField(): boolean;
  hasUnsavedChanges(): boolean;
  clear(): void;
  loadForm(instanceType: string): void;
}

export interface CreatePanelProps {
  onInstanceCreated?(answer: unknown): void;
  onInstancesChange?(instances: ProcessedInstance[]): void;
  initialDate?: string | null;
  initialValues?: Record<string, unknown> | null;
  locationPrefill?: LocationPreset | null;
  instanceTypes: string[];
  instanceTypeDescriptions: Record<string, string>;
  selectedInstanceType: string;
  onInstanceTypeChange(type: string): void;
  /** A form description has been rendered (the shell may owe it the focus). */
  onFormReady?(): void;
}

function presetValues(base: FormValues, initialValues: Record<string, unknown> | null | undefined, date: string | null | undefined,
  dateField: string | undefined): FormValues {
  const out: FormValues = { ...base };
  if (initialValues) {
    for (const [k, v] of Object.entries(initialValues)) {
      if (Array.isArray(v)) out[k] = v.map(String);
      else if (v !== null && v !== undefined && typeof v !== 'object') out[k] = String(v);
    }
  }
  if (date && dateField && !out[dateField]) out[dateField] = date;
  return out;
}

export const CreatePanel = forwardRef<CreatePanelHandle, CreatePanelProps>(function CreatePanel(props, ref) {
  const form = useInstanceForm();
  const { formSpec, formLoading, error, success, formValues, setFormValues, setError, setSuccess, loadForm } = form;
  const [dirty, setDirty] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [classification, setClassification] = useState<number | null>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const idBase = useId();
  const loaded = useRef<string | null>(null);

  const load = useCallback((type: string) => {
    if (!type) return;
    loaded.current = type;
    setDirty(false);
    void loadForm(type);
  }, [loadForm]);

  useImperativeHandle(ref, () => ({
    focusFirstField: () => {
      const el = rootRef.current?.querySelector<HTMLElement>('form input:not([disabled]), form select:not([disabled]), form textarea:not([disabled])');
      if (!el) return false;
      try {
        el.focus();
      } catch {
        return false;
      }
      return document.activeElement === el;
    },
    hasUnsavedChanges: () => dirty,
    clear: () => {
      setDirty(false);
      setError(null);
      setSuccess(null);
      if (loaded.current) void loadForm(loaded.current);
      else setFormValues({});
    },
    loadForm: load,
  }), [dirty, load, loadForm, setError, setSuccess, setFormValues]);

  useEffect(() => {
    if (props.selectedInstanceType && props.selectedInstanceType !== loaded.current) load(props.selectedInstanceType);
  }, [props.selectedInstanceType, load]);

  // Presets fill the freshly loaded form.
  const dateField = formSpec?.fields.find((f) => f.type === 'date')?.name;
  useEffect(() => {
    if (!formSpec || (!props.initialValues && !props.initialDate)) return;
    setFormValues((prev) => presetValues(prev, props.initialValues, props.initialDate, dateField));
  }, [formSpec, props.initialValues, props.initialDate, dateField, setFormValues]);

  const onFormReady = props.onFormReady;
  useEffect(() => {
    if (formSpec && !formLoading) onFormReady?.();
  }, [formSpec, formLoading, onFormReady]);

  const submit = async () => {
    if (!formSpec) return;
    setSubmitting(true);
    setError(null);
    setSuccess(null);
    try {
      const values = Object.fromEntries(Object.entries(formValues).map(([k, v]) => [k, Array.isArray(v) ? v.filter((x) => x.trim() !== '') : v]));
      const answer = await api.createInstance(formSpec.instanceType, values, classification !== null ? { classification } : {});
      const id = extractCreatedId(answer);
      setSuccess(id ? `Created ${formSpec.instanceType} ${id}` : `Created ${formSpec.instanceType}`);
      setDirty(false);
      props.onInstanceCreated?.(answer);
    } catch (err) {
      setError(err instanceof Error && err.message ? err.message : 'Failed to create instance');
    } finally {
      setSubmitting(false);
    }
  };

  const setValue = (name: string, value: FormValue) => {
    setDirty(true);
    setFormValues((prev) => ({ ...prev, [name]: value }));
  };

  return (
    <div className="create-panel" data-tutorial="panel:create" ref={rootRef} style={{ height: '100%', overflowY: 'auto', padding: 8 }}>
      <label style={{ display: 'flex', gap: 6, alignItems: 'center', fontSize: 12 }}>
        Type
        <select aria-label="Instance type" value={props.selectedInstanceType} onChange={(e) => props.onInstanceTypeChange(e.target.value)}>
          {!props.selectedInstanceType && <option value="">—</option>}
          {props.instanceTypes.map((t) => <option key={t} value={t} title={props.instanceTypeDescriptions[t]}>{t}</option>)}
        </select>
      </label>
      {!props.selectedInstanceType ? <FormEmpty /> : formLoading ? <FormLoading /> : !formSpec ? (error ? <FormError message={error} /> : <FormEmpty />) : (
        <form className="plain-instance-form" aria-label={formSpec.title || formSpec.instanceType}
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}>
          {formSpec.fields.map((field, i) => {
            const id = `${idBase}-${i}`;
            const value = formValues[field.name];
            const textValue = Array.isArray(value) ? value[0] ?? '' : value ?? '';
            return (
              <div className="plain-instance-form-field" key={field.name}>
                <label htmlFor={id}>{field.display_name}{field.required ? ' *' : ''}</label>
                <input id={id} name={field.name} type="text" required={field.required} disabled={field.auto_gen}
                  placeholder={typeof field.input_placeholder === 'string' ? field.input_placeholder : undefined}
                  value={textValue} onChange={(e) => setValue(field.name, Array.isArray(value) ? [e.target.value] : e.target.value)} />
              </div>
            );
          })}
          {error && <FormError message={error} />}
          {success && <div className="form-success" role="status">{success}</div>}
          <SubmitBar submitting={submitting} onClick={() => void submit()} hasError={!!error} hasSuccess={!!success}
            classificationLevel={classification} onClassificationChange={setClassification} />
        </form>
      )}
    </div>
  );
});

export function AiPanel() {
  return <div style={{ height: '100%' }}><ChatsPanel /></div>;
}
