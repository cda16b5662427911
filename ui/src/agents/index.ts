export {
  CANCELLED_BY_USER,
  agentRunHeaders,
  cancelAgentTask,
  continueAgentTask,
  dispatchAgentTask,
  runControllers,
} from './runClient';
export type {
  CancelDispatchParams,
  CancelDispatchResult,
  ContinueAgentParams,
  DispatchResult,
  DispatchTaskParams,
} from './runClient';
export {
  AgentEventStreamParser,
  mapAgentStreamEvent,
  raiseAppEvent,
  readAgentEventStream,
} from './runStream';
export type { AgentRunIdentity, AgentStreamEvent, RaiseAppEvent } from './runStream';
export * from './runEvents';
export {
  OPEN_APP_EVENT,
  WORKFLOW_PROMPT_MS,
  WorkflowRunPrompt,
  countAgentAssignees,
  dispatchWorkflowRun,
  offerWorkflowRun,
  workflowRunHeaders,
} from './workflowRun';
export type { WorkflowRunNotification, WorkflowRunNotifier, WorkflowRunPrep, WorkflowRunPromptProps } from './workflowRun';
export { emitAppEvent, listenAppEvent, isDesktopShell } from '../bridge';
