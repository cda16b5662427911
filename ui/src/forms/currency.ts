// Currency amounts as text: a currency prefix followed by the amount.
export const CURRENCIES = ['USD', 'EUR', 'GBP', 'CAD', 'AUD', 'JPY'] as const;
export type Currency = (typeof CURRENCIES)[number];

export function currencySymbol(code: string, locale?: string): string {
  try {
    const part = new Intl.NumberFormat(locale, { style: 'currency', currency: code })
      .formatToParts(0)
      .find((p) => p.type === 'currency');
    return part?.value ?? code;
  } catch {
    return code;
  }
}

export function currencyPrefix(code: string, locale?: string): string {
  const symbol = currencySymbol(code, locale);
  return symbol === code ? `${code} ` : symbol;
}

/** Digits, ",", "." and one leading "-"; only the first "." stays. */
export function sanitiseAmount(input: string): string {
  const kept = input.replace(/[^0-9,.-]/g, '');
  const negative = kept.startsWith('-');
  const unsigned = kept.replace(/-/g, '');
  const dot = unsigned.indexOf('.');
  const single = dot < 0 ? unsigned : unsigned.slice(0, dot + 1) + unsigned.slice(dot + 1).replace(/\./g, '');
  return (negative ? '-' : '') + single;
}

export function parseAmount(input: string): number | null {
  const t = input.replace(/[,\s]/g, '');
  if (!/^-?(\d+\.?\d*|\.\d+)$/.test(t)) return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

export function formatAmount(n: number): string {
  const [whole, frac] = Math.abs(n).toFixed(2).split('.');
  return `${n < 0 ? '-' : ''}${whole.replace(/\B(?=(\d{3})+(?!\d))/g, ',')}.${frac}`;
}

/** The amount part of a stored value: no leading code, symbol or commas. */
export function stripAmount(value: string): string {
  return value.replace(/^[A-Za-z]{3}\s*/, '').replace(/^[^0-9-]+/, '').replace(/,/g, '');
}
