// The body of an instance form: one block per field, each with its label and
// the editor that suits the field. Values live in the form; this only reads
// them and writes through the form's setters.
import { Plus, X } from 'lucide-react';
import { memo, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { TypeIcon } from '../cards/typeIcons';
import { AgentModelField } from '../fields/AgentModelField';
import { AgentToolField } from '../fields/AgentToolField';
import { toolTokens } from '../fields/agentValues';
import { COLORS, FieldFrame, FieldSegment, segmentInput, text } from '../fields/FieldFrame';
import { MaskInput } from '../fields/MaskInput';
import { FORM_LIST_ROOM, OpenListsContext, useFieldList, useListPlacement, useOpenDropdowns, type OpenListsControl } from '../fields/openLists';
import { isLocationField } from '../fields/location';
import { CONFIRM_LOCATION_EVENT, LocationField } from '../fields/LocationField';
import { findFieldEditor, leafTypeOf } from '../fields/registry';
import { MaskedTimeInput } from '../fields/TimeFields';
import { renameArtifact } from './artifactNames';
import { CurrencyAmountInput } from './CurrencyAmountInput';
import { fieldErrorNotice } from './fieldErrorNotice';
import { playFieldSound } from './fieldSounds';
import { baseNameOf, FileChip, isStagedFile, renameStaged, stageFile } from './FileChip';
import { isMultiValued, type FormField, type FormSpec } from './formSpec';
import { getMaxItems, slotsOf, type AnyValues } from './useMultiValueFields';
import { InstanceReferenceField } from './InstanceReferenceField';
import { matchesInstance, instanceSummary, summaryLine, type InstanceDetails } from './instanceSummary';
import type { InstanceIdLists } from './useInstanceIdLists';
import { useToast } from '../telemetry/toasts';

export interface FormFieldListProps {
  formSpec: FormSpec;
  formValues: AnyValues;
  submitting?: boolean;
  fieldErrors?: Record<string, string>;
  addMultiValue(field: FormField): void;
  removeMultiValue(field: FormField, index: number): void;
  updateMultiValue(field: FormField, index: number, value: unknown): void;
  setFieldValue(name: string, value: unknown): void;
  resolvedLeafValues?: Record<string, unknown>;
  confirmPassword?: string;
  setConfirmPassword?(value: string): void;
  preloadNextMultiValue?(field: FormField, setActiveKey: (key: string) => void): void;
  instanceIds?: InstanceIdLists;
  instanceDetails?: InstanceDetails;
  prefetchAll?(type: string, options?: { force?: boolean }): void;
  prefetchInstanceDetails?(type: string, leafType: string, id: string): void;
  queryValueInstances?(name: string, field: FormField, value: string, flag: boolean): void;
  setActiveIdFieldName?(key: string | null): void;
  openChildCreate?(field: FormField): void;
  /** The form's open-list map; the renderer keeps its own when the form gives none. */
  openDropdowns?: OpenListsControl['openDropdowns'];
  setOpenDropdowns?: OpenListsControl['setOpenDropdowns'];
  /** Called after every commit of a field block, with its field's name: lets tests and benchmarks see which blocks re-render. */
  onFieldBlockRender?(name: string): void;
}

/** What reference fields and id suggestions need of the form. */
export interface ReferenceContext {
  instanceIds: InstanceIdLists;
  instanceDetails: InstanceDetails;
  prefetchAll(type: string, options?: { force?: boolean }): void;
  prefetchInstanceDetails(type: string, leafType: string, id: string): void;
  queryValueInstances?(name: string, field: FormField, value: string, flag: boolean): void;
  /** Opens the child dialog with its new id bound for `slotKey`. */
  createChild(field: FormField, slotKey: string): void;
}

const nonEmptyList = (v: unknown): v is unknown[] => Array.isArray(v) && v.length > 0;

export function isTimeLike(field: FormField): boolean {
  const format = text(field.format).toLowerCase();
  if (format.includes('am|pm') || /\b([01]\d|2[0-3]):[0-5]\d\b/.test(format)) return true;
  return [field.ofBranch, field.petiole, field.target_leaf_type].some((v) => typeof v === 'string' && v.toLowerCase() === 'time');
}

const CODE_WORDS = ['json', 'code', 'script', 'expression', 'prompt', 'systemprompt', 'query', 'template', 'payload', 'input', 'args'];
const CODE_LEAVES = ['AgentTaskTemplate', 'WebhookSamplePayload', 'ZenthaExpression', 'TriggerInput', 'WebhookHeaderMap', 'Dictionary', 'TaskInputSpec'];

export function isCodeLike(field: FormField, value: unknown): boolean {
  const leaf = leafTypeOf(field);
  if (field.name === 'hasPasswordHash' || field.type === 'date' || leaf === 'CronExpression' || leaf === 'WebhookRouteSlug') return false;
  const words = [field.name, field.type, field.display_name].map((w) => String(w ?? '').toLowerCase());
  if (words.some((w) => CODE_WORDS.some((c) => w.includes(c)))) return true;
  if ([field.target_leaf_type, field.ofBranch, field.petiole].some((l) => CODE_LEAVES.includes(String(l ?? '')))) return true;
  const t = text(value).trim();
  return t.includes('\n') || (t.startsWith('{') && t.endsWith('}')) || (t.startsWith('[') && t.endsWith(']'));
}

function placeholderFor(field: FormField): string {
  return text(field.input_placeholder) || text(field.example) || (field.auto_gen ? 'Auto-generated' : '');
}

const labelOf = (f: FormField) => f.display_name || f.target_leaf_type || f.ofBranch || f.name || 'field';

interface SlotProps {
  field: FormField;
  value: unknown;
  write(value: unknown): void;
  submitting: boolean;
  error?: string;
  isMulti: boolean;
  index: number;
  resolvedLeafValues?: Record<string, unknown>;
  refs?: ReferenceContext;
}

function CodeArea({ field, value, write, disabled }: { field: FormField; value: unknown; write(v: string): void; disabled: boolean }) {
  const leaf = leafTypeOf(field);
  const name = field.name.toLowerCase();
  const language = leaf === 'ZenthaExpression' || name.includes('expression') ? 'python'
    : ['WebhookSamplePayload', 'AgentTaskTemplate'].includes(leaf) || name.includes('payload') || name.includes('template') ? 'json' : 'text';
  const v = text(value);
  const rows = Math.min(25, Math.max(3, v.split('\n').length));
  return (
    <div className="code-area" style={{ border: '1px solid var(--input-border, #ccc)', borderRadius: 6 }}>
      <div style={{ fontSize: 11, padding: '2px 8px', color: COLORS.muted, fontFamily: 'var(--font-mono, monospace)' }}>{language}</div>
      <textarea
        aria-label={labelOf(field)}
        value={v}
        rows={rows}
        disabled={disabled}
        placeholder={placeholderFor(field)}
        onChange={(e) => write(e.target.value)}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === 'Tab' && !e.shiftKey) {
            e.preventDefault();
            const el = e.currentTarget;
            const next = el.value.slice(0, el.selectionStart) + '  ' + el.value.slice(el.selectionEnd);
            const at = el.selectionStart + 2;
            write(next);
            requestAnimationFrame(() => el.setSelectionRange(at, at));
          }
        }}
        style={{ width: '100%', boxSizing: 'border-box', minHeight: 120, resize: 'vertical', fontFamily: 'var(--font-mono, monospace)', border: 'none', background: 'transparent', color: 'inherit' }}
      />
    </div>
  );
}

const isMultiSlot = (slotKey: string) => slotKey.includes(':');

interface SuggestProps {
  field: FormField;
  value: unknown;
  write(v: string): void;
  disabled: boolean;
  resolvedLeafValues?: Record<string, unknown>;
  refs?: ReferenceContext;
  slotKey: string;
}

function LeafSuggestInput({ field, value, write, disabled, resolvedLeafValues, refs, slotKey }: SuggestProps) {
  const list = useFieldList(slotKey);
  const open = list.open;
  const [query, setQuery] = useState('');
  const [highlight, setHighlight] = useState(0);
  const input = useRef<HTMLInputElement | null>(null);
  const listBox = useRef<HTMLDivElement | null>(null);
  const placement = useListPlacement(open, input, listBox, FORM_LIST_ROOM);
  const idType = field.id_of_instance_type && refs ? field.id_of_instance_type : '';
  const known = resolvedLeafValues?.[field.target_leaf_type ?? ''];
  const all = Array.isArray(known) ? known.map((v) => text(v)).filter((v) => v !== '') : [];
  const ids = idType ? (refs!.instanceIds[idType]?.ids ?? []).filter((id) => matchesInstance(refs!.instanceDetails, idType, id, query)) : [];
  const shown = idType ? ids : all.filter((v) => v.toLowerCase().includes(query.toLowerCase()));
  // In id mode "Create new" is the first candidate.
  const candidates = idType ? ['', ...shown] : shown;
  const password = field.name === 'hasPasswordHash' || String(leafTypeOf(field)).toLowerCase() === 'passwordhash';
  const reset = () => { setQuery(''); setHighlight(0); };
  const openWithShownText = (el: HTMLInputElement) => {
    list.openAlone();
    setQuery(el.value);
    setHighlight(0);
  };
  const take = (i: number) => {
    if (idType && i === 0) {
      reset();
      list.closeAll();
      refs!.createChild(field, slotKey);
      return;
    }
    const v = candidates[i];
    if (v === undefined) return;
    write(v);
    playFieldSound('select');
    if (!idType) refs?.queryValueInstances?.(field.name, field, v, true);
    reset();
    list.closeAll();
  };
  return (
    <div style={{ position: 'relative' }} onBlur={(e) => { if (!e.currentTarget.contains(e.relatedTarget as Node)) list.close(); }}>
      <input
        ref={input}
        aria-label={labelOf(field)}
        name={isMultiSlot(slotKey) ? undefined : field.name}
        type={password ? 'password' : 'text'}
        value={open && query ? query : text(value)}
        placeholder={idType ? 'Select...' : 'Type...'}
        disabled={disabled}
        aria-expanded={open}
        onFocus={(e) => openWithShownText(e.currentTarget)}
        onClick={(e) => {
          e.currentTarget.select();
          openWithShownText(e.currentTarget);
        }}
        onMouseEnter={() => { if (idType) refs!.prefetchAll(idType); }}
        onChange={(e) => {
          setQuery(e.target.value);
          list.openAlone();
          setHighlight(0);
          if (!field.is_id_leaf && !idType) write(e.target.value);
        }}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            reset();
            list.closeAll();
          } else if (e.key === 'Tab') {
            reset();
            list.close();
          } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
            e.preventDefault();
            list.openAlone();
            const n = candidates.length;
            if (n) setHighlight((h) => (e.key === 'ArrowDown' ? (h + 1) % n : (h - 1 + n) % n));
          } else if (e.key === 'Enter' && open && candidates.length) {
            e.preventDefault();
            e.stopPropagation();
            take(highlight);
          }
        }}
        style={{ ...segmentInput, width: '100%', boxSizing: 'border-box', border: '1px solid var(--input-border, #ccc)', borderRadius: 6 }}
      />
      {open && candidates.length > 0 && (
        <div ref={listBox} role="listbox" data-field-list data-placement={placement.openBelow ? 'below' : 'above'}
          style={{ position: 'absolute', ...(placement.openBelow ? { top: '100%' } : { bottom: '100%' }), left: 0, right: 0, zIndex: 40, maxHeight: placement.height, overflowY: 'auto', background: 'var(--overlay-panel-bg, #fff)', border: '1px solid var(--overlay-panel-border, #ccc)' }}>
          {candidates.map((v, i) => (
            <div key={v || '__create'} role="option" aria-selected={i === highlight} tabIndex={-1} onMouseDown={(e) => e.preventDefault()}
              onMouseEnter={() => { if (idType && v) refs!.prefetchInstanceDetails(idType, refs!.instanceIds[idType]?.leaf_type ?? '', v); }}
              onClick={() => take(i)}
              style={{ display: 'flex', gap: 6, padding: '3px 8px', cursor: 'pointer', background: i === highlight ? 'var(--bg-elev, #eef)' : undefined }}>
              {idType && i === 0 ? 'Create new' : idType ? (
                <>
                  <span style={{ flex: 1 }}>{summaryLine(instanceSummary(refs!.instanceDetails, idType, v))}</span>
                  <span style={{ fontFamily: 'var(--font-mono, monospace)', fontSize: 11, color: COLORS.muted }}>{v}</span>
                </>
              ) : v}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

/** The editor for one value of a field (a single field, or one slot of a multi-valued one). */
export function ValueEditor({ field, value, write, submitting, error, isMulti, index, resolvedLeafValues, refs }: SlotProps) {
  const enumOptions = nonEmptyList(field.enum_options) ? field.enum_options : null;
  const api = typeof field.api_endpoint === 'string' ? field.api_endpoint.trim() : field.api_endpoint;
  const locked = submitting || field.auto_gen;
  if (!enumOptions && !field.auto_gen && !api && !field.id_of_instance_type) {
    const entry = findFieldEditor(field);
    if (entry) {
      const Editor = entry.editor;
      return <Editor field={field} value={value} onChange={write} disabled={submitting} required={field.required} error={error} isMulti={isMulti} index={index} />;
    }
  }
  if (enumOptions) {
    return (
      <div role="group" aria-label={labelOf(field)} style={{ display: 'flex', flexWrap: 'wrap', gap: 4 }}>
        {enumOptions.map((o) => {
          const option = text(o);
          const on = option === text(value);
          return (
            <button
              key={option}
              type="button"
              aria-pressed={on}
              disabled={locked}
              onClick={() => { playFieldSound('click'); write(option); }}
              style={{ padding: '3px 10px', borderRadius: 12, border: '1px solid var(--border, #ccc)', background: on ? 'var(--text, #222)' : 'transparent', color: on ? 'var(--bg, #fff)' : 'inherit' }}
            >
              {option}
            </button>
          );
        })}
      </div>
    );
  }
  const timeLike = isTimeLike(field);
  if ((field.is_id_leaf || field.id_of_instance_type || field.target_leaf_type) && !field.imask && !timeLike && (!api || String(api).toLowerCase() === 'maps_location')) {
    if (isLocationField(field)) {
      return <LocationField field={field} value={value} onChange={write} disabled={submitting} error={error} index={index} isMulti={isMulti} />;
    }
    return <LeafSuggestInput field={field} value={value} write={write} disabled={!!locked && !!submitting} resolvedLeafValues={resolvedLeafValues} refs={refs} slotKey={isMulti ? `${field.name}:${index}` : field.name} />;
  }
  const imask = field.imask;
  if (imask && typeof imask === 'object' && (imask as { kind?: unknown }).kind === 'currency') {
    return <CurrencyAmountInput label={labelOf(field)} value={value} onChange={write} placeholder={placeholderFor(field)} disabled={locked} error={!!error} />;
  }
  if (imask && (typeof imask === 'string' || typeof imask === 'object')) {
    const options = typeof imask === 'string' ? { mask: imask } : (imask as Record<string, unknown>);
    return (
      <FieldFrame error={!!error}>
        <FieldSegment grow={1}>
          <MaskInput aria-label={labelOf(field)} mask={options} maskKey={JSON.stringify(imask)} value={text(value)} placeholder={placeholderFor(field)} disabled={locked} onAccept={(t) => write(t)} style={segmentInput} />
        </FieldSegment>
      </FieldFrame>
    );
  }
  if (timeLike) {
    return <MaskedTimeInput value={text(value)} onChange={write} format={field.format} placeholder={text(field.input_placeholder) || text(field.example) || 'hh:mm'} disabled={locked} error={!!error} />;
  }
  if (isCodeLike(field, value)) return <CodeArea field={field} value={value} write={write} disabled={locked} />;
  const leaf = leafTypeOf(field);
  const input = (
    <input
      aria-label={labelOf(field)}
      name={isMulti ? undefined : field.name}
      type={field.type === 'date' ? 'date' : field.name === 'hasPasswordHash' ? 'password' : 'text'}
      value={text(value)}
      placeholder={placeholderFor(field)}
      disabled={locked}
      onChange={(e) => write(e.target.value)}
      style={{ ...segmentInput, width: '100%', boxSizing: 'border-box' }}
    />
  );
  if (leaf === 'CronExpression' || leaf === 'WebhookRouteSlug') {
    return <FieldFrame error={!!error} left={leaf === 'CronExpression' ? 'cron' : '/webhook/'}><FieldSegment grow={1}>{input}</FieldSegment></FieldFrame>;
  }
  return <FieldFrame error={!!error}><FieldSegment grow={1}>{input}</FieldSegment></FieldFrame>;
}

function FileBlock({ field, values, multi, max, disabled, write }: { field: FormField; values: unknown[]; multi: boolean; max: number; disabled: boolean; write(list: unknown[] | unknown): void }) {
  const chooser = useRef<HTMLInputElement | null>(null);
  const entries = values.filter((v) => !(typeof v === 'string' && v === ''));
  const count = entries.length;
  const status = count === 0 ? 'No files selected' : count === 1 ? '1 file selected' : `${count} files selected`;
  const full = count >= (multi ? max : 1);
  const nameOf = (v: unknown) => (isStagedFile(v) ? v.filename : text(v));
  const replace = (i: number, next: unknown) => {
    const list = [...entries];
    list[i] = next;
    write(multi ? list : next);
  };
  return (
    <div className="file-block" style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <button type="button" disabled={disabled || full} onClick={() => { playFieldSound('click'); chooser.current?.click(); }}>Choose Files</button>
        <span className="file-status">{status}</span>
        <input
          ref={chooser}
          type="file"
          aria-label={`${labelOf(field)} files`}
          multiple={multi}
          hidden
          onChange={(e) => {
            try {
              const chosen = Array.from(e.target.files ?? []);
              if (multi) {
                const room = Math.max(0, max - count);
                write([...entries, ...chosen.slice(0, room).map(stageFile)]);
              } else if (chosen[0]) {
                write(stageFile(chosen[0]));
              }
            } catch (err) {
              console.error('Staging file(s) failed', err);
            }
            e.target.value = '';
          }}
        />
      </div>
      {entries.map((v, i) => (
        <div key={i} style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
          <FileChip name={nameOf(v)} mime={isStagedFile(v) ? v.mime : ''} />
          <input
            aria-label="Edit document name"
            placeholder="Edit document name"
            defaultValue={baseNameOf(nameOf(v))}
            disabled={disabled}
            onBlur={async (e) => {
              const typed = e.target.value.trim();
              if (!typed) return;
              if (isStagedFile(v)) replace(i, renameStaged(v, typed));
              else {
                try {
                  replace(i, await renameArtifact(text(v), typed));
                } catch (err) {
                  console.error('Rename failed', err);
                }
              }
            }}
          />
          <button type="button" aria-label="Remove file" disabled={disabled} onClick={() => {
            playFieldSound('click');
            if (multi) write(entries.filter((_, j) => j !== i));
            else write('');
          }}><X size={12} aria-hidden /></button>
        </div>
      ))}
    </div>
  );
}

export function FormFieldList(props: FormFieldListProps) {
  const { formSpec, formValues, submitting = false, fieldErrors = EMPTY_ERRORS, resolvedLeafValues } = props;
  const { notify } = useToast();
  const lastNotified = useRef<string | null>(null);

  useEffect(() => {
    const lines = fieldErrorNotice(formSpec, fieldErrors);
    if (!lines) {
      lastNotified.current = null;
      return;
    }
    const key = JSON.stringify(Object.entries(fieldErrors).filter(([, v]) => v).sort());
    if (key === lastNotified.current) return;
    lastNotified.current = key;
    notify({ message: lines.join('\n'), kind: 'error' });
  }, [fieldErrors, formSpec, notify]);

  const latest = useRef(props);
  latest.current = props;
  const { instanceIds, instanceDetails } = props;
  // Stable while the id lists and details stay, so unrelated blocks keep their memo.
  const refs = useMemo<ReferenceContext | undefined>(() => (instanceIds ? {
    instanceIds,
    instanceDetails: instanceDetails ?? {},
    prefetchAll: (type, options) => latest.current.prefetchAll?.(type, options),
    prefetchInstanceDetails: (type, leafType, id) => latest.current.prefetchInstanceDetails?.(type, leafType, id),
    queryValueInstances: (name, field, value, flag) => latest.current.queryValueInstances?.(name, field, value, flag),
    createChild: (field, slotKey) => {
      const p = latest.current;
      p.setActiveIdFieldName?.(slotKey);
      p.openChildCreate?.(field);
    },
  } : undefined), [instanceIds, instanceDetails]);
  const preloadNext = useCallback((field: FormField) => {
    const p = latest.current;
    if (p.preloadNextMultiValue && p.setActiveIdFieldName) p.preloadNextMultiValue(field, p.setActiveIdFieldName);
  }, []);

  const ownLists = useOpenDropdowns();
  const { openDropdowns: givenOpen, setOpenDropdowns: givenSet } = props;
  const lists = useMemo<OpenListsControl>(() => (givenOpen && givenSet ? { openDropdowns: givenOpen, setOpenDropdowns: givenSet } : ownLists),
    [givenOpen, givenSet, ownLists]);
  const closeLists = lists.setOpenDropdowns;
  useEffect(() => {
    const onConfirm = () => closeLists({});
    window.addEventListener(CONFIRM_LOCATION_EVENT, onConfirm);
    return () => window.removeEventListener(CONFIRM_LOCATION_EVENT, onConfirm);
  }, [closeLists]);

  return (
    <OpenListsContext.Provider value={lists}>
    <div className="form-field-list" style={{ display: 'flex', flexDirection: 'column', gap: 10 }}
      onFocusCapture={(e) => {
        const el = e.target as HTMLElement;
        if (el.matches('input, button, textarea, select')) playFieldSound('focus');
        focusLook(el, true);
      }}
      onBlurCapture={(e) => focusLook(e.target as HTMLElement, false)}
      onClickCapture={(e) => { if ((e.target as HTMLElement).matches(TEXT_INPUTS)) playFieldSound('click'); }}
      onKeyDownCapture={(e) => { if (!['Shift', 'Meta', 'Alt', 'Control'].includes(e.key)) playFieldSound('key'); }}
    >
      {formSpec.fields.map((field) => (
        <FieldBlock
          key={field.name}
          field={field}
          value={formValues[field.name]}
          error={fieldErrors[field.name]}
          submitting={submitting}
          addMultiValue={props.addMultiValue}
          removeMultiValue={props.removeMultiValue}
          updateMultiValue={props.updateMultiValue}
          setFieldValue={props.setFieldValue}
          resolvedLeafValues={resolvedLeafValues}
          confirmPassword={field.name === 'hasPasswordHash' ? props.confirmPassword : undefined}
          setConfirmPassword={field.name === 'hasPasswordHash' ? props.setConfirmPassword : undefined}
          refs={field.id_of_instance_type ? refs : undefined}
          preloadNext={preloadNext}
          onRender={props.onFieldBlockRender}
        />
      ))}
    </div>
    </OpenListsContext.Provider>
  );
}

const TEXT_INPUTS = 'input:not([type=file]):not([type=checkbox]):not([type=radio]), textarea';

/**
 * The focus look: a focused text input takes the text colour as its bottom
 * border (drawn by its field frame when it sits in one) and its block a raised
 * background; leaving restores the danger colour of a field in error, else the
 * input border colour.
 */
function focusLook(el: HTMLElement, focused: boolean): void {
  if (!el.matches(TEXT_INPUTS)) return;
  const block = el.closest<HTMLElement>('.form-field-block');
  const bordered = el.closest<HTMLElement>('.field-frame, .code-area') ?? el;
  if (focused) {
    bordered.style.borderBottomColor = COLORS.text;
    if (block) block.style.background = RAISED_BLOCK;
    return;
  }
  const invalid = bordered.dataset.invalid === 'true' || block?.dataset.invalid === 'true';
  bordered.style.borderBottomColor = invalid ? COLORS.danger : INPUT_BORDER;
  if (block) block.style.background = '';
}

const RAISED_BLOCK = 'var(--bg-elev, rgba(127, 127, 127, 0.08))';
const INPUT_BORDER = 'var(--input-border, #ccc)';

const EMPTY_ERRORS: Record<string, string> = {};

interface FieldBlockProps extends Pick<FormFieldListProps, 'addMultiValue' | 'removeMultiValue' | 'updateMultiValue' | 'setFieldValue' | 'resolvedLeafValues' | 'confirmPassword' | 'setConfirmPassword'> {
  refs?: ReferenceContext;
  preloadNext(field: FormField): void;
  onRender?(name: string): void;
  field: FormField;
  value: unknown;
  error?: string;
  submitting: boolean;
}

// One field's block; memoised so a keystroke re-renders only the field it edits.
const FieldBlock = memo(function FieldBlock(props: FieldBlockProps) {
  const { field, value, error, submitting, resolvedLeafValues, refs, onRender } = props;
  useEffect(() => onRender?.(field.name));
  const multi = isMultiValued(field);
  const isFile = typeof field.api_endpoint === 'string' && field.api_endpoint.startsWith('file_upload');
  const blockLeaf = field.ofBranch || field.target_leaf_type || '';
  if (blockLeaf === 'AgentModel' || blockLeaf === 'AgentTool') {
    // These editors draw their own label, error and highlight.
    return (
      <div className="form-field-block" data-field={field.name} data-invalid={error ? 'true' : undefined}>
        {blockLeaf === 'AgentModel'
          ? <AgentModelField field={field} value={text(Array.isArray(value) ? value[0] : value)} onChange={(v) => props.setFieldValue(field.name, v)}
            required={field.required} disabled={submitting} error={error} />
          : <AgentToolField label={labelOf(field)} values={toolTokens(value)} disabled={submitting} error={error}
            onChange={(list) => props.setFieldValue(field.name, list.length ? list : [''])} />}
      </div>
    );
  }
  let body: ReactNode;
  let addButton: ReactNode = null;
  // Stored file names are no ids, even where the file leaf names a type.
  const isReference = !!field.id_of_instance_type && !field.is_id_leaf && !nonEmptyList(field.enum_options) && !isFile && !!refs;
  if (isReference) {
    const type = field.id_of_instance_type!;
    return (
      <div className="form-field-block" data-field={field.name} data-invalid={error ? 'true' : undefined}
        style={{ borderLeft: `3px solid ${error ? COLORS.danger : 'var(--border, #ddd)'}`, paddingLeft: 8 }}>
        <InstanceReferenceField field={field} label={labelOf(field)} values={multi ? slotsOf(value) : [value]} multi={multi}
          required={field.required} disabled={submitting} error={error} instanceIds={refs.instanceIds} instanceDetails={refs.instanceDetails}
          max={multi ? getMaxItems(field) : 1} onPrefetch={() => refs.prefetchAll(type)}
          onCreateNew={(count) => refs.createChild(field, multi ? `${field.name}:${count}` : field.name)}
          onChange={(v) => props.setFieldValue(field.name, v)} />
        {error && <div className="form-field-error" style={{ color: COLORS.danger, fontSize: 11 }}>{error}</div>}
      </div>
    );
  }
  if (isFile) {
    body = (
      <FileBlock
        field={field}
        values={multi ? slotsOf(value) : [value ?? '']}
        multi={multi}
        max={getMaxItems(field)}
        disabled={submitting}
        write={(v) => props.setFieldValue(field.name, v)}
      />
    );
  } else if (multi) {
    const slots = slotsOf(value);
    const max = getMaxItems(field);
    addButton = (
      <button type="button" title="Add value" aria-label={`Add value to ${labelOf(field)}`} disabled={submitting || slots.length >= max}
        onMouseEnter={() => props.preloadNext(field)}
        onClick={() => { playFieldSound('click'); props.addMultiValue(field); }}>
        <Plus size={12} aria-hidden />
      </button>
    );
    body = slots.map((slot, i) => (
      <div key={`${field.name}:${i}`} className="multi-slot" style={{ display: 'flex', gap: 4, alignItems: 'flex-start' }}>
        <div style={{ flex: 1 }}>
          <ValueEditor field={field} value={slot} write={(v) => props.updateMultiValue(field, i, v)} submitting={submitting} error={error} isMulti index={i} resolvedLeafValues={resolvedLeafValues} refs={refs} />
        </div>
        {(slots.length > 1 || text(slot) !== '') && (
          <button type="button" aria-label="Remove value" disabled={submitting} onClick={() => { playFieldSound('click'); props.removeMultiValue(field, i); }}>
            <X size={12} aria-hidden />
          </button>
        )}
      </div>
    ));
  } else {
    const clearable = !field.auto_gen && value !== undefined && value !== null && value !== '' &&
      !(typeof value === 'object' && !Array.isArray(value) && Object.keys(value as object).length === 0);
    body = (
      <div style={{ display: 'flex', gap: 4, alignItems: 'flex-start' }}>
        <div style={{ flex: 1 }}>
          <ValueEditor field={field} value={value} write={(v) => props.setFieldValue(field.name, v)} submitting={submitting} error={error} isMulti={false} index={0} resolvedLeafValues={resolvedLeafValues} refs={refs} />
        </div>
        {clearable && (
          <button type="button" aria-label={`Clear ${labelOf(field)}`} disabled={submitting} onClick={() => props.setFieldValue(field.name, '')}>
            <X size={12} aria-hidden />
          </button>
        )}
      </div>
    );
  }
  const help = text(field.leaf_grandma_description).trim();
  return (
    <div key={field.name} className="form-field-block" data-field={field.name} data-invalid={error ? 'true' : undefined}
      style={{ borderLeft: `3px solid ${error ? COLORS.danger : 'var(--border, #ddd)'}`, paddingLeft: 8, display: 'flex', flexDirection: 'column', gap: 4 }}>
      <div className="form-field-label" style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 12 }}>
        {addButton}
        {field.id_of_instance_type && <TypeIcon type={field.id_of_instance_type} size={12} />}
        <span title={help || undefined} aria-label={help ? `About ${labelOf(field)}` : undefined} style={help ? { cursor: 'help' } : undefined}>
          {labelOf(field)}
        </span>
        {field.required && <span aria-hidden>*</span>}
      </div>
      {body}
      {error && <div className="form-field-error" style={{ color: COLORS.danger, fontSize: 11 }}>{error}</div>}
      {field.name === 'hasPasswordHash' && props.setConfirmPassword && (
        <label style={{ display: 'flex', flexDirection: 'column', fontSize: 12 }}>
          Confirm Password
          <input type="password" placeholder="Re-type password" value={props.confirmPassword ?? ''} disabled={submitting}
            onChange={(e) => props.setConfirmPassword?.(e.target.value)} />
        </label>
      )}
    </div>
  );
});
