// What chat hosts hand the composer for attachments and speech: uploads to the
// artifact store and transcription by the backend's voice route.
import { apiRequest, workOfStore } from '../api';
import { sendJson } from '../api/apiHelpers';
import type { Attachment } from './AttachmentChips';

/** The largest file a chat host uploads: 25 MiB. */
export const MAX_UPLOAD_BYTES = 26_214_400;

/** The file read as a data address ("data:<type>;base64,<bytes>"), the form the upload route is sent. */
function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = typeof reader.result === 'string' ? reader.result : '';
      if (url.indexOf(',') < 0) reject(new Error('Failed to read file'));
      else resolve(url);
    };
    reader.onerror = () => reject(new Error('Failed to read file'));
    reader.onabort = () => reject(new Error('Failed to read file'));
    try {
      reader.readAsDataURL(file);
    } catch {
      reject(new Error('Failed to read file'));
    }
  });
}

type Json = Record<string, unknown>;
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/**
 * Uploads each file into `store` and resolves to the attachments that were
 * stored, each naming that store. A file over 25 MiB is not sent ("File too
 * large: <name>"), one that cannot be read reports "Failed to read file", an
 * upload failure "Upload failed: <message>"; an answer without a stored name
 * stores nothing. `store` is the store of the draft the files join, taken by
 * the caller when the user attached, never read here: reading a file may
 * outlast a switch, and every file of one draft lies where its message goes.
 */
export async function uploadAttachments(files: readonly File[], store: string, onError: (message: string) => void): Promise<Attachment[]> {
  const work = workOfStore(store);
  const stored: Attachment[] = [];
  for (const file of files) {
    if (file.size > MAX_UPLOAD_BYTES) {
      onError(`File too large: ${file.name}`);
      continue;
    }
    let dataUrl: string;
    try {
      dataUrl = await readAsDataUrl(file);
    } catch {
      onError('Failed to read file');
      continue;
    }
    let answer: Json | null;
    try {
      answer = await sendJson<Json | null>('POST', '/artifact/upload',
        { base64: dataUrl, filename: file.name, mime: file.type || 'application/octet-stream' }, { work });
    } catch (err) {
      onError(`Upload failed: ${err instanceof Error ? err.message : String(err)}`);
      continue;
    }
    const storedName = text(answer?.stored_name);
    if (!answer || answer.ok !== true || !storedName) continue;
    stored.push({
      storedName,
      filename: text(answer.filename) || file.name,
      mime: text(answer.mime) || file.type,
      size: typeof answer.size === 'number' ? answer.size : file.size,
      store,
    });
  }
  return stored;
}

const AUDIO_EXT: [string, string][] = [['audio/webm', 'webm'], ['audio/mp4', 'm4a'], ['audio/ogg', 'ogg']];

/** Sends a recording to the voice route as multipart "file"; resolves to its text. */
export async function transcribeAudio(audio: Blob, mime: string): Promise<string> {
  const ext = AUDIO_EXT.find(([m]) => mime.startsWith(m))?.[1] ?? 'webm';
  const form = new FormData();
  form.append('file', audio, `recording.${ext}`);
  const answer = await apiRequest<{ text?: unknown }>('/voice/transcribe', { method: 'POST', body: form });
  return typeof answer?.text === 'string' ? answer.text : '';
}
