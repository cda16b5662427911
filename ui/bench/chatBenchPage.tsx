// Benchmark page: the chat view over a chat of 500 finished turns and 2,000
// prompts. `window.runChatBench(memo)` opens the chat (merge and first render)
// and then streams a live turn at one update per frame while the 500 turns are
// shown. With `memo` false every update hands the view fresh copies of the
// stored records, so nothing the view or the transcript keeps can be reused:
// the transcript without its memoisation.
import '../src/theme/tokens.css';
import '../src/agents/transcript/transcript.css';
import '../src/chats/roundTable/roundTable.css';
import { useLayoutEffect, useState } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import type { Chat } from '../src/chats/chatClient';
import { mergeChatInjections, mergeChatTurns } from '../src/chats/chatMerge';
import { ChatView } from '../src/chats/ChatView';
import type { ChatsData } from '../src/chats/useChats';
import { exposeBench } from './benchHost';

const TURNS = 500;
const INJECTIONS = 2000;
const UPDATES = 300;
const T0 = Date.parse('2026-03-01T09:00:00Z');
const at = (s: number) => new Date(T0 + s * 1000).toISOString();
const noop = () => undefined;
const asyncNoop = async () => undefined;

function chatRecord(): Chat {
  const transcript = [];
  for (let i = 1; i <= TURNS; i++) {
    transcript.push({
      turn: i, speaker_id: i % 2 ? 'ada' : 'bo', speaker_role: 'participant', started_at: at(i * 10), ended_at: at(i * 10 + 8),
      thought: `Turn ${i}: the figures for **quarter ${i % 4 + 1}** look steady.\n\n- one\n- two\n`, tool_calls: [],
      status: 'completed', usage: { prompt_tokens: 1000, completion_tokens: 200, model: 'm' },
    });
  }
  const injections = [];
  for (let i = 0; i < INJECTIONS; i++) {
    injections.push({ injection_id: `inj-${i}`, text: `Prompt ${i}: what about item ${i}?`, kind: 'prompt', injected_at: at(i * 2.5 + 1), injected_by: 'S-1', consumed: true });
  }
  return {
    conv_id: 'bench', title: 'Bench', agent_ids: ['ada', 'bo'], moderator_id: 'ada', agent_status: 'running', current_run: 1,
    transcript, moderator_decisions: [], human_injections: injections, final: null,
  };
}

const ROSTER = [
  { agent_id: 'ada', display_name: 'Ada', role: '', is_system: false },
  { agent_id: 'bo', display_name: 'Bo', role: '', is_system: false },
];
const NONE: never[] = [];
const NO_NAMES: Record<string, string> = {};

function baseData(detail: Chat): ChatsData {
  return {
    chats: [], selectedId: 'bench', detail, agentRoster: ROSTER, loadingList: false, loadingDetail: false, taskId: 'chat-bench',
    rounds: NONE, rtTurns: NONE, rtDecisions: NONE, rtInjections: NONE, rtLiveTurn: null, rtCurrentSpeaker: null,
    rtParticipantNames: NO_NAMES, rtTurnNotes: {}, pendingTools: NONE, userInputRequest: null, approvalRequest: null,
    liveMelodyNote: null, isRunning: true, branchesByInjection: {}, dispatchError: null,
    setSelectedId: noop, refreshList: asyncNoop, refreshDetail: asyncNoop, refreshBranches: asyncNoop, setChats: noop,
    setDetail: noop, clearDispatchError: noop,
  } as ChatsData;
}

let commitAt = 0;
let setData: (fn: (d: ChatsData) => ChatsData) => void = () => undefined;

function Host({ initial }: { initial: ChatsData }) {
  const [data, set] = useState(initial);
  setData = set;
  useLayoutEffect(() => {
    commitAt = performance.now();
  });
  return <div style={{ flex: 1, height: 900 }}><ChatView chats={data} /></div>;
}

const frame = () => new Promise<number>((r) => requestAnimationFrame(r));
const spread = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p: number) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { n: s.length, p50: q(0.5), p95: q(0.95), max: s[s.length - 1], over16: s.filter((x) => x > 16.7).length };
};

async function runChatBench(memo: boolean) {
  const detail = chatRecord();
  const t0 = performance.now();
  mergeChatTurns(NONE, detail.transcript);
  mergeChatInjections(NONE, detail.human_injections);
  const mergeMs = performance.now() - t0;

  const root = createRoot(document.getElementById('root')!);
  const start = performance.now();
  flushSync(() => root.render(<Host initial={baseData(detail)} />));
  const openMs = commitAt - start;
  await frame();
  const firstFrameMs = performance.now() - start;
  const shownTurns = document.querySelectorAll('.tx-turn').length;
  const shownPrompts = document.querySelectorAll('[data-testid="prompt-card"]').length;

  // settle (effects, branch reloads) before streaming
  for (let i = 0; i < 10; i++) await frame();

  const commitMs: number[] = [];
  const frameMs: number[] = [];
  let thought = '';
  let last = await frame();
  for (let i = 0; i < UPDATES; i++) {
    thought += `token ${i} `;
    const live = { turn: TURNS + 1, speaker_id: 'ada', speaker_role: 'participant', started_at: at(TURNS * 10 + 20), thought };
    const setAt = performance.now();
    flushSync(() => setData((d) => {
      const next = { ...d, rtLiveTurn: live, rtCurrentSpeaker: 'ada' };
      if (!memo && d.detail) {
        next.detail = { ...d.detail,
          transcript: (d.detail.transcript ?? []).map((t) => ({ ...(t as object) })),
          human_injections: (d.detail.human_injections ?? []).map((x) => ({ ...(x as object) })) };
      }
      return next;
    }));
    commitMs.push(commitAt - setAt);
    const now = await frame();
    frameMs.push(now - last);
    last = now;
  }
  root.unmount();
  return { mergeMs, openMs, firstFrameMs, shownTurns, shownPrompts, commit: spread(commitMs), frame: spread(frameMs) };
}

exposeBench('chatBenchReady', { runChatBench });
