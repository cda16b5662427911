export { ToolButton, toolButtonLabel, TOOL_BUTTON_SIZE } from './ToolButton';
export type { ToolButtonProps } from './ToolButton';
export { HideModeToggle, HIDE_MODE_TITLE_OFF, HIDE_MODE_TITLE_ON } from './HideModeToggle';
export type { HideModeToggleProps } from './HideModeToggle';
export { ControlGroup } from './ControlGroup';
export { FeedbackDialog, FeedbackHost, FEEDBACK_APP_LABEL, FEEDBACK_OPEN_EVENT, openFeedbackDialog } from './FeedbackDialog';
export type { FeedbackDialogProps } from './FeedbackDialog';
export { globalTooltip, hideTooltip, moveTooltip, showTooltip, tooltipAnchor, updateTooltip, TOOLTIP_ID } from './tooltip';
export type { TooltipSide } from './tooltip';
