// A field holding ids of instances of another type: chosen ids as readable
// rows, and a searchable list of the type's other ids with "Create new" first.
import { Plus, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { TypeIcon } from '../cards/typeIcons';
import { COLORS } from '../fields/FieldFrame';
import { listPlacement } from '../fields/ZonePicker';
import { instanceSummary, matchesInstance, type InstanceDetails } from './instanceSummary';
import type { FormField } from './formSpec';
import type { InstanceIdLists } from './useInstanceIdLists';

export interface InstanceReferenceFieldProps {
  field: FormField;
  label: string;
  values: unknown[];
  required?: boolean;
  disabled?: boolean;
  error?: string;
  instanceIds: InstanceIdLists;
  instanceDetails: InstanceDetails;
  max: number;
  multi: boolean;
  onPrefetch(): void;
  onCreateNew(chosenCount: number): void;
  onChange(value: string | string[]): void;
}

function SummaryRow({ type, id, details }: { type: string; id: string; details: InstanceDetails }) {
  const s = instanceSummary(details, type, id);
  const tip = [...s.full, id].join(' · ');
  return (
    <span title={tip} style={{ display: 'flex', flex: 1, gap: 6, minWidth: 0 }}>
      <span style={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
        {s.primary ? (
          <>
            <strong>{s.primary}</strong>
            {s.secondary.map((t, i) => <span key={i} style={{ color: COLORS.muted }}> | {t}</span>)}
          </>
        ) : <span style={{ color: COLORS.muted }}>Untitled Instance</span>}
      </span>
      <span style={{ fontFamily: 'var(--font-mono, monospace)', fontSize: 11, color: COLORS.muted }}>{id}</span>
    </span>
  );
}

export function InstanceReferenceField(props: InstanceReferenceFieldProps) {
  const { field, label, values, required, disabled, error, instanceIds, instanceDetails, max, multi, onPrefetch, onCreateNew, onChange } = props;
  const type = field.id_of_instance_type ?? '';
  const chosen = values.map((v) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v))).filter((v) => v !== '');
  const full = chosen.length >= max;
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const [highlight, setHighlight] = useState(0);
  const [placement, setPlacement] = useState({ openBelow: true, height: 240 });
  const root = useRef<HTMLDivElement | null>(null);
  const list = useRef<HTMLDivElement | null>(null);
  const searchInput = useRef<HTMLInputElement | null>(null);
  const lower = label.toLowerCase();
  const known = instanceIds[type]?.ids ?? [];
  const prefetch = useRef(onPrefetch);
  prefetch.current = onPrefetch;

  useEffect(() => {
    prefetch.current();
  }, [type, known.length]);

  useEffect(() => {
    if (!open) return undefined;
    const onDown = (e: Event) => {
      const t = e.target as Node;
      if (list.current?.contains(t) || (t instanceof Element && t.closest('[data-ref-toggle]') && root.current?.contains(t))) return;
      setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('touchstart', onDown);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('touchstart', onDown);
    };
  }, [open]);

  const candidates = known.filter((id) => !chosen.includes(id)).filter((id) => matchesInstance(instanceDetails, type, id, search));
  const rows = 1 + candidates.length;

  const write = (ids: string[]) => onChange(multi ? (ids.length ? ids : ['']) : ids[0] ?? '');
  const openList = () => {
    if (disabled) return;
    if (root.current) setPlacement(listPlacement(root.current.getBoundingClientRect(), window.innerHeight, 240, 160));
    setOpen(true);
    setHighlight(0);
    setSearch('');
  };
  const choose = (row: number) => {
    if (row === 0) {
      setOpen(false);
      onCreateNew(chosen.length);
      return;
    }
    const id = candidates[row - 1];
    if (!id) return;
    const next = [...chosen, id];
    write(next);
    setSearch('');
    setHighlight(0);
    if (next.length >= max) setOpen(false);
    else searchInput.current?.focus();
  };

  const typeName = type.replace(/_instance$/, '');
  return (
    <div ref={root} className="instance-reference-field" data-invalid={error ? 'true' : undefined} style={{ position: 'relative' }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 12 }}>
        <button type="button" data-ref-toggle title={full ? 'Maximum reached' : `Add ${label}`} aria-label={full ? 'Maximum reached' : `Add ${label}`}
          disabled={disabled || full} onMouseEnter={onPrefetch} onClick={() => (open ? setOpen(false) : openList())}>
          <Plus size={12} aria-hidden />
        </button>
        <TypeIcon type={type} size={12} />
        <span>{label}</span>
        {required && <span aria-hidden>*</span>}
        {max > 1 && Number.isFinite(max) && <span className="ref-counter" style={{ color: COLORS.muted }}>{chosen.length}/{max}</span>}
      </div>
      {chosen.length === 0 ? (
        <div role="button" tabIndex={0} data-ref-toggle className="ref-empty" onMouseEnter={onPrefetch} onClick={() => (open ? setOpen(false) : openList())}
          onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); openList(); } }}
          style={{ padding: '4px 8px', color: COLORS.muted, border: `1px solid ${error ? COLORS.danger : 'var(--input-border, #ccc)'}`, borderRadius: 6, cursor: 'pointer' }}>
          Select {lower}…
        </div>
      ) : chosen.map((id) => (
        <div key={id} className="ref-chosen" data-id={id} style={{ display: 'flex', alignItems: 'center', gap: 6, padding: '2px 4px' }}>
          <SummaryRow type={type} id={id} details={instanceDetails} />
          {!disabled && (
            <button type="button" title="Remove" aria-label={`Remove ${id}`} onClick={() => write(chosen.filter((x) => x !== id))}>
              <X size={12} aria-hidden />
            </button>
          )}
        </div>
      ))}
      {open && (
        <div ref={list} className="ref-list" data-field-list style={{
          position: 'absolute', left: 0, right: 0, zIndex: 45, ...(placement.openBelow ? { top: '100%' } : { bottom: '100%' }),
          maxHeight: placement.height, overflowY: 'auto', background: 'var(--overlay-panel-bg, #fff)', border: '1px solid var(--overlay-panel-border, #ccc)', borderRadius: 6,
        }}>
          <input ref={searchInput} autoFocus aria-label={`Search ${lower}`} placeholder={`Search ${lower}…`} value={search}
            onChange={(e) => { setSearch(e.target.value); setHighlight(0); }}
            onKeyDown={(e) => {
              if (e.key === 'ArrowDown') { e.preventDefault(); setHighlight((h) => Math.min(rows - 1, h + 1)); }
              else if (e.key === 'ArrowUp') { e.preventDefault(); setHighlight((h) => Math.max(0, h - 1)); }
              else if (e.key === 'Enter') { e.preventDefault(); e.stopPropagation(); choose(highlight); }
              else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); setOpen(false); }
            }}
            style={{ width: '100%', boxSizing: 'border-box' }} />
          <div role="option" aria-selected={highlight === 0} tabIndex={-1} onClick={() => choose(0)}
            style={{ padding: '3px 8px', cursor: 'pointer', background: highlight === 0 ? 'var(--bg-elev, #eef)' : undefined }}>
            Create new {lower}
          </div>
          <div style={{ fontSize: 11, color: COLORS.muted, padding: '2px 8px' }}>{typeName} · {candidates.length}</div>
          {candidates.length === 0 && (
            <div style={{ padding: '3px 8px', color: COLORS.muted }}>{known.length === 0 ? 'No instances yet' : known.every((id) => chosen.includes(id)) ? 'All added' : 'No matches'}</div>
          )}
          {candidates.map((id, i) => (
            <div key={id} role="option" aria-selected={highlight === i + 1} tabIndex={-1} data-id={id} onClick={() => choose(i + 1)}
              style={{ display: 'flex', padding: '3px 8px', cursor: 'pointer', background: highlight === i + 1 ? 'var(--bg-elev, #eef)' : undefined }}>
              <SummaryRow type={type} id={id} details={instanceDetails} />
            </div>
          ))}
          <div style={{ fontSize: 11, color: COLORS.muted, padding: '2px 8px' }}>{chosen.length} / {known.length} selected</div>
        </div>
      )}
    </div>
  );
}
