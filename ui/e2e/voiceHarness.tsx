// A realtime voice call for browser and window tests, held as a chat view
// holds one: the call overlay over a box whose bottom 130 px show the turns and
// the composing text. No control starts a call; tests start and end it through
// `window.corvaneVoice`, which also reads the session's state.
import { createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { useRealtimeVoice, VoiceCallOverlay, type RealtimeVoice } from '../src/voice';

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

function mountVoice(agentNames: string[] = []): void {
  if (!root) {
    const host = document.createElement('div');
    host.id = 'voice-host';
    host.style.cssText = 'position:fixed;left:0;top:0;width:960px;height:600px;z-index:2147483000;'
      + 'background:#11141b;color:#d7dae0;font:13px system-ui,sans-serif';
    document.body.appendChild(host);
    root = createRoot(host);
  }
  root.render(createElement(CallHost, { agentNames }));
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
