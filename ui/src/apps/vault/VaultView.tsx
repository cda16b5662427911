// The Files app: the active store's artifact vault as folders (all documents,
// one per owning instance, staging, legacy, unreferenced) and documents with
// their versions, in a list or a grid, to open, download or project.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { api } from '../../api/endpoints';
import { ofOtherStore } from '../../api/storeEvents';
import { isScopeEnded } from '../../state/sessionScope';
import { vaultArtifactPreviewUrl, vaultArtifactUrl } from '../../api/requestLayer';
import { useStoreWork } from '../../api/storeWorkContext';
import type { AppProps } from '../../boot/appRegistry';
import { listenAppEvent } from '../../bridge/appEvents';
import { openInNewWindow, openUrl } from '../../bridge/openUrl';
import { HideModeToggle } from '../../controls';
import { isObject } from '../../graph/graphFilters';
import { isEditableTarget, isModalOpen, TraversalControls } from '../../traversal';
import { useChoiceLine, type Choice } from '../../state/choice';
import { useRootKey } from '../shared/workspace';
import { formatBadge, formatByteSize, KIND_GLYPH, kindIcon, shortDate, versionDescription } from './vaultFormat';
import {
  groupVaultDocuments, mergeRows, probeVersions, sortVaultGroups, vaultFolders,
  type VaultDocumentGroup, type VaultFolder, type VaultRow, type VaultSort,
} from './vaultModel';
import './vault.css';

export const RELOAD_DELAY_MS = 200;
const LOAD_FAILED = 'Failed to load vault contents';
const RELOAD_EVENTS = ['corvane:refresh', 'instance-created', 'instance-edited'];
const HIDE_ON = 'Disable hide mode (show all artifacts) [H]';
const HIDE_OFF = 'Enable hide mode (show only results-panel instances) [H]';
const MAX_ALL_FOLDERS_PROBED = 20;

const itemsOf = (answer: unknown): VaultRow[] =>
  isObject(answer) && Array.isArray(answer.items) ? (answer.items as VaultRow[]).filter((r) => isObject(r) && typeof r.stored_name === 'string') : [];

function resultsKeys(instances: unknown[] | undefined): Set<string> {
  const out = new Set<string>();
  for (const inst of instances ?? []) {
    if (!isObject(inst)) continue;
    const type = String(inst.instanceType ?? '').trim();
    const id = String(inst.instanceId ?? '').trim();
    if (type && id) out.add(`${type}:${id}`);
  }
  return out;
}

async function openInSystem(url: string): Promise<void> {
  if (!(await openUrl(url))) openInNewWindow(url);
}

export function VaultView({ onOpenDocument, onValueSelect, isActive, instances }: Partial<AppProps>) {
  const storeId = useStoreWork().store;
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [rows, setRows] = useState<VaultRow[]>([]);
  const [orphanRows, setOrphanRows] = useState<VaultRow[]>([]);
  const [folderId, setFolderId] = useState('all');
  const [search, setSearch] = useState('');
  const [folderFilter, setFolderFilter] = useState('');
  const [mode, setMode] = useState<'list' | 'grid'>('list');
  const [sort, setSort] = useState<VaultSort>('newest');
  const [allVersions, setAllVersions] = useState(false);
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [hide, setHide] = useState(false);
  const [rootKey] = useRootKey();
  const [extra, setExtra] = useState<Record<string, VaultRow[]>>({});
  const [probing, setProbing] = useState<Set<string>>(() => new Set());
  const probed = useRef(new Set<string>());
  // Each listing supersedes the one before it, and the version probes made for it: their
  // requests are aborted and what they answer late is dropped.
  const listings = useChoiceLine({ store: true });
  const listing = useRef<Choice | null>(null);

  const load = useCallback(async () => {
    const choice = listings.begin();
    listing.current = choice;
    setLoading(true);
    setError(null);
    try {
      const [docs, orphans] = await choice.run(() => Promise.all([
        api.vaultListDocuments({ limit: 5000, include_missing: false }),
        api.vaultOrphans({ include_staging: true, include_legacy: true, include_versioned: false })
          .catch(() => ({ ok: false, store: '', total: 0, items: [] })),
      ]));
      setRows(itemsOf(docs));
      setOrphanRows(itemsOf(orphans));
      setExtra({});
      setProbing(new Set());
      probed.current = new Set();
    } catch (err) {
      if (!isScopeEnded(err)) setError(err instanceof Error && err.message ? err.message : LOAD_FAILED);
    } finally {
      if (choice.current()) setLoading(false);
    }
  }, [listings]);

  useEffect(() => {
    if (isActive === false) return;
    void load();
    let timer: ReturnType<typeof setTimeout> | null = null;
    const later = (e?: Event) => {
      if (ofOtherStore(e)) return;
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        void load();
      }, RELOAD_DELAY_MS);
    };
    for (const name of RELOAD_EVENTS) window.addEventListener(name, later);
    let remove: (() => void) | null = null;
    let gone = false;
    listenAppEvent<{ storeId?: unknown } | null>('graph:wal-updated', ({ payload }) => {
      if (isObject(payload) && payload.storeId === storeId) later();
    }).then((r) => (gone ? r() : (remove = r))).catch(() => undefined);
    return () => {
      gone = true;
      if (timer) clearTimeout(timer);
      for (const name of RELOAD_EVENTS) window.removeEventListener(name, later);
      remove?.();
    };
  }, [isActive, load]);

  const loadVersions = useCallback((objectKey: string, instanceId: string) => {
    const key = `${objectKey}::${instanceId}`;
    const choice = listing.current;
    if (!choice?.current() || probed.current.has(key)) return;
    probed.current.add(key);
    setProbing((s) => new Set(s).add(key));
    void probeVersions((v) => choice.run(() => api.vaultDocumentsByInstanceVersion(objectKey, instanceId, v))).then((found) => {
      if (!choice.current()) return;
      setExtra((e) => ({ ...e, [key]: found }));
      setProbing((s) => {
        const next = new Set(s);
        next.delete(key);
        return next;
      });
    });
  }, []);

  const results = useMemo(() => resultsKeys(instances), [instances]);
  const documentGroups = useMemo(() => {
    const all = groupVaultDocuments(mergeRows(rows, Object.values(extra).flat()));
    return hide ? all.filter((g) => results.has(`${g.instanceModel.trim()}:${g.instanceId.trim()}`)) : all;
  }, [rows, extra, hide, results]);
  const orphanGroups = useMemo(() => (hide ? [] : groupVaultDocuments(orphanRows.map((r) => ({ ...r, on_disk: true, instance: null })))),
    [orphanRows, hide]);
  const folders = useMemo(() => vaultFolders(documentGroups, orphanGroups), [documentGroups, orphanGroups]);
  const folder: VaultFolder = folders.find((f) => f.id === folderId) ?? folders[0];

  useEffect(() => {
    if (!allVersions) return;
    const targets = folder.kind === 'instance' ? [folder] : folder.kind === 'all' ? folders.filter((f) => f.kind === 'instance').slice(0, MAX_ALL_FOLDERS_PROBED) : [];
    for (const f of targets) loadVersions(f.objectKey ?? '', f.instanceId ?? '');
  }, [allVersions, folder, folders, loadVersions]);

  const shown = useMemo(() => {
    let groups: VaultDocumentGroup[];
    switch (folder.kind) {
      case 'instance':
        groups = documentGroups.filter((g) => g.objectKey === folder.objectKey && g.instanceId === folder.instanceId);
        break;
      case 'staging':
      case 'legacy':
        groups = orphanGroups.filter((g) => g.tier === folder.kind);
        break;
      case 'orphans':
        groups = orphanGroups;
        break;
      default:
        groups = documentGroups;
    }
    const q = search.trim().toLowerCase();
    if (q) groups = groups.filter((g) => [g.filename, g.instanceId, g.instanceModel].some((t) => t.toLowerCase().includes(q)));
    return sortVaultGroups(groups, sort);
  }, [folder, documentGroups, orphanGroups, search, sort]);

  const count = allVersions ? shown.reduce((n, g) => n + g.versions.length, 0) : shown.length;
  const countText = `${count} ${allVersions ? (count === 1 ? 'version' : 'versions') : count === 1 ? 'document' : 'documents'}`;
  const filteredFolders = useMemo(() => {
    const q = folderFilter.trim().toLowerCase();
    return q ? folders.filter((f) => f.kind !== 'instance' || f.label.toLowerCase().includes(q) || f.sublabel.toLowerCase().includes(q)) : folders;
  }, [folders, folderFilter]);

  // Without a graph root the view takes H itself; with one, the graph panel's hide key does it.
  const hideRef = useRef({ isActive, rootKey });
  hideRef.current = { isActive, rootKey };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'h' && e.key !== 'H') return;
      if (hideRef.current.isActive === false || hideRef.current.rootKey) return;
      if (e.altKey || e.ctrlKey || e.metaKey || isModalOpen() || isEditableTarget(document.activeElement)) return;
      setHide((h) => !h);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  const open = (row: VaultRow) => {
    if (onOpenDocument) {
      try {
        onOpenDocument(row.stored_name);
      } catch {
        // the viewer reports its own failures
      }
    } else void openInSystem(vaultArtifactPreviewUrl(row.stored_name, storeId));
  };

  const project = (f: VaultFolder) => {
    setFolderId(f.id);
    window.dispatchEvent(new CustomEvent('corvane:pin-instance', {
      detail: { instanceType: f.modelName || f.objectKey, instanceId: f.instanceId, ...(f.objectKey ? { idLeaf: f.objectKey } : {}) },
    }));
    onValueSelect?.(f.objectKey || f.modelName || '', f.instanceId ?? '');
  };

  const buttons = (row: VaultRow) => (
    <span className="vault-actions">
      <button type="button" onClick={(e) => {
        e.stopPropagation();
        void openInSystem(vaultArtifactUrl(row.stored_name, storeId));
      }}>Download</button>
      <button type="button" onClick={(e) => {
        e.stopPropagation();
        void openInSystem(vaultArtifactPreviewUrl(row.stored_name, storeId));
      }}>Open</button>
    </span>
  );

  const versionLabel = (row: VaultRow) => {
    const v = row.instance?.version;
    return typeof v === 'number' || (typeof v === 'string' && v) ? `v${v}` : 'v?';
  };

  function listRow(group: VaultDocumentGroup) {
    const latest = group.versions[0];
    const older = group.versions.slice(1);
    const isOpen = allVersions || expanded.has(group.key);
    const icon = kindIcon(group.filename, group.latestMime);
    return (
      <div key={group.key} className="vault-group" data-group-key={group.key}>
        <div className="vault-row" title={versionDescription(group, latest)} data-stored-name={latest.stored_name}
          onDoubleClick={() => open(latest)}>
          <span className="vault-icon" data-kind={icon}>{KIND_GLYPH[icon]}</span>
          <span className="vault-name">{group.filename}</span>
          {group.latestVersion > 0 && <span className="vault-version">v{group.latestVersion}</span>}
          {older.length > 0 && !allVersions && (
            <button type="button" className="vault-chevron"
              title={expanded.has(group.key) ? 'Collapse versions' : `Show ${older.length} older version(s)`}
              onClick={() => {
                setExpanded((s) => {
                  const next = new Set(s);
                  if (next.has(group.key)) next.delete(group.key);
                  else next.add(group.key);
                  return next;
                });
                if (group.instanceId) loadVersions(group.objectKey, group.instanceId);
              }}>{expanded.has(group.key) ? '▾' : '▸'}</button>
          )}
          <span className="vault-size">{formatByteSize(group.latestSize)}</span>
          <span className="vault-date">{shortDate(group.latestModifiedAt)}</span>
          {buttons(latest)}
        </div>
        {isOpen && older.map((row) => (
          <div key={row.stored_name} className="vault-row vault-older" title={versionDescription(group, row)} data-stored-name={row.stored_name}
            onDoubleClick={() => open(row)}>
            <span className="vault-version">{versionLabel(row)}</span>
            <span className="vault-size">{formatByteSize(typeof row.size === 'number' ? row.size : undefined)}</span>
            <span className="vault-date">{shortDate(typeof row.modified_at === 'string' ? row.modified_at : row.instance?.timestamp)}</span>
            {buttons(row)}
          </div>
        ))}
      </div>
    );
  }

  function card(group: VaultDocumentGroup, row: VaultRow) {
    const mime = typeof row.mime === 'string' ? row.mime : '';
    const icon = kindIcon(group.filename, mime);
    return (
      <div key={row.stored_name} className="vault-card" title={versionDescription(group, row)} data-stored-name={row.stored_name}
        onDoubleClick={() => open(row)}>
        <div className="vault-thumb">
          {icon === 'image' ? <Thumb url={vaultArtifactPreviewUrl(row.stored_name, storeId)} glyph={KIND_GLYPH.image} /> : <span>{KIND_GLYPH[icon]}</span>}
          {row.instance?.version !== undefined && row.instance?.version !== null && <span className="vault-version-badge">{versionLabel(row)}</span>}
        </div>
        <div className="vault-name">{group.filename}</div>
        <div className="vault-meta">{formatBadge(group.filename, mime)} · {formatByteSize(typeof row.size === 'number' ? row.size : undefined)}</div>
        {buttons(row)}
      </div>
    );
  }

  let content;
  if (error) content = <div className="vault-error" role="alert">{error}</div>;
  else if (loading && shown.length === 0) content = <div className="vault-empty">Loading vault…</div>;
  else if (shown.length === 0) {
    content = <div className="vault-empty">{search.trim() ? `No documents matching "${search}"` : 'No documents in this folder'}</div>;
  } else if (mode === 'list') content = <div className="vault-list">{shown.map(listRow)}</div>;
  else {
    content = (
      <div className="vault-grid">
        {shown.flatMap((g) => (allVersions ? g.versions : [g.versions[0]]).map((r) => card(g, r)))}
      </div>
    );
  }

  const folderKey = (f: VaultFolder) => (e: ReactKeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      setFolderId(f.id);
    }
  };

  return (
    <div className="vault-view">
      <aside className="vault-sidebar">
        <div className="vault-sidebar-head">
          <span>Artifact Folders</span>
          <button type="button" title="Refresh" aria-label="Refresh" disabled={loading} data-spinning={loading || undefined}
            onClick={() => void load()}>↻</button>
        </div>
        <input className="vault-folder-filter" placeholder="Filter folders…" aria-label="Filter folders" value={folderFilter}
          onChange={(e) => setFolderFilter(e.target.value)} />
        <div className="vault-folders" role="listbox" aria-label="Folders">
          {filteredFolders.length === 0 && <div className="vault-empty">No folders.</div>}
          {filteredFolders.map((f) => (
            <div key={f.id} role="option" tabIndex={0} aria-selected={f.id === folder.id} className="vault-folder" data-folder-id={f.id}
              aria-label={f.sublabel ? `${f.label} (${f.sublabel})` : f.label}
              onClick={() => setFolderId(f.id)} onKeyDown={folderKey(f)}>
              <span className="vault-folder-icon">{f.kind === 'instance' ? '◆' : f.kind === 'all' ? '▤' : '▢'}</span>
              {f.kind === 'instance' ? (
                <button type="button" className="vault-folder-label" aria-label={`Project ${f.label} onto Instance Results`}
                  onClick={(e) => {
                    e.stopPropagation();
                    project(f);
                  }}>{f.label}</button>
              ) : <span className="vault-folder-label">{f.label}</span>}
              {f.sublabel && <span className="vault-folder-sub">{f.sublabel}</span>}
              <span className="vault-folder-count">{f.count}</span>
            </div>
          ))}
        </div>
        <div className="vault-store" title={`Store: ${storeId}`}>Store: {storeId}</div>
      </aside>
      <main className="vault-main">
        <div className="vault-toolbar">
          <span className="vault-crumb">Vault / {folder.label}{folder.sublabel ? ` · ${folder.sublabel}` : ''}</span>
          <span className="vault-count">{countText}</span>
          <input className="vault-search" placeholder="Search documents…" aria-label="Search documents" value={search}
            onChange={(e) => setSearch(e.target.value)} />
          <select title="Sort by" aria-label="Sort by" value={sort} onChange={(e) => setSort(e.target.value as VaultSort)}>
            <option value="newest">Newest</option><option value="name">Name</option><option value="size">Size</option><option value="type">Type</option>
          </select>
          <button type="button" className="vault-versions-switch" aria-pressed={allVersions}
            title={allVersions ? 'Showing every version' : 'Latest version only'} onClick={() => setAllVersions((v) => !v)}>
            <span data-spinning={probing.size > 0 || undefined}>⟳</span> {allVersions ? 'All versions' : 'Latest only'}
          </button>
          <button type="button" aria-pressed={mode === 'list'} onClick={() => setMode('list')}>List</button>
          <button type="button" aria-pressed={mode === 'grid'} onClick={() => setMode('grid')}>Grid</button>
        </div>
        <div className="vault-content">{content}</div>
      </main>
      <TraversalControls isActive={isActive ?? true} hasGraph={rootKey !== ''} rootKey={rootKey} showFormationControls={false}
        formationMode="grid" onToggleHide={rootKey ? () => setHide((h) => !h) : undefined}
        footerChildren={<HideModeToggle active={hide} onClick={() => setHide((h) => !h)} titleOn={HIDE_ON} titleOff={HIDE_OFF} />} />
    </div>
  );
}

function Thumb({ url, glyph }: { url: string; glyph: string }) {
  const [failed, setFailed] = useState(false);
  return failed ? <span>{glyph}</span> : <img src={url} alt="" loading="lazy" onError={() => setFailed(true)} />;
}
