export { resolveApiBase } from './resolveApiBase';
export { EventsSocketClient, eventsSocketUrl, INITIAL_BACKOFF_MS, MAX_BACKOFF_MS } from './eventsSocket';
export type { EventsSocketState } from './eventsSocket';
