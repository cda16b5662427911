// @vitest-environment jsdom
// The form field renderer: which editor each field gets, slots of multi-valued
// fields, currency amounts, staged files, and the error notifications.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CONFIRM_LOCATION_EVENT } from '../fields/LocationField';
import { DIALOG_LIST_ROOM, FORM_LIST_ROOM, placeList, type RoomRules } from '../fields/openLists';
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

describe('list placement', () => {
  // [what, rect top, rect bottom, measured list height, rules, below?, height]
  it.each<[string, number, number, number | null, RoomRules, boolean, number]>([
    ['room below holds the measured list', 600, 630, 120, FORM_LIST_ROOM, true, 128],
    ['unmeasured, 220 px below is enough', 518, 548, null, FORM_LIST_ROOM, true, 210],
    ['unmeasured, 219 px below with more above: form lists need 200', 519, 549, null, FORM_LIST_ROOM, true, 209],
    ['190 px below, more above: the form list goes up', 548, 578, null, FORM_LIST_ROOM, false, 538],
    ['190 px below, more above: the dialog list stays down (180 px rule)', 548, 578, null, DIALOG_LIST_ROOM, true, 180],
    ['a tall list is measured at most 300 px', 100, 130, 900, FORM_LIST_ROOM, true, 628],
    ['too little room below for any rule, but more than above', 150, 580, 500, FORM_LIST_ROOM, true, 178],
    ['almost no room below', 700, 760, 400, FORM_LIST_ROOM, false, 690],
    ['tiny room: the form minimum height', 60, 700, 400, FORM_LIST_ROOM, true, 100],
    ['tiny room: the dialog minimum height', 60, 700, 400, DIALOG_LIST_ROOM, true, 120],
  ])('%s', (_what, top, bottom, measured, rules, below, height) => {
    expect(placeList({ top, bottom }, 768, measured, rules)).toEqual({ openBelow: below, height });
  });
});

describe('suggestion lists', () => {
  const CITIES = Array.from({ length: 60 }, (_, i) => `City ${String(i).padStart(2, '0')}`);
  function Lists({ initial = {} as AnyValues, leafValues = { City: CITIES } as Record<string, unknown> }) {
    const spec: FormSpec = { type: 'Trip', title: 'Trip', instanceType: 'Trip', fields: [
      toFormField({ name: 'hasFrom', ofBranch: 'City', target_leaf_type: 'City', placeholder: 'From' }),
      toFormField({ name: 'hasTo', ofBranch: 'City', target_leaf_type: 'City', placeholder: 'To' }),
      toFormField({ name: 'hasOwner', ofBranch: 'PersonId', target_leaf_type: 'PersonId', placeholder: 'Owner', id_of_instance_type: 'Person', is_id_leaf: true }),
      toFormField({ name: 'hasPlace', ofBranch: 'Location', target_leaf_type: 'Location', placeholder: 'Place', api: 'maps_location' }),
    ] };
    const [values, setValues] = useState<AnyValues>(initial);
    const ops = useMultiValueFields(setValues);
    return (
      <ToastProvider>
        <FormFieldList formSpec={spec} formValues={values} resolvedLeafValues={leafValues} {...ops}
          instanceIds={{ Person: { ids: ['P-1'], leaf_type: 'PersonId' } }} instanceDetails={{}} prefetchAll={() => undefined} />
        <output data-testid="values">{JSON.stringify(values)}</output>
      </ToastProvider>
    );
  }
  const openLists = () => [...document.querySelectorAll('[role="listbox"]')].map((l) => l.closest('[data-field]')?.getAttribute('data-field'));
  const options = () => screen.getAllByRole('option').map((o) => o.textContent);

  it('an empty query lists every value; the query starts as the shown text; a click selects the text', () => {
    render(<Lists initial={{ hasTo: 'City 1' }} />);
    fireEvent.focus(screen.getByLabelText('From'));
    expect(options()).toHaveLength(60);
    const to = screen.getByLabelText('To') as HTMLInputElement;
    fireEvent.click(to);
    expect(openLists()).toEqual(['hasTo']);
    expect(options()).toEqual(CITIES.filter((c) => c.startsWith('City 1')));
    expect([to.selectionStart, to.selectionEnd]).toEqual([0, 'City 1'.length]);
  });

  it('one list is open at a time; Escape and a choice close every list of the form', () => {
    render(<Lists />);
    fireEvent.focus(screen.getByLabelText('From'));
    expect(openLists()).toEqual(['hasFrom']);
    fireEvent.focus(screen.getByLabelText('To'));
    expect(openLists()).toEqual(['hasTo']);
    fireEvent.keyDown(screen.getByLabelText('To'), { key: 'Escape' });
    expect(openLists()).toEqual([]);
    fireEvent.keyDown(screen.getByLabelText('To'), { key: 'ArrowDown' });
    expect(openLists()).toEqual(['hasTo']);
    fireEvent.click(screen.getByRole('option', { name: 'City 03' }));
    expect(openLists()).toEqual([]);
    expect(JSON.parse(screen.getByTestId('values').textContent!)).toMatchObject({ hasTo: 'City 03' });
    // id mode: choosing an id closes the lists too
    fireEvent.focus(screen.getByLabelText('Owner'));
    fireEvent.click(screen.getByRole('option', { name: /P-1/ }));
    expect(openLists()).toEqual([]);
  });

  it('a press outside every list closes them; the location confirmation closes them too', async () => {
    render(<Lists initial={{ hasPlace: { formatted_address: '1 Main St', place_id: 'p' } }} />);
    fireEvent.focus(screen.getByLabelText('From'));
    fireEvent.mouseDown(screen.getAllByRole('option')[0]);
    expect(openLists()).toEqual(['hasFrom']);
    fireEvent.mouseDown(document.body);
    expect(openLists()).toEqual([]);
    fireEvent.focus(screen.getByLabelText('From'));
    act(() => { window.dispatchEvent(new CustomEvent(CONFIRM_LOCATION_EVENT, { detail: { fieldName: 'hasPlace', index: 0, isMulti: false } })); });
    expect(openLists()).toEqual([]);
    expect(await screen.findByRole('dialog')).toBeTruthy();
  });

  it('a list near the window bottom opens above the input, as high as the room above less 10 px', () => {
    render(<Lists />);
    const from = screen.getByLabelText('From');
    from.getBoundingClientRect = () => ({ top: 548, bottom: 578, left: 0, right: 200, width: 200, height: 30, x: 0, y: 548, toJSON: () => null });
    fireEvent.focus(from);
    const list = screen.getByRole('listbox') as HTMLElement;
    expect(list.getAttribute('data-placement')).toBe('above');
    expect([list.style.bottom, list.style.top, list.style.maxHeight]).toEqual(['100%', '', '538px']);
  });
});

describe('field look and sounds', () => {
  const played: number[] = [];
  class FakeAudio {
    state = 'running';
    currentTime = 0;
    destination = {};
    createOscillator() {
      const osc = { type: '', frequency: { value: 0 }, connect: (n: unknown) => n, start: () => played.push(osc.frequency.value), stop: () => undefined };
      return osc;
    }
    createBiquadFilter() { return { type: '', frequency: { value: 0 }, Q: { value: 0 }, connect: (n: unknown) => n }; }
    createGain() {
      const ramp = () => undefined;
      return { gain: { setValueAtTime: ramp, linearRampToValueAtTime: ramp, exponentialRampToValueAtTime: ramp }, connect: (n: unknown) => n };
    }
  }
  afterEach(() => {
    played.length = 0;
    vi.unstubAllGlobals();
  });

  it('a clicked input plays the click sound', () => {
    vi.stubGlobal('AudioContext', FakeAudio);
    render(<Form fields={[{ name: 'hasName', ofBranch: 'Name', placeholder: 'Name' }]} />);
    fireEvent.click(screen.getByLabelText('Name'));
    expect(played).toHaveLength(1);
    expect(played[0]).toBeGreaterThanOrEqual(320);
    expect(played[0]).toBeLessThanOrEqual(370);
  });

  it('a focused input takes the text colour as bottom border and raises its block; leaving restores the border or the danger colour', () => {
    render(<Form fields={[{ name: 'hasName', ofBranch: 'Name', placeholder: 'Name' }, { name: 'hasCity', ofBranch: 'City', target_leaf_type: 'City', placeholder: 'City' }]}
      errors={{ hasCity: 'required' }} />);
    const cases: [string, string, string][] = [
      ['Name', '.field-frame', 'var(--input-border, #ccc)'],
      ['City', 'input', 'var(--danger-text)'],
    ];
    for (const [label, bordered, after] of cases) {
      const input = screen.getByLabelText(label);
      const frame = input.matches(bordered) ? input : input.closest<HTMLElement>(bordered)!;
      const block = input.closest<HTMLElement>('.form-field-block')!;
      fireEvent.focus(input);
      expect([label, frame.style.borderBottomColor, block.style.background]).toEqual([label, 'var(--text, #222)', 'var(--bg-elev, rgba(127, 127, 127, 0.08))']);
      fireEvent.blur(input);
      expect([label, frame.style.borderBottomColor, block.style.background]).toEqual([label, after, '']);
    }
  });

  it('a reference field\'s label carries the referenced type\'s icon', () => {
    render(
      <ToastProvider>
        <FormFieldList formSpec={{ type: 'Car', title: 'Car', instanceType: 'Car', fields: [
          toFormField({ name: 'hasOwner', ofBranch: 'Person', placeholder: 'Owner', id_of_instance_type: 'Person' }),
          toFormField({ name: 'hasOwnerId', ofBranch: 'PersonId', target_leaf_type: 'PersonId', placeholder: 'Owner id', id_of_instance_type: 'Company', is_id_leaf: true }),
          toFormField({ name: 'hasName', ofBranch: 'Name', placeholder: 'Name' }),
        ] }} formValues={{}} addMultiValue={vi.fn()} removeMultiValue={vi.fn()} updateMultiValue={vi.fn()} setFieldValue={vi.fn()}
          instanceIds={{}} instanceDetails={{}} prefetchAll={() => undefined} />
      </ToastProvider>,
    );
    const icons = (name: string) => [...document.querySelectorAll(`[data-field="${name}"] [data-type-icon]`)].map((i) => i.getAttribute('data-type-icon'));
    expect([icons('hasOwner'), icons('hasOwnerId'), icons('hasName')]).toEqual([['Person'], ['Company'], []]);
  });
});
