// What chat hosts hand the composer for attachments and speech: uploads to the
// artifact store and transcription by the backend's voice route.
import { activeStoreId, apiRequest } from '../api';
import { postJson } from '../api/apiHelpers';
import type { Attachment } from './AttachmentChips';

export const MAX_UPLOAD_BYTES = 25 * 1024 * 1024;

function readAsBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = typeof reader.result === 'string' ? reader.result : '';
      const comma = url.indexOf(',');
      if (comma < 0) reject(new Error('Failed to read file'));
      else resolve(url.slice(comma + 1));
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

interface UploadAnswer {
  ok?: boolean;
  stored_name: string;
  filename: string;
  mime: string;
  size: number;
}

/**
 * Uploads each file; a file over 25 MiB is not sent ("File too large: <name>"),
 * one that cannot be read reports "Failed to read file", an upload failure its
 * message. Resolves to the attachments that were stored.
 */
export async function uploadAttachments(files: readonly File[], onError: (message: string) => void): Promise<Attachment[]> {
  // every file goes to the store the user attached them in, though reading one may outlast a switch
  const store = activeStoreId();
  const stored: Attachment[] = [];
  for (const file of files) {
    if (file.size > MAX_UPLOAD_BYTES) {
      onError(`File too large: ${file.name}`);
      continue;
    }
    let base64: string;
    try {
      base64 = await readAsBase64(file);
    } catch {
      onError('Failed to read file');
      continue;
    }
    try {
      const answer = await postJson<UploadAnswer>('/artifact/upload', { base64, filename: file.name, mime: file.type || 'application/octet-stream' },
        { 'X-Zentha-Store': store });
      stored.push({ storedName: answer.stored_name, filename: answer.filename, mime: answer.mime, size: answer.size });
    } catch (err) {
      onError(`Upload failed: ${err instanceof Error ? err.message : String(err)}`);
    }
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
