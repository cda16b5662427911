// Texts and rules of the session sidebar: status colours and action titles,
// file sizes and ages, the type name an object key projects to, searches, and
// the addresses of a session's files.
import { getApiBaseUrl } from '../api';

export interface SessionTask {
  id: string;
  title?: string | null;
  agent_id?: string | null;
  workflow_id?: string | null;
  agent_status?: string | null;
  object_key?: string | null;
  session_dir?: string | null;
  run_count?: number | null;
  current_run?: string | null;
}

export interface SessionFile {
  name: string;
  ext: string;
  size: number;
  modified_at: string;
}

export interface SessionListing {
  deliverables: SessionFile[];
  artifacts: SessionFile[];
  run_name?: string | null;
}

export type FileKind = 'deliverables' | 'artifacts';

const STATUS: Record<string, [string, string]> = {
  running: ['var(--session-running)', 'Stop'],
  completed: ['var(--session-done)', 'Re-run'],
  failed: ['var(--session-failed)', 'Retry'],
  queued: ['var(--session-waiting)', 'Run'],
  paused: ['var(--session-waiting)', 'Resume'],
  cancelled: ['var(--session-waiting)', 'Retry'],
  awaiting_approval: ['var(--session-waiting)', 'Re-run'],
  awaiting_user_input: ['var(--session-waiting)', 'Re-run'],
  idle: ['var(--session-idle)', 'Re-run'],
  interrupted: ['var(--session-interrupted)', 'Retry'],
};

export function statusColor(status: string | null | undefined): string {
  return STATUS[status ?? '']?.[0] ?? 'var(--session-other)';
}

export function statusActionTitle(status: string | null | undefined): string {
  return STATUS[status ?? '']?.[1] ?? 'Re-run';
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}

export function formatAge(iso: string, now = Date.now()): string {
  const then = Date.parse(iso);
  const seconds = Number.isFinite(then) ? Math.max(0, Math.floor((now - then) / 1000)) : 0;
  if (seconds < 5) return 'just now';
  if (seconds < 60) return `${seconds}s ago`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}h ago`;
  return `${Math.floor(seconds / 86400)}d ago`;
}

/** "purchase_order_instance" → "PurchaseOrder"; nothing left → "Task". */
export function typeNameFromObjectKey(key: string | null | undefined): string {
  const name = (key ?? '').split('_').filter((p) => p && p !== 'instance')
    .map((p) => p.charAt(0).toUpperCase() + p.slice(1)).join('');
  return name || 'Task';
}

export function taskMatches(task: SessionTask, query: string): boolean {
  const q = query.toLowerCase();
  if (!q) return true;
  return [task.title, task.id, task.agent_id, task.workflow_id, task.agent_status]
    .map((v) => v ?? '').join(' ').toLowerCase().includes(q);
}

/** Every blank-separated term of the search occurs in "<name> <ext>". */
export function fileMatches(file: SessionFile, search: string): boolean {
  const hay = `${file.name} ${file.ext}`.toLowerCase();
  return search.toLowerCase().split(/\s+/).filter(Boolean).every((t) => hay.includes(t));
}

const runQuery = (run?: string | null) => (run ? `?run=${encodeURIComponent(run)}` : '');

/** The listing address of a session; the id is one encoded path segment. */
export function sessionFilesUrl(sessionId: string, run?: string | null, base = getApiBaseUrl()): string {
  return `${base}/apps/workflows/${encodeURIComponent(sessionId)}/files${runQuery(run)}`;
}

export function sessionFileUrl(sessionId: string, kind: FileKind, name: string, run?: string | null, base = getApiBaseUrl()): string {
  return `${base}/apps/workflows/${encodeURIComponent(sessionId)}/files/${kind}/${encodeURIComponent(name)}${runQuery(run)}`;
}

export function withDownload(url: string): string {
  return `${url}${url.includes('?') ? '&' : '?'}download=1`;
}
