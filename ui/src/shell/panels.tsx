// The square panel's Results and Create panels behind the operations the
// shell relies on; the AI panel is empty until the compact chats panel lands.
import { forwardRef, useImperativeHandle, useMemo, useRef } from 'react';
import { api } from '../api/endpoints';
import { InstanceCard } from '../cards';
import { resultKey, type ProcessedInstance } from '../forms/dedupeLatest';
import { InstanceForm, type InstanceFormHandle } from '../forms/InstanceForm';
import { useInstanceQuery } from '../forms/useInstanceQuery';
import type { LocationPreset } from './shellTypes';

export type SortMode = 'default' | 'created_desc' | 'created_asc';

export const SORT_MODES: readonly { label: string; value: SortMode }[] = [
  { label: 'Default (natural order)', value: 'default' },
  { label: 'Created date (descending)', value: 'created_desc' },
  { label: 'Created date (ascending)', value: 'created_asc' },
];

// ---- Results ---------------------------------------------------------------------

export interface ResultsPanelHandle {
  queryInstances(leafType: string, value: string, options?: { force?: boolean }): Promise<void>;
  prefetchQuery(leafType: string, value: string): void;
  setInstancesFromExternal(instances: ProcessedInstance[]): void;
  clear(): void;
}

export interface ResultsPanelProps {
  onInstancesChange(instances: ProcessedInstance[]): void;
  onProjectionInstancesChange?(instances: ProcessedInstance[]): void;
  expandedInstances: Set<string>;
  onInstanceExpandChange(key: string): void;
  onExpandedInstancesChange(next: Set<string>): void;
  onOpenDocument?(storedName: string): void;
  fromD3Graph?: boolean;
  searchTerm: string;
  sortMode: SortMode;
  onShowArchivedChange?(show: boolean): void;
}

const createdAt = (i: ProcessedInstance): number => {
  const raw = (i as Record<string, unknown>).createdAt ?? (i as Record<string, unknown>).timestamp;
  const t = typeof raw === 'number' ? raw : typeof raw === 'string' ? Date.parse(raw) : NaN;
  return Number.isFinite(t) ? t : 0;
};

function matches(inst: ProcessedInstance, term: string): boolean {
  if (!term) return true;
  const q = term.toLowerCase();
  if (`${inst.instanceType} ${inst.instanceId}`.toLowerCase().includes(q)) return true;
  try {
    return JSON.stringify(inst.leafValues ?? {}).toLowerCase().includes(q);
  } catch {
    return false;
  }
}

export const ResultsPanel = forwardRef<ResultsPanelHandle, ResultsPanelProps>(function ResultsPanel(props, ref) {
  const propsRef = useRef(props);
  propsRef.current = props;
  const query = useInstanceQuery({
    fetchProcessed: (b, v) => api.queryProcessed(b, v),
    peekProcessed: (b, v) => api.peekQueryProcessed(b, v),
    onInstancesChange: (list) => {
      propsRef.current.onInstancesChange(list);
      propsRef.current.onProjectionInstancesChange?.(list);
    },
  });
  const { queryInstances, prefetchQuery, setInstancesFromExternal, clear } = query;
  useImperativeHandle(ref, () => ({
    queryInstances: (b, v, o) => queryInstances(b, v, { force: o?.force }),
    prefetchQuery: (b, v) => void prefetchQuery(b, v),
    setInstancesFromExternal,
    clear,
  }), [queryInstances, prefetchQuery, setInstancesFromExternal, clear]);

  const shown = useMemo(() => {
    const list = query.instanceResults.filter((i) => matches(i, props.searchTerm.trim()));
    if (props.sortMode === 'default') return list;
    const sign = props.sortMode === 'created_desc' ? -1 : 1;
    return [...list].sort((a, b) => sign * (createdAt(a) - createdAt(b)));
  }, [query.instanceResults, props.searchTerm, props.sortMode]);

  return (
    <div className="results-panel" data-tutorial="panel:results" style={{ height: '100%', overflowY: 'auto' }}>
      {query.queryLoading && <div className="results-loading">Loading…</div>}
      {query.error && <div className="results-error" role="alert">{query.error}</div>}
      {!query.queryLoading && !query.error && shown.length === 0 && <div className="results-empty" style={{ padding: 12, opacity: 0.6 }}>No results</div>}
      {shown.map((inst, idx) => {
        const key = resultKey(inst);
        return (
          <InstanceCard
            key={key}
            instance={inst}
            idx={idx}
            isExpanded={props.expandedInstances.has(key)}
            onToggle={() => props.onInstanceExpandChange(key)}
            onLeafClick={(b, v) => void queryInstances(b, v)}
            onLeafPrefetch={(b, v) => void prefetchQuery(b, v)}
            onOpenDocument={props.onOpenDocument}
          />
        );
      })}
    </div>
  );
});

// ---- Create ----------------------------------------------------------------------

export interface CreatePanelHandle {
  /** True when a field took the focus. */
  focusFirstField(): boolean;
  hasUnsavedChanges(): boolean;
  clear(): void;
  loadForm(instanceType: string): void;
}

export interface CreatePanelProps {
  onInstanceCreated?(answer: unknown): void;
  onInstancesChange?(instances: ProcessedInstance[]): void;
  initialDate?: string | null;
  initialValues?: Record<string, unknown> | null;
  locationPrefill?: LocationPreset | null;
  instanceTypes: string[];
  instanceTypeDescriptions: Record<string, string>;
  selectedInstanceType: string;
  onInstanceTypeChange(type: string): void;
  /** A form description has been rendered (the shell may owe it the focus). */
  onFormReady?(): void;
}

export const CreatePanel = forwardRef<CreatePanelHandle, CreatePanelProps>(function CreatePanel(props, ref) {
  const form = useRef<InstanceFormHandle>(null);
  useImperativeHandle(ref, () => ({
    focusFirstField: () => form.current?.focusFirstField() ?? false,
    hasUnsavedChanges: () => form.current?.hasUnsavedChanges() ?? false,
    clear: () => form.current?.clear(),
    loadForm: (type: string) => form.current?.loadForm(type),
  }), []);
  return (
    <div className="create-panel" data-tutorial="panel:create" style={{ height: '100%', overflowY: 'auto', padding: 8 }}>
      <InstanceForm ref={form} mode="create" initialDate={props.initialDate} initialValues={props.initialValues}
        locationPrefill={props.locationPrefill?.location ?? null} instanceTypes={props.instanceTypes}
        instanceTypeDescriptions={props.instanceTypeDescriptions} selectedInstanceType={props.selectedInstanceType}
        onInstanceTypeChange={props.onInstanceTypeChange} onInstanceCreated={(answer) => props.onInstanceCreated?.(answer)}
        onInstancesChange={(list) => props.onInstancesChange?.(list as ProcessedInstance[])} onFormReady={props.onFormReady} />
    </div>
  );
});

export function AiPanel() {
  return <div className="ai-panel" data-tutorial="panel:ai" style={{ height: '100%' }} />;
}
