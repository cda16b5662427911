// Chats and approvals for page tests: the chat client and model stores on
// `window.corvaneChats`, and one chat run drawn from the page's agent run
// store as a host view would (styles injected, so it looks the same on the
// app page of the real window): the round-table transcript, the question card
// and the write approval card of the chat's task. The store drops a task's
// pending question or approval when its run ends (a chat view restores it from
// the chat record); here the last one seen stays until it is answered.
import { createElement, useState, useSyncExternalStore } from 'react';
import type { ApprovalRequest, UserInputRequest } from '../src/agents/runState';
import { createRoot, type Root } from 'react-dom/client';
import { agentRunStore, chatTaskId, startAgentRunStore } from '../src/agents/runState';
import transcriptCss from '../src/agents/transcript/transcript.css?inline';
import { WriteApprovalCard } from '../src/approvals';
import * as chatClient from '../src/chats/chatClient';
import * as chats from '../src/chats';
import { QuestionCard, RoundTableTranscript } from '../src/chats/roundTable';
import * as models from '../src/models';
import { ToastProvider } from '../src/telemetry/toasts';
import tokensCss from '../src/theme/tokens.css?inline';
import approvalsCss from '../src/approvals/approvals.css?inline';
import roundTableCss from '../src/chats/roundTable/roundTable.css?inline';
import chatViewCss from '../src/chats/chatView.css?inline';
import composerCss from '../src/composer/composer.css?inline';

interface ChatRunProps {
  chatId: string;
  moderatorId: string;
  participantIds: string[];
}

const decided: string[] = [];
const keptApproval = new Map<string, ApprovalRequest>();
const keptQuestion = new Map<string, UserInputRequest>();

function ChatRun({ chatId, moderatorId, participantIds }: ChatRunProps) {
  const snap = useSyncExternalStore(agentRunStore.subscribe, agentRunStore.getSnapshot);
  const task = chatTaskId(chatId);
  const [, bump] = useState(0);
  const approval = keptApproval.get(task);
  const question = keptQuestion.get(task);
  void snap;
  return createElement('div', { className: 'e2e-chat', 'data-chat': chatId },
    createElement(RoundTableTranscript, {
      taskId: task, moderatorId, participantIds,
      participantNames: snap.rtParticipantNames[task] ?? {},
      turns: snap.rtTurns[task] ?? [], decisions: snap.rtDecisions[task] ?? [], injections: snap.rtInjections[task] ?? [],
      liveTurn: snap.rtLiveTurn[task] ?? null, currentSpeakerId: snap.rtCurrentSpeaker[task] ?? null,
      livePendingTools: snap.pendingTools[task] ?? [], isRunning: true,
    }),
    question ? createElement(QuestionCard, {
      key: String(question.fc_id), request: question, mode: 'chat', resourceId: chatId,
      onAnswered: () => { keptQuestion.delete(task); bump((n) => n + 1); },
    }) : null,
    approval ? createElement(WriteApprovalCard, {
      key: String(approval.approval_request_id),
      taskId: task, toolName: String(approval.tool_name), toolArgs: approval.tool_args, agentThought: approval.agent_thought,
      pendingAfterApproval: approval.pending_after_approval, gatedFcId: approval.fc_id,
      onDecision: () => { decided.push(task); keptApproval.delete(task); bump((n) => n + 1); },
    }) : null);
}

let root: Root | null = null;

/** Starts the page's run store and shows one chat's run (before it starts). */
async function mountChatRun(props: ChatRunProps): Promise<void> {
  await startAgentRunStore();
  const task = chatTaskId(props.chatId);
  agentRunStore.subscribe(() => {
    const snap = agentRunStore.getSnapshot();
    const a = snap.approvalRequests[task];
    const q = snap.userInputRequests[task];
    if (a) keptApproval.set(task, a);
    if (q) keptQuestion.set(task, q);
  });
  if (!root) {
    for (const [id, css] of [['e2e-tokens-css', tokensCss], ['e2e-chat-transcript-css', transcriptCss],
      ['e2e-round-table-css', roundTableCss], ['e2e-approvals-css', approvalsCss]]) {
      if (document.getElementById(id)) continue;
      const style = document.createElement('style');
      style.id = id;
      style.textContent = css;
      document.head.appendChild(style);
    }
    const host = document.createElement('div');
    host.id = 'chat-host';
    host.style.cssText = 'position:fixed;left:0;top:0;bottom:0;z-index:2147483000;width:760px;overflow:auto;padding:16px;'
      + 'background:var(--bg);color:var(--text);font-family:var(--font-sans);font-size:13px';
    document.body.appendChild(host);
    root = createRoot(host);
  }
  root.render(createElement(ToastProvider, null, createElement(ChatRun, props)));
}

let appRoot: Root | null = null;

/** Mounts the Agents app (or the shell's compact chats panel) over the page, as the shell would. */
function mountChatsApp(kind: 'app' | 'panel' = 'app'): void {
  for (const [id, css] of [['e2e-tokens-css', tokensCss], ['e2e-chat-transcript-css', transcriptCss],
    ['e2e-round-table-css', roundTableCss], ['e2e-approvals-css', approvalsCss], ['e2e-chat-view-css', chatViewCss],
    ['e2e-composer-css', composerCss]]) {
    if (document.getElementById(id)) continue;
    const style = document.createElement('style');
    style.id = id;
    style.textContent = css;
    document.head.appendChild(style);
  }
  if (!appRoot) {
    const host = document.createElement('div');
    host.id = 'chats-app-host';
    host.style.cssText = 'position:fixed;inset:0;z-index:2147483000;display:flex;'
      + 'background:var(--bg);color:var(--text);font-family:var(--font-sans);font-size:13px';
    document.body.appendChild(host);
    appRoot = createRoot(host);
  }
  const view = kind === 'app'
    ? createElement(chats.ChatsApp, { isActive: true })
    : createElement('div', { style: { width: 480, height: '100%' } }, createElement(chats.ChatsPanel));
  appRoot.render(createElement(ToastProvider, null, view));
}

const chatModules = { chatClient, chats, models, mountChatRun, mountChatsApp, decided };

declare global {
  interface Window {
    corvaneChats: typeof chatModules;
  }
}

window.corvaneChats = chatModules;
