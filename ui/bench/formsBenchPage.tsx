// Benchmark page: a generated form of 200 fields of mixed kinds drawn by the
// field renderer.
// `window.runFormsBench()` measures the first render, keystrokes in a plain and
// in a masked field (the work to a committed, laid-out update and the time to
// the next frame, and which field blocks rendered for each).
import '../src/theme/tokens.css';
import { useState } from 'react';
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { setApiBaseUrl } from '../src/api/requestLayer';
import { FormFieldList } from '../src/forms/FormFieldList';
import { InstanceForm } from '../src/forms/InstanceForm';
import { toFormField, type FormSpec } from '../src/forms/formSpec';
import { useMultiValueFields, type AnyValues } from '../src/forms/useMultiValueFields';
import { ToastProvider } from '../src/telemetry/toasts';
import { exposeBench } from './benchHost';

const KINDS: Array<Record<string, unknown>> = [
  { ofBranch: 'text' }, { ofBranch: 'Email' }, { ofBranch: 'VehicleVin' }, { ofBranch: 'Date' }, { ofBranch: 'Zip' },
  { ofBranch: 'InterestRate' }, { ofBranch: 'Phone' }, { ofBranch: 'Time' }, { ofBranch: 'TimeDuration' },
  { ofBranch: 'Level', enum: ['low', 'mid', 'high'] }, { ofBranch: 'Amount', imask: { kind: 'currency' } },
  { ofBranch: 'CronExpression' }, { ofBranch: 'Year' }, { ofBranch: 'CardNumber' }, { ofBranch: 'AgentModel' },
];

// What the backend answers for the form, and the form the renderer reads from it.
const description = {
  type: 'Bench', title: 'Bench',
  fields: Array.from({ length: 200 }, (_, i) => {
    const k = KINDS[i % KINDS.length];
    return { name: `f${i}`, placeholder: `Field ${i}`, cardinality: 1, ...k, enum_options: k.enum };
  }),
};
const spec: FormSpec = { type: 'Bench', title: 'Bench', instanceType: 'Bench', fields: description.fields.map((d) => toFormField(d)) };

// The instance form asks the backend for the description and its helpers; the
// page answers those itself, so the form runs as in the app without a network.
const ANSWERS: Record<string, unknown> = {
  '/api/form': description,
  '/api/apps/clearance_admin/my-clearance': { clearance_level: 5 },
  '/api/leaves-values-resolved': {},
  '/api/instance-ids': {},
};
const pageFetch = window.fetch.bind(window);
window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
  const url = new URL(typeof input === 'string' ? input : input instanceof URL ? input.href : input.url, location.href);
  const answer = ANSWERS[url.pathname];
  return answer === undefined ? pageFetch(input, init) : new Response(JSON.stringify(answer), { headers: { 'content-type': 'application/json' } });
};
setApiBaseUrl(`${location.origin}/api`);

// Every commit of a field block, by field name (the renderer's probe).
let blockRenders: Array<{ name: string; at: number }> = [];
const onFieldBlockRender = (name: string) => { blockRenders.push({ name, at: performance.now() }); };

function Form() {
  const [values, setValues] = useState<AnyValues>({});
  const ops = useMultiValueFields(setValues, values);
  return <FormFieldList formSpec={spec} formValues={values} {...ops} onFieldBlockRender={onFieldBlockRender} />;
}

const frame = () => new Promise<number>((r) => requestAnimationFrame(() => r(performance.now())));
// A task after the current one: React has committed the keystroke's update and run its effects.
const nextTask = () => new Promise<void>((r) => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => r();
  channel.port2.postMessage(0);
});
const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));
const spread = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return { p50: s[Math.floor(s.length / 2)], p95: s[Math.floor(s.length * 0.95)], max: s[s.length - 1] };
};

let root: Root | null = null;

/**
 * Keystrokes in the field's input. "work": input event to the update committed
 * and laid out (what one frame must hold); "frame": to the next animation
 * frame, which cannot come sooner than the display's frame interval (16.7 ms),
 * so it is no measure of the work below that.
 */
interface BlockWatch {
  /** Forgets the blocks seen so far. */
  reset(): void;
  /** The blocks seen re-rendering since the last reset. */
  changed(): string[];
}
const probeWatch: BlockWatch = { reset: () => { blockRenders = []; }, changed: () => blockRenders.map((r) => r.name) };

async function typeInto(host: HTMLElement, field: string, keys: number, watch: BlockWatch = probeWatch) {
  const input = host.querySelector<HTMLInputElement>(`[data-field="${field}"] input`)!;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  const work: number[] = [];
  const toFrame: number[] = [];
  const blocks: number[] = [];
  const others = new Set<string>();
  let typed = '';
  for (let i = 0; i < keys; i++) {
    await frame();
    watch.reset();
    // A VIN holds 17 characters; then the field is emptied and filled again.
    typed = field === 'f0' ? typed + String.fromCharCode(97 + (i % 26)) : typed.length >= 17 ? '' : typed + 'ABCDEFGHJKLMNPRSTUVWXYZ'[i % 23];
    const start = performance.now();
    setter.call(input, typed);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    // React commits an input's update within the event; should it defer, wait for the commit.
    await Promise.resolve();
    for (let n = 0; n < 100 && !watch.changed().includes(field); n++) await nextTask();
    void host.offsetHeight;
    work.push(performance.now() - start);
    toFrame.push((await frame()) - start);
    const names = new Set(watch.changed());
    blocks.push(names.size);
    names.forEach((n) => { if (n !== field) others.add(n); });
  }
  return { work: spread(work), frame: spread(toFrame), blocksMax: Math.max(...blocks), blocksMin: Math.min(...blocks), others: [...others] };
}

async function measureForm() {
  const host = document.getElementById('root')!;
  root?.unmount();
  root = createRoot(host);
  blockRenders = [];
  const t0 = performance.now();
  flushSync(() => root!.render(<ToastProvider><Form /></ToastProvider>));
  const firstRender = performance.now() - t0;
  await frame();
  const firstPaint = performance.now() - t0;
  const mounted = blockRenders.length;

  // Some editors write once by themselves after mounting (time fields fill in the
  // user's zone); keystrokes are timed once no block has rendered for half a second.
  for (let quiet = performance.now(); performance.now() - quiet < 500 && performance.now() - t0 < 30_000;) {
    const seen = blockRenders.length;
    await pause(100);
    if (blockRenders.length !== seen) quiet = performance.now();
  }
  const settled = Math.max(...blockRenders.map((r) => r.at)) - t0;
  const settleWrites = blockRenders.length - mounted;

  const plain = await typeInto(host, 'f0', 60);
  const masked = await typeInto(host, 'f2', 60);
  root.unmount();
  root = null;
  return { fields: spec.fields.length, firstRender, firstPaint, mounted, settled, settleWrites, plain, masked };
}

/**
 * The same form inside the instance form, with its type header, submit bar and
 * classification. Its blocks take no probe; a block shows as changed when its
 * DOM does (React rewrites a controlled input's attributes on every render).
 */
async function measureInstanceForm() {
  const host = document.getElementById('root')!;
  root?.unmount();
  root = createRoot(host);
  const t0 = performance.now();
  let ready = false;
  const onFormReady = () => { ready = true; };
  root.render(<ToastProvider><InstanceForm selectedInstanceType="Bench" instanceTypes={['Bench']} onInstanceTypeChange={() => undefined} onFormReady={onFormReady} /></ToastProvider>);
  while (!ready || !host.querySelector('[data-field="f199"]')) {
    if (performance.now() - t0 > 60_000) throw new Error('the instance form did not draw its fields');
    await pause(5);
  }
  await frame();
  const toFields = performance.now() - t0;

  let touched: string[] = [];
  const blockOf = (n: Node) => (n instanceof Element ? n : n.parentElement)?.closest('.form-field-block')?.getAttribute('data-field');
  const note = (list: MutationRecord[]) => list.forEach((m) => { const b = blockOf(m.target); if (b) touched.push(b); });
  const observer = new MutationObserver(note);
  observer.observe(host, { subtree: true, childList: true, attributes: true, characterData: true });
  for (let quiet = performance.now(); performance.now() - quiet < 500 && performance.now() - t0 < 30_000;) {
    touched = [];
    await pause(100);
    if (touched.length) quiet = performance.now();
  }
  const plain = await typeInto(host, 'f0', 60, {
    reset: () => { observer.takeRecords(); touched = []; },
    changed: () => { note(observer.takeRecords()); return touched; },
  });
  observer.disconnect();
  root.unmount();
  root = null;
  return { toFields, plain };
}

async function runFormsBench() {
  const form = await measureForm();
  const instanceForm = await measureInstanceForm();
  return { form, instanceForm };
}

exposeBench('formsBenchReady', { runFormsBench, measureFormBench: measureForm, measureInstanceFormBench: measureInstanceForm });
