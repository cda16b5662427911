// The instance form's pure parts: classification levels, the checks before a
// save (in their order), pending file uploads, edit-record filling and the
// readable text of a server's refusal.
import { api } from '../api/endpoints';
import { isLocationField } from '../fields/location';
import { CONFIRM_PASSWORD_FIELD, isUserForm } from './fieldErrorNotice';
import { isStagedFile, type StagedFile } from './FileChip';
import { humanize, isMultiValued, type FormField, type FormSpec } from './formSpec';
import type { AnyValues } from './useMultiValueFields';

export const CLASSIFICATION_LABELS = ['Unclassified', 'Restricted', 'Confidential', 'Secret', 'Top Secret', 'Top Secret / SCI'] as const;
export const MAX_CLEARANCE = 5;

export const defaultLevel = (ceiling: number): number => Math.min(2, ceiling);

/** A level as stored on a record; absent or unreadable is 0. */
export function levelOf(v: unknown): number {
  const n = typeof v === 'number' ? v : Number.parseInt(String(v ?? ''), 10);
  return Number.isFinite(n) ? Math.trunc(n) : 0;
}

const blank = (v: unknown) => v === undefined || v === null || (typeof v === 'string' && v.trim() === '');

export function isEmptyValue(v: unknown): boolean {
  if (Array.isArray(v)) return v.length === 0 || v.every(blank);
  if (v && typeof v === 'object') return Object.keys(v).length === 0;
  return blank(v);
}

export interface CheckFailure {
  fieldErrors: Record<string, string>;
  formError: string;
  /** The first unconfirmed address, for the confirmation dialog. */
  confirm?: { fieldName: string; index: number; isMulti: boolean };
}

export const UNCONFIRMED_ADDRESSES = 'Please confirm all addresses before saving.';

/** The checks before a save, in order; the first failing one is returned. */
export function checkBeforeSave(spec: FormSpec, values: AnyValues, mode: 'create' | 'edit', confirmPassword: string): CheckFailure | null {
  if (mode === 'create' && isUserForm(spec)) {
    const password = values.hasPasswordHash;
    if (isEmptyValue(password)) return { fieldErrors: { hasPasswordHash: 'Password is required' }, formError: 'Password is required' };
    if (password !== confirmPassword) {
      return { fieldErrors: { hasPasswordHash: 'Passwords do not match', [CONFIRM_PASSWORD_FIELD]: 'Passwords do not match' }, formError: 'Passwords do not match' };
    }
  }
  const missing = spec.fields.filter((f) => f.required && isEmptyValue(values[f.name]));
  if (missing.length) return { fieldErrors: Object.fromEntries(missing.map((f) => [f.name, 'Required'])), formError: 'Please fill all required fields.' };
  const errors: Record<string, string> = {};
  let confirm: CheckFailure['confirm'];
  for (const f of spec.fields) {
    if (!isLocationField(f)) continue;
    const v = values[f.name];
    const items = Array.isArray(v) ? v : [v];
    items.forEach((item, index) => {
      if (isEmptyValue(item)) return;
      const ok = typeof item === 'object' && item !== null && (item as { user_confirmed?: unknown }).user_confirmed === true;
      if (ok) return;
      errors[f.name] = 'Please confirm this address.';
      confirm ??= { fieldName: f.name, index: Array.isArray(v) ? index : 0, isMulti: Array.isArray(v) };
    });
  }
  if (confirm) return { fieldErrors: errors, formError: UNCONFIRMED_ADDRESSES, confirm };
  return null;
}

// ---- pending files ----------------------------------------------------------------

async function base64Of(file: Blob): Promise<string> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export type Uploader = (base64: string, filename: string, mime: string) => Promise<unknown>;

async function uploadOne(staged: StagedFile, mode: 'create' | 'edit', upload: Uploader): Promise<string> {
  const file = staged.file as unknown as File;
  const name = staged.filename || file?.name || (mode === 'create' ? 'unnamed' : '');
  const answer = await upload(await base64Of(file), name, staged.mime || file?.type || '');
  const stored = (answer as { stored_name?: unknown } | null)?.stored_name;
  if (typeof stored !== 'string' || !stored) throw new Error('Upload failed: no stored name');
  return stored;
}

/** The values with every staged file uploaded and replaced by its stored name; lists keep their order. */
export async function uploadPendingFiles(values: AnyValues, mode: 'create' | 'edit', upload: Uploader = (b, f, m) => api.uploadArtifact(b, f, m)): Promise<AnyValues> {
  const out: AnyValues = { ...values };
  for (const [name, v] of Object.entries(values)) {
    if (isStagedFile(v)) out[name] = await uploadOne(v, mode, upload);
    else if (Array.isArray(v) && v.some(isStagedFile)) {
      const list: unknown[] = [];
      for (const item of v) list.push(isStagedFile(item) ? await uploadOne(item, mode, upload) : item);
      out[name] = list;
    }
  }
  return out;
}

// ---- edit records -----------------------------------------------------------------

function locationEntryText(v: unknown): string {
  if (v && typeof v === 'object' && !Array.isArray(v)) {
    const r = v as { formatted_address?: unknown; query?: unknown; lat?: unknown; lng?: unknown };
    if (typeof r.formatted_address === 'string' && r.formatted_address.trim()) return r.formatted_address.trim();
    if (typeof r.query === 'string' && r.query.trim()) return r.query.trim();
    if (typeof r.lat === 'number' && typeof r.lng === 'number') return `${r.lat},${r.lng}`;
    return JSON.stringify(v);
  }
  return typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v);
}

/** Form values from a stored record's petiole map ({value, ofBranch} per leaf). */
export function valuesFromRecord(spec: FormSpec, record: unknown): AnyValues {
  const out: AnyValues = {};
  const petiole = (record as { petiole?: unknown } | null)?.petiole;
  if (!petiole || typeof petiole !== 'object') return out;
  for (const [key, entry] of Object.entries(petiole as Record<string, { value?: unknown; ofBranch?: unknown }>)) {
    if (!entry || typeof entry !== 'object') continue;
    const field = spec.fields.find((f) => f.name === key) ?? spec.fields.find((f) => f.petiole && f.petiole === entry.ofBranch);
    if (!field) continue;
    const isLocation = String(entry.ofBranch ?? '').toLowerCase() === 'location';
    const raw = Array.isArray(entry.value) ? entry.value : entry.value === undefined ? [] : [entry.value];
    const list = isLocation ? raw.map(locationEntryText) : raw;
    out[field.name] = isMultiValued(field) ? list : list[0] ?? '';
  }
  return out;
}

// Stores may keep a location as the JSON text of its object; the field and the save check work
// on the object, so a stored, already confirmed address must not need confirming again.
function storedLocation(v: unknown): unknown {
  if (typeof v !== 'string' || !v.trim().startsWith('{')) return v;
  try {
    const parsed: unknown = JSON.parse(v);
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : v;
  } catch {
    return v;
  }
}

/** initialValues shaped to the fields: lists for multi-valued ones, single values for the rest. */
export function normaliseInitialValues(spec: FormSpec, initial: Record<string, unknown>): AnyValues {
  const out: AnyValues = { ...initial };
  for (const f of spec.fields) {
    if (!(f.name in initial)) continue;
    const raw = initial[f.name];
    const v = isLocationField(f) ? (Array.isArray(raw) ? raw.map(storedLocation) : storedLocation(raw)) : raw;
    out[f.name] = v;
    if (isMultiValued(f)) {
      if (v === null) continue;
      out[f.name] = v === '' ? [] : Array.isArray(v) ? v : [v];
    } else if (Array.isArray(v)) {
      out[f.name] = v.length ? v[0] : '';
    }
  }
  return out;
}

// ---- prefills ---------------------------------------------------------------------

export function dateFieldFor(spec: FormSpec): FormField | undefined {
  const dates = spec.fields.filter((f) => String(f.type).toLowerCase() === 'date');
  const words = ['start', 'date', 'ondate', 'hasdate'];
  return dates.find((f) => [f.name, f.petiole].some((n) => words.some((w) => String(n ?? '').toLowerCase().includes(w)))) ?? dates[0];
}

// ---- server errors ----------------------------------------------------------------

const labelFor = (spec: FormSpec | null, name: string) => spec?.fields.find((f) => f.name === name)?.display_name || humanize(name);

/** A server's refusal as the form shows it. */
export function readableServerError(raw: string, spec: FormSpec | null): string {
  let t = String(raw ?? '').replace(/^\d{3} /, '');
  if (t.trim() === '') return 'The server rejected the submission.';
  const start = t.search(/[[{]/);
  let parsed: unknown;
  for (const candidate of start > 0 ? [t, t.slice(start)] : [t]) {
    try {
      parsed = JSON.parse(candidate);
      break;
    } catch {
      // not JSON
    }
  }
  const detail = (parsed as { detail?: unknown } | null)?.detail;
  if (Array.isArray(detail)) {
    const names = new Set(spec?.fields.map((f) => f.name) ?? []);
    const lines = detail.map((d) => {
      const e = (d ?? {}) as { loc?: unknown; msg?: unknown; type?: unknown };
      const loc = Array.isArray(e.loc) ? e.loc.filter((x): x is string => typeof x === 'string') : [];
      const name = loc.find((x) => names.has(x)) ?? loc[loc.length - 1] ?? '';
      const msg = typeof e.msg === 'string' ? e.msg : String(e.type ?? '');
      return name ? `${labelFor(spec, name)}: ${msg}` : msg;
    });
    const shown = lines.slice(0, 3);
    if (lines.length > 3) shown.push(`(+${lines.length - 3} more)`);
    return shown.join('\n');
  }
  if (typeof detail === 'string') return detail;
  if (t.length > 240) t = `${t.slice(0, 237)}…`;
  return t;
}
