// The screen that starts a chat: pick the agents, write the first message
// (optionally with files) and create the chat, whose round table then starts.

import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../api/endpoints';
import { Logo } from '../boot/Logo';
import { writeLocal } from '../storage/safeStorage';
import { isScopeEnded } from '../state/sessionScope';
import { ChatComposer, type ComposerMessage } from '../composer';
import { AgentPicker, CuratedModels, CuratedProviders, ModelPicker, filterCatalogue, useModelHints } from '../models';
import { actionStore, createChat, dispatchChatRoundTable, type Chat } from './chatClient';
import { chatTitle, type AgentRosterEntry } from './chatData';
import { fetchMentionGroups } from './mentionGroups';
import type { ChatsData } from './useChats';

/** A file stored for a chat message. */
export interface Attachment {
  storedName: string;
  filename: string;
  mime: string;
  size: number;
}

export const MAX_UPLOAD_BYTES = 26_214_400;

function readDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('unreadable')));
    reader.onerror = () => reject(reader.error ?? new Error('unreadable'));
    reader.readAsDataURL(file);
  });
}

/** Stores the chosen files; too large or unreadable ones are reported and skipped. */
export async function uploadFiles(files: File[], have: Attachment[]): Promise<{ attachments: Attachment[]; error: string | null }> {
  // every file goes to the store the user attached them in, though reading one may outlast a switch
  const store = actionStore();
  const out = [...have];
  let error: string | null = null;
  for (const file of files) {
    if (file.size > MAX_UPLOAD_BYTES) {
      error = `File too large: ${file.name}`;
      continue;
    }
    let dataUrl: string;
    try {
      dataUrl = await readDataUrl(file);
    } catch {
      error = 'Failed to read file';
      continue;
    }
    try {
      const answer = (await api.uploadArtifact(dataUrl, file.name, file.type, { targetStore: store })) as Record<string, unknown> | null;
      if (!answer || answer.ok !== true || typeof answer.stored_name !== 'string' || !answer.stored_name) continue;
      const stored = answer.stored_name;
      if (out.some((a) => a.storedName === stored)) continue;
      out.push({
        storedName: stored,
        filename: typeof answer.filename === 'string' && answer.filename ? answer.filename : file.name,
        mime: typeof answer.mime === 'string' && answer.mime ? answer.mime : file.type,
        size: typeof answer.size === 'number' ? answer.size : file.size,
      });
    } catch (err) {
      error = err instanceof Error ? err.message : String(err);
    }
  }
  return { attachments: out, error };
}

/**
 * What the workspace does with a chat just created: remember its mode, show it
 * first, select it and start its run in `store`, the store it was created in.
 */
export async function openCreatedChat(data: ChatsData, chat: Chat, agentMode: boolean, store: string): Promise<void> {
  writeLocal(`chat.mode.${chat.conv_id}`, agentMode ? 'agent' : 'ask');
  data.setChats((list) => [chat, ...list.filter((c) => c.conv_id !== chat.conv_id)]);
  data.setSelectedId(chat.conv_id);
  data.setDetail((d) => (d && d.conv_id === chat.conv_id ? { ...d, agent_status: 'running' } : d));
  try {
    await dispatchChatRoundTable(chat.conv_id, { agentMode, store });
    void data.refreshList();
  } catch {
    void data.refreshDetail(chat.conv_id);
  }
}

export interface NewChatScreenProps {
  agents: AgentRosterEntry[];
  /** `store`: the store the chat was created in, where its run belongs. */
  onCreated: (chat: Chat, agentMode: boolean, store: string) => void;
}

export function NewChatScreen({ agents, onCreated }: NewChatScreenProps) {
  const [selected, setSelected] = useState<string[]>(agents[0] ? [agents[0].agent_id] : []);
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const [error, setError] = useState<string | null>(null);
  const hints = useModelHints(CuratedProviders, CuratedModels);
  const attachmentsRef = useRef(attachments);
  attachmentsRef.current = attachments;

  useEffect(() => {
    if (!selected.length && agents[0]) setSelected([agents[0].agent_id]);
  }, [agents, selected.length]);

  const onFiles = useCallback(async (files: File[]) => {
    const result = await uploadFiles(files, attachmentsRef.current);
    setAttachments(result.attachments);
    setError(result.error);
  }, []);

  // A failed creation throws, so the composer keeps the text for another try.
  const send = async (message: ComposerMessage) => {
    const body = message.text.trim();
    if (!body && !attachments.length) {
      setError('Type a message or attach an image to start the chat');
      throw new Error('empty');
    }
    if (!selected.length) {
      setError('Pick at least one agent');
      throw new Error('no agent');
    }
    setError(null);
    const store = actionStore();
    let chat: Chat;
    try {
      chat = await createChat({
        title: chatTitle(body, attachments.length > 0), agent_ids: selected, moderator_id: selected[0], initial_message: body,
        opener_provider: hints.provider, opener_model: hints.model, attached_documents: attachments.map((a) => a.storedName),
      }, store);
    } catch (err) {
      if (!isScopeEnded(err)) setError(err instanceof Error && err.message ? err.message : 'Failed to create chat');
      throw err;
    }
    setAttachments([]);
    onCreated(chat, true, store);
  };

  const roster = agents.map((a) => ({ agent_id: a.agent_id, display_name: a.display_name, role: a.role }));
  return (
    <div className="nc-screen" data-testid="new-chat">
      <div className="nc-logo" aria-hidden style={{ display: 'flex', justifyContent: 'center', padding: '20px 0 12px', color: 'var(--text-secondary)' }}>
        <Logo size={40} />
      </div>
      <ChatComposer
        placeholder="Plan a feature, debate an approach, draft a doc…"
        subtitle="This is an Alpha release, some features may be unavailable."
        subtitleAlign="center"
        onSend={send}
        agentPicker={<AgentPicker roster={roster} selectedIds={selected} onChange={setSelected} />}
        modelPicker={
          <ModelPicker providers={CuratedProviders} providerValue={hints.provider} onProviderChange={hints.setProviderHint}
            modelOptions={filterCatalogue(CuratedModels)[hints.provider] ?? hints.modelOptions} modelValue={hints.model}
            onModelChange={hints.setModelHint} curatedModels={CuratedModels} />
        }
        mentionAgents={roster}
        extraMentionFetcher={fetchMentionGroups}
        onUploadFiles={onFiles}
        attachments={attachments}
        onRemoveAttachment={(name) => setAttachments((l) => l.filter((x) => x.storedName !== name))}
      />
      {error && <div className="nc-error" role="alert" style={{ color: 'var(--danger-text)' }}>{error}</div>}
    </div>
  );
}
