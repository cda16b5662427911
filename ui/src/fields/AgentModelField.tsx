// The agent model editor: a provider button, ":" and a model button that
// turns into a search over the provider's presets (any typed id is allowed).
import { useRef, useState, type CSSProperties } from 'react';
import { useOutsidePress } from '../state/useOutsidePress';
import { modelRows, parseAgentModel, providerLabel, PROVIDERS, MODEL_PRESETS, writeAgentModel } from './agentValues';
import { COLORS, editorLabel, segmentButton, text, type FieldEditorProps } from './FieldFrame';
import { listPlacement } from './ZonePicker';

export const listStyle = (openBelow: boolean, height: number): CSSProperties => ({
  position: 'absolute',
  left: 0,
  right: 0,
  ...(openBelow ? { top: '100%' } : { bottom: '100%' }),
  maxHeight: height,
  overflowY: 'auto',
  zIndex: 50,
  background: 'var(--overlay-panel-bg, #fff)',
  border: '1px solid var(--overlay-panel-border, #ccc)',
  borderRadius: 6,
});

type Open = null | 'provider' | 'model';

export function AgentModelField({ field, value, onChange, required, disabled, error }: FieldEditorProps) {
  const { provider, model } = parseAgentModel(value);
  const [open, setOpen] = useState<Open>(null);
  const [editing, setEditing] = useState(false);
  const [typed, setTyped] = useState('');
  const [placement, setPlacement] = useState({ openBelow: true, height: 240 });
  const root = useRef<HTMLDivElement | null>(null);
  const label = editorLabel(field);

  const place = () => {
    if (root.current) setPlacement(listPlacement(root.current.getBoundingClientRect(), window.innerHeight, 200, 100));
  };

  const commit = () => {
    const t = typed.trim();
    if (t !== '' && t !== model) onChange(writeAgentModel(provider, t));
    setEditing(false);
    setTyped('');
  };
  const cancel = () => {
    setEditing(false);
    setTyped('');
    setOpen(null);
  };

  useOutsidePress(open !== null || editing, root, () => {
    setOpen(null);
    if (editing) commit();
  });

  const choose = (m: string) => {
    onChange(writeAgentModel(provider, m));
    setEditing(false);
    setTyped('');
    setOpen(null);
  };

  const rows = modelRows(provider, model, editing ? typed : '');

  return (
    <div ref={root} className="agent-model-field" data-invalid={error ? 'true' : undefined}
      style={{ position: 'relative', borderLeft: `3px solid ${error ? COLORS.danger : 'transparent'}`, paddingLeft: 4 }}>
      <div style={{ fontSize: 12 }}>{label}{required && <span aria-hidden> *</span>}</div>
      <div style={{ display: 'flex', alignItems: 'center', border: '1px solid var(--input-border, #ccc)', borderRadius: 6, minHeight: 30 }}>
        <button type="button" className="agent-provider" aria-label={`${label} provider`} disabled={disabled} style={segmentButton}
          onClick={() => { place(); setOpen(open === 'provider' ? null : 'provider'); }}>
          {providerLabel(provider)}
        </button>
        <span aria-hidden style={{ color: COLORS.muted }}>:</span>
        {editing ? (
          <input aria-label={`${label} model`} autoFocus value={typed} disabled={disabled}
            onFocus={(e) => e.currentTarget.select()}
            onChange={(e) => { setTyped(e.target.value); setOpen('model'); }}
            onKeyDown={(e) => {
              if (e.key === 'Enter') { e.preventDefault(); e.stopPropagation(); commit(); setOpen(null); }
              else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); cancel(); }
            }}
            style={{ flex: 1, border: 'none', outline: 'none', background: 'transparent', font: 'inherit', color: 'inherit', padding: '2px 8px' }} />
        ) : (
          <button type="button" className="agent-model" aria-label={`${label} model`} disabled={disabled}
            style={{ ...segmentButton, flex: 1, textAlign: 'left', color: model ? 'inherit' : COLORS.muted }}
            onClick={() => { place(); setTyped(model); setEditing(true); setOpen('model'); }}>
            {model || 'select model'}
          </button>
        )}
      </div>
      {open === 'provider' && (
        <div role="listbox" aria-label="Providers" style={listStyle(placement.openBelow, placement.height)}>
          {PROVIDERS.map((p) => (
            <div key={p.id} role="option" aria-selected={p.id === provider} tabIndex={-1} style={{ padding: '4px 8px', cursor: 'pointer' }}
              onClick={() => { onChange(writeAgentModel(p.id, MODEL_PRESETS[p.id]?.[0]?.id ?? '')); setOpen(null); }}>
              {p.label}
            </div>
          ))}
        </div>
      )}
      {open === 'model' && (
        <div role="listbox" aria-label="Models" style={listStyle(placement.openBelow, placement.height)}>
          {rows.presets.map((p) => (
            <div key={p.id} role="option" aria-selected={p.id === model} tabIndex={-1} style={{ padding: '4px 8px', cursor: 'pointer' }}
              onMouseDown={(e) => e.preventDefault()} onClick={() => choose(p.id)}>
              <div style={{ fontWeight: 'bold' }}>{p.id}</div>
              <div style={{ fontSize: 11, color: COLORS.muted }}>{p.label}</div>
            </div>
          ))}
          {rows.custom !== null && (
            <div role="option" aria-selected={false} tabIndex={-1} style={{ padding: '4px 8px', cursor: 'pointer' }}
              onMouseDown={(e) => e.preventDefault()} onClick={() => choose(rows.custom!)}>
              Use "{rows.custom}"
            </div>
          )}
          {rows.presets.length === 0 && rows.custom === null && <div style={{ padding: '4px 8px', color: COLORS.muted }}>No models for this provider</div>}
        </div>
      )}
      {error && <div className="field-error" style={{ color: COLORS.danger, fontSize: 11 }}>{text(error)}</div>}
    </div>
  );
}
