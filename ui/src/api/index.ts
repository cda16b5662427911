export * from './requestLayer';
export { API_BASE_OVERRIDE_KEY } from './constants';
export { answerError, backendErrorText, errorText } from './errorText';
export { getFeedEntries, submitFeedback } from './feedback';
export type { FeedbackBody } from './feedback';
