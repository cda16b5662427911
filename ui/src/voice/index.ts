export { useRealtimeVoice, ANALYSER_FFT_SIZE, ANALYSER_SMOOTHING } from './useRealtimeVoice';
export type { RealtimeVoice, VoicePhase, VoiceTurn } from './useRealtimeVoice';
export { VoiceCallOverlay, formatCallTime, phaseLabel } from './VoiceCallOverlay';
export type { VoiceCallOverlayProps } from './VoiceCallOverlay';
export { decodePcm16Base64, encodePcm16Base64 } from './pcm';
export { schedulePlayback } from './playback';
export { unexpectedCloseText, voiceSessionPath, voiceStreamUrl } from './voiceProtocol';
