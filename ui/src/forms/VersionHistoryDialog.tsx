// The stored versions of one instance: a searchable list on the left, and on
// the right what the chosen version changed against the one before it.
import { useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useOutsidePress } from '../state/useOutsidePress';
import { versionDiff, versionTime, type VersionRecord } from './versionDiff';

export interface VersionHistoryDialogProps {
  open: boolean;
  onClose(): void;
  instanceType: string;
  instanceId: string;
  versions: VersionRecord[];
  loading: boolean;
  error: string | null;
}

const txt = (v: unknown) => (v === undefined || v === null ? '' : String(v));
const rawTime = (v: VersionRecord) => txt(v.createdAt ?? v.timestamp);
const versionLabel = (v: VersionRecord) => `v${txt(v.version) || '?'}`;

function Meta({ v }: { v: VersionRecord }) {
  const by = txt(v.created_by_staff_id || v.edited_by_staff_id);
  const approver = txt(v.approved_by_staff_id);
  return (
    <>
      <span>{versionTime(rawTime(v))}</span>
      <span className="version-kind">{v.created_by_staff_id ? 'CRE' : 'EDT'}</span>
      <span>{versionLabel(v)}</span>
      {by && <span>by {by}</span>}
      {approver && <span>✓ {approver}</span>}
    </>
  );
}

export function VersionDiff({ current, previous }: { current: VersionRecord; previous: VersionRecord | null }) {
  const rows = versionDiff(current, previous);
  if (rows.length === 0) return <div className="version-diff-empty">NO CHANGES DETECTED</div>;
  const side = (list: string[] | null) => (list && list.length ? list.join(', ') : 'NULL');
  return (
    <table className="version-diff" style={{ width: '100%', fontSize: 12 }}>
      <tbody>
        {rows.map((r) => (
          <tr key={r.leaf} data-leaf={r.leaf}>
            <td style={{ fontWeight: 'bold', verticalAlign: 'top' }}>{r.leaf}</td>
            {r.before !== null && <td className="version-before" style={{ textDecoration: 'line-through', opacity: 0.7 }}>{side(r.before)}</td>}
            {r.before !== null && <td aria-hidden>►</td>}
            <td className="version-after">{side(r.after)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function VersionHistoryDialog({ open, onClose, instanceType, instanceId, versions, loading, error }: VersionHistoryDialogProps) {
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState(0);
  const panel = useRef<HTMLDivElement | null>(null);
  useOutsidePress(open, panel, onClose);
  const shown = useMemo(() => {
    const q = search.trim().toLowerCase();
    return versions.map((v, i) => ({ v, i })).filter(({ v }) => !q || [versionLabel(v), rawTime(v), txt(v.created_by_staff_id), txt(v.edited_by_staff_id), txt(v.approved_by_staff_id)]
      .some((t) => t.toLowerCase().includes(q)));
  }, [versions, search]);
  if (!open) return null;
  const current = versions[selected];
  return createPortal(
    <div className="version-history-backdrop" style={{ position: 'fixed', inset: 0, zIndex: 1100, display: 'flex', alignItems: 'center', justifyContent: 'center', background: 'rgba(0,0,0,0.3)' }}>
      <div ref={panel} role="dialog" aria-label="Version history" className="version-history"
        style={{ width: 950, maxWidth: '95vw', height: 650, maxHeight: '90vh', display: 'flex', background: 'var(--bg, #fff)', color: 'var(--text, #222)', borderRadius: 8, overflow: 'hidden' }}>
        <div style={{ width: 320, borderRight: '1px solid var(--border, #ddd)', display: 'flex', flexDirection: 'column' }}>
          <input aria-label="Search versions" placeholder="SEARCH VERSIONS..." value={search} onChange={(e) => setSearch(e.target.value)} />
          <div style={{ overflowY: 'auto', flex: 1 }}>
            {loading ? <div>LOADING...</div> : error ? <div role="alert">{error}</div>
              : shown.length === 0 ? <div>No matches found.</div>
                : shown.map(({ v, i }) => (
                  <button key={i} type="button" className="version-entry" aria-pressed={i === selected} onClick={() => setSelected(i)}
                    style={{ display: 'flex', flexWrap: 'wrap', gap: 6, width: '100%', textAlign: 'left', fontWeight: i === selected ? 'bold' : undefined }}>
                    <Meta v={v} />
                  </button>
                ))}
          </div>
        </div>
        <div style={{ flex: 1, overflowY: 'auto', padding: 12 }}>
          {!loading && !error && current ? (
            <>
              <div className="version-header" style={{ display: 'flex', flexWrap: 'wrap', gap: 6, marginBottom: 8 }}>
                <strong>{instanceType} {instanceId}</strong>
                <Meta v={current} />
              </div>
              <VersionDiff current={current} previous={versions[selected + 1] ?? null} />
            </>
          ) : !loading && !error ? <div>SELECT VERSION</div> : null}
        </div>
      </div>
    </div>,
    document.body,
  );
}
