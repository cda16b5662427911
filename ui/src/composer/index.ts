export { ChatComposer, MENTION_FETCH_DELAY_MS } from './ChatComposer';
export type { ChatComposerHandle, ChatComposerProps, ComposerMessage, MentionEntry, MentionGroup } from './ChatComposer';
export { AttachmentChips, isImageAttachment } from './AttachmentChips';
export type { Attachment, AttachmentChipsProps } from './AttachmentChips';
export { renderChipText } from './renderChipText';
export {
  caretOffset, chipLabel, CHIP_CLASS, plainText, resolveMentions, splitChipText, type ChipSegment, type ChipType, type MentionAgent,
} from './chipText';
export { MAX_UPLOAD_BYTES, transcribeAudio, uploadAttachments } from './hostOps';
export { MIN_RECORDING_BYTES, pickRecorderType } from './useVoiceRecorder';
