// The chat composer for page tests, hosted as a chat screen hosts it: uploads
// and transcription go to the backend through the composer's host operations,
// the "@" pop-up's extra groups come from a fetcher whose answers the test
// sets per query (given at once, or held until the test releases them), and
// what the composer asked of its host is kept in
// `window.corvaneComposer` (sent messages, fetches and the answers given,
// errors, stops).
import { createElement, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { beginStoreAction } from '../src/api/requestLayer';
import { ChatComposer, transcribeAudio, uploadAttachments, type Attachment, type ComposerMessage, type MentionGroup } from '../src/composer';

interface ComposerOptions {
  running?: boolean;
  /** text the composer is seeded with */
  seed?: string;
  /** per query: [how it answers ('now', or 'held' until `release(query)`), group heading, entry ids] */
  extra?: Record<string, ['now' | 'held', string, string[]]>;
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
  /** bytes the recorders handed out so far */
  recorded: 0,
  /** Lets the held answers to `query` go. */
  release(query: string): void {
    const held = releases.get(query);
    if (!held) throw new Error(`no answer to "${query}" is held`);
    releases.delete(query);
    held.forEach((go) => go());
  },
  /** Asks each recorder still recording for what it gathered so far; `recorded` grows when it hands it out. */
  askRecorded(): void {
    for (const r of recorders) if (r.state === 'recording') r.requestData();
  },
};
const recorders: MediaRecorder[] = [];
const releases = new Map<string, (() => void)[]>();

// Each recorder tells when it has stopped. This listener is added before the
// composer sets its stop handler, so the count goes up a task later, once the
// composer has decided whether the recording is sent. It also counts the bytes
// each hands out: the composer keeps every piece, so the recording it sends
// is at least that long.
const NativeRecorder = window.MediaRecorder;
if (NativeRecorder) {
  window.MediaRecorder = class extends NativeRecorder {
    constructor(...args: ConstructorParameters<typeof MediaRecorder>) {
      super(...args);
      recorders.push(this);
      this.addEventListener('stop', () => setTimeout(() => { record.recorderStops++; }, 0));
      this.addEventListener('dataavailable', (e) => { record.recorded += e.data.size; });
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
    const [when, heading, ids] = extra[query] ?? ['now', 'Other', []];
    if (when === 'held') await new Promise<void>((r) => releases.set(query, [...(releases.get(query) ?? []), r]));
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
      // the files go to the store shown when the user attaches them, as a chat screen's draft does
      const stored = await uploadAttachments(files, beginStoreAction().store, (m) => record.errors.push(m));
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
  record.recorded = 0;
  recorders.length = 0;
  releases.clear();
  root.render(createElement(Host, { key: String(Date.now()), opts }));
}

declare global {
  interface Window {
    corvaneComposer: typeof record & { mountComposer: typeof mountComposer };
  }
}
window.corvaneComposer = Object.assign(record, { mountComposer });
