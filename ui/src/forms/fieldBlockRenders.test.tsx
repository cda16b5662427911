// @vitest-environment jsdom
// An edit re-renders only the block of the field it edits: typing, option
// buttons, slots of multi-valued fields and the editors' own automatic writes
// leave every other field block alone, in the bare field list and inside the
// instance form with its id lists, errors and submit bar.
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { clearFormCache, setApiBaseUrl } from '../api/requestLayer';
import { clearClearanceCache } from '../graph/graphClient';
import { ToastProvider } from '../telemetry/toasts';
import { sendJson, startLoopbackServer, type LoopbackServer } from '../testing/loopbackServer';
import { FormFieldList } from './FormFieldList';
import { toFormSpec } from './formSpec';
import { InstanceForm } from './InstanceForm';
import { useMultiValueFields, type AnyValues } from './useMultiValueFields';

configure({ asyncUtilTimeout: 15_000 });
afterEach(() => cleanup());

// One field of each kind the renderer draws differently.
const FIELDS: Array<Record<string, unknown>> = [
  { name: 'hasName', ofBranch: 'text', placeholder: 'Name', required: true },
  { name: 'hasEmail', ofBranch: 'Email', placeholder: 'Email' },
  { name: 'hasVin', ofBranch: 'VehicleVin', placeholder: 'VIN' },
  { name: 'hasLevel', ofBranch: 'Level', placeholder: 'Level', enum_options: ['low', 'high'] },
  { name: 'hasPrice', ofBranch: 'Price', placeholder: 'Price', imask: { kind: 'currency' } },
  { name: 'hasTags', ofBranch: 'Tag', placeholder: 'Tags', cardinality: 'many' },
  { name: 'hasCity', ofBranch: 'City', target_leaf_type: 'City', placeholder: 'City' },
  { name: 'hasStart', ofBranch: 'Time', placeholder: 'Start' },
  { name: 'hasSchedule', ofBranch: 'CronExpression', placeholder: 'Schedule' },
  { name: 'hasNotes', ofBranch: 'Blob', placeholder: 'Notes', format_requirement: 'json' },
  { name: 'hasDoc', ofBranch: 'Document', placeholder: 'Doc', api: 'file_upload' },
];
// The bare list also gets a reference field, with the form's id lists.
const SPEC = toFormSpec({ type: 'Thing', title: 'Thing', fields: [...FIELDS, { name: 'hasOwner', ofBranch: 'Person', placeholder: 'Owner', id_of_instance_type: 'Person' }] });
const IDS = { Person: { ids: ['P-1', 'P-2'], leaf_type: 'PersonId' } };
const DETAILS = {};

const renders: string[] = [];
const countRender = (name: string) => { renders.push(name); };

function Form() {
  const [values, setValues] = useState<AnyValues>({});
  const ops = useMultiValueFields(setValues, values);
  return (
    <ToastProvider>
      {/* Fresh callbacks on every render, as a host may pass them. */}
      <FormFieldList formSpec={SPEC} formValues={values} {...ops} onFieldBlockRender={countRender}
        instanceIds={IDS} instanceDetails={DETAILS} prefetchAll={() => undefined} prefetchInstanceDetails={() => undefined}
        setActiveIdFieldName={() => undefined} openChildCreate={() => undefined} />
      <output data-testid="values">{JSON.stringify(values)}</output>
    </ToastProvider>
  );
}
const values = () => JSON.parse(screen.getByTestId('values').textContent || '{}');

/** The field blocks that `edit` re-rendered. */
function blocksRenderedBy(edit: () => void): string[] {
  renders.length = 0;
  act(edit);
  return [...new Set(renders)];
}

describe('field blocks re-render alone', () => {
  it('every field block renders on mount; each edit re-renders only its own block', async () => {
    render(<Form />);
    await waitFor(() => expect(new Set(renders).size).toBe(SPEC.fields.length));
    // The time field fills in the user's zone by itself; that write is its block's alone.
    await waitFor(() => expect(values().hasStart).toBeTruthy());
    // That write came from a timer, outside act: its block counts itself in an effect that may still be pending,
    // and the first edit's act would run it and count it as that edit's
    await act(async () => {});
    expect(renders.filter((n) => n !== 'hasStart' && renders.indexOf(n) !== renders.lastIndexOf(n))).toEqual([]);

    // [what, the edit, the block it may render, what comes before it (its own renders not counted)]
    const cases: Array<[string, () => void, string, (() => void)?]> = [
      ['typing in a plain input', () => fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Depot' } }), 'hasName'],
      ['typing again', () => fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Depot 2' } }), 'hasName'],
      ['a masked registry editor', () => fireEvent.change(screen.getByLabelText('VIN'), { target: { value: 'abc1' } }), 'hasVin'],
      ['an option button', () => fireEvent.click(screen.getByRole('button', { name: 'high' })), 'hasLevel'],
      ['a currency amount', () => fireEvent.change(screen.getByLabelText('Price'), { target: { value: '12' } }), 'hasPrice'],
      ['adding a slot', () => fireEvent.click(screen.getByRole('button', { name: 'Add value to Tags' })), 'hasTags'],
      ['typing in a slot', () => fireEvent.change(screen.getAllByLabelText('Tags')[1], { target: { value: 'red' } }), 'hasTags'],
      ['a suggestion input', () => fireEvent.change(screen.getByLabelText('City'), { target: { value: 'Oslo' } }), 'hasCity'],
      ['a code-like text area', () => fireEvent.change(screen.getByLabelText('Notes'), { target: { value: '{"a": 1}' } }), 'hasNotes'],
      ['choosing a reference', () => fireEvent.click(document.querySelector('[data-field="hasOwner"] [data-id="P-2"]')!), 'hasOwner',
        () => fireEvent.click(document.querySelector('[data-field="hasOwner"] .ref-empty')!)],
      ['clearing a field', () => fireEvent.click(screen.getByLabelText('Clear Name')), 'hasName'],
    ];
    for (const [what, edit, own, before] of cases) {
      before?.();
      expect([what, blocksRenderedBy(edit)]).toEqual([what, [own]]);
    }
    expect(values()).toMatchObject({ hasName: '', hasVin: 'ABC1', hasLevel: 'high', hasTags: ['', 'red'], hasCity: 'Oslo', hasNotes: '{"a": 1}', hasOwner: 'P-2' });
  });
});

describe('inside the instance form', () => {
  let server: LoopbackServer;
  beforeAll(async () => {
    server = await startLoopbackServer((req, res) => {
      const path = req.path.split('?')[0];
      if (path === '/api/form') return sendJson(res, 200, { type: 'Thing', title: 'Thing', fields: FIELDS });
      if (path === '/api/apps/clearance_admin/my-clearance') return sendJson(res, 200, { clearance_level: 5 });
      if (path === '/api/leaves-values-resolved') return sendJson(res, 200, { City: ['Oslo', 'Bergen'] });
      if (path === '/api/instance-ids') return sendJson(res, 200, {});
      return sendJson(res, 404, { detail: 'Not Found' });
    });
    setApiBaseUrl(`${server.origin}/api`);
    clearFormCache();
    clearClearanceCache();
  });
  afterAll(async () => server.close());

  it('typing in one field changes no other field block, while the dirty flag and the submit arming change', async () => {
    render(<ToastProvider><InstanceForm selectedInstanceType="Thing" instanceTypes={['Thing']} onInstanceTypeChange={() => undefined} /></ToastProvider>);
    const name = await screen.findByLabelText('Name');
    const block = (el: Node) => (el instanceof Element ? el : el.parentElement)?.closest('.form-field-block')?.getAttribute('data-field');
    // React rewrites a controlled input's attributes whenever its block renders, so a changed block shows in the DOM.
    const touched = new Set<string>();
    const observer = new MutationObserver((list) => list.forEach((m) => { const b = block(m.target); if (b) touched.add(b); }));
    // The known leaf values have arrived (they reach every block): the city list offers them.
    const city = screen.getByLabelText('City');
    fireEvent.focus(city);
    await screen.findByRole('option', { name: 'Bergen' });
    fireEvent.keyDown(city, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('option', { name: 'Bergen' })).toBeNull());
    // The editors' own first write (the time field's zone) has happened.
    await waitFor(() => expect(document.querySelector('[data-field="hasStart"] .zone-button[title]')).toBeTruthy());
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    for (const text of ['D', 'De', 'Dep']) fireEvent.change(name, { target: { value: text } });
    expect((name as HTMLInputElement).value).toBe('Dep');
    fireEvent.click(document.querySelector('.submit-bar-submit')!);
    await waitFor(() => expect(screen.getByText('Confirm Zenthation?')).toBeTruthy());
    observer.disconnect();
    expect([...touched]).toEqual(['hasName']);
  });
});
