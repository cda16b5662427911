// What other areas use of the instance forms.
export { InstanceForm, type InstanceFormHandle, type InstanceFormProps } from './InstanceForm';
export { EditInstanceModal, InstanceFormDialog, type InstanceFormDialogProps } from './EditInstanceModal';
export { InstanceResults, type InstanceResultsHandle, type InstanceResultsProps } from './InstanceResults';
export { VersionHistoryDialog, VersionDiff } from './VersionHistoryDialog';
export { publishStoreMutation, subscribeStoreMutations, type StoreMutation } from './storeMutations';
