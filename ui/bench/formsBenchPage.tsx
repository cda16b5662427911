// Benchmark page: a generated form of 200 fields of mixed kinds drawn by the
// field renderer. `window.runFormsBench()` measures the first render and one
// keystroke in a field (input to the next frame, and how many field blocks
// rendered for it). The results list has its own page (resultsBenchPage.tsx).
import '../src/theme/tokens.css';
import { Profiler, useState } from 'react';
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { FormFieldList } from '../src/forms/FormFieldList';
import { toFormField, type FormSpec } from '../src/forms/formSpec';
import { useMultiValueFields, type AnyValues } from '../src/forms/useMultiValueFields';
import { ToastProvider } from '../src/telemetry/toasts';

const KINDS: Array<Record<string, unknown>> = [
  { ofBranch: 'text' }, { ofBranch: 'Email' }, { ofBranch: 'VehicleVin' }, { ofBranch: 'Date' }, { ofBranch: 'Zip' },
  { ofBranch: 'InterestRate' }, { ofBranch: 'Phone' }, { ofBranch: 'Time' }, { ofBranch: 'TimeDuration' },
  { ofBranch: 'Level', enum: ['low', 'mid', 'high'] }, { ofBranch: 'Amount', imask: { kind: 'currency' } },
  { ofBranch: 'CronExpression' }, { ofBranch: 'Year' }, { ofBranch: 'CardNumber' }, { ofBranch: 'AgentModel' },
];

const spec: FormSpec = {
  type: 'Bench', title: 'Bench', instanceType: 'Bench',
  fields: Array.from({ length: 200 }, (_, i) => {
    const k = KINDS[i % KINDS.length];
    return toFormField({ name: `f${i}`, placeholder: `Field ${i}`, cardinality: 1, ...k, enum_options: k.enum });
  }),
};

let blockCommits = 0;

function Form() {
  const [values, setValues] = useState<AnyValues>({});
  const ops = useMultiValueFields(setValues, values);
  return (
    <Profiler id="form" onRender={() => { blockCommits++; }}>
      <FormFieldList formSpec={spec} formValues={values} {...ops} />
    </Profiler>
  );
}

const frame = () => new Promise<number>((r) => requestAnimationFrame(() => r(performance.now())));
const spread = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return { p50: s[Math.floor(s.length / 2)], p95: s[Math.floor(s.length * 0.95)], max: s[s.length - 1] };
};

let root: Root | null = null;

async function runFormsBench() {
  const host = document.getElementById('root')!;
  root?.unmount();
  root = createRoot(host);
  const t0 = performance.now();
  flushSync(() => root!.render(<ToastProvider><Form /></ToastProvider>));
  const firstRender = performance.now() - t0;
  await frame();
  const firstPaint = performance.now() - t0;

  // Keystrokes in a plain field: input event to the next frame.
  const input = host.querySelector<HTMLInputElement>('[data-field="f0"] input')!;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  // Which blocks render per keystroke: field blocks mark themselves through the DOM they own.
  const keys: number[] = [];
  let renderedBlocks = 0;
  const observer = new MutationObserver((list) => {
    const blocks = new Set<Element>();
    for (const m of list) {
      const b = (m.target instanceof Element ? m.target : m.target.parentElement)?.closest('.form-field-block');
      if (b) blocks.add(b);
    }
    renderedBlocks = Math.max(renderedBlocks, blocks.size);
  });
  observer.observe(host, { subtree: true, childList: true, attributes: true, characterData: true });
  for (let i = 0; i < 60; i++) {
    await frame();
    const start = performance.now();
    setter.call(input, `value ${i}`);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await frame();
    keys.push(performance.now() - start);
  }
  observer.disconnect();

  return {
    firstRender, firstPaint,
    keystroke: spread(keys), blocksPerKeystroke: renderedBlocks, commits: blockCommits,
  };
}

declare global {
  interface Window {
    runFormsBench: typeof runFormsBench;
    formsBenchReady: boolean;
  }
}
window.runFormsBench = runFormsBench;
window.formsBenchReady = true;
