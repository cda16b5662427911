// The composer under an open chat: the user writes to "the table" of agents,
// may pin a speaker or an instance with "@", pick the participants and the
// model, attach files and dictate.

import { useCallback, type ReactNode } from 'react';
import { getApiBaseUrl, getAuthToken } from '../api';
import { ChatComposer, type ComposerMessage } from '../composer';
import { AgentPicker, CuratedModels, CuratedProviders, ModelPicker, filterCatalogue, useModelHints } from '../models';
import type { AgentRosterEntry } from './chatData';
import { MAX_UPLOAD_BYTES, useDraftAttachments, type Attachment } from './NewChatScreen';
import { scopedFetch } from '../state/sessionScope';

export const TABLE_PLACEHOLDER = 'Message the table…  (@-mention to pin a speaker)';

export interface TableComposerProps {
  /** the chat's participants */
  agents: AgentRosterEntry[];
  onSend: (text: string, mentions: string[], model: { provider: string; model: string }, attachments: Attachment[]) => Promise<void>;
  disabled?: boolean;
  placeholder?: string;
  isRunning?: boolean;
  onCancel?: () => void;
  seedText?: string;
  seedNonce?: number;
  hasTurns?: boolean;
  /** every agent the picker offers */
  participantRoster?: AgentRosterEntry[];
  onParticipantsChange?: (ids: string[]) => void;
  agentMode?: boolean;
  leftActionsSlot?: ReactNode;
}

/** The line under the composer once the chat has turns. */
export function tableSubtitle(agents: { display_name: string }[], isRunning: boolean): string {
  if (isRunning) return 'Will be picked up at the next turn — does not stop the run.';
  if (!agents.length) return 'Send to wake the table.';
  if (agents.length === 1) return `Send to wake the table — ${agents[0].display_name} will respond next.`;
  const others = agents.length - 1;
  return `Send to wake the table — ${agents[0].display_name} and ${others} ${others === 1 ? 'other' : 'others'} are listening.`;
}

type Json = Record<string, unknown>;

/** A recording's file extension by its type. */
export function audioExtension(mime: string): string {
  if (mime.startsWith('audio/mp4')) return 'mp4';
  if (mime.startsWith('audio/ogg')) return 'ogg';
  return 'webm';
}

/** Sends a recording to the backend's voice route; the answer's text, else "". */
export async function transcribeTableAudio(audio: Blob, mime: string): Promise<string> {
  const form = new FormData();
  form.append('file', audio, `audio.${audioExtension(mime)}`);
  const token = getAuthToken();
  const response = await scopedFetch(`${getApiBaseUrl()}/voice/transcribe`, {
    method: 'POST', body: form, ...(token ? { headers: { Authorization: `Bearer ${token}` } } : {}),
  });
  if (!response.ok) throw new Error(`Transcription failed: ${response.status}`);
  const answer = (await response.json().catch(() => null)) as Json | null;
  return answer && typeof answer.text === 'string' ? answer.text : '';
}

export function TableComposer(props: TableComposerProps) {
  const { agents, onSend, disabled, placeholder, isRunning = false, onCancel, seedText, seedNonce, hasTurns, participantRoster,
    onParticipantsChange, leftActionsSlot } = props;
  // the message's files lie in one store, where the message goes (its attachments name it)
  const draft = useDraftAttachments();
  const { attachments, attach } = draft;
  const hints = useModelHints(CuratedProviders, CuratedModels);

  const upload = useCallback(async (files: File[]) => {
    const fit = files.filter((f) => {
      if (f.size <= MAX_UPLOAD_BYTES) return true;
      console.warn(`File too large: ${f.name}`);
      return false;
    });
    if (!fit.length) return;
    await attach(fit);
  }, [attach]);

  const send = async (message: ComposerMessage) => {
    await onSend(message.text, message.mentions, { provider: hints.provider, model: hints.model }, message.attachments);
    draft.clear();
  };

  const roster = (participantRoster ?? agents).map((a) => ({ agent_id: a.agent_id, display_name: a.display_name, role: a.role }));
  const picker = onParticipantsChange
    ? <AgentPicker roster={roster} selectedIds={agents.map((a) => a.agent_id)} onChange={onParticipantsChange} />
    : null;
  return (
    <div className="chat-table-composer" data-testid="table-composer">
      <ChatComposer
        placeholder={placeholder || TABLE_PLACEHOLDER}
        subtitle={hasTurns ? tableSubtitle(agents, isRunning) : undefined}
        onSend={send}
        disabled={disabled}
        isRunning={isRunning}
        onCancel={isRunning ? onCancel : undefined}
        agentPicker={picker}
        modelPicker={
          <ModelPicker providers={CuratedProviders} providerValue={hints.provider} onProviderChange={hints.setProviderHint}
            modelOptions={filterCatalogue(CuratedModels)[hints.provider] ?? hints.modelOptions} modelValue={hints.model}
            onModelChange={hints.setModelHint} curatedModels={CuratedModels} />
        }
        leftActionsSlot={leftActionsSlot}
        mentionAgents={agents}
        extraMentionFetcher={draft.searchMentions}
        onUploadFiles={upload}
        attachments={attachments}
        onRemoveAttachment={draft.remove}
        seedText={seedText}
        seedNonce={seedNonce}
        transcribeAudio={transcribeTableAudio}
      />
    </div>
  );
}
