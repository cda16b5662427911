export {
  BUFFER_MAX,
  FLUSH_AT,
  FLUSH_EVERY_MS,
  flushUsageEvents,
  getUsageTelemetryBase,
  pendingUsageEvents,
  recentUsageEvents,
  recordAppView,
  reportApiFailure,
  setUsageTelemetryBase,
  startUsageTelemetry,
  trackEvent,
} from './usage';
export type { ApiFailureReport, UsageEventRecord } from './usage';
export { REDACTED, SANITIZED_KEYS, isRedactedKey, redactSecrets, sanitizeProps } from './sanitize';
export { ToastController, ToastProvider, TOAST_DEFAULT_MS, TOAST_LEAVE_MS, useToast } from './toasts';
export type { NotifyOptions, Toast, ToastKind } from './toasts';
export { TOAST_VOICES, playToastSound } from './toastSound';
