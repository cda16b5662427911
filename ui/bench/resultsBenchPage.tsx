// Benchmark page: the results list over 10,000 made-up instances.
// `window.runResultsBench()` scrolls it from top to end and reports the frame
// gaps (and those over 16 ms) and the time to the end.
import '../src/theme/tokens.css';
import { createRef } from 'react';
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { InstanceResults, type InstanceResultsHandle } from '../src/forms/InstanceResults';
import { ToastProvider } from '../src/telemetry/toasts';
import { exposeBench } from './benchHost';

const frame = () => new Promise<number>((r) => requestAnimationFrame(() => r(performance.now())));
const spread = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return { p50: s[Math.floor(s.length / 2)], p95: s[Math.floor(s.length * 0.95)], max: s[s.length - 1] };
};

let root: Root | null = null;

async function runResultsBench() {
  const host = document.getElementById('root')!;
  root?.unmount();
  root = createRoot(host);
  const handle = createRef<InstanceResultsHandle>();
  flushSync(() => root!.render(
    <ToastProvider>
      <div style={{ height: 900 }}>
        <InstanceResults ref={handle} onInstancesChange={() => undefined} expandedInstances={new Set()} onInstanceExpandChange={() => undefined}
          onExpandedInstancesChange={() => undefined} searchTerm="" sortMode="default" />
      </div>
    </ToastProvider>,
  ));
  handle.current!.setInstancesFromExternal(Array.from({ length: 10_000 }, (_, i) => ({
    instanceType: 'Site', instanceId: `S-${i}`, version: 1,
    leafValues: { name: { ofBranch: 'text', values: [`Site ${i}`] }, city: { ofBranch: 'text', values: [`City ${i % 400}`] } },
  })));
  await frame();
  await frame();
  const list = host.querySelector<HTMLElement>('.instance-results')!;
  const gaps: number[] = [];
  let last = await frame();
  const started = last;
  let steps = 0;
  while (host.querySelectorAll('.result-item').length < 10_000 || list.scrollTop + list.clientHeight < list.scrollHeight - 1) {
    list.scrollTop += 900;
    const now = await frame();
    gaps.push(now - last);
    last = now;
    if (++steps > 20_000) break;
  }
  return {
    scroll: { ms: last - started, frames: gaps.length, over16: gaps.filter((g) => g > 16.7).length, ...spread(gaps) },
    cards: host.querySelectorAll('.result-item').length,
  };
}

exposeBench('resultsBenchReady', { runResultsBench });
