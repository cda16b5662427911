// Times of day (with half-day and zone), time zones and the masked time input
// the form renderer uses for time-like fields.
import IMask from 'imask';
import { Globe } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { FieldFrame, FieldSegment, segmentButton, segmentInput, text, type FieldEditorProps } from './FieldFrame';
import { MaskInput } from './MaskInput';
import {
  mentionsHalfDay, parseTimeValue, setHalfDay, shortOffset, TIME_FIELD_ZONES, TIME_ZONE_FIELD_ZONES, timeMode,
  userTimeZone, writeTimeValue, type TimeValue,
} from './timeValues';
import { ZonePicker } from './ZonePicker';

export function timeBlocks(twelveHour: boolean) {
  return {
    HH: { mask: IMask.MaskedRange, from: twelveHour ? 1 : 0, to: twelveHour ? 12 : 23, maxLength: 2 },
    MM: { mask: IMask.MaskedRange, from: 0, to: 59, maxLength: 2 },
  };
}

export function HalfDayToggle({ value, disabled, onPick }: { value: string; disabled?: boolean; onPick(h: 'AM' | 'PM'): void }) {
  return (
    <div className="half-day-toggle" style={{ display: 'flex' }}>
      {(['AM', 'PM'] as const).map((h) => {
        const on = value === h;
        return (
          <button
            key={h}
            type="button"
            aria-pressed={on}
            disabled={disabled}
            onClick={() => onPick(h)}
            style={{ ...segmentButton, background: on ? 'var(--text, #222)' : 'transparent', color: on ? 'var(--bg, #fff)' : 'inherit' }}
          >
            {h}
          </button>
        );
      })}
    </div>
  );
}

/** A masked HH:MM entry holding its own draft until it is complete. */
export function ClockInput({ time, twelveHour, placeholder, disabled, onTime }: {
  time: string; twelveHour: boolean; placeholder: string; disabled?: boolean; onTime(t: string): void;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <MaskInput
      aria-label="time"
      mask={{ mask: 'HH:MM', blocks: timeBlocks(twelveHour) }}
      maskKey={twelveHour ? 'clock12' : 'clock24'}
      value={draft ?? time}
      placeholder={placeholder}
      disabled={disabled}
      inputMode="numeric"
      style={{ ...segmentInput, fontVariantNumeric: 'tabular-nums' }}
      onAccept={(t) => {
        setDraft(t);
        if (/^\d{2}:\d{2}$/.test(t)) onTime(t);
        else if (!/\d/.test(t)) onTime('');
      }}
      onBlur={() => setDraft(null)}
    />
  );
}

export function TimeField({ field, value, onChange, disabled, error }: FieldEditorProps) {
  const mode = timeMode(field);
  const parsed = parseTimeValue(value);
  const write = (patch: Partial<TimeValue>) => onChange(writeTimeValue({ ...parsed, ...patch }, mode));
  const filled = useRef(false);
  const latest = useRef(value);
  latest.current = value;
  const change = useRef(onChange);
  change.current = onChange;

  useEffect(() => {
    if (disabled || !mode.showZone || filled.current || text(value) !== '') return undefined;
    const timer = setTimeout(() => {
      const now = text(latest.current);
      if (now === '' && !parseTimeValue(now).zone) {
        filled.current = true;
        change.current(userTimeZone());
      }
    }, 250);
    return () => clearTimeout(timer);
  }, [value, disabled, mode.showZone]);

  return (
    <FieldFrame error={!!error} left="time">
      <FieldSegment grow={1} minWidth={70}>
        <ClockInput
          time={parsed.time}
          twelveHour={mode.twelveHour}
          placeholder={mode.twelveHour ? '09:30' : '21:30'}
          disabled={disabled}
          onTime={(t) => write({ time: t })}
        />
      </FieldSegment>
      {mode.twelveHour && (
        <FieldSegment divider="left">
          <HalfDayToggle value={parsed.halfDay} disabled={disabled} onPick={(h) => write({ halfDay: h })} />
        </FieldSegment>
      )}
      {mode.showZone && (
        <FieldSegment grow={1} divider="left" minWidth={120}>
          <ZonePicker
            zone={parsed.zone}
            fallback={TIME_FIELD_ZONES}
            disabled={disabled}
            onPick={(z) => {
              filled.current = true;
              write({ zone: z });
            }}
          />
        </FieldSegment>
      )}
    </FieldFrame>
  );
}

export function TimeZoneField({ value, onChange, disabled, error }: FieldEditorProps) {
  const zone = text(value).trim();
  const initial = useRef({ zone, disabled, onChange });
  useEffect(() => {
    const { zone: z, disabled: d, onChange: write } = initial.current;
    if (!d && z === '') write(userTimeZone());
  }, []);
  return (
    <FieldFrame error={!!error} left={<Globe size={14} aria-label="time zone" />}>
      <FieldSegment grow={1} minWidth={140}>
        <ZonePicker zone={zone} fallback={TIME_ZONE_FIELD_ZONES} disabled={disabled} showOffsets onPick={onChange} />
      </FieldSegment>
      <FieldSegment divider="left" style={{ padding: '0 8px' }}>
        <span className="zone-offset">{shortOffset(zone) || '—'}</span>
      </FieldSegment>
    </FieldFrame>
  );
}

export interface MaskedTimeInputProps {
  value: string;
  onChange(text: string): void;
  format?: unknown;
  placeholder?: string;
  disabled?: boolean;
  error?: boolean;
}

export function maskedTimeOptions(twelveFirst: boolean) {
  const h24 = { mask: 'HH:MM', blocks: timeBlocks(false) };
  const h12 = {
    mask: 'HH:MM AA',
    blocks: {
      ...timeBlocks(true),
      AA: { mask: IMask.MaskedEnum, enum: ['AM', 'PM'], prepareChar: (s: string) => s.toUpperCase() },
    },
  };
  return { mask: twelveFirst ? [h12, h24] : [h24, h12] };
}

export function MaskedTimeInput({ value, onChange, format, placeholder, disabled, error }: MaskedTimeInputProps) {
  const twelve = mentionsHalfDay(format);
  const current = /\bPM\b/i.test(value) ? 'PM' : /\bAM\b/i.test(value) ? 'AM' : '';
  return (
    <FieldFrame error={error} left="time">
      <FieldSegment grow={1}>
        <MaskInput
          aria-label="time"
          mask={maskedTimeOptions(twelve)}
          maskKey={twelve ? 'time12first' : 'time24first'}
          value={value}
          placeholder={placeholder || 'HH:MM'}
          disabled={disabled}
          style={{ ...segmentInput, textAlign: 'center' }}
          onAccept={(t) => onChange(t)}
        />
      </FieldSegment>
      {twelve && (
        <FieldSegment divider="left">
          <HalfDayToggle value={current} disabled={disabled} onPick={(h) => onChange(setHalfDay(value, h))} />
        </FieldSegment>
      )}
    </FieldFrame>
  );
}
