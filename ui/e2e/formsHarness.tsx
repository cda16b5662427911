// The instance form and the results list for the browser tests, mounted into
// the harness page; the last created answer is shown as JSON in #created.
import { createRef, useState, type ReactElement } from 'react';
import { createRoot } from 'react-dom/client';
import type { ProcessedInstance } from '../src/forms/dedupeLatest';
import { InstanceForm } from '../src/forms/InstanceForm';
import { InstanceResults, type InstanceResultsHandle } from '../src/forms/InstanceResults';
import { MAP_TILE_URL_KEY } from '../src/fields/mapTiles';
import { ToastProvider } from '../src/telemetry/toasts';

function FormHost({ type, initialValues, types }: { type: string; initialValues?: Record<string, unknown>; types?: string[] }) {
  const [created, setCreated] = useState<unknown>(null);
  const [chosen, setChosen] = useState(type);
  // With types the form offers its type picker, as the create panel does.
  const picker = types ? { instanceTypes: types, onInstanceTypeChange: setChosen } : {};
  return (
    <div style={{ width: 720, padding: 16 }}>
      <InstanceForm selectedInstanceType={chosen} initialValues={initialValues ?? null} onInstanceCreated={(r) => setCreated(r)} {...picker} />
      <pre id="created">{JSON.stringify(created)}</pre>
    </div>
  );
}

function mount(node: ReactElement): void {
  createRoot(document.getElementById('root')!).render(<ToastProvider>{node}</ToastProvider>);
}

const results = createRef<InstanceResultsHandle>();

function mountInstanceForm(type: string, opts: { initialValues?: Record<string, unknown>; tileUrl?: string; types?: string[] } = {}): void {
  if (opts.tileUrl) localStorage.setItem(MAP_TILE_URL_KEY, opts.tileUrl);
  mount(<FormHost type={type} initialValues={opts.initialValues} types={opts.types} />);
}

function mountResults(opts: { fromD3Graph?: boolean } = {}): void {
  mount(
    <div style={{ height: 600, width: 720 }}>
      <InstanceResults ref={results} onInstancesChange={() => undefined} expandedInstances={new Set()} onInstanceExpandChange={() => undefined}
        onExpandedInstancesChange={() => undefined} searchTerm="" sortMode="default" fromD3Graph={opts.fromD3Graph} />
    </div>,
  );
}

function showResults(list: ProcessedInstance[]): void {
  results.current?.setInstancesFromExternal(list);
}

function runTraversal(type: string, id: string, depth?: number): Promise<void> {
  return results.current?.runTraversal(type, id, depth) ?? Promise.resolve();
}

declare global {
  interface Window {
    corvaneForms: {
      mountInstanceForm: typeof mountInstanceForm; mountResults: typeof mountResults; showResults: typeof showResults;
      runTraversal: typeof runTraversal;
    };
  }
}
window.corvaneForms = { mountInstanceForm, mountResults, showResults, runTraversal };
