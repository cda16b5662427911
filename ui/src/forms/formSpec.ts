// The fields an instance form renders, converted from the
// backend's form description, and its cache for the page's lifetime.
import { api } from '../api/endpoints';
import { sessionMap } from '../state/sessionScope';

export interface FormField {
  name: string;
  ofBranch: string;
  petiole: string;
  display_name: string;
  cardinality?: string | number;
  required: boolean;
  type: 'date' | 'text';
  kind: 'object' | 'leaf_type' | 'unknown';
  enum_options?: unknown;
  id_of_instance_type?: string;
  target_leaf_type?: string;
  leaf_grandma_description?: unknown;
  example?: unknown;
  imask?: unknown;
  input_placeholder?: unknown;
  auto_gen: boolean;
  is_id_leaf: boolean;
  api_endpoint?: unknown;
  format?: unknown;
}

export interface FormSpec {
  type: string;
  title: string;
  instanceType: string;
  /** Present when the description says how ids are made. */
  identity?: { auto_gen: boolean };
  fields: FormField[];
}

export type FormValue = string | string[];
export type FormValues = Record<string, FormValue>;

/** hasDateOfBirth -> "Date Of Birth", first_name -> "First Name". */
export function humanize(name: string): string {
  return String(name ?? '')
    .replace(/^[Hh]as/, '')
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .replace(/[_-]+/g, ' ')
    .split(' ')
    .filter((w) => w !== '')
    .map((w) => w[0].toUpperCase() + w.slice(1))
    .join(' ');
}

const str = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

export function isMultiValued(field: Pick<FormField, 'cardinality'>): boolean {
  const c = field.cardinality;
  if (c === 'many') return true;
  const n = typeof c === 'number' ? c : typeof c === 'string' && c.trim() !== '' ? Number(c) : NaN;
  return Number.isFinite(n) && n > 1;
}

export function toFormField(d: Record<string, unknown>): FormField {
  const name = str(d.name);
  const ofBranch = str(d.ofBranch);
  const enumOptions = d.enum_options;
  const field: FormField = {
    name,
    ofBranch,
    petiole: ofBranch,
    display_name: str(d.placeholder) || humanize(name) || humanize(ofBranch),
    cardinality: d.cardinality as string | number | undefined,
    required: d.required === true,
    type: ofBranch.toLowerCase() === 'date' ? 'date' : 'text',
    kind: d.id_of_instance_type ? 'object' : Array.isArray(enumOptions) && enumOptions.length > 0 ? 'leaf_type' : 'unknown',
    enum_options: enumOptions,
    id_of_instance_type: d.id_of_instance_type as string | undefined,
    target_leaf_type: d.target_leaf_type as string | undefined,
    leaf_grandma_description: d.leaf_grandma_description,
    example: d.example,
    imask: d.imask,
    input_placeholder: d.input_placeholder,
    auto_gen: d.auto_gen === true,
    is_id_leaf: d.is_id_leaf === true,
    api_endpoint: d.api,
    format: d.format_requirement,
  };
  return field;
}

export function toFormSpec(description: { type?: unknown; title?: unknown; identity?: unknown; fields: unknown[] }): FormSpec {
  const spec: FormSpec = {
    type: str(description.type),
    title: str(description.title),
    instanceType: str(description.type),
    fields: description.fields.map((f) => toFormField((f ?? {}) as Record<string, unknown>)),
  };
  const identity = description.identity as { auto_gen?: unknown } | null | undefined;
  if (identity && typeof identity === 'object') spec.identity = { auto_gen: identity.auto_gen === true };
  return spec;
}

export function initialValues(spec: FormSpec): FormValues {
  const values: FormValues = {};
  for (const field of spec.fields) values[field.name] = !field.auto_gen && isMultiValued(field) ? [''] : '';
  return values;
}

export interface CachedForm {
  spec: FormSpec;
  initialValues: FormValues;
}

const specCache = sessionMap<string, CachedForm>('forms.specs', 'session');

export function cachedFormSpec(instanceType: string): CachedForm | undefined {
  return specCache.get(instanceType);
}

/** Fetches, checks and converts the description of a type, and caches it. */
export async function fetchFormSpec(instanceType: string): Promise<CachedForm> {
  const description = await api.getForm<unknown>(instanceType);
  const d = description as { fields?: unknown } | null;
  if (!d || typeof d !== 'object' || !Array.isArray(d.fields)) throw new Error('Invalid response format from server');
  const spec = toFormSpec(d as { fields: unknown[] });
  const entry = { spec, initialValues: initialValues(spec) };
  specCache.set(instanceType, entry);
  return entry;
}

export async function preloadFormSpec(instanceType: string): Promise<void> {
  if (!instanceType || specCache.has(instanceType)) return;
  try {
    await fetchFormSpec(instanceType);
  } catch (err) {
    console.debug('[forms] preload failed', err);
  }
}

export function fieldDisplayNames(instanceType: string): Record<string, string> | undefined {
  const entry = specCache.get(instanceType);
  if (!entry || entry.spec.fields.length === 0) return undefined;
  return Object.fromEntries(entry.spec.fields.map((f) => [f.name, f.display_name]));
}

export function fieldNames(instanceType: string): Set<string> | undefined {
  const entry = specCache.get(instanceType);
  return entry ? new Set(entry.spec.fields.map((f) => f.name)) : undefined;
}
