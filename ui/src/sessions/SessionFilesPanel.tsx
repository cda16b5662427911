import { useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import { getAuthToken } from '../api';
import {
  fileMatches, formatAge, formatSize, sessionFileUrl, sessionFilesUrl, withDownload,
  type FileKind, type SessionFile, type SessionListing,
} from './format';
import { scopedFetch } from '../state/sessionScope';

export const FILES_POLL_MS = 4000;
const POLLED = new Set(['running', 'awaiting_approval']);

export interface SessionFilesPanelProps {
  sessionId: string;
  run?: string | null;
  agentStatus?: string | null;
  onPreview?: (kind: FileKind, name: string, url: string) => void;
}

const CODE = new Set(['html', 'htm', 'js', 'ts', 'tsx', 'jsx', 'py', 'rs', 'css', 'yaml', 'yml', 'toml', 'json']);
const TEXT = new Set(['md', 'txt', 'csv']);
const IMAGE = new Set(['png', 'jpg', 'jpeg', 'gif', 'svg', 'webp']);

export function fileIconKind(ext: string): 'code' | 'text' | 'image' | 'file' {
  const e = ext.toLowerCase();
  if (CODE.has(e)) return 'code';
  if (TEXT.has(e)) return 'text';
  if (IMAGE.has(e)) return 'image';
  return 'file';
}
const ICONS = { code: '</>', text: '≡', image: '▣', file: '▢' };

/** Requests of the panel carry the session's credentials when a token is held. */
function authHeaders(): Record<string, string> {
  const token = getAuthToken();
  return token ? { Authorization: `Bearer ${token}` } : {};
}

interface Loader {
  address: string;
  loading: boolean;
  /** a change notification arrived during the load: run one more after it */
  again: boolean;
}

export function SessionFilesPanel({ sessionId, run, agentStatus, onPreview }: SessionFilesPanelProps) {
  const address = sessionFilesUrl(sessionId, run);
  const [listing, setListing] = useState<SessionListing | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [search, setSearch] = useState('');
  const loader = useRef<Loader>({ address, loading: false, again: false });
  const mounted = useRef(true);

  const load = useCallback(async (): Promise<void> => {
    const l = loader.current;
    if (l.loading) return;
    l.loading = true;
    setLoading(true);
    const wanted = l.address;
    // a failed reload keeps the last listing shown and says why above it
    let next: { listing?: SessionListing | null; error: string | null };
    try {
      const res = await scopedFetch(wanted, { headers: authHeaders() });
      if (res.status === 404) next = { listing: null, error: null };
      else if (!res.ok) next = { error: `HTTP ${res.status}` };
      else next = { listing: normalise(await res.json()), error: null };
    } catch (err) {
      next = { error: (err instanceof Error && err.message) || 'Failed to load files' };
    }
    l.loading = false;
    if (!mounted.current) return;
    // an answer for an address no longer shown is dropped (its reload is already pending)
    if (wanted === l.address) {
      if (next.listing !== undefined) setListing(next.listing);
      setError(next.error);
    }
    setLoading(false);
    if (l.again) {
      l.again = false;
      void load();
    }
  }, []);

  /** A reload asked for while a load runs is kept and runs after it. */
  const reload = useCallback(() => {
    if (loader.current.loading) loader.current.again = true;
    else void load();
  }, [load]);

  useEffect(() => {
    mounted.current = true;
    return () => { mounted.current = false; };
  }, []);

  useEffect(() => {
    loader.current.address = address;
    setListing(null);
    setError(null);
    setSearch('');
    reload();
  }, [address, reload]);

  useEffect(() => {
    const onChanged = (e: Event) => {
      const detail = (e as CustomEvent).detail as { appId?: string; sessionId?: string } | null | undefined;
      if (detail && typeof detail === 'object') {
        if (detail.appId !== undefined && detail.appId !== 'workflows') return;
        if (detail.sessionId !== undefined && detail.sessionId !== sessionId) return;
      }
      reload();
    };
    window.addEventListener('app:files-changed', onChanged);
    return () => window.removeEventListener('app:files-changed', onChanged);
  }, [sessionId, reload]);

  const polled = POLLED.has(agentStatus ?? '');
  useEffect(() => {
    if (!polled) return;
    // a poll tick during a load is simply skipped
    const timer = setInterval(() => void load(), FILES_POLL_MS);
    return () => clearInterval(timer);
  }, [polled, address, load]);

  const deliverables = listing?.deliverables ?? [];
  const artifacts = listing?.artifacts ?? [];
  const total = deliverables.length + artifacts.length;
  const term = search.trim();
  const dShown = term ? deliverables.filter((f) => fileMatches(f, term)) : deliverables;
  const aShown = term ? artifacts.filter((f) => fileMatches(f, term)) : artifacts;

  const section = (kind: FileKind, title: string, all: SessionFile[], shown: SessionFile[], empty: string) => (
    <section className={`sf-section sf-${kind}`}>
      <div className="sf-section-head" style={kind === 'deliverables' ? { color: 'var(--accent-text)' } : undefined}>
        <span>{title}</span>
        <span className="sf-count">{term && shown.length !== all.length ? `${shown.length}/${all.length}` : all.length}</span>
      </div>
      {all.length === 0 ? <div className="sf-empty">{empty}</div>
        : shown.length === 0 ? <div className="sf-empty">No matches</div>
          : shown.map((f) => (
            <FileRow key={f.name} file={f} url={sessionFileUrl(sessionId, kind, f.name, run)} kind={kind} onPreview={onPreview} />
          ))}
    </section>
  );

  return (
    <div className="sf-panel" data-session={sessionId}>
      <div className="sf-header">
        <span className="sf-title">Session Files</span>
        <span className="sf-badge" title={sessionId}>{sessionId}</span>
        {loading && <span className="fp-spinner sf-loading" aria-label="Loading files" />}
      </div>
      {total > 0 && (
        <div className="sf-search">
          <input type="text" placeholder="Search files…" value={search} onChange={(e) => setSearch(e.target.value)}
            onKeyDown={(e) => { if (e.key === 'Escape') setSearch(''); }} />
          {search && <button type="button" title="Clear (Esc)" onClick={() => setSearch('')}>×</button>}
        </div>
      )}
      {error && <div className="sf-error" style={{ color: 'var(--danger-text)' }}>{error}</div>}
      {term && total > 0 && dShown.length + aShown.length === 0 ? (
        <div className="sf-none">No files match “{term}”</div>
      ) : (
        <>
          {section('deliverables', 'Deliverables', deliverables, dShown, 'No deliverables yet')}
          {section('artifacts', 'Artifacts', artifacts, aShown, total === 0 ? 'No files written yet' : 'No drafts')}
        </>
      )}
      {listing?.run_name && <div className="sf-run">{listing.run_name}</div>}
    </div>
  );
}

function FileRow({ file, url, kind, onPreview }: { file: SessionFile; url: string; kind: FileKind; onPreview?: SessionFilesPanelProps['onPreview'] }) {
  const onClick = (e: MouseEvent<HTMLAnchorElement>) => {
    if (!onPreview || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return; // the browser follows the link
    e.preventDefault();
    onPreview(kind, file.name, url);
  };
  const icon = fileIconKind(file.ext);
  return (
    <div className="sf-row" data-file={file.name}>
      <span className={`sf-icon sf-icon-${icon}`} aria-hidden="true">{ICONS[icon]}</span>
      <a className="sf-name" href={url} target="_blank" rel="noopener noreferrer" onClick={onClick}>{file.name}</a>
      <span className="sf-size">{formatSize(file.size)}</span>
      <span className="sf-age" title={file.modified_at}>{formatAge(file.modified_at)}</span>
      <span className="sf-actions">
        <a href={url} target="_blank" rel="noopener noreferrer" title="Open in new tab">↗</a>
        <a href={withDownload(url)} download={file.name} title="Download">⤓</a>
      </span>
    </div>
  );
}

function normalise(value: unknown): SessionListing {
  const v = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  const files = (list: unknown): SessionFile[] => (Array.isArray(list) ? list : [])
    .filter((f): f is Record<string, unknown> => !!f && typeof f === 'object' && typeof (f as { name?: unknown }).name === 'string')
    .map((f) => ({
      name: f.name as string,
      ext: typeof f.ext === 'string' ? f.ext : '',
      size: typeof f.size === 'number' ? f.size : 0,
      modified_at: typeof f.modified_at === 'string' ? f.modified_at : '',
    }));
  return { deliverables: files(v.deliverables), artifacts: files(v.artifacts), run_name: typeof v.run_name === 'string' ? v.run_name : null };
}
