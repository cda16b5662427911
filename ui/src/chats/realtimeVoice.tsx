// The realtime voice session and its call overlay as the chats workspace's
// views hold them: one place joins the chat view's seam to the voice module.
import { useRealtimeVoice, VoiceCallOverlay } from '../voice';
import type { ChatVoiceSession } from './chatVoice';
import type { VoiceOverlayArgs } from './ChatView';

export const useChatRealtimeVoice: () => ChatVoiceSession = useRealtimeVoice;

export function renderRealtimeVoiceOverlay({ session, agentNames, onHangUp }: VoiceOverlayArgs) {
  return (
    <VoiceCallOverlay phase={session.phase} agentNames={agentNames} callSeconds={session.callSeconds} onHangUp={onHangUp}
      micAnalyser={session.micAnalyser} outputAnalyser={session.outputAnalyser} />
  );
}
