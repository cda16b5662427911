// @vitest-environment jsdom
// The form field renderer: which editor each field gets, slots of multi-valued
// fields, currency amounts, staged files, and the error notifications.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { findFieldEditor, fieldEditorRegistry, type FieldEditorEntry } from '../fields/registry';
import { ToastProvider } from '../telemetry/toasts';
import { formatAmount, parseAmount, sanitiseAmount, stripAmount } from './currency';
import { fieldErrorNotice } from './fieldErrorNotice';
import { fileKind, renameStaged, stageFile } from './FileChip';
import { FormFieldList } from './FormFieldList';
import { toFormField, type FormField, type FormSpec } from './formSpec';
import { useMultiValueFields, type AnyValues } from './useMultiValueFields';

afterEach(() => cleanup());

const field = (d: Record<string, unknown>): FormField => toFormField({ name: 'f', ...d });

describe('helpers', () => {
  it.each([
    ['1,234.5', '1,234.5', 1234.5, '1,234.50'],
    ['-12-3.4.5', '-123.45', -123.45, '-123.45'],
    ['$ 99', '99', 99, '99.00'],
    ['abc', '', null, null],
  ])('amount %s', (input, sanitised, parsed, formatted) => {
    expect(sanitiseAmount(input)).toBe(sanitised);
    expect(parseAmount(sanitised)).toBe(parsed);
    if (parsed !== null) expect(formatAmount(parsed)).toBe(formatted);
  });

  it('strips codes, symbols and commas', () => {
    expect(stripAmount('USD 1,234.50')).toBe('1234.50');
    expect(stripAmount('€12.00')).toBe('12.00');
  });

  it('renaming a staged file keeps its extension; kinds by MIME type and extension', () => {
    const staged = stageFile(new File(['x'], 'report.pdf', { type: 'application/pdf' }));
    expect(renameStaged(staged, 'Q3 summary.txt').filename).toBe('Q3 summary.pdf');
    expect(fileKind('a.json', '')).toEqual({ icon: 'json', kind: 'JSON' });
    expect(fileKind('photo.png', 'image/png')).toEqual({ icon: 'image', kind: 'PNG' });
    expect(fileKind('noext', 'application/zip')).toEqual({ icon: 'file', kind: 'ZIP' });
    expect(fileKind('', '')).toEqual({ icon: 'file', kind: 'FILE' });
  });

  it('a registry test that throws counts as no match', () => {
    const broken: FieldEditorEntry = { id: 'broken', test: () => { throw new Error('x'); }, editor: () => null };
    expect(findFieldEditor(field({ ofBranch: 'Email' }), [broken, ...fieldEditorRegistry])?.id).toBe('Email');
    expect(findFieldEditor(field({ ofBranch: 'Mystery' }))).toBeUndefined();
  });

  it.each([
    ['two fields, other form', 'Thing', { a: 'x', b: 'y' }, ['Please fix the red fields.']],
    ['two fields, user form', 'User', { hasEmail: 'bad', __confirmPassword: 'no' },
      ['Please fix the highlighted fields.', 'Requirements: Format: name@host  Example: a@b.co  •  Password confirmation must match the password.']],
    ['one field, user form', 'User', { hasEmail: 'bad' }, ['Please check the Email.', 'Format: name@host  Example: a@b.co']],
    ['confirmation', 'Thing', { __confirmPassword: 'no' }, ['Please check the Password Confirmation.']],
    ['no errors', 'Thing', { a: '' }, null],
  ])('%s', (_n, type, errors, want) => {
    const spec = { instanceType: type, fields: [toFormField({ name: 'hasEmail', ofBranch: 'Email', placeholder: 'Email', format_requirement: 'name@host', example: 'a@b.co' })] };
    expect(fieldErrorNotice(spec, errors as Record<string, string>)).toEqual(want);
  });
});

function Form({ fields, errors }: { fields: Array<Record<string, unknown>>; errors?: Record<string, string> }) {
  const spec: FormSpec = { type: 'Thing', title: 'Thing', instanceType: 'Thing', fields: fields.map((d) => toFormField(d)) };
  const [values, setValues] = useState<AnyValues>({});
  const ops = useMultiValueFields(setValues);
  return (
    <ToastProvider>
      <FormFieldList formSpec={spec} formValues={values} fieldErrors={errors} {...ops} />
      <output data-testid="values">{JSON.stringify(values, (_k, v) => (v instanceof File ? `file:${v.name}` : v))}</output>
    </ToastProvider>
  );
}
const values = () => JSON.parse(screen.getByTestId('values').textContent || '{}');

describe('FormFieldList', () => {
  it('Email with enum options shows option buttons, not the e-mail editor', () => {
    render(<Form fields={[{ name: 'hasEmail', ofBranch: 'Email', placeholder: 'Email', enum_options: ['a@x.io', 'b@x.io'] }]} />);
    fireEvent.click(screen.getByRole('button', { name: 'b@x.io' }));
    expect(values()).toEqual({ hasEmail: 'b@x.io' });
    expect(screen.queryByLabelText('Send mail')).toBeNull();
  });

  it('a registry leaf type gets its editor; an auto-generated one falls through with no clear button', () => {
    render(<Form fields={[
      { name: 'hasVin', ofBranch: 'VehicleVin', placeholder: 'VIN' },
      { name: 'hasCode', ofBranch: 'Email', target_leaf_type: 'Email', auto_gen: true, placeholder: 'Code' },
    ]} />);
    fireEvent.change(screen.getByLabelText('VIN'), { target: { value: 'abc-1' } });
    expect(values().hasVin).toBe('ABC1');
    expect(screen.getByText('4/17')).toBeTruthy();
    expect(screen.getByLabelText('Code').getAttribute('placeholder')).toBe('Type...');
    expect(screen.queryByLabelText('Clear Code')).toBeNull();
    expect(screen.getByLabelText('Clear VIN')).toBeTruthy();
  });

  it('a cardinality 2 field disables its add button at two slots; slots are written and removed', () => {
    render(<Form fields={[{ name: 'hasTag', ofBranch: 'Tag', placeholder: 'Tag', cardinality: 2 }]} />);
    const add = screen.getByRole('button', { name: 'Add value to Tag' }) as HTMLButtonElement;
    expect(add.disabled).toBe(false);
    fireEvent.click(add);
    expect(add.disabled).toBe(true);
    const inputs = screen.getAllByLabelText('Tag');
    fireEvent.change(inputs[1], { target: { value: 'two' } });
    expect(values().hasTag).toEqual(['', 'two']);
    fireEvent.click(screen.getAllByRole('button', { name: 'Remove value' })[0]);
    expect(values().hasTag).toEqual(['two']);
    expect(add.disabled).toBe(false);
  });

  it('1234.5 in USD shows $1,234.50 after leaving; switching EUR 12.00 to JPY keeps 12.00 behind the yen prefix', () => {
    render(<Form fields={[{ name: 'hasPrice', ofBranch: 'Price', placeholder: 'Price', imask: { kind: 'currency' } }]} />);
    const input = screen.getByLabelText('Price') as HTMLInputElement;
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: '1234.5' } });
    fireEvent.blur(input);
    expect(values().hasPrice).toBe('$1,234.50');
    fireEvent.change(screen.getByLabelText('Currency'), { target: { value: 'EUR' } });
    fireEvent.change(input, { target: { value: '12' } });
    fireEvent.blur(input);
    expect(values().hasPrice).toBe('€12.00');
    fireEvent.change(screen.getByLabelText('Currency'), { target: { value: 'JPY' } });
    expect(values().hasPrice).toMatch(/^(¥|￥)12\.00$/);
  });

  it('five files chosen into a cardinality-3 upload field stage three', () => {
    render(<Form fields={[{ name: 'hasDocs', ofBranch: 'Document', placeholder: 'Docs', cardinality: 3, api: 'file_upload' }]} />);
    const files = ['a.pdf', 'b.txt', 'c.json', 'd.png', 'e.csv'].map((n) => new File(['x'], n));
    fireEvent.change(screen.getByLabelText('Docs files'), { target: { files } });
    expect(screen.getByText('3 files selected')).toBeTruthy();
    expect(values().hasDocs.map((f: { filename: string }) => f.filename)).toEqual(['a.pdf', 'b.txt', 'c.json']);
    expect((screen.getByRole('button', { name: 'Choose Files' }) as HTMLButtonElement).disabled).toBe(true);
    const name = screen.getAllByLabelText('Edit document name')[0];
    fireEvent.change(name, { target: { value: 'Q3 summary.txt' } });
    fireEvent.blur(name);
    expect(values().hasDocs[0].filename).toBe('Q3 summary.pdf');
  });

  it('an unknown field kind gets a plain text input; time-like and code-like fields their inputs', () => {
    render(<Form fields={[
      { name: 'hasWhatever', ofBranch: 'Wibble', placeholder: 'Whatever' },
      { name: 'hasStart', ofBranch: 'Clock', placeholder: 'Start', format_requirement: 'hh:mm am|pm' },
      { name: 'hasArgs', ofBranch: 'Blob', placeholder: 'Args' },
      { name: 'hasPayload', ofBranch: 'Blob', placeholder: 'Payload' },
    ]} />);
    const plain = screen.getByLabelText('Whatever') as HTMLInputElement;
    expect(plain.tagName).toBe('INPUT');
    expect(plain.type).toBe('text');
    expect(screen.getAllByText('time').length).toBeGreaterThan(0);
    expect(screen.getByRole('button', { name: 'PM' })).toBeTruthy();
    expect(screen.getByLabelText('Args').tagName).toBe('TEXTAREA');
    expect(document.querySelector('[data-field="hasPayload"] .code-block-field')).not.toBeNull();
  });

  it('errors mark the field and notify once for the same errors', () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { rerender } = render(<Form fields={[{ name: 'a', placeholder: 'A' }, { name: 'b', placeholder: 'B' }]} errors={{ a: 'bad', b: 'worse' }} />);
    expect(screen.getAllByText('Please fix the red fields.')).toHaveLength(1);
    rerender(<Form fields={[{ name: 'a', placeholder: 'A' }, { name: 'b', placeholder: 'B' }]} errors={{ a: 'bad', b: 'worse' }} />);
    expect(screen.getAllByText('Please fix the red fields.')).toHaveLength(1);
    expect(document.querySelector('[data-field="a"]')?.getAttribute('data-invalid')).toBe('true');
    spy.mockRestore();
  });
});
