// The screen that starts a chat: pick the agents, write the first message
// (optionally with files) and create the chat, whose round table then starts.

import { useCallback, useEffect, useRef, useState } from 'react';
import { beginStoreAction } from '../api/requestLayer';
import { Logo } from '../boot/Logo';
import { writeLocal } from '../storage/safeStorage';
import { isScopeEnded } from '../state/sessionScope';
import { ChatComposer, uploadAttachments, type Attachment, type ComposerMessage } from '../composer';
import { AgentPicker, CuratedModels, CuratedProviders, ModelPicker, filterCatalogue, useModelHints } from '../models';
import { noteChatFiles } from './chatFiles';
import { createChat, dispatchChatRoundTable, type Chat } from './chatClient';
import { chatTitle, type AgentRosterEntry } from './chatData';
import { fetchMentionGroups } from './mentionGroups';
import type { ChatsData } from './useChats';

/** A file stored for a chat message, naming the store it was uploaded to. */
export type { Attachment } from '../composer';
export { MAX_UPLOAD_BYTES } from '../composer';

/**
 * Stores the chosen files in `store` and adds them to `have`, no stored name
 * twice; too large or unreadable ones are reported (the last report is the
 * error) and skipped. The store is taken once, when the user attaches: the
 * store of the draft the files join, else the store shown at the attach.
 */
export async function uploadFiles(
  files: File[], have: Attachment[], store: string = have[0]?.store ?? beginStoreAction().store,
): Promise<{ attachments: Attachment[]; error: string | null }> {
  let error: string | null = null;
  const stored = await uploadAttachments(files, store, (message) => { error = message; });
  return { attachments: withNew(have, stored), error };
}

const withNew = (have: Attachment[], added: Attachment[]) =>
  added.reduce((list, a) => (list.some((x) => x.storedName === a.storedName) ? list : [...list, a]), have);

/**
 * A draft message's attachments and the one store they lie in. The store is
 * taken at the draft's first attach and kept while the draft holds files or
 * an upload is on its way: a file attached after a switch joins the draft's
 * store, and the message goes there too, so that the run never names files
 * that lie in another store. A draft without files goes where the user sends
 * it from.
 */
export function useDraftAttachments() {
  const [attachments, setShown] = useState<Attachment[]>([]);
  const files = useRef<Attachment[]>([]);
  const draft = useRef<{ store: string; uploading: number } | null>(null);
  const set = useCallback((next: Attachment[]) => {
    files.current = next;
    setShown(next);
    if (!next.length && !draft.current?.uploading) draft.current = null;
  }, []);

  /** Uploads the files into the draft's store; resolves to the last error, or null. */
  const attach = useCallback(async (chosen: File[]): Promise<string | null> => {
    const d = draft.current ?? (draft.current = { store: beginStoreAction().store, uploading: 0 });
    d.uploading += 1;
    let result: Awaited<ReturnType<typeof uploadFiles>>;
    try {
      result = await uploadFiles(chosen, [], d.store);
    } finally {
      d.uploading -= 1;
    }
    set(withNew(files.current, result.attachments));
    return result.error;
  }, [set]);
  const remove = useCallback((storedName: string) => set(files.current.filter((a) => a.storedName !== storedName)), [set]);
  const clear = useCallback(() => set([]), [set]);
  /** The store the draft's message goes to: its files', else the one shown when the user acts. */
  const store = useCallback(() => files.current[0]?.store ?? draft.current?.store ?? beginStoreAction().store, []);
  /** The mention search of the draft: the records of the store its message goes to. */
  const searchMentions = useCallback((query: string) => fetchMentionGroups(query, store()), [store]);
  return { attachments, attach, remove, clear, store, searchMentions };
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
  const draft = useDraftAttachments();
  const { attachments } = draft;
  const [error, setError] = useState<string | null>(null);
  const hints = useModelHints(CuratedProviders, CuratedModels);

  useEffect(() => {
    if (!selected.length && agents[0]) setSelected([agents[0].agent_id]);
  }, [agents, selected.length]);

  const { attach } = draft;
  const onFiles = useCallback(async (files: File[]) => {
    setError(await attach(files));
  }, [attach]);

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
    // the chat, its first message and its run go where the message's files lie
    const store = draft.store();
    const names = attachments.map((a) => a.storedName);
    let chat: Chat;
    try {
      chat = await createChat({
        title: chatTitle(body, attachments.length > 0), agent_ids: selected, moderator_id: selected[0], initial_message: body,
        opener_provider: hints.provider, opener_model: hints.model, attached_documents: names,
      }, store);
    } catch (err) {
      if (!isScopeEnded(err)) setError(err instanceof Error && err.message ? err.message : 'Failed to create chat');
      throw err;
    }
    noteChatFiles(chat.conv_id, names, store);
    draft.clear();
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
        extraMentionFetcher={draft.searchMentions}
        onUploadFiles={onFiles}
        attachments={attachments}
        onRemoveAttachment={draft.remove}
      />
      {error && <div className="nc-error" role="alert" style={{ color: 'var(--danger-text)' }}>{error}</div>}
    </div>
  );
}
