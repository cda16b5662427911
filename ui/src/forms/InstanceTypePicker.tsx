// The instance type header of the create form and its filterable list.
import { useRef, useState } from 'react';
import { useOutsidePress } from '../state/useOutsidePress';
import { TypeIcon } from '../cards/typeIcons';
import { COLORS } from '../fields/FieldFrame';

export interface InstanceTypePickerProps {
  types: string[];
  descriptions: Record<string, string>;
  selected: string;
  previewId: string | null;
  onChoose(type: string): void;
  onHover(type: string): void;
}

export function InstanceTypePicker({ types, descriptions, selected, previewId, onChoose, onHover }: InstanceTypePickerProps) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [highlight, setHighlight] = useState(0);
  const [maxHeight, setMaxHeight] = useState(300);
  const root = useRef<HTMLDivElement | null>(null);
  const shown = types.filter((t) => t.toLowerCase().includes(query.toLowerCase()));

  const close = () => {
    setOpen(false);
    setQuery('');
  };
  const openList = () => {
    const form = root.current?.closest('.instance-form');
    const header = root.current?.getBoundingClientRect();
    if (form && header) setMaxHeight(Math.max(120, form.getBoundingClientRect().bottom - header.bottom - 8));
    setOpen(true);
  };
  const choose = (t: string | undefined) => {
    if (t === undefined) return;
    close();
    onChoose(t);
  };
  useOutsidePress(open, root, close);

  return (
    <div ref={root} className="instance-type-picker" style={{ position: 'relative' }}>
      <button type="button" role="combobox" className="instance-type-header" data-tutorial="create:type-picker" aria-haspopup="listbox" aria-expanded={open}
        aria-label="Instance type" value={selected}
        onClick={() => (open ? close() : (openList(), setHighlight(0)))}
        onKeyDown={(e) => {
          if (e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) {
            e.preventDefault();
            setQuery((q) => q + e.key);
            setHighlight(0);
            openList();
          } else if (e.key === 'Backspace') {
            e.preventDefault();
            setQuery((q) => q.slice(0, -1));
          } else if (e.key === 'Escape' || e.key === 'Tab') {
            close();
          } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
            e.preventDefault();
            if (!open) {
              openList();
              setHighlight(0);
            } else if (shown.length) {
              setHighlight((h) => (e.key === 'ArrowDown' ? (h + 1) % shown.length : (h - 1 + shown.length) % shown.length));
            }
          } else if (e.key === 'Enter') {
            e.preventDefault();
            e.stopPropagation();
            if (open) choose(shown[highlight]);
            else openList();
          }
        }}
        style={{ width: '100%', textAlign: 'left', padding: '6px 8px', display: 'flex', gap: 8 }}>
        <span style={{ flex: 1 }}>{selected || 'Select instance type'}{query ? <span style={{ color: COLORS.muted }}> — {query}</span> : null}</span>
        {previewId !== null && <span className="preview-id" style={{ fontFamily: 'var(--font-mono, monospace)', color: COLORS.muted }}>{previewId}</span>}
      </button>
      {open && (
        <div role="listbox" aria-label="Instance types" data-tutorial="create:type-list"
          style={{ position: 'absolute', top: '100%', left: 0, right: 0, zIndex: 60, maxHeight, overflowY: 'auto', background: 'var(--overlay-panel-bg, #fff)', border: '1px solid var(--overlay-panel-border, #ccc)' }}>
          {shown.length === 0 && <div style={{ padding: '4px 8px', color: COLORS.muted }}>No matching types</div>}
          {shown.map((t, i) => (
            <div key={t} role="option" aria-selected={i === highlight} tabIndex={-1}
              onMouseEnter={() => { setHighlight(i); onHover(t); }} onClick={() => choose(t)}
              style={{ display: 'flex', gap: 8, alignItems: 'flex-start', padding: '4px 8px', cursor: 'pointer', background: i === highlight ? 'var(--bg-elev, #eef)' : undefined }}>
              <span style={{ flex: 'none', paddingTop: 2 }}><TypeIcon type={t} /></span>
              <span style={{ minWidth: 0 }}>
                <div>{t}</div>
                {descriptions[t] && <div style={{ fontSize: 11, color: COLORS.muted }}>{descriptions[t]}</div>}
              </span>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
