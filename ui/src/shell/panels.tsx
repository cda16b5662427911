// The square panel's Results and Create panels behind the operations the
// shell relies on; the AI panel is the compact chats panel.
import { forwardRef, useImperativeHandle, useRef } from 'react';
import { ChatsPanel } from '../chats/ChatsApp';
import type { ProcessedInstance } from '../forms/dedupeLatest';
import { InstanceForm, type InstanceFormHandle } from '../forms/InstanceForm';
import { InstanceResults, type InstanceResultsHandle, type InstanceResultsProps } from '../forms/InstanceResults';
import type { LocationPreset } from './shellTypes';

export type { SortMode } from '../forms/InstanceResults';
import type { SortMode } from '../forms/InstanceResults';

export const SORT_MODES: readonly { label: string; value: SortMode }[] = [
  { label: 'Default (natural order)', value: 'default' },
  { label: 'Created date (descending)', value: 'created_desc' },
  { label: 'Created date (ascending)', value: 'created_asc' },
];

// ---- Results ---------------------------------------------------------------------

export type ResultsPanelHandle = InstanceResultsHandle;
export type ResultsPanelProps = InstanceResultsProps;

/** The Results panel is the instance results list. */
export const ResultsPanel = InstanceResults;

// ---- Create ----------------------------------------------------------------------

export interface CreatePanelHandle {
  /** True when a field took the focus. */
  focusFirstField(): boolean;
  hasUnsavedChanges(): boolean;
  clear(): void;
  loadForm(instanceType: string): void;
  /**
   * Another store is shown: the form takes it as its own and reads what it shows of a store again there;
   * what the user entered stays, and a child dialog it opened in the old store closes.
   */
  storeSwitched(): void;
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
    storeSwitched: () => form.current?.storeSwitched(),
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
  return <div className="ai-panel" data-tutorial="panel:ai" style={{ height: '100%' }}><ChatsPanel /></div>;
}
