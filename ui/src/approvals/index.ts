export { INVALID_JSON, WriteApprovalCard } from './WriteApprovalCard';
export type { Decision, ItemState, WriteApprovalCardProps, WriteResult, WriteStatus } from './WriteApprovalCard';
export * from './writeRecords';
export { approvalHeaders, approveOne, approveTask, fetchPreExecuted, rejectTask } from './approvalRequests';
export { playApprovalChime } from './chime';
