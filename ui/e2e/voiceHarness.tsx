// A realtime voice call for browser and window tests, held as a chat view
// holds one: the call overlay over a box whose bottom 130 px show the turns and
// the composing text. No control starts a call; tests start and end it through
// `window.corvaneVoice`, which also reads the session's state.
import { createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { useRealtimeVoice, VoiceCallOverlay, type RealtimeVoice } from '../src/voice';
import { ChatView } from '../src/chats/ChatView';
import { renderRealtimeVoiceOverlay } from '../src/chats/realtimeVoice';
import type { ChatsData } from '../src/chats/useChats';
import { ToastProvider } from '../src/telemetry/toasts';

let root: Root | null = null;
let live: RealtimeVoice | null = null;

function CallHost({ agentNames }: { agentNames: string[] }) {
  const voice = useRealtimeVoice();
  live = voice;
  return createElement('div', { style: { position: 'relative', width: '100%', height: '100%' } },
    createElement(VoiceCallOverlay, {
      phase: voice.phase, agentNames, callSeconds: voice.callSeconds, onHangUp: voice.endCall,
      micAnalyser: voice.micAnalyser, outputAnalyser: voice.outputAnalyser,
    }),
    createElement('div', { id: 'voice-turns', style: { position: 'absolute', left: 0, right: 0, bottom: 0, height: 130, overflow: 'auto', padding: '8px 16px', boxSizing: 'border-box' } },
      voice.turns.map((t, i) => createElement('div', { key: i, className: `voice-turn voice-turn-${t.role}` }, `${t.role}: ${t.text}`)),
      voice.composingText ? createElement('div', { className: 'voice-composing' }, `… ${voice.composingText}`) : null));
}

/** The one host of the page (#voice-host, 960 × 600 px), made at the first mount. */
function hostRoot(): Root {
  if (!root) {
    const host = document.createElement('div');
    host.id = 'voice-host';
    host.style.cssText = 'position:fixed;left:0;top:0;width:960px;height:600px;z-index:2147483000;display:flex;flex-direction:column;'
      + 'background:#11141b;color:#d7dae0;font:13px system-ui,sans-serif';
    document.body.appendChild(host);
    root = createRoot(host);
  }
  return root;
}

function mountVoice(agentNames: string[] = []): void {
  hostRoot().render(createElement(CallHost, { agentNames }));
}

/** The session a chat view holds, kept where the test helpers reach it. */
function useHeldVoice(): RealtimeVoice {
  const voice = useRealtimeVoice();
  live = voice;
  return voice;
}

const noop = async () => undefined;

/** A chat view of one finished chat with Ada, holding the call as the chats workspace does. */
function mountChatCall(): void {
  const detail = {
    conv_id: 'call-1', title: 'Call', agent_ids: ['ada'], moderator_id: 'ada', agent_status: 'completed', current_run: 1,
    transcript: [], moderator_decisions: [], human_injections: [], final: null,
  };
  const chats = {
    chats: [], selectedId: 'call-1', detail, agentRoster: [{ agent_id: 'ada', display_name: 'Ada Lovelace', role: '', is_system: false }],
    loadingList: false, loadingDetail: false, taskId: 'chat-call-1', rounds: [], rtTurns: [], rtDecisions: [], rtInjections: [],
    rtLiveTurn: null, rtCurrentSpeaker: null, rtParticipantNames: {}, rtTurnNotes: {}, pendingTools: [], userInputRequest: null,
    approvalRequest: null, liveMelodyNote: null, isRunning: false, branchesByInjection: {}, dispatchError: null,
    setSelectedId: () => undefined, refreshList: noop, refreshDetail: noop, refreshBranches: noop, setChats: () => undefined,
    setDetail: () => undefined, clearDispatchError: () => undefined,
  } as unknown as ChatsData;
  hostRoot().render(createElement(ToastProvider, null,
    createElement(ChatView, { chats, useVoiceSession: useHeldVoice, renderVoiceOverlay: renderRealtimeVoiceOverlay })));
}

function unmountVoice(): void {
  root?.unmount();
  root = null;
  live = null;
  document.getElementById('voice-host')?.remove();
}

function session(): RealtimeVoice {
  if (!live) throw new Error('no voice call is mounted');
  return live;
}

/** What a test reads: the session's state, with the analysers as flags. */
function state() {
  const v = session();
  return { phase: v.phase, turns: v.turns.map((t) => ({ ...t })), composingText: v.composingText, callSeconds: v.callSeconds,
    micAnalyser: v.micAnalyser !== null, outputAnalyser: v.outputAnalyser !== null };
}

export const voice = {
  mountVoice,
  mountChatCall,
  unmountVoice,
  startCall: (agentId: string, provider?: string, convId?: string) => session().startCall(agentId, provider, convId),
  endCall: () => session().endCall(),
  state,
};

declare global {
  interface Window {
    corvaneVoice: typeof voice;
  }
}
window.corvaneVoice = voice;
