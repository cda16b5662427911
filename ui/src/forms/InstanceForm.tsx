// Creating an instance of a chosen type, or editing one: the type picker, the
// fields, the classification up to the user's clearance, and a save that
// needs two activations within three seconds and passes the checks first.
import { forwardRef, memo, useCallback, useEffect, useImperativeHandle, useMemo, useRef, useState, type ReactElement } from 'react';
import { api } from '../api/endpoints';
import { isScopeEnded } from '../state/sessionScope';
import { useChoiceLine } from '../state/choice';
import { apiRequest, beginStoreWork, runInStoreWork, workOfStore, type StoreWork } from '../api/requestLayer';
import { storeName } from '../api/storeEvents';
import { useStoreWork } from '../api/storeWorkContext';
import { offerWorkflowRun } from '../agents/workflowRun';
import { getMyClearance } from '../graph/graphClient';
import { CONFIRM_LOCATION_EVENT } from '../fields/LocationField';
import { isLocationField } from '../fields/location';
import { instanceMessageEmphasis, useToast } from '../telemetry/toasts';
import { ChildInstanceDialog } from './ChildInstanceDialog';
import { extractCreatedId } from './extractCreatedId';
import { CONFIRM_PASSWORD_FIELD } from './fieldErrorNotice';
import { readInWork } from './formStoreWork';
import { FormFieldList } from './FormFieldList';
import { isMultiValued, preloadFormSpec, type FormField } from './formSpec';
import {
  checkBeforeSave, CLASSIFICATION_LABELS, dateFieldFor, defaultLevel, isEmptyValue, levelOf, MAX_CLEARANCE, normaliseInitialValues,
  readableServerError, UNCONFIRMED_ADDRESSES, uploadPendingFiles, valuesFromRecord,
} from './instanceFormChecks';
import { FormEmpty, FormError, FormLoading, SubmitBar } from './SubmitBar';
import { useChildInstanceCreation } from './useChildInstanceCreation';
import { useInstanceForm } from './useInstanceForm';
import { useInstanceIdLists } from './useInstanceIdLists';
import { computeValuesToSubmit, useMultiValueFields, type AnyValues } from './useMultiValueFields';
import { InstanceTypePicker } from './InstanceTypePicker';

export const ARM_MS = 3000;
export const FLASH_MS = 6000;
export const PREVIEW_DEBOUNCE_MS = 300;
const HIDDEN_TYPES = ['Communication', 'Envelope', 'Doc', 'Artifact'];
const LEVEL_LABELS = [...CLASSIFICATION_LABELS];
const NO_DESCRIPTIONS: Record<string, string> = {};
// The form's shell keeps still while a field is typed in: only the field's block re-renders.
const StillSubmitBar = memo(SubmitBar);
const StillTypePicker = memo(InstanceTypePicker);

export interface InstanceFormHandle {
  loadForm(type: string): void;
  clear(): void;
  hasUnsavedChanges(): boolean;
  focusFirstField(): boolean;
  /**
   * Another store is shown: the form takes that store as its own, and what it shows of the old one
   * (references, suggestions, the next id) is read again there; a child dialog open in the old one closes.
   */
  storeSwitched(): void;
}

export interface InstanceFormProps {
  mode?: 'create' | 'edit';
  editTarget?: { instanceType: string; instanceId: string } | null;
  initialValues?: Record<string, unknown> | null;
  locationPrefill?: Record<string, unknown> | null;
  initialDate?: string | null;
  submitLabel?: string;
  instanceTypes?: string[];
  instanceTypeDescriptions?: Record<string, string>;
  filterInstanceTypes?(type: string): boolean;
  selectedInstanceType?: string | null;
  onInstanceTypeChange?(type: string): void;
  /** The store the record is written to when it is not the form's own (a record edited in its store, a setup store). */
  targetStore?: string | null;
  /**
   * The store work the form reads and writes in: a nested form's is the form that opened it. Without
   * one, the app's work, or outside an app the work taken when the form opened.
   */
  storeWork?: StoreWork | null;
  onInstanceCreated?(result: unknown, values: AnyValues): void;
  onInstancesChange?(instances: unknown[]): void;
  /** The form description has been drawn. */
  onFormReady?(): void;
}

/** Ceiling from the clearance route; when it fails, what the graph client knows (its failures read as 0). */
export async function loadClearanceCeiling(): Promise<number> {
  try {
    const answer = await apiRequest<{ clearance_level?: unknown }>('/apps/clearance_admin/my-clearance');
    const level = answer?.clearance_level;
    if (level !== null && level !== undefined) {
      const n = levelOf(level);
      return Math.max(0, Math.min(MAX_CLEARANCE, n));
    }
    return MAX_CLEARANCE;
  } catch {
    try {
      return await getMyClearance();
    } catch {
      return 0;
    }
  }
}

type Status = 'idle' | 'error' | 'success';

// The level travels in its header, never as a value.
const CLASSIFICATION_KEYS = ['_classification', 'classification', '__flat___classification'];
const withoutClassification = (v: AnyValues): AnyValues => Object.fromEntries(Object.entries(v).filter(([k]) => !CLASSIFICATION_KEYS.includes(k)));

export const InstanceForm = forwardRef<InstanceFormHandle, InstanceFormProps>(function InstanceForm(props, ref) {
  const mode = props.mode ?? 'create';
  const { notify } = useToast();
  const form = useInstanceForm();
  const { formSpec, formLoading, error, success, setError, setSuccess, loadForm: load, resolvedLeafValues, setResolvedLeafValues } = form;
  const formValues = form.formValues as AnyValues;
  const setFormValues = form.setFormValues as unknown as (u: AnyValues | ((prev: AnyValues) => AnyValues)) => void;
  const [fieldErrors, setFieldErrors] = useState<Record<string, string>>({});
  const [dirty, setDirty] = useState(false);
  const [ceiling, setCeiling] = useState(MAX_CLEARANCE);
  const [classification, setClassification] = useState<number | null>(mode === 'create' ? defaultLevel(MAX_CLEARANCE) : null);
  const [classificationRequired, setClassificationRequired] = useState(false);
  const [confirmPassword, setConfirmPassword] = useState('');
  const [armed, setArmed] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [status, setStatus] = useState<Status>('idle');
  const [previewId, setPreviewId] = useState<string | null>(null);
  // The form's store, taken where it opened and again at each switch it is told of: its lists, suggestions,
  // next id and save are all of it. The ref is the same work for what runs before the next render.
  const openedWork = useStoreWork();
  const [switchedWork, setSwitchedWork] = useState<StoreWork | null>(null);
  const work = switchedWork ?? props.storeWork ?? openedWork;
  const workRef = useRef(work);
  workRef.current = work;
  // the next id and the typed-value suggestions each show the answer to their newest read only
  const previewLine = useChoiceLine({ store: true });
  const suggestionLine = useChoiceLine({ store: true });
  const valueLine = useChoiceLine({ store: true });
  const [pendingType, setPendingType] = useState<string | null>(null);
  const [workflowPrompt, setWorkflowPrompt] = useState<ReactElement | null>(null);
  const root = useRef<HTMLDivElement | null>(null);
  const loadedType = useRef<string | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const type = props.selectedInstanceType || props.editTarget?.instanceType || '';

  const editValues = useCallback((update: (prev: AnyValues) => AnyValues) => {
    setDirty(true);
    setFormValues(update);
  }, [setFormValues]);
  const ops = useMultiValueFields(editValues, formValues);
  const ids = useInstanceIdLists(formSpec, work);
  const child = useChildInstanceCreation({
    formSpec,
    work,
    setFormValues: editValues,
    setResolvedLeafValues: (u) => setResolvedLeafValues((prev) => u(prev)),
    instanceIds: ids.instanceIds,
    refreshInstanceIds: ids.refreshInstanceIds,
    prefetchAll: ids.prefetchAll,
  });
  const { setChildCreateOpen } = child;
  const closeChild = useCallback(() => setChildCreateOpen(false), [setChildCreateOpen]);

  const loadForm = useCallback((t: string) => {
    if (!t) return;
    loadedType.current = t;
    setDirty(false);
    setFieldErrors({});
    void load(t, workRef.current);
  }, [load]);

  useEffect(() => {
    if (type && type !== loadedType.current) loadForm(type);
  }, [type, loadForm]);

  // Clearance, once.
  useEffect(() => {
    let live = true;
    void runInStoreWork(workRef.current, loadClearanceCeiling).then((c) => live && setCeiling(c));
    return () => {
      live = false;
    };
  }, []);

  // Create mode: the default level follows the type and the ceiling.
  const specType = formSpec?.instanceType ?? '';
  useEffect(() => {
    if (mode !== 'create') return;
    setClassification(defaultLevel(ceiling));
    setClassificationRequired(false);
  }, [mode, type, specType, ceiling]);

  // Edit mode with initial values: their level.
  const initialValues = props.initialValues;
  useEffect(() => {
    if (mode !== 'edit') return;
    if (initialValues) setClassification(levelOf(initialValues.classification ?? initialValues._classification));
    else setClassification(null);
  }, [mode, initialValues]);

  // A new description: the initial values shaped to it, or the stored record, and the prefills.
  const dirtyRef = useRef(dirty);
  dirtyRef.current = dirty;
  const applyPrefills = useCallback((base: AnyValues): AnyValues => {
    const p = latest.current;
    if (!formSpec || (p.mode ?? 'create') !== 'create') return base;
    const out = { ...base };
    if (p.initialDate) {
      const f = dateFieldFor(formSpec);
      if (f) out[f.name] = p.initialDate;
    }
    if (p.locationPrefill) {
      const f = formSpec.fields.find((x) => isLocationField(x) && isEmptyValue(out[x.name]));
      if (f) {
        const confirmed = { ...p.locationPrefill, user_confirmed: true, confirmed_at: p.locationPrefill.confirmed_at ?? new Date().toISOString() };
        out[f.name] = isMultiValued(f) ? [confirmed] : confirmed;
      }
    }
    return out;
  }, [formSpec]);

  useEffect(() => {
    if (!formSpec || dirtyRef.current) return;
    const p = latest.current;
    if (p.initialValues) setFormValues((prev) => applyPrefills({ ...prev, ...normaliseInitialValues(formSpec, p.initialValues!) }));
    else if (p.initialDate || p.locationPrefill) setFormValues((prev) => applyPrefills(prev));
  }, [formSpec, props.initialValues, props.initialDate, props.locationPrefill, applyPrefills, setFormValues]);

  const editTarget = props.editTarget;
  useEffect(() => {
    if (mode !== 'edit' || !formSpec || !editTarget || latest.current.initialValues || dirtyRef.current) return;
    let live = true;
    const targetStore = latest.current.targetStore ?? undefined;
    readInWork(workRef.current, () => api.getInstanceLatest(editTarget.instanceType, editTarget.instanceId, { targetStore, forcePython: true }))
      .then((answer) => {
        if (!live) return;
        const record = (answer as { record?: Record<string, unknown> } | null)?.record;
        if (!record) return;
        setFormValues((prev) => ({ ...prev, ...valuesFromRecord(formSpec, record) }));
        setClassification(levelOf(record._classification ?? record.classification));
      })
      .catch((err) => {
        if (!isScopeEnded(err)) console.error('Failed to fetch latest instance data for edit', err);
      });
    return () => {
      live = false;
    };
  }, [mode, formSpec, editTarget, setFormValues]);

  const onFormReady = props.onFormReady;
  useEffect(() => {
    if (formSpec && !formLoading) onFormReady?.();
  }, [formSpec, formLoading, onFormReady]);

  // Status flashes.
  useEffect(() => {
    if (status === 'idle') return undefined;
    const t = setTimeout(() => setStatus('idle'), FLASH_MS);
    return () => clearTimeout(t);
  }, [status]);
  useEffect(() => {
    if (!armed) return undefined;
    const t = setTimeout(() => setArmed(false), ARM_MS);
    return () => clearTimeout(t);
  }, [armed]);

  // Preview id of an auto-generated identity, in the form's store: asked again when the values change or the
  // form moves to another store, and only the newest answer is shown.
  const identityAuto = !!(formSpec as { identity?: { auto_gen?: boolean } } | null)?.identity?.auto_gen;
  useEffect(() => {
    if (mode !== 'create' || !formSpec || !identityAuto) return undefined;
    if (formSpec.fields.some((f) => f.required && isEmptyValue(formValues[f.name]))) return undefined;
    const t = setTimeout(() => {
      previewLine.begin()
        .run(() => runInStoreWork(work, () => api.validateForm(formSpec.instanceType, computeValuesToSubmit(formValues))))
        .then((a) => {
          const id = (a as { record?: { id?: unknown } } | null)?.record?.id;
          if (id !== undefined && id !== null) setPreviewId(String(id));
        })
        .catch(() => undefined);
    }, PREVIEW_DEBOUNCE_MS);
    return () => {
      clearTimeout(t);
      // an answer asked before a switch, or for values since changed, names no id of this form
      previewLine.end();
    };
  }, [mode, formSpec, identityAuto, formValues, work, previewLine]);

  const failed = useCallback((message: string) => {
    setError(message);
    setStatus('error');
    setArmed(false);
    notify({ message, kind: 'error' });
  }, [notify, setError]);

  const { refreshInstanceIds, forgetStore } = ids;
  const loadResolvedValues = useCallback(async () => {
    const choice = suggestionLine.begin();
    try {
      // The read is not bound to the choice: it is pooled with the store's other readers of these values,
      // whom an abort would fail too. Its answer is taken only while it is the newest.
      const r = await readInWork(workRef.current, () => api.getLeavesValuesResolved());
      if (choice.current()) setResolvedLeafValues(r && typeof r === 'object' && !Array.isArray(r) ? (r as Record<string, unknown>) : {});
    } catch (err) {
      // a read the switch ended says nothing of the store the form moved to
      if (choice.current() && !isScopeEnded(err)) setResolvedLeafValues({});
    }
  }, [setResolvedLeafValues, suggestionLine]);
  const reloadSupport = useCallback(() => {
    void loadResolvedValues();
    void refreshInstanceIds();
  }, [refreshInstanceIds, loadResolvedValues]);

  const reset = useCallback(() => {
    setError(null);
    setSuccess(null);
    setStatus('idle');
    setClassification(mode === 'create' ? defaultLevel(ceiling) : null);
    setClassificationRequired(false);
    const p = latest.current;
    if (mode === 'edit' && p.initialValues && formSpec) setFormValues(normaliseInitialValues(formSpec, p.initialValues));
    else if (formSpec) {
      const empty: AnyValues = Object.fromEntries(formSpec.fields.map((f) => [f.name, !f.auto_gen && isMultiValued(f) ? [''] : '']));
      const f = p.initialDate ? dateFieldFor(formSpec) : undefined;
      if (f) empty[f.name] = p.initialDate;
      setFormValues(empty);
    } else setFormValues({});
    reloadSupport();
    setDirty(false);
    setConfirmPassword('');
    setFieldErrors({});
  }, [mode, ceiling, formSpec, setError, setSuccess, setFormValues, reloadSupport]);

  const save = useCallback(async () => {
    if (!formSpec || submitting) return;
    const p = latest.current;
    // The record belongs to the form's store (or the one it is written to), taken here once: the uploads, the
    // check and the write all go there, though the user may switch while one of them is on its way, and
    // each goes on after a switch as the user's action in that store.
    const store = p.targetStore && p.targetStore.trim() ? storeName(p.targetStore) : workRef.current.store;
    const action = workOfStore(store);
    const inStore = <T,>(send: () => Promise<T>): Promise<T> => runInStoreWork(action, send);
    setFieldErrors({});
    setError(null);
    const failure = checkBeforeSave(formSpec, formValues, mode, confirmPassword);
    if (failure) {
      setFieldErrors(failure.fieldErrors);
      setError(failure.formError);
      setStatus('error');
      if (failure.formError === UNCONFIRMED_ADDRESSES) {
        notify({ message: UNCONFIRMED_ADDRESSES, kind: 'error' });
        window.dispatchEvent(new CustomEvent(CONFIRM_LOCATION_EVENT, { detail: failure.confirm }));
      }
      return;
    }
    if (mode === 'edit' && classification === null) {
      setClassificationRequired(true);
      return;
    }
    setSubmitting(true);
    try {
      let values: AnyValues;
      try {
        values = await uploadPendingFiles(withoutClassification(computeValuesToSubmit(formValues)), mode,
          (b, f, m) => inStore(() => api.uploadArtifact(b, f, m, { targetStore: store })));
      } catch (err) {
        failed(err instanceof Error && err.message ? err.message : 'Upload failed');
        return;
      }
      const options = { targetStore: store, classification: classification ?? undefined };
      if (mode === 'edit') {
        const target = p.editTarget!;
        let result: unknown;
        try {
          result = await inStore(() => api.editInstance(target.instanceType, target.instanceId, values, options));
        } catch (err) {
          const raw = err instanceof Error ? err.message : '';
          const msg = readableServerError(raw, formSpec) || 'Failed to save changes';
          failed(msg);
          markFieldsIn(raw, msg);
          return;
        }
        const record = (result as { record?: { id?: unknown; ID?: unknown } } | null)?.record;
        const id = String(record?.id ?? record?.ID ?? target.instanceId ?? '');
        const message = id ? `Instance ${id} saved successfully!` : 'Saved changes successfully!';
        setSuccess(message);
        setStatus('success');
        notify({ message, kind: 'success', emphasis: instanceMessageEmphasis(message) });
        setDirty(false);
        p.onInstanceCreated?.(result, values);
        return;
      }
      let normalisedId: string | undefined;
      try {
        const v = await inStore(() => api.validateForm(formSpec.instanceType, values, { targetStore: store }));
        const id = (v as { record?: { id?: unknown } } | null)?.record?.id;
        if (id !== undefined && id !== null) normalisedId = String(id);
      } catch {
        // the create itself reports what is wrong
      }
      let result: unknown;
      try {
        result = await inStore(() => api.createInstance(formSpec.instanceType, values, options));
      } catch (err) {
        console.error('Error submitting form:', err);
        const raw = err instanceof Error ? err.message : '';
        const msg = readableServerError(raw, formSpec) || 'Failed to create instance';
        failed(msg);
        markFieldsIn(raw, msg);
        return;
      }
      const id = extractCreatedId(result) ?? normalisedId;
      if (id && result && typeof result === 'object') {
        const tagged = result as Record<string, unknown>;
        tagged.__corvane_zenthated = { id, instanceType: formSpec.instanceType, normalisedId };
        const record = tagged.record as Record<string, unknown> | undefined;
        if (record && typeof record === 'object' && record.id === undefined && record.ID === undefined) record.id = id;
      }
      const message = id ? `Instance ${id} created successfully!` : 'Instance created successfully!';
      p.onInstanceCreated?.(result, values);
      offerWorkflowRun(result, values, (n) => {
        setWorkflowPrompt(n.content);
        setTimeout(() => setWorkflowPrompt(null), n.duration);
      }, store);
      reset();
      setSuccess(message);
      setStatus('success');
      notify({ message, kind: 'success', emphasis: instanceMessageEmphasis(message) });
    } finally {
      setSubmitting(false);
    }

    function markFieldsIn(raw: string, msg: string) {
      const lower = `${raw}\n${msg}`.toLowerCase();
      const marks = Object.fromEntries(formSpec!.fields.filter((f) => lower.includes(f.name.toLowerCase())).map((f) => [f.name, msg]));
      if (Object.keys(marks).length) setFieldErrors(marks);
    }
  }, [formSpec, submitting, formValues, mode, confirmPassword, classification, notify, failed, reset, setError, setSuccess]);

  const activate = useCallback(() => {
    if (submitting) return;
    if (!armed) {
      setArmed(true);
      return;
    }
    setArmed(false);
    void save();
  }, [armed, submitting, save]);
  // The save closes over the values; the button's handler need not change with them.
  const activateLatest = useRef(activate);
  activateLatest.current = activate;
  const onSubmitClick = useCallback(() => activateLatest.current(), []);

  const queryValueInstances = useCallback((_name: string, field: FormField, value: string) => {
    const work = workRef.current;
    valueLine.begin().run(() => runInStoreWork(work, () => api.queryProcessed(field.target_leaf_type || field.name, value)))
      .then((a) => {
        const list = (a as { instances?: unknown } | null)?.instances;
        latest.current.onInstancesChange?.(Array.isArray(list) ? list : []);
      })
      .catch((err) => {
        if (!isScopeEnded(err)) console.error('[forms] value instances failed', err);
      });
  }, [valueLine]);

  useImperativeHandle(ref, () => ({
    loadForm,
    clear: () => {
      setFormValues({});
      setFieldErrors({});
      setError(null);
      setSuccess(null);
      setDirty(false);
      setConfirmPassword('');
    },
    hasUnsavedChanges: () => dirty,
    storeSwitched: () => {
      // the store shown now is the form's from here on; what is on its way for the old one is dropped
      const next = beginStoreWork();
      workRef.current = next;
      setSwitchedWork(next);
      // A child dialog is of the store it opened in: its lists, next id and half-made record are the old
      // store's, and a user who switched while it was open expects none of them carried into the new one.
      closeChild();
      setPreviewId(null);
      void loadResolvedValues();
      void forgetStore(next);
    },
    focusFirstField: () => {
      const el = root.current?.querySelector<HTMLElement>(
        '.form-field-list input:not([disabled]):not([type=hidden]), .form-field-list textarea:not([disabled]), .form-field-list select:not([disabled]), .form-field-list [contenteditable=true]',
      );
      if (!el) return false;
      try {
        el.focus();
        if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) {
          const end = el.value.length;
          try {
            el.setSelectionRange(end, end);
          } catch {
            // inputs without a caret
          }
        }
      } catch {
        return false;
      }
      return document.activeElement === el;
    },
  }), [loadForm, dirty, setFormValues, setError, setSuccess, loadResolvedValues, forgetStore, closeChild]);

  const selectable = useMemo(() => (props.instanceTypes ?? [])
    .filter((t) => (props.filterInstanceTypes ? props.filterInstanceTypes(t) : true))
    .filter((t) => !HIDDEN_TYPES.includes(t)), [props.instanceTypes, props.filterInstanceTypes]);
  const showPicker = mode === 'create' && selectable.length > 0 && !!props.onInstanceTypeChange;

  const dirtyNow = useRef(dirty);
  dirtyNow.current = dirty;
  const chooseType = useCallback((t: string) => {
    if (t === type) return;
    if (dirtyNow.current) setPendingType(t);
    else latest.current.onInstanceTypeChange?.(t);
  }, [type]);
  const preloadType = useCallback((t: string) => void preloadFormSpec(t), []);
  const chooseLevel = useCallback((l: number) => {
    setClassification(l);
    setClassificationRequired(false);
  }, []);

  const setPassword = useCallback((v: string) => setConfirmPassword(v), []);

  return (
    <div ref={root} className="instance-form" data-mode={mode} data-status={status}
      onKeyDown={(e) => {
        if (e.key !== 'Enter' || e.defaultPrevented || e.shiftKey || e.ctrlKey || e.metaKey || e.altKey || pendingType) return;
        const target = e.target as HTMLElement;
        if (target.closest('.submit-bar-submit, .submit-bar-reset, textarea')) return;
        e.preventDefault();
        activate();
      }}
      style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      {showPicker && (
        <StillTypePicker types={selectable} descriptions={props.instanceTypeDescriptions ?? NO_DESCRIPTIONS} selected={type || formSpec?.instanceType || ''}
          previewId={identityAuto ? previewId ?? '—' : null} onChoose={chooseType} onHover={preloadType} />
      )}
      {!type ? <FormEmpty /> : formLoading ? <FormLoading /> : !formSpec ? (error ? <FormError message={error} /> : <FormEmpty />) : (
        <>
          <div data-tutorial="create:fields">
            <FormFieldList formSpec={formSpec} formValues={formValues} submitting={submitting} fieldErrors={fieldErrors}
              addMultiValue={ops.addMultiValue} removeMultiValue={ops.removeMultiValue} updateMultiValue={ops.updateMultiValue}
              setFieldValue={ops.setFieldValue} preloadNextMultiValue={ops.preloadNextMultiValue}
              resolvedLeafValues={resolvedLeafValues} instanceIds={ids.instanceIds} instanceDetails={ids.instanceDetails}
              prefetchAll={ids.prefetchAll} prefetchInstanceDetails={ids.prefetchInstanceDetails} queryValueInstances={queryValueInstances}
              setActiveIdFieldName={child.setActiveIdFieldName} openChildCreate={child.openChildCreate}
              confirmPassword={confirmPassword} setConfirmPassword={setPassword} />
            {fieldErrors[CONFIRM_PASSWORD_FIELD] && <div className="form-field-error" role="alert">{fieldErrors[CONFIRM_PASSWORD_FIELD]}</div>}
          </div>
          {error && <div className="form-error-text" role="alert" style={{ color: 'var(--danger-text)', fontSize: 12 }}>{error}</div>}
          {success && <div className="form-success" role="status" style={{ fontSize: 12 }}>{success}</div>}
          {workflowPrompt && <div className="form-workflow-prompt">{workflowPrompt}</div>}
          <div data-tutorial="create:submit">
            <StillSubmitBar submitting={submitting} onClick={onSubmitClick} label={props.submitLabel} hasError={status === 'error'} hasSuccess={status === 'success'}
              confirmingSubmit={armed} onReset={reset} canReset={!submitting}
              classificationLevel={classification} classificationCeiling={ceiling} classificationLabels={LEVEL_LABELS}
              onClassificationChange={chooseLevel} classificationRequired={classificationRequired} />
          </div>
        </>
      )}
      {pendingType && (
        <div role="alertdialog" aria-label="Discard unsaved changes?" className="discard-dialog" data-tutorial="create:unsaved-warning"
          style={{ border: '1px solid var(--border, #ccc)', padding: 10, borderRadius: 6, background: 'var(--overlay-panel-bg, #fff)' }}>
          <strong>Discard unsaved changes?</strong>
          <p>You have unsaved data in this form. If you switch instance type now, all progress will be lost.</p>
          <button type="button" onClick={() => setPendingType(null)}>Cancel</button>
          <button type="button" onClick={() => { const t = pendingType; setPendingType(null); setDirty(false); props.onInstanceTypeChange?.(t); }}>Discard Changes</button>
        </div>
      )}
      {child.childCreateOpen && child.childInstanceType && (
        <ChildInstanceDialog open instanceType={child.childInstanceType} targetStore={props.targetStore} storeWork={work}
          onClose={() => child.setChildCreateOpen(false)} onCreated={(created) => void child.handleChildCreated(created)} />
      )}
    </div>
  );
});
