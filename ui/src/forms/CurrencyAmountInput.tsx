// A money amount with a currency prefix; the currency is display state of the slot.
import { useState } from 'react';
import { FieldFrame, FieldSegment, segmentInput } from '../fields/FieldFrame';
import { CURRENCIES, currencyPrefix, currencySymbol, formatAmount, parseAmount, sanitiseAmount, stripAmount, type Currency } from './currency';

export interface CurrencyAmountInputProps {
  value: unknown;
  onChange(text: string): void;
  placeholder?: string;
  disabled?: boolean;
  error?: boolean;
  label?: string;
}

export function CurrencyAmountInput({ value, onChange, placeholder, disabled, error, label }: CurrencyAmountInputProps) {
  const [currency, setCurrency] = useState<Currency>('USD');
  const prefix = currencyPrefix(currency);
  const shown = typeof value === 'number' ? String(value) : stripAmount(typeof value === 'string' ? value : '');
  const settle = (text: string) => {
    const sanitised = sanitiseAmount(text);
    const n = parseAmount(sanitised);
    const formatted = n === null ? '' : formatAmount(n);
    if (formatted === '' && sanitised === '') return '';
    return prefix + (formatted || sanitised);
  };
  return (
    <FieldFrame error={error}>
      <FieldSegment divider="right">
        <select
          aria-label="Currency"
          value={currency}
          disabled={disabled}
          onChange={(e) => {
            const next = e.target.value as Currency;
            setCurrency(next);
            const stripped = stripAmount(typeof value === 'string' ? value : String(value ?? ''));
            const n = parseAmount(stripped);
            onChange(currencyPrefix(next) + (n === null ? stripped : formatAmount(n)));
          }}
          style={{ ...segmentInput, flex: 'none' }}
        >
          {CURRENCIES.map((c) => (
            <option key={c} value={c}>{`${currencySymbol(c)} ${c}`}</option>
          ))}
        </select>
      </FieldSegment>
      <FieldSegment grow={1}>
        <input
          aria-label={label}
          inputMode="decimal"
          value={shown}
          placeholder={placeholder}
          disabled={disabled}
          onChange={(e) => onChange(prefix + sanitiseAmount(e.target.value))}
          onFocus={() => onChange(prefix + sanitiseAmount(shown))}
          onBlur={(e) => onChange(settle(e.target.value))}
          style={segmentInput}
        />
      </FieldSegment>
    </FieldFrame>
  );
}
