// A referenced instance created without leaving the form: the referenced
// type's form, nested in a dialog.
import { useRef } from 'react';
import type { StoreWork } from '../api/requestLayer';
import { FormDialog } from './FormDialog';
import { InstanceForm, type InstanceFormHandle } from './InstanceForm';

export interface ChildInstanceDialogProps {
  open: boolean;
  instanceType: string;
  targetStore?: string | null;
  /**
   * The store work of the form that opened the dialog: the child is a record of that form's store, so its
   * lists, next id and save are too. Without one, the dialog takes the store work where it opens.
   */
  storeWork?: StoreWork | null;
  onClose(): void;
  onCreated(created: unknown): void;
}

export function ChildInstanceDialog({ open, instanceType, targetStore, storeWork, onClose, onCreated }: ChildInstanceDialogProps) {
  const form = useRef<InstanceFormHandle>(null);
  if (!open) return null;
  return (
    <FormDialog label={`Create ${instanceType}`} onClose={onClose}
      hasUnsavedChanges={() => form.current?.hasUnsavedChanges() ?? false}
      onDiscard={() => form.current?.clear()}
      discard={{ title: 'Discard child form changes?', body: 'You have unsaved data in this form. If you close it now, all progress will be lost.' }}>
      <InstanceForm ref={form} mode="create" selectedInstanceType={instanceType} targetStore={targetStore} storeWork={storeWork}
        onInstanceCreated={(result) => onCreated(result)} />
    </FormDialog>
  );
}
