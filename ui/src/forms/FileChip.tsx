// A file's icon and kind, by MIME type and extension.
import { File, FileCode, FileImage, FileText, FileVideo, Music } from 'lucide-react';

export interface StagedFile {
  __pendingFile: true;
  file: File;
  filename: string;
  mime: string;
}

export const isStagedFile = (v: unknown): v is StagedFile =>
  typeof v === 'object' && v !== null && (v as { __pendingFile?: unknown }).__pendingFile === true;

export function stageFile(file: File): StagedFile {
  return { __pendingFile: true, file, filename: file.name, mime: file.type || 'application/octet-stream' };
}

export const extensionOf = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1) : '';
};
export const baseNameOf = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
};

/** A staged file renamed: any typed extension dropped, its own extension kept. */
export function renameStaged(staged: StagedFile, typed: string): StagedFile {
  const ext = extensionOf(staged.filename);
  const base = baseNameOf(typed.trim());
  return { ...staged, filename: ext ? `${base}.${ext}` : base };
}

export function fileKind(name: string, mime: string): { icon: 'image' | 'pdf' | 'video' | 'audio' | 'json' | 'text' | 'file'; kind: string } {
  const ext = extensionOf(name).toLowerCase();
  const m = mime.toLowerCase();
  const fallback = (ext || m.split('/')[1] || m || 'file').toUpperCase();
  if (m.startsWith('image/')) return { icon: 'image', kind: fallback };
  if (m === 'application/pdf' || ext === 'pdf') return { icon: 'pdf', kind: 'PDF' };
  if (m.startsWith('video/')) return { icon: 'video', kind: fallback };
  if (m.startsWith('audio/')) return { icon: 'audio', kind: fallback };
  if (m.includes('json') || ext === 'json') return { icon: 'json', kind: 'JSON' };
  if (m.startsWith('text/') || ['txt', 'md', 'csv', 'tsv', 'log'].includes(ext)) return { icon: 'text', kind: fallback };
  return { icon: 'file', kind: fallback };
}

const ICONS = { image: FileImage, pdf: FileText, video: FileVideo, audio: Music, json: FileCode, text: FileText, file: File };

export function FileChip({ name, mime }: { name: string; mime: string }) {
  const { icon, kind } = fileKind(name, mime);
  const Icon = ICONS[icon];
  return (
    <span className="file-chip" title={mime || extensionOf(name)} style={{ display: 'inline-flex', alignItems: 'center', gap: 4, fontSize: 11, fontFamily: 'var(--font-mono, monospace)' }}>
      <Icon size={14} aria-hidden />
      {kind}
    </span>
  );
}
