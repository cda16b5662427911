export { FilePreview, FilePreviewBody, FRAME_SANDBOX } from './FilePreview';
export type { FilePreviewProps } from './FilePreview';
export { TextFileView } from './TextFileView';
export { CsvTableView, TABLE_ROW_CAP } from './CsvTableView';
export { CodeView, HIGHLIGHT_LINE_LIMIT } from './CodeView';
export { BinaryFileNotice } from './BinaryFileNotice';
export {
  codeExtension, codeLanguageFor, downloadUrl, fileNameFromUrl, isTextEntryTarget, parseDelimited, previewExtension, previewKind,
} from './fileKinds';
export { effectiveScale } from './pdfScale';
export { usePlatformModifierHeld } from './usePlatformModifierHeld';
