// The notification a form shows for its field errors.
import type { FormField } from './formSpec';

const str = (v: unknown) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

export const CONFIRM_PASSWORD_FIELD = '__confirmPassword';

export function isUserForm(spec: { instanceType?: string; type?: string }): boolean {
  return [spec.instanceType, spec.type].some((t) => t === 'user_instance' || t === 'User');
}

function requirement(field: FormField | undefined, name: string): string {
  if (name === CONFIRM_PASSWORD_FIELD) return 'Password confirmation must match the password.';
  if (!field) return '';
  const format = str(field.format) || str(field.input_placeholder);
  const parts = [format && `Format: ${format}`, str(field.example) && `Example: ${str(field.example)}`].filter(Boolean);
  return parts.join('  ');
}

/** The notification lines for a set of field errors, or null when there are none. */
export function fieldErrorNotice(spec: { instanceType?: string; type?: string; fields: FormField[] }, errors: Record<string, string>): string[] | null {
  const names = Object.keys(errors).filter((k) => str(errors[k]).trim() !== '');
  if (names.length === 0) return null;
  const user = isUserForm(spec);
  const byName = new Map(spec.fields.map((f) => [f.name, f]));
  if (names.length > 1) {
    if (!user) return ['Please fix the red fields.'];
    const reqs = [...new Set(names.map((n) => requirement(byName.get(n), n)).filter(Boolean))];
    return reqs.length ? ['Please fix the highlighted fields.', `Requirements: ${reqs.join('  •  ')}`] : ['Please fix the highlighted fields.'];
  }
  const n = names[0];
  const field = byName.get(n);
  const label = n === CONFIRM_PASSWORD_FIELD ? 'Password Confirmation' : field?.display_name || n;
  const lines = [`Please check the ${label}.`];
  if (user) {
    const req = requirement(field, n);
    if (req) lines.push(req);
  }
  return lines;
}
