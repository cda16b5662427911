// Tool-call display: labels, one-line summaries and result renderers. Importing
// this module registers the built-in summaries and renderers.
import './summaries';
import './renderers';

export { toolDisplayName, isFileReadTool, isWebFetchTool, isWebSearchTool } from './toolNames';
export { registerToolSummary, toolSummary } from './summaries';
export type { ToolSummary, ToolSummaryBuilder } from './summaries';
export { registerToolResultRenderer } from './registry';
export type { ToolResultProps, ToolResultRenderer } from './registry';
export { GenericToolResult, ToolResultView } from './ToolResultView';
export { JsonTreeView } from './JsonTreeView';
export { LinkifiedText, linkifyPieces } from './LinkifiedText';
export { openExternalUrl } from './openExternalUrl';
export {
  ApprovalRequestResult,
  ArtifactResultCard,
  CodeExecutionResult,
  EvaluationResult,
  FetchedPageResult,
  FileReadResult,
  OpenDocumentContext,
  QueryResultTable,
  SubtaskResult,
  TraversalResultView,
  WebSearchResults,
  WriteResultView,
} from './renderers';
export { clip, cut } from './text';
