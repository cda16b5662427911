// The user's prompts in a round-table transcript: a plain card, or a card that
// can be edited and re-sent (a new branch) with a pager over its versions.

import { memo, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useOutsidePress } from '../../state/useOutsidePress';
import { AgentPicker, ModelPicker, type AgentRecord, type ModelCatalogue, type ModelOption } from '../../models';
import { AttachmentChips, ChatComposer, renderChipText, type Attachment } from '../../composer';
import { useElementMeasure } from '../useElementMeasure';
import type { Branch } from './timeline';

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const textList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string' && x.trim() !== '') : []);
const baseName = (path: string) => path.split('/').filter(Boolean).pop() ?? path;

const asAttachment = (storedName: string): Attachment => ({ storedName, filename: baseName(storedName), mime: '', size: 0 });

/** Stored attachment names as the composer's tiles; a tile opens its document, never the card under it. */
export function AttachmentNames({ names, onRemove }: { names: string[]; onRemove?: (storedName: string) => void }) {
  if (!names.length) return null;
  return (
    <div className="rt-attachments" onClick={(e) => e.stopPropagation()}>
      <AttachmentChips attachments={names.map(asAttachment)} onRemove={onRemove} />
    </div>
  );
}

/**
 * Whether the element's text is drawn taller than one line: measured, since
 * wrapping depends on the card's width and the chips, not on the text's length.
 */
function useTallerThanOneLine(text: string) {
  const [ref, taller] = useElementMeasure<HTMLDivElement>((el) => {
    const style = getComputedStyle(el);
    const line = parseFloat(style.lineHeight) || (parseFloat(style.fontSize) || 13) * 1.2;
    return el.scrollHeight > line * 1.5 ? 1 : 0;
  }, text);
  return [ref, taller === 1] as const;
}

function clock(value: unknown): string {
  const t = typeof value === 'string' ? new Date(value) : null;
  if (!t || Number.isNaN(t.getTime())) return '';
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(t.getHours())}:${two(t.getMinutes())}:${two(t.getSeconds())}`;
}

export interface InjectionCardProps {
  injection: { text?: unknown; consumed?: unknown; injected_at?: unknown; attached_documents?: unknown };
  targetLabel?: string;
  onEdit?: (text: string) => void;
}

export const InjectionCard = memo(function InjectionCard({ injection, targetLabel, onEdit }: InjectionCardProps) {
  const [copied, setCopied] = useState(false);
  const body = text(injection.text);
  useEffect(() => {
    if (!copied) return undefined;
    const id = setTimeout(() => setCopied(false), 1200);
    return () => clearTimeout(id);
  }, [copied]);
  const copy = () => {
    void navigator.clipboard?.writeText(body).then(() => setCopied(true), () => undefined);
  };
  return (
    <div className="rt-injection" data-testid="injection-card">
      <AttachmentNames names={textList(injection.attached_documents)} />
      <div className="rt-prompt-text">{body}</div>
      <div className="rt-card-foot">
        {targetLabel ? <span className="tx-chip">{targetLabel}</span> : null}
        {injection.consumed === false
          ? <span className="rt-queued">QUEUED</span>
          : <span className="rt-time">{clock(injection.injected_at)}</span>}
        <span className="rt-hover-actions">
          <button type="button" onClick={copy}>{copied ? '✓' : 'Copy prompt'}</button>
          {onEdit && <button type="button" onClick={() => onEdit(body)}>Edit & resend</button>}
        </span>
      </div>
    </div>
  );
});

export interface BranchPagerProps {
  branches: Branch[];
  injectionId: string;
  onSwitchBranch?: (runName: string) => void;
}

export function BranchPager({ branches, injectionId, onSwitchBranch }: BranchPagerProps) {
  if (branches.length <= 1 || !onSwitchBranch) return null;
  const sorted = [...branches].sort((a, b) => a.version_index - b.version_index);
  let at = sorted.findIndex((b) => b.is_active);
  if (at < 0) at = sorted.findIndex((b) => b.owned_injection_id === injectionId);
  if (at < 0) at = 0;
  const go = (step: number) => onSwitchBranch(sorted[(at + step + sorted.length) % sorted.length].run_name);
  return (
    <span className="rt-pager" data-testid="branch-pager">
      <button type="button" aria-label="Previous version" title="Previous version" onClick={() => go(-1)}>‹</button>
      <span title={`Version ${at + 1} of ${sorted.length}`}>{at + 1}/{sorted.length}</span>
      <button type="button" aria-label="Next version" title="Next version" onClick={() => go(1)}>›</button>
    </span>
  );
}

export interface ResendRequest {
  text: string;
  mentions: unknown[];
  provider: string;
  model: string;
  agent_ids: string[];
  attached_documents: string[];
  branch_from_injection_id: string;
}

export interface PromptComposerData {
  branchesByInjection?: Record<string, unknown>;
  agentRoster: AgentRecord[];
  providers: ModelOption[];
  curatedModels: ModelCatalogue;
  defaultProvider: string;
  defaultModel: string;
  defaultAgentIds: string[];
  onResend?: (request: ResendRequest) => void;
  onClickAgentPill?: () => void;
  isRunning?: boolean;
  onStop?: () => void;
  onSwitchBranch?: (runName: string) => void;
}

export interface PromptCardProps extends PromptComposerData {
  text: string;
  injectionId: string;
  branches: Branch[];
  provider?: unknown;
  model?: unknown;
  agentIds?: unknown;
  attachedDocuments?: unknown;
}

export const PromptCard = memo(function PromptCard(props: PromptCardProps) {
  const { injectionId, branches, onResend, onStop, isRunning, onSwitchBranch } = props;
  const effProvider = text(props.provider).trim() || props.defaultProvider;
  const effModel = text(props.model).trim() || props.defaultModel;
  const given = textList(props.agentIds);
  const effAgents = given.length ? given : props.defaultAgentIds;
  const attachments = textList(props.attachedDocuments);

  const [editing, setEditing] = useState(false);
  const [provider, setProvider] = useState(effProvider);
  const [model, setModel] = useState(effModel);
  const [kept, setKept] = useState(attachments);
  const rootRef = useRef<HTMLDivElement | null>(null);

  // While displaying, the selections follow the injection and the defaults.
  useEffect(() => {
    if (editing) return;
    setProvider(effProvider);
    setModel(effModel);
    setKept(attachments);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editing, effProvider, effModel, props.text, attachments.join('\n')]);

  useOutsidePress(editing, rootRef, () => setEditing(false));

  const request = (body: string): ResendRequest => ({
    text: body, mentions: [], provider, model, agent_ids: effAgents, attached_documents: kept, branch_from_injection_id: injectionId,
  });
  const send = (body: string, mentions: unknown[]) => {
    if (!body.trim() || !onResend) return;
    onResend({ ...request(body), mentions });
    setEditing(false);
  };
  // Escape leaves editing unless the composer used it (to close its mention list).
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Escape' && !e.defaultPrevented) {
      e.preventDefault();
      setEditing(false);
    }
  };
  const chooseProvider = (p: string) => {
    setProvider(p);
    setModel(props.curatedModels[p]?.[0]?.value ?? '');
  };

  const [textRef, multiline] = useTallerThanOneLine(props.text);
  const roundButton = isRunning
    ? onStop && <button type="button" className="rt-round" onClick={(e) => { e.stopPropagation(); onStop(); }}>Stop</button>
    : onResend && (
      <button type="button" className="rt-round" onClick={(e) => {
        e.stopPropagation();
        onResend({ text: props.text, mentions: [], provider: effProvider, model: effModel, agent_ids: effAgents, attached_documents: attachments, branch_from_injection_id: injectionId });
      }}>Rerun</button>
    );

  return (
    <div ref={rootRef} className="rt-injection rt-prompt" data-testid="prompt-card" data-injection={injectionId}>
      {editing ? (
        <div className="rt-prompt-edit" onKeyDown={onKey}>
          <AttachmentNames names={kept} onRemove={(name) => setKept((list) => list.filter((n) => n !== name))} />
          <ChatComposer
            placeholder="Edit & resend…"
            seedText={props.text}
            seedNonce={1}
            onSend={(m) => send(m.text, m.mentions)}
            mentionAgents={props.agentRoster}
            agentPicker={<AgentPicker roster={props.agentRoster} selectedIds={effAgents} onChange={() => undefined} editable={false} onClickReadOnly={props.onClickAgentPill} />}
            modelPicker={<ModelPicker providers={props.providers} providerValue={provider} onProviderChange={chooseProvider}
              modelOptions={props.curatedModels[provider] ?? []} modelValue={model} onModelChange={setModel} curatedModels={props.curatedModels} />}
            subtitle="Esc to cancel · Enter to resend"
          />
        </div>
      ) : (
        <div
          className="rt-prompt-view"
          role={onResend ? 'button' : undefined}
          tabIndex={onResend ? 0 : undefined}
          onClick={() => onResend && setEditing(true)}
        >
          <AttachmentNames names={attachments} />
          <div ref={textRef} className="rt-prompt-text rt-clamp">{renderChipText(props.text)}</div>
          <span className={`rt-round-slot${multiline ? ' rt-bottom' : ''}`}>{roundButton}</span>
        </div>
      )}
      <div className="rt-card-foot">
        <BranchPager branches={branches} injectionId={injectionId} onSwitchBranch={onSwitchBranch} />
      </div>
    </div>
  );
});
