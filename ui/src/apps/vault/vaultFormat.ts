// How the Files view writes sizes, dates, format badges and version tooltips.
import { storageTiers, type VaultDocumentGroup, type VaultRow, tierOf } from './vaultModel';

export function formatByteSize(size: unknown): string {
  if (typeof size !== 'number' || !Number.isFinite(size)) return '—';
  if (size < 1024) return `${size} B`;
  if (size < 1024 ** 2) return `${(size / 1024).toFixed(1)} KB`;
  if (size < 1024 ** 3) return `${(size / 1024 ** 2).toFixed(1)} MB`;
  return `${(size / 1024 ** 3).toFixed(2)} GB`;
}

export function shortDate(value: unknown, now: Date = new Date()): string {
  if (typeof value !== 'string' || !value) return '';
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleString(undefined, {
    month: 'short', day: 'numeric', ...(d.getFullYear() !== now.getFullYear() ? { year: 'numeric' } : {}),
    hour: '2-digit', minute: '2-digit', hourCycle: 'h23',
  });
}

function extension(name: string): string {
  const lower = name.toLowerCase();
  const dot = lower.lastIndexOf('.');
  if (dot < 0 || dot === lower.length - 1) return '';
  return lower.slice(dot + 1).split(/[?#\s]/)[0];
}

export function formatBadge(filename: string, mime: string): string {
  const ext = extension(filename);
  if (ext.length >= 1 && ext.length <= 6) return ext.toUpperCase();
  const sub = (mime.split('/')[1] ?? '').split(/[+;]/)[0];
  if (mime.includes('/') && sub.length >= 1 && sub.length <= 12) return sub.toUpperCase();
  return '—';
}

export type KindIcon = 'image' | 'video' | 'audio' | 'archive' | 'text' | 'code' | 'file';

const KIND_EXT: [KindIcon, string[]][] = [
  ['image', ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'ico', 'avif']],
  ['video', ['mp4', 'webm', 'mov', 'mkv', 'avi', 'm4v']],
  ['audio', ['mp3', 'wav', 'flac', 'ogg', 'm4a']],
  ['archive', ['zip', 'rar', '7z', 'tar', 'gz', 'tgz', 'bz2']],
  ['text', ['md', 'txt', 'json', 'yml', 'yaml', 'csv', 'xml', 'htm', 'html', 'pdf', 'rtf']],
  ['code', ['js', 'jsx', 'ts', 'tsx', 'py', 'rs', 'go', 'c', 'cpp', 'h', 'hpp', 'java', 'rb', 'php', 'css', 'scss', 'sh']],
];

export function kindIcon(filename: string, mime: string): KindIcon {
  const ext = extension(filename);
  for (const prefix of ['image', 'video', 'audio'] as const) if (mime.startsWith(`${prefix}/`)) return prefix;
  for (const [kind, exts] of KIND_EXT) if (exts.includes(ext)) return kind;
  return 'file';
}

// Plain symbols: the window's fonts need not carry emoji.
export const KIND_GLYPH: Record<KindIcon, string> = { image: '▣', video: '▶', audio: '♪', archive: '▦', text: '≡', code: '‹›', file: '□' };

export function versionDescription(group: VaultDocumentGroup, row: VaultRow): string {
  const parts: string[] = [];
  if (group.instanceId) parts.push(`${group.instanceModel || group.objectKey} · ${group.instanceId}`);
  parts.push(`${formatByteSize(typeof row.size === 'number' ? row.size : undefined)} · ${storageTiers[tierOf(row.storage_tier)].label}`);
  if (group.classification > 0) parts.push(`L${group.classification}`);
  if (group.petioleSlot) parts.push(group.petioleSlot);
  return parts.join('  ·  ');
}
