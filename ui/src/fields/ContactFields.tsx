// E-mail, phone, web address and postal code editors.
import { AtSign, CheckCircle2, ExternalLink, Globe, Mail, MapPin, Phone } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { COLORS, FieldFrame, FieldSegment, placeholderOf, segmentButton, segmentInput, text, type FieldEditorProps } from './FieldFrame';
import { MaskInput } from './MaskInput';
import { hostOf, isValidEmail, PhoneCountries, readPhone, websiteTarget, writePhone, zipFormat } from './contactValues';
import { listPlacement } from './ZonePicker';

const inert = { opacity: 0.35, pointerEvents: 'none' as const };

export function EmailField({ field, value, onChange, disabled, error }: FieldEditorProps) {
  const v = text(value);
  const valid = isValidEmail(v);
  const tone = valid ? COLORS.success : v !== '' ? COLORS.danger : COLORS.muted;
  return (
    <FieldFrame error={!!error} left={<AtSign size={14} aria-hidden />}>
      <FieldSegment grow={1} minWidth={140}>
        <input
          type="email"
          aria-label={field.display_name || 'Email'}
          autoComplete="email"
          spellCheck={false}
          value={v}
          disabled={disabled}
          placeholder={placeholderOf(field, 'name@example.com')}
          onChange={(e) => onChange(e.target.value)}
          style={segmentInput}
        />
      </FieldSegment>
      <FieldSegment divider="left" style={{ padding: '0 6px', color: tone }} title={valid ? 'valid address' : 'address'}>
        <CheckCircle2 size={14} className="email-mark" data-tone={valid ? 'success' : v !== '' ? 'danger' : 'muted'} aria-hidden />
      </FieldSegment>
      <FieldSegment divider="left" style={{ padding: '0 6px' }}>
        <a
          href={valid ? `mailto:${v}` : undefined}
          aria-label="Send mail"
          aria-disabled={!valid}
          onClick={(e) => {
            if (!valid) e.preventDefault();
          }}
          style={valid ? { color: 'inherit' } : { ...inert, color: 'inherit' }}
        >
          <Mail size={14} aria-hidden />
        </a>
      </FieldSegment>
    </FieldFrame>
  );
}

export function PhoneField({ field, value, onChange, disabled, error }: FieldEditorProps) {
  const { country, number } = readPhone(value);
  const [open, setOpen] = useState(false);
  const [placement, setPlacement] = useState({ openBelow: true, height: 240 });
  const button = useRef<HTMLButtonElement | null>(null);

  const toggle = () => {
    if (!open && button.current) setPlacement(listPlacement(button.current.getBoundingClientRect(), window.innerHeight));
    setOpen(!open);
  };

  return (
    <FieldFrame error={!!error} left={<Phone size={14} aria-hidden />}>
      <FieldSegment divider="right">
        <button
          ref={button}
          type="button"
          className="phone-country"
          aria-haspopup="listbox"
          aria-expanded={open}
          disabled={disabled}
          onClick={toggle}
          style={{ ...segmentButton, fontFamily: 'var(--font-mono, monospace)' }}
        >
          {country.iso} {country.code}
        </button>
        {open && (
          <div
            role="listbox"
            aria-label="Countries"
            onMouseDown={(e) => e.stopPropagation()}
            onClick={(e) => {
              if (e.target === e.currentTarget) setOpen(false);
            }}
            style={{
              position: 'absolute',
              [placement.openBelow ? 'top' : 'bottom']: '100%',
              left: 0,
              zIndex: 50,
              minWidth: 220,
              maxHeight: placement.height,
              overflowY: 'auto',
              background: 'var(--overlay-panel-bg, #fff)',
              border: '1px solid var(--overlay-panel-border, #ccc)',
              borderRadius: 6,
            }}
          >
            {PhoneCountries.map((c) => {
              const current = c === country;
              return (
                <div
                  key={c.iso}
                  role="option"
                  aria-selected={current}
                  onClick={() => {
                    onChange(writePhone(c, number));
                    setOpen(false);
                  }}
                  style={{ display: 'flex', gap: 8, padding: '3px 8px', cursor: 'pointer', background: current ? 'var(--bg-hover)' : undefined }}
                >
                  <span style={{ flex: 1 }}>{`${c.iso} — ${c.label}`}</span>
                  <span style={{ color: COLORS.muted }}>{c.code}</span>
                </div>
              );
            })}
          </div>
        )}
      </FieldSegment>
      <FieldSegment grow={1} minWidth={140}>
        <MaskInput
          aria-label={field.display_name || 'Phone'}
          type="tel"
          mask={{ mask: country.mask }}
          maskKey={country.mask}
          value={number}
          disabled={disabled}
          placeholder={placeholderOf(field, country.mask, false)}
          onAccept={(t) => onChange(writePhone(country, t))}
          style={segmentInput}
        />
      </FieldSegment>
    </FieldFrame>
  );
}

export function WebsiteField({ field, value, onChange, disabled, error }: FieldEditorProps) {
  const v = text(value);
  const target = websiteTarget(v);
  return (
    <FieldFrame error={!!error} left={<Globe size={14} aria-hidden />}>
      <FieldSegment grow={1} minWidth={140}>
        <input
          type="text"
          aria-label={field.display_name || 'Website'}
          autoComplete="url"
          spellCheck={false}
          value={v}
          disabled={disabled}
          placeholder={placeholderOf(field, 'example.com/about', false)}
          onChange={(e) => onChange(e.target.value)}
          style={segmentInput}
        />
      </FieldSegment>
      <FieldSegment divider="left" style={{ padding: '0 6px' }}>
        {target ? (
          <a href={target} target="_blank" rel="noopener noreferrer" title={`Open ${hostOf(target)}`} aria-label={`Open ${hostOf(target)}`} style={{ color: 'inherit' }}>
            <ExternalLink size={14} aria-hidden />
          </a>
        ) : (
          <span aria-disabled="true" style={inert}>
            <ExternalLink size={14} aria-hidden />
          </span>
        )}
      </FieldSegment>
    </FieldFrame>
  );
}

export function ZipField({ field, value, onChange, disabled, error }: FieldEditorProps) {
  const v = text(value);
  return (
    <FieldFrame error={!!error} left={<MapPin size={14} aria-hidden />}>
      <FieldSegment grow={1} minWidth={90}>
        <MaskInput
          aria-label={field.display_name || 'Zip'}
          inputMode="numeric"
          mask={{ mask: [{ mask: '00000' }, { mask: '00000-0000' }] }}
          maskKey="zip"
          value={v}
          disabled={disabled}
          placeholder={placeholderOf(field, '12345', false)}
          onAccept={(t) => onChange(t)}
          style={segmentInput}
        />
      </FieldSegment>
      <FieldSegment divider="left" style={{ padding: '0 8px', fontSize: 11 }}>
        <span className="zip-format">{zipFormat(v)}</span>
      </FieldSegment>
    </FieldFrame>
  );
}

/** Shows a check mark for 1.2 s after a copy. */
export function useCopied(): [boolean, (value: string) => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const copy = (value: string) => {
    void navigator.clipboard?.writeText(value).catch((err: unknown) => console.warn('Copy failed', err));
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), 1200);
  };
  return [copied, copy];
}
