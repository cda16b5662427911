export { LeavesPanel, leavesScheduler, lastRootInstance, normalizeLeavesValues, PREFETCH_PER_GROUP, SEARCH_DEBOUNCE_MS, SEARCH_FETCH_LIMIT } from './LeavesPanel';
export type { LeavesPanelProps } from './LeavesPanel';
export { RequestScheduler, MAX_CONCURRENT_JOBS } from './RequestScheduler';
export type { JobPriority, ScheduledJob } from './RequestScheduler';
export { displayForm, instanceSearchText, loadInstanceDetail, locationDisplay, tableNameOf } from './instanceDetail';
