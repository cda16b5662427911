// The Agents app: the open chat (or a file of its run, previewed in place),
// the session sidebar with the chat list on top, and the traversal controls.
// Also the compact chats panel that the workspace shell shows as its AI panel.

import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { getApiBaseUrl } from '../api';
import { agentRunStore } from '../agents/runState';
import type { AppProps } from '../boot/appRegistry';
import { useRootKey } from '../apps/shared/workspace';
import { FilePreview } from '../preview';
import { AgentSessionSidebar, type SessionTask } from '../sessions';
import { useToast } from '../telemetry/toasts';
import { RAIL_CLEAR, TraversalControls } from '../traversal';
import { ChatAnalyticsDialog } from './ChatAnalyticsDialog';
import { ChatView, type ChatViewProps } from './ChatView';
import { ConversationList } from './ConversationList';
import { renderRealtimeVoiceOverlay, useChatRealtimeVoice } from './realtimeVoice';
import { useChats, type ChatsData } from './useChats';
import { useElementMeasure } from './useElementMeasure';
import './chatView.css';
import { scopedFetch } from '../state/sessionScope';

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);

export interface ChatFile {
  kind: 'deliverables' | 'artifacts';
  name: string;
  url: string;
}

/** The files of a chat's run as the preview pages through them. */
export function chatFileList(answer: unknown, taskId: string, run: string | null): ChatFile[] {
  const query = run ? `?run=${encodeURIComponent(run)}` : '';
  const base = `${getApiBaseUrl()}/apps/workflows/${encodeURIComponent(taskId)}/files`;
  const out: ChatFile[] = [];
  for (const kind of ['deliverables', 'artifacts'] as const) {
    const list = isObject(answer) && Array.isArray(answer[kind]) ? answer[kind] as unknown[] : [];
    for (const f of list) {
      const name = isObject(f) && typeof f.name === 'string' ? f.name : '';
      if (name) out.push({ kind, name, url: `${base}/${kind}/${encodeURIComponent(name)}${query}` });
    }
  }
  return out;
}

/** The selected chat's run files, reloaded when the run store says they changed. */
function useChatFiles(taskId: string, run: string | null): ChatFile[] {
  const [files, setFiles] = useState<ChatFile[]>([]);
  useEffect(() => {
    setFiles([]);
    if (!taskId) return undefined;
    let live = true;
    const load = async () => {
      try {
        const query = run ? `?run=${encodeURIComponent(run)}` : '';
        const response = await scopedFetch(`${getApiBaseUrl()}/apps/workflows/${encodeURIComponent(taskId)}/files${query}`);
        if (!response.ok) return;
        const list = chatFileList(await response.json(), taskId, run);
        if (live) setFiles(list);
      } catch {
        // the list stays as it was
      }
    };
    void load();
    const onChanged = (e: Event) => {
      const d = (e as CustomEvent<unknown>).detail;
      if (isObject(d) && ((typeof d.appId === 'string' && d.appId !== 'workflows') || (typeof d.sessionId === 'string' && d.sessionId !== taskId))) return;
      void load();
    };
    window.addEventListener('app:files-changed', onChanged);
    return () => {
      live = false;
      window.removeEventListener('app:files-changed', onChanged);
    };
  }, [taskId, run]);
  return files;
}

/** A toast whenever the number of pending approvals grows, naming the newest. */
function useApprovalToasts(): void {
  const toast = useToast();
  const snap = useSyncExternalStore(agentRunStore.subscribe, agentRunStore.getSnapshot, agentRunStore.getSnapshot);
  const requests = Object.values(snap.approvalRequests);
  const count = useRef(requests.length);
  useEffect(() => {
    const before = count.current;
    count.current = requests.length;
    if (requests.length <= before) return;
    const newest = [...requests].sort((a, b) => Date.parse(a.timestamp) - Date.parse(b.timestamp)).pop();
    toast.notify({ kind: 'info', message: `Approval requested: ${String(newest?.action_description ?? '')}` });
  }, [requests.length]); // eslint-disable-line react-hooks/exhaustive-deps
}

type ClaimWindow = Window & { __corvaneHotkeyClaim?: (e: KeyboardEvent) => boolean };

export interface ChatsAppProps extends Partial<AppProps> {
  useVoiceSession?: ChatViewProps['useVoiceSession'];
  renderVoiceOverlay?: ChatViewProps['renderVoiceOverlay'];
}

export function ChatsApp({ isActive = true, onValueSelect, useVoiceSession = useChatRealtimeVoice,
  renderVoiceOverlay = renderRealtimeVoiceOverlay }: ChatsAppProps) {
  const chats = useChats();
  const [sideOpen, setSideOpen] = useState(true);
  const [analyticsOpen, setAnalyticsOpen] = useState(false);
  const [preview, setPreview] = useState<{ kind: string; name: string; url: string } | null>(null);
  const [rootKey] = useRootKey();
  useApprovalToasts();

  const { selectedId, detail, taskId } = chats;
  const currentRun = detail && detail.conv_id === selectedId && detail.current_run !== null && detail.current_run !== undefined
    ? String(detail.current_run) : null;
  const files = useChatFiles(taskId, currentRun);
  useEffect(() => setPreview(null), [selectedId]);

  const sideOpenRef = useRef(sideOpen);
  sideOpenRef.current = sideOpen;
  useEffect(() => {
    if (!isActive) return undefined;
    const w = window as ClaimWindow;
    const claim = (e: KeyboardEvent) => {
      if (!(e.metaKey || e.ctrlKey)) return false;
      if (e.key === 'ArrowRight' && sideOpenRef.current) {
        setSideOpen(false);
        return true;
      }
      if (e.key === 'ArrowLeft' && !sideOpenRef.current) {
        setSideOpen(true);
        return true;
      }
      return false;
    };
    w.__corvaneHotkeyClaim = claim;
    return () => {
      if (w.__corvaneHotkeyClaim === claim) delete w.__corvaneHotkeyClaim;
    };
  }, [isActive]);

  const task: SessionTask | null = selectedId ? {
    id: taskId, agent_status: detail?.conv_id === selectedId ? detail.agent_status ?? 'idle' : 'idle',
    current_run: currentRun, run_count: detail?.conv_id === selectedId && typeof detail.current_run === 'number' ? detail.current_run : 0,
  } : null;

  let main: ReactNode;
  if (preview) {
    const at = files.findIndex((f) => f.kind === preview.kind && f.name === preview.name);
    const go = (step: number) => {
      const next = files[at + step];
      if (next) setPreview(next);
    };
    main = (
      <FilePreview name={preview.name} url={preview.url} kind={preview.kind} onClose={() => setPreview(null)}
        onPrev={() => go(-1)} onNext={() => go(1)} hasPrev={at > 0} hasNext={at >= 0 && at < files.length - 1}
        positionLabel={files.length > 1 && at >= 0 ? `${at + 1} of ${files.length}` : undefined} />
    );
  } else {
    main = <ChatView chats={chats} isActive={isActive} useVoiceSession={useVoiceSession} renderVoiceOverlay={renderVoiceOverlay} />;
  }

  return (
    <div className={`chats-app ${RAIL_CLEAR}`} data-testid="chats-app">
      <div className="chats-main">{main}</div>
      <AgentSessionSidebar
        tasks={task ? [task] : []}
        selectedTaskId={task?.id ?? null}
        selectedTask={task}
        onSelectTask={() => undefined}
        onDispatchTask={() => undefined}
        onCancelTask={() => undefined}
        collapsed={!sideOpen}
        onToggleCollapsed={() => setSideOpen((o) => !o)}
        onPreviewFile={(kind, name, url) => setPreview({ kind, name, url })}
        onProjectInstance={(type, id) => onValueSelect?.(type, id)}
        view="chats"
        renderTopPanel={() => <ConversationList data={chats} onOpenAnalytics={() => setAnalyticsOpen(true)} />}
      />
      <TraversalControls isActive={isActive} hasGraph={rootKey !== ''} rootKey={rootKey} showFormationControls={false} formationMode="grid" />
      {analyticsOpen && <ChatAnalytics chats={chats} onClose={() => setAnalyticsOpen(false)} />}
    </div>
  );
}

function ChatAnalytics({ chats, onClose }: { chats: ChatsData; onClose: () => void }) {
  const detail = chats.detail && chats.detail.conv_id === chats.selectedId ? chats.detail : null;
  return <ChatAnalyticsDialog title={detail?.title} liveTurns={chats.rtTurns} transcript={detail?.transcript ?? []} onClose={onClose} />;
}

export interface ChatsPanelProps {
  useVoiceSession?: ChatViewProps['useVoiceSession'];
  renderVoiceOverlay?: ChatViewProps['renderVoiceOverlay'];
}

/** The shell's AI panel: one chat at a time, the chat list in a drawer. */
export function ChatsPanel({ useVoiceSession = useChatRealtimeVoice, renderVoiceOverlay = renderRealtimeVoiceOverlay }: ChatsPanelProps) {
  const chats = useChats();
  const [history, setHistory] = useState(false);
  const [root, width] = useElementMeasure<HTMLDivElement>((el) => el.clientWidth);
  return (
    <div ref={root} className="chats-panel ai-panel" data-testid="chats-panel" data-tutorial="panel:ai">
      <div className="chats-panel-header">
        <button type="button" title={history ? 'Close history' : 'Open history'} aria-label={history ? 'Close history' : 'Open history'}
          onClick={() => setHistory((h) => !h)}>☰</button>
        <span>Chats</span>
      </div>
      <div className="chats-panel-body">
        <ChatView chats={chats} useVoiceSession={useVoiceSession} renderVoiceOverlay={renderVoiceOverlay} />
      </div>
      {history && (
        <>
          <div className="chats-drawer-backdrop" data-testid="chats-drawer-backdrop" onClick={() => setHistory(false)} />
          <div className="chats-drawer" style={{ width: width / 1.618 }}>
            <ConversationList data={chats} />
          </div>
        </>
      )}
    </div>
  );
}
