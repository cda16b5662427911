// An instance edited over the results list: its form in edit mode in a dialog.
import { Component, useRef, type ReactNode } from 'react';
import { FormDialog } from './FormDialog';
import { InstanceForm, type InstanceFormHandle } from './InstanceForm';

export interface EditInstanceModalProps {
  open: boolean;
  instanceType: string;
  instanceId: string;
  initialValues?: Record<string, unknown> | null;
  targetStore?: string | null;
  onClose(): void;
  onEdited?(result: unknown): void;
}

class RenderGuard extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(err: unknown) {
    console.error('Error rendering EditInstanceModal form:', err);
  }
  render() {
    if (this.state.failed) return <div role="alert">Failed to render edit form for this instance. Check the console for details.</div>;
    return this.props.children;
  }
}

export function EditInstanceModal({ open, instanceType, instanceId, initialValues, targetStore, onClose, onEdited }: EditInstanceModalProps) {
  const form = useRef<InstanceFormHandle>(null);
  if (!open) return null;
  return (
    <FormDialog label={`Edit ${instanceType} ${instanceId}`} onClose={onClose}
      hasUnsavedChanges={() => form.current?.hasUnsavedChanges() ?? false}
      onDiscard={() => form.current?.clear()}
      discard={{ title: 'Discard edits?', body: 'You have unsaved changes to this instance. If you close now, all progress will be lost.' }}>
      <RenderGuard>
        <InstanceForm ref={form} mode="edit" editTarget={{ instanceType, instanceId }} selectedInstanceType={instanceType}
          initialValues={initialValues} targetStore={targetStore} submitLabel="Save Changes"
          onInstanceCreated={(result) => { onEdited?.(result); onClose(); }} />
      </RenderGuard>
    </FormDialog>
  );
}

export interface InstanceFormDialogProps {
  objectType: string;
  storeId?: string | null;
  mode: 'create' | 'edit';
  instanceId?: string;
  onSaved?(result: unknown): void;
  onClose(): void;
}

/** The instance form as a dialog for one type and store, to create or to edit. */
export function InstanceFormDialog({ objectType, storeId, mode, instanceId, onSaved, onClose }: InstanceFormDialogProps) {
  const form = useRef<InstanceFormHandle>(null);
  if (mode === 'edit' && instanceId) {
    return <EditInstanceModal open instanceType={objectType} instanceId={instanceId} targetStore={storeId} onClose={onClose} onEdited={onSaved} />;
  }
  return (
    <FormDialog label={`Create ${objectType}`} onClose={onClose}
      hasUnsavedChanges={() => form.current?.hasUnsavedChanges() ?? false}
      onDiscard={() => form.current?.clear()}
      discard={{ title: 'Discard child form changes?', body: 'You have unsaved data in this form. If you close it now, all progress will be lost.' }}>
      <InstanceForm ref={form} mode="create" selectedInstanceType={objectType} targetStore={storeId}
        onInstanceCreated={(result) => { onSaved?.(result); onClose(); }} />
    </FormDialog>
  );
}
