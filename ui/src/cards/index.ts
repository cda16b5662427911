export { InstanceCard, DAMAGED_VALUE, RAW_DATA_TOOLTIP, SELECTED_CLASS, footerTime, highlightIdFor, idPartOfKey, leafOrder, nestedSummary, predecessorText, splitLeaves } from './InstanceCard';
export type { InstanceCardProps } from './InstanceCard';
export { LeafValueRow, isDocumentBranch, warmArtifact } from './LeafValueRow';
export type { LeafValueRowProps } from './LeafValueRow';
export { DocumentCard, DocumentList } from './DocumentList';
export type { DocumentCardProps, DocumentListProps } from './DocumentList';
export { ClassificationBadge, classificationLevel } from './ClassificationBadge';
export { documentLook, extensionOf, fileNameOf } from './documentTypes';
export {
  isHyperlinkBranch, isMoneyBranch, linkHref, linkHrefFor, locationLabel, locationSummary, moneyForm, moneyFormFor,
  objectText, shownValue, summaryValue, valueText,
} from './displayRules';
export { highlightBus, selectedInstanceStore, useHighlights, useSelectedKeyContainer } from './highlightBus';
export { InstanceIdIndex, instanceIdIndex } from './instanceIdIndex';
export { FAILURE_THROTTLE_MS, NestedInstanceCache, nestedInstanceCache, nestedKey, queryKey } from './nestedInstanceCache';
export { estimateRequiredClearance, fetchRepairedRecord, loadNested, recordFromLatest, rerootOnInstance, resolveQuery } from './nestedLoad';
export { EmptyRow, EMPTY_RESULTS_MESSAGE, ErrorRow, LeafGroupHeader, LoadingRow, RangeGroupHeader, TypeGroupHeader, TypeRow } from './listRows';
export { TypeIcon, typeIconComponent } from './typeIcons';
