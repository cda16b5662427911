// Benchmark page: a transcript of 100 finished turns plus the live turn of the
// agent run store, fed with a burst of run events through the app event bus.
// `window.runTranscriptBench(coalesce)` runs one row and resolves to its figures.
import '../src/theme/tokens.css';
import { useLayoutEffect, useSyncExternalStore } from 'react';
import { createRoot } from 'react-dom/client';
import { AgentRunStore } from '../src/agents/runState';
import { SpeakerTurn, type TurnRecord } from '../src/agents/transcript';
import { emitAppEvent } from '../src/bridge';
import { nextTask } from './pageTasks';
import { exposeBench } from './benchHost';

const TASK = 'bench-task';
const TOKENS = 5000;
const PROGRESS = 200;
const BATCH = Number(new URLSearchParams(location.search).get('batch') || 10);

function history(): TurnRecord[] {
  const turns: TurnRecord[] = [];
  for (let i = 1; i <= 100; i++) {
    turns.push({
      turn: i, speaker_id: i % 2 ? 'analyst' : 'critic', speaker_role: 'participant', speaker_name: i % 2 ? 'Analyst' : 'Critic',
      started_at: '2026-01-01T10:00:00Z', ended_at: '2026-01-01T10:00:12Z',
      thought: `## Turn ${i}\n\nThe figures for **quarter ${i % 4 + 1}** look steady; see the table.\n\n| a | b |\n|---|---|\n| ${i} | ${i * 2} |\n\n\`\`\`python\nprint(${i})\n\`\`\`\n\n- one\n- two\n`,
      tool_calls: [
        { name: 'web_search', args: { query: `q${i}` }, result: JSON.stringify({ results: [{ url: 'https://a.test/', title: 'A' }] }), is_error: false, duration_ms: 800, bytes: 1200 },
        { name: 'zentha_query', args: {}, result: '{"instanceType":"item","instanceId":"I1","leafValues":{}}', is_error: false, duration_ms: 120, bytes: 300 },
      ],
      usage: { prompt_tokens: 1000, completion_tokens: 200 },
    });
  }
  return turns;
}

const HISTORY = history();
let onCommit: (() => void) | null = null;

function Transcript({ store }: { store: AgentRunStore }) {
  const snap = useSyncExternalStore(store.subscribe, store.getSnapshot);
  useLayoutEffect(() => {
    onCommit?.();
  });
  const live = snap.rtLiveTurn[TASK];
  return (
    <div>
      {HISTORY.map((t) => <SpeakerTurn key={t.turn} turn={t} />)}
      {live && (
        <SpeakerTurn
          turn={{ turn: Number(live.turn), speaker_id: String(live.speaker_id), speaker_role: 'participant', started_at: live.started_at, ended_at: '', thought: live.thought || '…', tool_calls: [], status: 'streaming' }}
          isStreaming
          pendingTools={snap.pendingTools[TASK] ?? []}
        />
      )}
    </div>
  );
}

const afterMicrotasks = () => new Promise<void>((r) => queueMicrotask(() => queueMicrotask(r)));
const stats = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p: number) => (s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : 0);
  return { n: s.length, mean: s.reduce((a, b) => a + b, 0) / (s.length || 1), p50: q(0.5), p95: q(0.95), max: s[s.length - 1] ?? 0 };
};

async function run(coalesce: boolean) {
  let busy = 0;
  const store = new AgentRunStore({
    coalesce,
    effects: { dispatchWindowEvent: () => undefined, clearZenthaCaches: () => undefined, invalidateStore: () => undefined },
    frames: {
      request: (cb) => requestAnimationFrame(() => {
        const t0 = performance.now();
        cb();
        queueMicrotask(() => queueMicrotask(() => {
          busy += performance.now() - t0;
        }));
      }),
      cancel: (h) => cancelAnimationFrame(h as number),
    },
  });
  const stop = await store.listen();
  let notifications = 0;
  let notifiedAt = 0;
  store.subscribe(() => {
    notifications++;
    notifiedAt = performance.now();
  });
  const host = document.getElementById('root')!;
  const root = createRoot(host);
  await new Promise<void>((r) => {
    onCommit = r;
    root.render(<Transcript store={store} />);
  });
  onCommit = null;

  let seq = 0;
  const ev = (name: string, payload: Record<string, unknown>) => emitAppEvent(name, { task_id: TASK, _seq: ++seq, ...payload });
  await ev('agent:session_meta', {});
  await ev('agent:round_table_started', { moderator_id: 'mod', participants: [{ agent_id: 'analyst', name: 'Analyst' }] });
  await ev('agent:turn_started', { turn: 101, speaker_id: 'analyst', speaker_role: 'participant' });
  await ev('agent:tool_start', { id: 'c1', tool_name: 'execute_lab_code', args: { code: 'for i in range(200):\n    print(i)\n' } });
  await new Promise((r) => setTimeout(r, 100));

  const events: [string, Record<string, unknown>][] = [];
  const words = ['data', 'shows', 'that', 'the', 'rate'];
  for (let i = 0; i < TOKENS; i++) {
    events.push(['agent:token', { delta: i % 250 === 249 ? '\n\n' : `${words[i % 5]} `.padEnd(4, ' ') }]);
    if (i % (TOKENS / PROGRESS) === 0) events.push(['agent:tool_progress', { id: 'c1', stream: 'stdout', chunk: `line ${i}\n`, elapsed_ms: i }]);
  }

  // frame clock: notifications between two animation frames, and the frames' spacing
  const perFrame: number[] = [];
  const intervals: number[] = [];
  let running = true;
  let lastTick = performance.now();
  let lastCount = notifications;
  const tick = (t: number) => {
    intervals.push(t - lastTick);
    lastTick = t;
    perFrame.push(notifications - lastCount);
    lastCount = notifications;
    if (running) requestAnimationFrame(tick);
  };
  await new Promise<void>((r) => requestAnimationFrame((t) => {
    lastTick = t;
    lastCount = notifications;
    requestAnimationFrame(tick);
    r();
  }));

  busy = 0;
  const startCount = notifications;
  const t0 = performance.now();
  for (let i = 0; i < events.length; i += BATCH) {
    await nextTask();
    const b0 = performance.now();
    for (const [name, payload] of events.slice(i, i + BATCH)) void ev(name, payload);
    await afterMicrotasks();
    busy += performance.now() - b0;
  }
  // let the last coalesced frame land
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const wall = performance.now() - t0;
  running = false;
  const burstNotifications = notifications - startCount;
  const thoughtBytes = new TextEncoder().encode(store.getSnapshot().rtLiveTurn[TASK]?.thought ?? '').length;

  // re-render of the grown live turn: notification to commit, one token at a time
  const renders: number[] = [];
  for (let i = 0; i < 30; i++) {
    await new Promise<void>((r) => {
      onCommit = () => {
        renders.push(performance.now() - notifiedAt);
        onCommit = null;
        r();
      };
      void ev('agent:token', { delta: 'x ' });
    });
    await nextTask();
  }
  stop();
  root.unmount();
  const frames = intervals.slice(1);
  return {
    coalesce,
    batch: BATCH,
    events: events.length,
    notifications: burstNotifications,
    notificationsPerFrame: { ...stats(perFrame.slice(1)), framesOverOne: perFrame.slice(1).filter((n) => n > 1).length },
    frameMs: { ...stats(frames), over20: frames.filter((f) => f > 20).length },
    wallMs: wall,
    mainThreadMsPerEvent: busy / events.length,
    liveTurnBytes: thoughtBytes,
    liveTurnRenderMs: stats(renders),
  };
}

exposeBench('transcriptBenchReady', { runTranscriptBench: run });
