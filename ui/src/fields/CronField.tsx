// The cron expression editor: five columns, the plain-language reading and presets.
import { useState, type CSSProperties } from 'react';
import { composeCron, CRON_PRESETS, cronFooter, parseCron, type CronParts } from './cron';
import { COLORS, type FieldEditorProps } from './FieldFrame';

const COLUMNS: ReadonlyArray<{ label: string; placeholder: string; color: string }> = [
  // not the accent: in the light theme that grey is the muted colour of the columns left alone
  { label: 'min', placeholder: '0', color: 'var(--cron-minute)' },
  { label: 'hour', placeholder: '9', color: 'var(--cron-hour)' },
  { label: 'dom', placeholder: '*', color: 'var(--cron-day-of-month)' },
  { label: 'mon', placeholder: '*', color: 'var(--cron-month)' },
  { label: 'dow', placeholder: '*', color: 'var(--cron-day-of-week)' },
];

export function CronField({ value, onChange, disabled, error }: FieldEditorProps) {
  const parts = parseCron(value);
  const composed = composeCron(parts);
  const [focused, setFocused] = useState<number | null>(null);
  const [draft, setDraft] = useState('');

  const commit = (i: number) => {
    const next = [...parts] as CronParts;
    next[i] = draft.trim() === '' ? '*' : draft.trim();
    setFocused(null);
    onChange(composeCron(next));
  };

  const frame: CSSProperties = {
    border: `1px solid ${error ? COLORS.danger : 'var(--input-border, #ccc)'}`,
    borderRadius: 6,
    padding: 6,
    fontFamily: 'var(--font-mono, monospace)',
  };

  return (
    <div className="cron-field" style={frame} data-invalid={error ? 'true' : undefined}>
      <div style={{ fontSize: 11, color: COLORS.muted }}>cron</div>
      <div style={{ display: 'flex', gap: 4 }}>
        {COLUMNS.map((col, i) => {
          const isFocused = focused === i;
          const shown = isFocused ? draft : parts[i];
          const plain = parts[i] === '*' || parts[i] === '';
          return (
            <label
              key={col.label}
              className="cron-column"
              style={{ flex: 1, display: 'flex', flexDirection: 'column', borderRadius: 4, background: isFocused ? 'var(--bg-elev, #f4f4f4)' : undefined }}
            >
              <span style={{ fontSize: 10, color: isFocused ? col.color : COLORS.muted }}>{col.label}</span>
              <input
                aria-label={col.label}
                value={shown}
                placeholder={col.placeholder}
                disabled={disabled}
                onFocus={(e) => {
                  setFocused(i);
                  setDraft(parts[i]);
                  const el = e.currentTarget;
                  queueMicrotask(() => el.select());
                }}
                onChange={(e) => setDraft(e.target.value)}
                onBlur={() => commit(i)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    e.currentTarget.blur();
                  }
                }}
                style={{
                  border: 'none',
                  background: 'transparent',
                  font: 'inherit',
                  width: '100%',
                  color: plain ? COLORS.muted : col.color,
                  fontWeight: plain ? 'normal' : 'bold',
                  fontVariantNumeric: 'tabular-nums',
                }}
              />
            </label>
          );
        })}
      </div>
      <div style={{ display: 'flex', justifyContent: 'space-between', fontSize: 12, marginTop: 4 }}>
        <span className="cron-description">{cronFooter(composed)}</span>
        <span className="cron-composed" style={{ color: COLORS.muted }}>{composed}</span>
      </div>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 4, marginTop: 4 }}>
        {CRON_PRESETS.map((p) => (
          <button
            type="button"
            key={p.expression}
            disabled={disabled}
            aria-pressed={composed === p.expression}
            onClick={() => onChange(p.expression)}
            style={{ fontSize: 11, fontWeight: composed === p.expression ? 'bold' : undefined }}
          >
            {p.label}
          </button>
        ))}
      </div>
    </div>
  );
}
