import {
  forwardRef, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState,
  type ClipboardEvent, type CSSProperties, type DragEvent, type KeyboardEvent, type ReactNode,
} from 'react';
import { ArrowUp, Mic, Paperclip, Square } from 'lucide-react';
import { AttachmentChips, type Attachment } from './AttachmentChips';
import {
  caretOffset, chipNodes, createChipNode, mentionToken, placeCaretAfter, placeCaretAtEnd, plainText, positionOf,
  resolveMentions, type MentionAgent,
} from './chipText';
import { useVoiceRecorder } from './useVoiceRecorder';
import '../preview/preview.css';
import './composer.css';

export const MENTION_FETCH_DELAY_MS = 120;
const AGENT_ROWS = 6;

export interface MentionEntry {
  id: string;
  label: string;
  context?: string | null;
}

export interface MentionGroup {
  heading: string;
  entries: MentionEntry[];
}

export interface ComposerMessage {
  text: string;
  mentions: string[];
  attachments: Attachment[];
}

export interface ChatComposerHandle {
  focus(): void;
  clear(): void;
  insertText(text: string): void;
}

export interface ChatComposerProps {
  placeholder?: string;
  subtitle?: ReactNode;
  subtitleAlign?: 'left' | 'center';
  wrapperStyle?: CSSProperties;
  onSend: (message: ComposerMessage) => Promise<void> | void;
  disabled?: boolean;
  isRunning?: boolean;
  onCancel?: () => void;
  /** the agent picker, drawn by the host */
  agentPicker?: ReactNode;
  /** the model picker, drawn by the host */
  modelPicker?: ReactNode;
  leftActionsSlot?: ReactNode;
  mentionAgents?: MentionAgent[];
  extraMentionFetcher?: (query: string) => Promise<MentionGroup[]>;
  onUploadFiles?: (files: File[]) => Promise<void>;
  attachments?: Attachment[];
  onRemoveAttachment?: (storedName: string) => void;
  seedText?: string;
  seedNonce?: number | string;
  onTextChange?: (hasText: boolean) => void;
  transcribeAudio?: (audio: Blob, mime: string) => Promise<string>;
}

interface Popup {
  query: string;
  start: number;
}

type Row = { kind: 'agent'; agent: MentionAgent } | { kind: 'extra'; entry: MentionEntry };

export const ChatComposer = forwardRef<ChatComposerHandle, ChatComposerProps>(function ChatComposer(props, ref) {
  const {
    placeholder = 'Send a message…', subtitle, subtitleAlign = 'left', wrapperStyle, disabled = false, isRunning = false,
    onCancel, agentPicker, modelPicker, leftActionsSlot, mentionAgents = [], extraMentionFetcher, onUploadFiles,
    attachments = [], onRemoveAttachment, seedText, seedNonce, transcribeAudio,
  } = props;
  const editor = useRef<HTMLDivElement | null>(null);
  const fileInput = useRef<HTMLInputElement | null>(null);
  const root = useRef<HTMLDivElement | null>(null);
  const [hasText, setHasText] = useState(false);
  const [focused, setFocused] = useState(false);
  const [sending, setSending] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const [popup, setPopup] = useState<Popup | null>(null);
  const [highlight, setHighlight] = useState(0);
  const [placeAbove, setPlaceAbove] = useState(false);
  const [extraGroups, setExtraGroups] = useState<MentionGroup[]>([]);
  const extraIds = useRef(new Set<string>());
  const fetchSeq = useRef(0);
  const sendingRef = useRef(false);
  const latest = useRef(props);
  latest.current = props;

  const mentionsPossible = mentionAgents.length > 0 || !!extraMentionFetcher;

  const reportText = useCallback((value: boolean) => {
    setHasText(value);
    latest.current.onTextChange?.(value);
  }, []);

  const syncText = useCallback(() => {
    const el = editor.current;
    if (!el) return;
    reportText(plainText(el).trim().length > 0);
  }, [reportText]);

  const clear = useCallback(() => {
    const el = editor.current;
    if (el) el.replaceChildren();
    reportText(false);
    setPopup(null);
  }, [reportText]);

  const insertText = useCallback((text: string) => {
    const el = editor.current;
    if (!el) return;
    const node = el.ownerDocument.createTextNode(text);
    el.appendChild(node);
    syncText();
    el.focus();
    placeCaretAtEnd(el);
  }, [syncText]);

  useImperativeHandle(ref, () => ({ focus: () => editor.current?.focus(), clear, insertText }), [clear, insertText]);

  // seeding: replaces the content whenever the nonce changes
  useLayoutEffect(() => {
    if (seedNonce === undefined) return;
    const el = editor.current;
    if (!el) return;
    const text = seedText ?? '';
    const nodes = chipNodes(el.ownerDocument, text);
    el.replaceChildren(...nodes);
    if (el.lastChild && el.lastChild.nodeType === 1) el.appendChild(el.ownerDocument.createTextNode(''));
    reportText(text.length > 0);
    const frame = requestAnimationFrame(() => {
      el.focus();
      placeCaretAtEnd(el);
    });
    return () => cancelAnimationFrame(frame);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [seedNonce]);

  // extra mention groups: asked 120 ms after the query changes; only the latest answer counts
  const query = popup?.query;
  useEffect(() => {
    setExtraGroups([]);
    if (query === undefined || !extraMentionFetcher) return;
    const seq = ++fetchSeq.current;
    const timer = setTimeout(() => {
      Promise.resolve()
        .then(() => extraMentionFetcher(query))
        .then((groups) => { if (seq === fetchSeq.current) setExtraGroups(Array.isArray(groups) ? groups : []); })
        .catch(() => { if (seq === fetchSeq.current) setExtraGroups([]); });
    }, MENTION_FETCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, extraMentionFetcher]);

  // placement and highlight follow the query
  useLayoutEffect(() => {
    if (query === undefined) return;
    setHighlight(0);
    const box = root.current?.getBoundingClientRect();
    if (box) setPlaceAbove(box.top > window.innerHeight - box.bottom);
  }, [query]);

  const agentRows: Row[] = popup ? mentionAgents
    .filter((a) => !popup.query || a.display_name.toLowerCase().includes(popup.query.toLowerCase())
      || a.agent_id.toLowerCase().includes(popup.query.toLowerCase()))
    .slice(0, AGENT_ROWS).map((agent) => ({ kind: 'agent', agent })) : [];
  const groups = popup ? extraGroups.filter((g) => g.entries?.length) : [];
  const rows: Row[] = [...agentRows, ...groups.flatMap((g) => g.entries.map((entry): Row => ({ kind: 'extra', entry })))];

  const updatePopup = () => {
    const el = editor.current;
    if (!el || !mentionsPossible) {
      setPopup(null);
      return;
    }
    const caret = caretOffset(el);
    const before = plainText(el).slice(0, caret);
    const at = before.lastIndexOf('@');
    const after = at >= 0 ? before.slice(at + 1) : '';
    if (at < 0 || /\s/.test(after)) setPopup(null);
    else setPopup((p) => (p && p.query === after && p.start === at ? p : { query: after, start: at }));
  };

  const onInput = () => {
    syncText();
    updatePopup();
  };

  const choose = (row: Row) => {
    const el = editor.current;
    if (!el || !popup) return;
    const value = row.kind === 'agent' ? mentionToken(row.agent.display_name) : mentionToken(row.entry.id);
    if (row.kind === 'extra') extraIds.current.add(row.entry.id.replace(/\s+/g, '_'));
    const doc = el.ownerDocument;
    const from = positionOf(el, popup.start);
    const to = positionOf(el, caretOffset(el));
    const range = doc.createRange();
    range.setStart(from.node, from.offset);
    range.setEnd(to.node, to.offset);
    range.deleteContents();
    const chip = createChipNode(doc, 'mention', value);
    const blank = doc.createTextNode(' ');
    range.insertNode(blank);
    range.insertNode(chip);
    el.normalize();
    placeCaretAfter(chip.nextSibling ?? chip);
    if (chip.nextSibling && chip.nextSibling.nodeType === 3) {
      const sel = doc.getSelection();
      const r = doc.createRange();
      r.setStart(chip.nextSibling, 1);
      r.collapse(true);
      sel?.removeAllRanges();
      sel?.addRange(r);
    }
    setPopup(null);
    syncText();
  };

  const send = async () => {
    const p = latest.current;
    if (sendingRef.current || p.disabled) return;
    const el = editor.current;
    if (!el) return;
    const text = plainText(el).trim();
    const files = p.attachments ?? [];
    if (!text && !files.length) return;
    const resolved = mentionsPossible ? resolveMentions(text, p.mentionAgents ?? [], extraIds.current) : { text, mentions: [] };
    sendingRef.current = true;
    setSending(true);
    try {
      await p.onSend({ text: resolved.text, mentions: resolved.mentions, attachments: files });
      extraIds.current = new Set();
      clear();
    } catch {
      // the host reports the failure; the text stays for another try
    } finally {
      sendingRef.current = false;
      setSending(false);
    }
  };

  const insertLineBreak = () => {
    const el = editor.current;
    if (!el) return;
    const doc = el.ownerDocument;
    const sel = doc.getSelection();
    const range = sel && sel.rangeCount && el.contains(sel.getRangeAt(0).startContainer) ? sel.getRangeAt(0) : null;
    const br = doc.createElement('br');
    if (range) {
      range.deleteContents();
      range.insertNode(br);
    } else {
      el.appendChild(br);
    }
    // an empty last line only shows with a break after it
    if (!br.nextSibling || (br.nextSibling.nodeType === 3 && !(br.nextSibling as Text).data && !br.nextSibling.nextSibling)) {
      if (!(el.lastChild && el.lastChild.nodeType === 1 && (el.lastChild as HTMLElement).hasAttribute('data-filler'))) {
        const filler = doc.createElement('br');
        filler.setAttribute('data-filler', '');
        el.appendChild(filler);
      }
    }
    placeCaretAfter(br);
    onInput();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (popup && rows.length) {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        setHighlight((h) => Math.max(0, Math.min(rows.length - 1, h + (e.key === 'ArrowDown' ? 1 : -1))));
        return;
      }
      if (e.key === 'Tab' || (e.key === 'Enter' && !e.shiftKey)) {
        e.preventDefault();
        choose(rows[highlight] ?? rows[0]);
        return;
      }
      if (e.key === 'Escape') {
        e.preventDefault();
        setPopup(null);
        return;
      }
    }
    if (e.key === 'Enter') {
      e.preventDefault();
      if (e.shiftKey && !e.metaKey && !e.ctrlKey) insertLineBreak();
      else void send();
    }
  };

  const upload = async (files: File[]) => {
    const handler = latest.current.onUploadFiles;
    if (!handler || !files.length) return;
    setUploading(true);
    try {
      await handler(files);
    } catch {
      // the host reports upload failures
    } finally {
      setUploading(false);
    }
  };

  const onPaste = (e: ClipboardEvent<HTMLDivElement>) => {
    e.preventDefault();
    const data = e.clipboardData;
    if (onUploadFiles) {
      const files = Array.from(data?.files ?? []);
      const images = Array.from(data?.items ?? []).filter((i) => i.kind === 'file' && i.type.startsWith('image/'))
        .map((i) => i.getAsFile()).filter((f): f is File => !!f);
      if (files.length || images.length) {
        void upload(files.length ? files : images);
        return;
      }
    }
    const text = data?.getData('text/plain') ?? '';
    if (!text) return;
    const el = editor.current;
    if (!el) return;
    const doc = el.ownerDocument;
    const sel = doc.getSelection();
    let range: Range;
    if (sel && sel.rangeCount && el.contains(sel.getRangeAt(0).commonAncestorContainer)) {
      range = sel.getRangeAt(0);
      range.deleteContents();
    } else {
      range = doc.createRange();
      range.selectNodeContents(el);
      range.collapse(false);
    }
    const nodes = chipNodes(doc, text);
    const fragment = doc.createDocumentFragment();
    nodes.forEach((n) => fragment.appendChild(n));
    const last = nodes[nodes.length - 1];
    range.insertNode(fragment);
    if (last) placeCaretAfter(last);
    onInput();
  };

  const hasFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes('Files');
  const onDragOver = (e: DragEvent<HTMLDivElement>) => {
    if (!onUploadFiles || !hasFiles(e)) return;
    e.preventDefault();
    setDragOver(true);
  };
  const onDrop = (e: DragEvent<HTMLDivElement>) => {
    if (!onUploadFiles) return;
    e.preventDefault();
    setDragOver(false);
    void upload(Array.from(e.dataTransfer?.files ?? []));
  };

  const voice = useVoiceRecorder(async (audio, mime) => {
    const transcribe = latest.current.transcribeAudio;
    if (!transcribe) return;
    let text = '';
    try {
      text = (await transcribe(audio, mime)) ?? '';
    } catch {
      text = '';
    }
    const el = editor.current;
    if (!text.trim() || !el) return;
    const before = plainText(el);
    el.appendChild(el.ownerDocument.createTextNode(before.length ? ` ${text}` : text));
    syncText();
    el.focus();
    placeCaretAtEnd(el);
  });

  const canSend = (hasText || attachments.length > 0) && !sending && !disabled;
  const showStop = isRunning && !hasText && !attachments.length && !!onCancel;
  const popupOpen = !!popup && rows.length > 0;
  const classes = ['ast-composer', focused && 'ast-composer-focused', dragOver && 'ast-composer-dragover', disabled && 'ast-composer-disabled']
    .filter(Boolean).join(' ');

  let rowIndex = -1;
  const renderRow = (row: Row) => {
    rowIndex++;
    const i = rowIndex;
    const label = row.kind === 'agent' ? row.agent.display_name : row.entry.label;
    const detail = row.kind === 'agent' ? row.agent.role : row.entry.context;
    return (
      <div key={`${row.kind}:${row.kind === 'agent' ? row.agent.agent_id : row.entry.id}`} role="option" aria-selected={i === highlight}
        className={i === highlight ? 'ast-mention-row ast-mention-row-active' : 'ast-mention-row'}
        ref={(node) => { if (node && i === highlight) node.scrollIntoView?.({ block: 'nearest' }); }}
        onMouseDown={(e) => { e.preventDefault(); choose(row); }} onMouseEnter={() => setHighlight(i)}>
        <span className="ast-mention-label">{label}</span>
        {detail && <span className="ast-mention-detail">{detail}</span>}
      </div>
    );
  };

  // data-keep-clear: floating cards (the release notes) move off the composer rather than cover its controls
  return (
    <div ref={root} className={classes} style={{ position: 'relative', ...wrapperStyle }} onDragOver={onDragOver} data-keep-clear=""
      onDragLeave={() => setDragOver(false)} onDrop={onDrop} data-sending={sending || undefined} data-uploading={uploading || undefined}>
      {popupOpen && (
        <div className={`ast-mention-popup ${placeAbove ? 'ast-mention-above' : 'ast-mention-below'}`} role="listbox">
          {agentRows.map(renderRow)}
          {groups.map((g) => (
            <div key={g.heading} className="ast-mention-group">
              <div className="ast-mention-heading">{g.heading}</div>
              {g.entries.map((entry) => renderRow({ kind: 'extra', entry }))}
            </div>
          ))}
        </div>
      )}
      <AttachmentChips attachments={attachments} onRemove={onRemoveAttachment} />
      <div ref={editor} className="ast-composer-editor" contentEditable={!disabled} suppressContentEditableWarning role="textbox"
        aria-multiline="true" aria-label={placeholder} data-placeholder={placeholder} data-empty={!hasText || undefined}
        onInput={onInput} onKeyDown={onKeyDown} onKeyUp={(e) => { if (e.key.startsWith('Arrow') && !popupOpen) updatePopup(); }}
        onClick={updatePopup} onPaste={onPaste} onFocus={() => setFocused(true)} onBlur={() => setFocused(false)} />
      <div className="ast-composer-actions">
        {leftActionsSlot}
        {agentPicker}
        {modelPicker}
        <span style={{ flex: 1 }} />
        {onUploadFiles && (
          <>
            <button type="button" className="ast-attach" title="Attach files" disabled={disabled || uploading}
              onClick={() => fileInput.current?.click()}>{uploading ? <span className="fp-spinner" aria-hidden="true" /> : <Paperclip size={16} />}</button>
            <input ref={fileInput} type="file" multiple hidden data-testid="composer-file-input"
              onChange={(e) => {
                const files = Array.from(e.target.files ?? []);
                e.target.value = '';
                void upload(files);
              }} />
          </>
        )}
        {transcribeAudio && (
          <button type="button" className={voice.recording ? 'ast-mic ast-mic-recording' : 'ast-mic'}
            title={voice.recording ? 'Release to transcribe' : 'Hold to speak'} disabled={voice.transcribing || disabled}
            onMouseDown={() => void voice.start()} onMouseUp={voice.stop} onMouseLeave={voice.stop}
            onTouchStart={() => void voice.start()} onTouchEnd={voice.stop}>
            {voice.transcribing ? <span className="fp-spinner" aria-hidden="true" /> : <Mic size={16} />}
          </button>
        )}
        {showStop ? (
          <button type="button" className="ast-stop" title="Stop the run" onClick={onCancel}><Square size={14} /></button>
        ) : (
          <button type="button" className="ast-send" title="Send (Enter)" disabled={!canSend} onClick={() => void send()}>
            {sending ? <span className="fp-spinner" aria-hidden="true" /> : <ArrowUp size={16} />}
          </button>
        )}
      </div>
      {subtitle && <div className="ast-composer-subtitle" style={{ textAlign: subtitleAlign }}>{subtitle}</div>}
    </div>
  );
});
