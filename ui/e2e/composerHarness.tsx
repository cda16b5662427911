// The chat composer for page tests, hosted as a chat screen hosts it: uploads
// and transcription go to the backend through the composer's host operations,
// the "@" pop-up's extra groups come from a fetcher whose answer delays the
// test sets per query, and what the composer asked of its host is kept in
// `window.corvaneComposer` (sent messages, fetches and the answers given,
// errors, stops).
import { createElement, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { ChatComposer, transcribeAudio, uploadAttachments, type Attachment, type ComposerMessage, type MentionGroup } from '../src/composer';

interface ComposerOptions {
  running?: boolean;
  /** text the composer is seeded with */
  seed?: string;
  /** per query: [delay in ms, group heading, entry ids] */
  extra?: Record<string, [number, string, string[]]>;
}

const record = {
  sent: [] as ComposerMessage[],
  fetches: [] as string[],
  answered: [] as string[],
  errors: [] as string[],
  cancelled: 0,
  /** the sizes of the recordings handed over for transcription */
  transcribed: [] as number[],
  /** recorders stopped, counted once the composer's own stop handler has run */
  recorderStops: 0,
};

// Each recorder tells when it has stopped. This listener is added before the
// composer sets its stop handler, so the count goes up a task later, once the
// composer has decided whether the recording is sent.
const NativeRecorder = window.MediaRecorder;
if (NativeRecorder) {
  window.MediaRecorder = class extends NativeRecorder {
    constructor(...args: ConstructorParameters<typeof MediaRecorder>) {
      super(...args);
      this.addEventListener('stop', () => setTimeout(() => { record.recorderStops++; }, 0));
    }
  };
}
let root: Root | null = null;

const AGENTS = [
  { agent_id: 'ada-1', display_name: 'Ada Lovelace', role: 'Analyst' },
  { agent_id: 'bob-2', display_name: 'Bob', role: 'Writer' },
];

function Host({ opts }: { opts: ComposerOptions }) {
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const extra = opts.extra;
  const fetcher = extra ? async (query: string): Promise<MentionGroup[]> => {
    record.fetches.push(query);
    const [delay, heading, ids] = extra[query] ?? [0, 'Other', []];
    await new Promise((r) => setTimeout(r, delay));
    record.answered.push(query);
    return [{ heading, entries: ids.map((id) => ({ id, label: id.replace(/_/g, ' '), context: heading })) }];
  } : undefined;
  return createElement(ChatComposer, {
    mentionAgents: AGENTS,
    extraMentionFetcher: fetcher,
    isRunning: !!opts.running,
    onCancel: () => { record.cancelled++; },
    attachments,
    onRemoveAttachment: (name) => setAttachments((list) => list.filter((a) => a.storedName !== name)),
    onUploadFiles: async (files) => {
      const stored = await uploadAttachments(files, (m) => record.errors.push(m));
      setAttachments((list) => [...list, ...stored]);
    },
    onSend: async (message) => {
      record.sent.push(message);
      setAttachments([]);
    },
    transcribeAudio: (audio: Blob, mime: string) => {
      record.transcribed.push(audio.size);
      return transcribeAudio(audio, mime);
    },
    seedText: opts.seed,
    seedNonce: opts.seed === undefined ? undefined : 1,
  });
}

function mountComposer(opts: ComposerOptions = {}): void {
  if (!root) {
    const host = document.createElement('div');
    host.id = 'composer-host';
    host.style.cssText = 'position:fixed;left:20px;top:320px;width:640px;z-index:2147483000;background:#fff;font:14px system-ui,sans-serif';
    document.body.appendChild(host);
    root = createRoot(host);
  }
  record.sent.length = 0;
  record.fetches.length = 0;
  record.answered.length = 0;
  record.errors.length = 0;
  record.cancelled = 0;
  record.transcribed.length = 0;
  record.recorderStops = 0;
  root.render(createElement(Host, { key: String(Date.now()), opts }));
}

declare global {
  interface Window {
    corvaneComposer: typeof record & { mountComposer: typeof mountComposer };
  }
}
window.corvaneComposer = Object.assign(record, { mountComposer });
