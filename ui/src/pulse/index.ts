export { PulseApp } from './PulseApp';
export { pulseEventStream, PulseEventStream } from './pulseEvents';
export {
  getPulseRunSnapshot, loadTriggerRuns, mergeRunEvent, pulseRunStore, PulseRunStore, subscribePulseRuns, testTrigger, triggerKey,
} from './pulseRunStore';
export type { PulseRun, PulseRunEvent, PulseRunStoreState } from './pulseRunStore';
export { triggerFromInstance } from './triggers';
