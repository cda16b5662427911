// Durations, dates, date-times and years.
import { useState } from 'react';
import { FieldFrame, FieldSegment, placeholderOf, segmentButton, segmentInput, text, type FieldEditorProps } from './FieldFrame';
import { MaskInput } from './MaskInput';
import { ClockInput, HalfDayToggle } from './TimeFields';
import {
  displayDateToStored, durationMinutes, durationSummary, localDateLabel, normaliseMinutes, parseDateTime, parseDuration,
  readYear, storedDateToDisplay, writeDateTime, writeDuration, writeYear, type DurationParts,
} from './timeValues';

// ---- duration ----------------------------------------------------------------------------

const UNITS: ReadonlyArray<{ key: keyof DurationParts; label: string }> = [
  { key: 'days', label: 'days' },
  { key: 'hours', label: 'hours' },
  { key: 'minutes', label: 'minutes' },
];

export function DurationField({ value, onChange, disabled, error }: FieldEditorProps) {
  const parts = parseDuration(value);
  const [drafts, setDrafts] = useState<Partial<Record<keyof DurationParts, string>>>({});

  const commit = (key: keyof DurationParts, n: number) => {
    setDrafts((d) => ({ ...d, [key]: undefined }));
    const next = { ...parts, [key]: Math.max(0, n) };
    onChange(writeDuration(normaliseMinutes(durationMinutes(next))));
  };

  return (
    <FieldFrame error={!!error} right={durationSummary(parts)} rightTitle="duration summary">
      {UNITS.map(({ key, label }, i) => {
        const draft = drafts[key];
        return (
          <FieldSegment key={key} grow={1} minWidth={48} divider={i > 0 ? 'left' : undefined}>
            <input
              aria-label={label}
              inputMode="numeric"
              placeholder="0"
              disabled={disabled}
              value={draft ?? (parts[key] ? String(parts[key]) : '')}
              style={{ ...segmentInput, textAlign: 'right' }}
              onChange={(e) => setDrafts((d) => ({ ...d, [key]: e.target.value.replace(/\D/g, '') }))}
              onBlur={() => {
                if (draft !== undefined) commit(key, draft === '' ? 0 : Number(draft));
              }}
              onKeyDown={(e) => {
                const current = draft !== undefined ? (draft === '' ? 0 : Number(draft)) : parts[key];
                if (e.key === 'ArrowUp') {
                  e.preventDefault();
                  commit(key, current + 1);
                } else if (e.key === 'ArrowDown') {
                  e.preventDefault();
                  commit(key, Math.max(0, current - 1));
                } else if (e.key === 'Enter') {
                  e.preventDefault();
                  e.currentTarget.blur();
                }
              }}
            />
            <span style={{ paddingRight: 6, fontSize: 11, color: 'var(--text-secondary)' }}>{label[0]}</span>
          </FieldSegment>
        );
      })}
    </FieldFrame>
  );
}

// ---- dates -------------------------------------------------------------------------------

const DATE_MASK = { mask: '00/00/0000', lazy: false, placeholderChar: '_' };

/** The MM/DD/YYYY entry of a stored YYYY-MM-DD date. */
export function DateInput({ stored, placeholder, disabled, onDate }: {
  stored: string; placeholder: string; disabled?: boolean; onDate(stored: string): void;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <MaskInput
      aria-label="date"
      mask={DATE_MASK}
      maskKey="date"
      value={draft ?? storedDateToDisplay(stored)}
      placeholder={placeholder}
      disabled={disabled}
      inputMode="numeric"
      style={{ ...segmentInput, fontVariantNumeric: 'tabular-nums' }}
      onAccept={(t) => {
        setDraft(t);
        const next = displayDateToStored(t);
        if (next !== null && next !== stored) onDate(next);
      }}
      onBlur={() => setDraft(null)}
    />
  );
}

export function DateField({ field, value, onChange, disabled, error }: FieldEditorProps) {
  const stored = /^\d{4}-\d{2}-\d{2}$/.test(text(value)) ? text(value) : '';
  return (
    <FieldFrame error={!!error} left="date" right={stored ? localDateLabel(stored) : undefined}>
      <FieldSegment grow={1} minWidth={110}>
        <DateInput stored={stored} placeholder={placeholderOf(field, 'MM/DD/YYYY', false)} disabled={disabled} onDate={onChange} />
      </FieldSegment>
    </FieldFrame>
  );
}

export function DateTimeField({ field, value, onChange, disabled, error }: FieldEditorProps) {
  const v = parseDateTime(value);
  const complete = v.date !== '' && /^\d{2}:\d{2}$/.test(v.time);
  const label = complete
    ? new Date(writeDateTime(v)).toLocaleString(undefined, { weekday: 'short', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' })
    : undefined;
  return (
    <div className="date-time-field" style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
      <FieldFrame error={!!error} left="date">
        <FieldSegment grow={1} minWidth={110}>
          <DateInput
            stored={v.date}
            placeholder={placeholderOf(field, 'MM/DD/YYYY', false)}
            disabled={disabled}
            onDate={(d) => onChange(writeDateTime({ ...v, date: d }))}
          />
        </FieldSegment>
      </FieldFrame>
      <FieldFrame error={!!error} left="time" right={label}>
        <FieldSegment grow={1} minWidth={70}>
          <ClockInput time={v.time} twelveHour placeholder="09:30" disabled={disabled} onTime={(t) => onChange(writeDateTime({ ...v, time: t }))} />
        </FieldSegment>
        <FieldSegment divider="left">
          <HalfDayToggle value={v.halfDay} disabled={disabled} onPick={(h) => onChange(writeDateTime({ ...v, halfDay: h }))} />
        </FieldSegment>
      </FieldFrame>
    </div>
  );
}

// ---- years -------------------------------------------------------------------------------

export function YearField({ field, value, onChange, disabled, error }: FieldEditorProps) {
  const year = readYear(value);
  const thisYear = new Date().getFullYear();
  const base = year ?? thisYear;
  return (
    <FieldFrame error={!!error}>
      <FieldSegment divider="right">
        <button type="button" style={segmentButton} disabled={disabled} onClick={() => onChange(writeYear(base - 1))}>−1</button>
      </FieldSegment>
      <FieldSegment grow={1} minWidth={56}>
        <MaskInput
          aria-label="year"
          mask={{ mask: '0000' }}
          maskKey="year"
          value={text(value)}
          placeholder={placeholderOf(field, 'YYYY', false)}
          disabled={disabled}
          inputMode="numeric"
          style={{ ...segmentInput, textAlign: 'center' }}
          onAccept={(t) => {
            if (t === '') onChange('');
            else if (/^\d{4}$/.test(t)) onChange(writeYear(Number(t)));
          }}
        />
      </FieldSegment>
      <FieldSegment divider="left">
        <button type="button" style={segmentButton} disabled={disabled} onClick={() => onChange(writeYear(thisYear))}>{thisYear}</button>
      </FieldSegment>
      <FieldSegment divider="left">
        <button type="button" style={segmentButton} disabled={disabled} onClick={() => onChange(writeYear(base + 1))}>+1</button>
      </FieldSegment>
    </FieldFrame>
  );
}
