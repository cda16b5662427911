// Card number, expiry and verification code, vehicle identification numbers,
// interest rates and secrets. Card values are masked for display only; the
// stored text is what the user entered.
import { Calendar, Car, Check, Copy, CreditCard, Eye, EyeOff, KeyRound, Percent, RefreshCw } from 'lucide-react';
import { useRef, useState } from 'react';
import IMask from 'imask';
import { COLORS, FieldFrame, FieldSegment, placeholderOf, segmentButton, segmentInput, text, type FieldEditorProps } from './FieldFrame';
import { MaskInput } from './MaskInput';
import { useCopied } from './ContactFields';
import {
  CARD_BRANDS, type CardBrand, detectCardBrand, expiryStatus, generateSecret, hiddenCardText, normaliseVin, rateDisplay, sanitiseRate,
  secretStrength, secureRandomAvailable, vinHasForbiddenLetters, vinParts,
} from './contactValues';

// One dynamic mask that follows the brand of the digits typed so far.
const CARD_MASK = {
  mask: (Object.keys(CARD_BRANDS) as CardBrand[]).map((b) => ({ mask: CARD_BRANDS[b].mask, brand: b })),
  dispatch: (appended: string, masked: { value: string; compiledMasks: Array<{ brand?: string }> }) => {
    const brand = detectCardBrand(masked.value + appended);
    return masked.compiledMasks.find((m) => m.brand === brand);
  },
};

function useReveal() {
  const [revealed, setRevealed] = useState(false);
  const input = useRef<HTMLInputElement | null>(null);
  const reveal = () => {
    setRevealed(true);
    queueMicrotask(() => input.current?.focus());
  };
  return { revealed, setRevealed, reveal, input };
}

function ShowButton({ revealed, onToggle, disabled }: { revealed: boolean; onToggle(): void; disabled?: boolean }) {
  return (
    <button type="button" aria-label={revealed ? 'Hide' : 'Show'} disabled={disabled} onClick={onToggle} style={segmentButton}>
      {revealed ? <EyeOff size={14} aria-hidden /> : <Eye size={14} aria-hidden />}
    </button>
  );
}

export function CardNumberField({ field, value, onChange, disabled, error }: FieldEditorProps) {
  const v = text(value);
  const brand = CARD_BRANDS[detectCardBrand(v)];
  const { revealed, setRevealed, reveal, input } = useReveal();
  return (
    <FieldFrame error={!!error} left={<CreditCard size={14} aria-hidden />}>
      <FieldSegment grow={1} minWidth={170}>
        {revealed ? (
          <MaskInput
            ref={input}
            aria-label={field.display_name || 'Card number'}
            inputMode="numeric"
            autoComplete="off"
            mask={CARD_MASK}
            maskKey="card"
            value={v}
            disabled={disabled}
            placeholder={placeholderOf(field, brand.mask, false)}
            onAccept={(t) => onChange(t)}
            style={{ ...segmentInput, fontFamily: 'var(--font-mono, monospace)' }}
          />
        ) : (
          <input
            readOnly
            aria-label={`${field.display_name || 'Card number'} (hidden)`}
            value={hiddenCardText(v)}
            disabled={disabled}
            onFocus={reveal}
            style={{ ...segmentInput, fontFamily: 'var(--font-mono, monospace)' }}
          />
        )}
      </FieldSegment>
      <FieldSegment divider="left">
        <ShowButton revealed={revealed} disabled={disabled} onToggle={() => (revealed ? setRevealed(false) : reveal())} />
      </FieldSegment>
      <FieldSegment divider="left" style={{ padding: '0 8px' }}>
        <span className="card-brand" style={{ color: brand.color, fontWeight: 700, fontSize: 11 }}>{brand.badge}</span>
      </FieldSegment>
    </FieldFrame>
  );
}

export function CardExpiryField({ field, value, onChange, disabled, error }: FieldEditorProps) {
  const v = text(value);
  const status = expiryStatus(v);
  return (
    <FieldFrame error={!!error || status === 'expired'} left={<Calendar size={14} aria-hidden />}>
      <FieldSegment grow={1} minWidth={70}>
        <MaskInput
          aria-label={field.display_name || 'Expiry'}
          inputMode="numeric"
          mask={{
            mask: 'MM/YY',
            blocks: {
              MM: { mask: IMask.MaskedRange, from: 1, to: 12, maxLength: 2, placeholderChar: 'M' },
              YY: { mask: '00', placeholderChar: 'Y' },
            },
          }}
          maskKey="expiry"
          value={v}
          disabled={disabled}
          placeholder={placeholderOf(field, 'MM/YY', false)}
          onAccept={(t) => onChange(t)}
          style={segmentInput}
        />
      </FieldSegment>
      <FieldSegment divider="left" style={{ padding: '0 8px', fontSize: 11 }}>
        <span
          className="expiry-status"
          style={{ color: status === 'expired' ? COLORS.danger : status === 'valid' ? COLORS.success : COLORS.muted }}
        >
          {status ?? '—'}
        </span>
      </FieldSegment>
    </FieldFrame>
  );
}

export function CvvField({ field, value, onChange, disabled, error }: FieldEditorProps) {
  const v = text(value);
  const { revealed, setRevealed, reveal, input } = useReveal();
  const placeholder = text(field.input_placeholder);
  return (
    <FieldFrame error={!!error} left={<KeyRound size={14} aria-hidden />}>
      <FieldSegment grow={1} minWidth={60}>
        {revealed ? (
          <MaskInput
            ref={input}
            aria-label={field.display_name || 'CVV'}
            inputMode="numeric"
            autoComplete="off"
            mask={{ mask: /^\d{0,4}$/ }}
            maskKey="cvv"
            value={v}
            disabled={disabled}
            placeholder={placeholder || '123'}
            onAccept={(t) => onChange(t)}
            style={segmentInput}
          />
        ) : (
          <input
            readOnly
            aria-label={`${field.display_name || 'CVV'} (hidden)`}
            value={'•'.repeat(v.length)}
            placeholder={placeholder || '•••'}
            disabled={disabled}
            onFocus={reveal}
            style={segmentInput}
          />
        )}
      </FieldSegment>
      <FieldSegment divider="left">
        <ShowButton revealed={revealed} disabled={disabled} onToggle={() => (revealed ? setRevealed(false) : reveal())} />
      </FieldSegment>
    </FieldFrame>
  );
}

export function VinField({ field, value, onChange, disabled, error }: FieldEditorProps) {
  const v = text(value);
  const parts = vinParts(v);
  const bad = vinHasForbiddenLetters(v);
  return (
    <FieldFrame error={!!error} left={<Car size={14} aria-hidden />}>
      <FieldSegment grow={1} minWidth={170}>
        <input
          aria-label={field.display_name || 'VIN'}
          maxLength={17}
          spellCheck={false}
          autoComplete="off"
          value={v}
          disabled={disabled}
          placeholder={placeholderOf(field, '17-character VIN', false)}
          onChange={(e) => onChange(normaliseVin(e.target.value))}
          data-invalid={bad ? 'true' : undefined}
          style={{ ...segmentInput, fontFamily: 'var(--font-mono, monospace)', color: bad ? COLORS.danger : 'inherit' }}
        />
      </FieldSegment>
      {(['WMI', 'VDS', 'VIS'] as const).map((label, i) => (
        <FieldSegment key={label} divider="left" style={{ padding: '0 6px', fontFamily: 'var(--font-mono, monospace)', fontSize: 11 }} title={label}>
          <span className={`vin-part vin-part-${i}`}>{parts[i] || '—'}</span>
        </FieldSegment>
      ))}
      <FieldSegment divider="left" style={{ padding: '0 6px', fontSize: 11 }}>
        <span className="vin-length" style={{ color: v.length === 17 ? COLORS.success : COLORS.muted }}>{`${v.length}/17`}</span>
      </FieldSegment>
    </FieldFrame>
  );
}

export function InterestRateField({ field, value, onChange, disabled, error }: FieldEditorProps) {
  const v = text(value);
  const rate = rateDisplay(v);
  const tone = rate.tone === 'danger' ? COLORS.danger : rate.tone === 'warning' ? COLORS.warning : COLORS.text;
  return (
    <FieldFrame error={!!error} left={<Percent size={14} aria-hidden />}>
      <FieldSegment grow={1} minWidth={70}>
        <input
          aria-label={field.display_name || 'Interest rate'}
          inputMode="decimal"
          value={v}
          disabled={disabled}
          placeholder={placeholderOf(field, '0.00', false)}
          onChange={(e) => onChange(sanitiseRate(e.target.value))}
          style={{ ...segmentInput, textAlign: 'right' }}
        />
      </FieldSegment>
      <FieldSegment divider="left" style={{ padding: '0 6px' }}>%</FieldSegment>
      <FieldSegment divider="left" grow={1} minWidth={90} style={{ padding: '0 8px', gap: 6 }}>
        <div style={{ flex: 1, height: 6, background: 'var(--border, #ddd)', borderRadius: 3 }}>
          <div className="rate-bar" data-tone={rate.tone} style={{ width: `${rate.width}%`, height: '100%', background: tone, borderRadius: 3 }} />
        </div>
        <span className="rate-label" style={{ fontSize: 11, fontVariantNumeric: 'tabular-nums' }}>{`${rate.label}%`}</span>
      </FieldSegment>
    </FieldFrame>
  );
}

const STRENGTH_COLOR = { strong: COLORS.text, ok: COLORS.muted, weak: COLORS.danger, '—': COLORS.muted };

export function SecretField({ field, value, onChange, disabled, error }: FieldEditorProps) {
  const v = text(value);
  const [revealed, setRevealed] = useState(false);
  const [copied, copy] = useCopied();
  const strength = secretStrength(v);
  const canGenerate = secureRandomAvailable();
  return (
    <FieldFrame error={!!error} left={<KeyRound size={14} aria-hidden />}>
      <FieldSegment grow={1} minWidth={160}>
        <input
          type={revealed ? 'text' : 'password'}
          aria-label={field.display_name || 'Secret'}
          autoComplete="off"
          spellCheck={false}
          value={v}
          disabled={disabled}
          placeholder={placeholderOf(field, `whsec_${'•'.repeat(12)}`, false)}
          onChange={(e) => onChange(e.target.value)}
          style={{ ...segmentInput, fontFamily: 'var(--font-mono, monospace)' }}
        />
      </FieldSegment>
      <FieldSegment divider="left" style={{ padding: '0 6px', fontSize: 11 }}>
        <span className="secret-strength" style={{ color: STRENGTH_COLOR[strength] }}>{strength}</span>
      </FieldSegment>
      <FieldSegment divider="left">
        <ShowButton revealed={revealed} disabled={disabled} onToggle={() => setRevealed(!revealed)} />
      </FieldSegment>
      <FieldSegment divider="left">
        <button
          type="button"
          aria-label="Generate secret"
          title={canGenerate ? 'Generate secret' : 'No secure random source available'}
          disabled={disabled || !canGenerate}
          onClick={() => {
            onChange(generateSecret(32));
            setRevealed(true);
          }}
          style={segmentButton}
        >
          <RefreshCw size={14} aria-hidden />
        </button>
      </FieldSegment>
      <FieldSegment divider="left">
        <button type="button" aria-label="Copy secret" disabled={v === ''} onClick={() => copy(v)} style={segmentButton}>
          {copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
        </button>
      </FieldSegment>
    </FieldFrame>
  );
}
