// @vitest-environment jsdom
// A generated form of 200 fields of mixed kinds drawn by the field renderer in
// jsdom: the first render, then the time of one keystroke in a plain field
// (change event to committed render), median and 95th percentile over 60 keys.
// Prints the figures; asserts nothing about them.
//   npx vitest run --config bench/vitest.config.ts bench/formFields.bench-run.ts
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { createElement, useState } from 'react';
import { it } from 'vitest';
import { FormFieldList } from '../src/forms/FormFieldList';
import { toFormField, type FormSpec } from '../src/forms/formSpec';
import { useMultiValueFields, type AnyValues } from '../src/forms/useMultiValueFields';

const KINDS: Array<Record<string, unknown>> = [
  { ofBranch: 'text' },
  { ofBranch: 'Email' },
  { ofBranch: 'VehicleVin' },
  { ofBranch: 'Date' },
  { ofBranch: 'Zip' },
  { ofBranch: 'InterestRate' },
  { ofBranch: 'Phone' },
  { ofBranch: 'Time' },
  { ofBranch: 'TimeDuration' },
  { ofBranch: 'Level', enum: ['low', 'mid', 'high'] },
  { ofBranch: 'Amount', imask: { kind: 'currency' } },
  { ofBranch: 'CronExpression' },
  { ofBranch: 'Year' },
  { ofBranch: 'CardNumber' },
];

function spec(): FormSpec {
  const fields = Array.from({ length: 200 }, (_, i) => {
    const k = KINDS[i % KINDS.length];
    return toFormField({ name: `f${i}`, placeholder: `Field ${i}`, cardinality: 1, ...k, enum_options: k.enum });
  });
  return { type: 'Bench', title: 'Bench', instanceType: 'Bench', fields };
}

function Form({ s }: { s: FormSpec }) {
  const [values, setValues] = useState<AnyValues>({});
  const ops = useMultiValueFields(setValues);
  return createElement(FormFieldList, { formSpec: s, formValues: values, ...ops });
}

const pct = (xs: number[], p: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))];

it('200-field form: first render and keystroke latency', () => {
  const s = spec();
  const t0 = performance.now();
  const { getByLabelText } = render(createElement(Form, { s }));
  const first = performance.now() - t0;
  const input = getByLabelText('Field 0') as HTMLInputElement;
  const times: number[] = [];
  let text = '';
  for (let i = 0; i < 60; i++) {
    text += String.fromCharCode(97 + (i % 26));
    const k0 = performance.now();
    act(() => {
      fireEvent.change(input, { target: { value: text } });
    });
    times.push(performance.now() - k0);
  }
  console.info(`[bench] 200-field form (jsdom): first render ${first.toFixed(1)} ms; keystroke median ${pct(times, 0.5).toFixed(2)} ms, p95 ${pct(times, 0.95).toFixed(2)} ms`);
  cleanup();
});
