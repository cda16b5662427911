// Display rules of leaf values: money, locations, links and objects.
import { describe, expect, it } from 'vitest';
import {
  linkHref, linkHrefFor, locationLabel, locationSummary, moneyForm, moneyFormFor, objectText, shownValue, valueText,
} from './displayRules';

describe('money', () => {
  it.each([
    ['GBP 1234.5', 'GBP 1,234.50'],
    ['usd 1234.5', 'USD 1,234.50'],
    ['-12', '$-12.00'],
    ['$1,000', '$1,000.00'],
    ['€99.999', '€100.00'],
    ['1 000 000', '$1,000,000.00'],
    ['abc', null],
    ['', null],
    ['1-2', null],
  ])('%j -> %j', (input, want) => {
    expect(moneyForm(input)).toBe(want);
  });

  it('applies only to the money leaf types', () => {
    for (const b of ['MoneyValue', 'InMoney', 'OutMoney', 'inMoney', 'outMoney']) expect(moneyFormFor(b, '5')).toBe('$5.00');
    expect(moneyFormFor('money', '5')).toBeNull();
    expect(moneyFormFor('MoneyValue', { amount: 120000, currency: 'EUR' })).toBe(`EUR ${(120000).toLocaleString(undefined, { minimumFractionDigits: 2 })}`);
    expect(moneyFormFor('MoneyValue', '{"amount": "-12.5", "currency": "gbp"}')).toBe('GBP -12.50');
    expect(moneyFormFor('moneyvalue', '5')).toBeNull();
  });
});

describe('locations', () => {
  const point = { lat: 51.5, lng: -0.12 };
  it.each([
    ['address wins in the row', JSON.stringify({ ...point, formatted_address: ' 1 Main St ', query: 'home' }), '1 Main St'],
    ['camel-case address', JSON.stringify({ ...point, formattedAddress: 'Dock 4' }), 'Dock 4'],
    ['query without address', JSON.stringify({ ...point, query: 'the office' }), 'the office'],
    ['point alone is no label', JSON.stringify(point), null],
    ['place id with address', JSON.stringify({ place_id: 'x', formatted_address: 'Pier 9' }), 'Pier 9'],
    ['plain text is no location', 'Remote', null],
    ['broken JSON, quoted address', '{"lat": 1.5, "lng": 2, "formatted_address": "Quay Road", oops', 'Quay Road'],
    ['broken JSON, quoted query', '{"lat": 1.5, "lng": 2, "query": "near the bridge" oops', 'near the bridge'],
    ['broken JSON, numbers only', '{"lat": 1.5, "lng": -2.25 oops', '1.5, -2.25'],
  ])('%s', (_name, input, want) => {
    expect(locationLabel(input)).toBe(want);
  });

  it('summaries put the query first and unwrap a query that is itself JSON', () => {
    const inner = JSON.stringify({ query: 'inner place', lat: 1, lng: 2 });
    expect(locationSummary(JSON.stringify({ ...point, formatted_address: 'Addr', query: 'Q' }))).toBe('Q');
    expect(locationSummary(JSON.stringify({ ...point, formatted_address: 'Addr', query: inner }))).toBe('inner place');
    expect(locationSummary('just text')).toBe('just text');
  });

  it('a row of leaf type location shows the label; other leaf types the text', () => {
    const v = JSON.stringify({ ...point, formatted_address: 'Addr' });
    expect(shownValue('Location', v)).toBe('Addr');
    expect(shownValue('text', v)).toBe(v);
  });

  it('an amount with its currency reads as money on any branch, never as JSON', () => {
    expect(shownValue('money', '{"amount":120000,"currency":"EUR"}')).toMatch(/^EUR 120.000\.00$/);
    expect(shownValue('text', { amount: 5, currency: 'usd' })).toBe('USD 5.00');
    // not money: no currency code, or no amount
    expect(shownValue('text', '{"amount":5}')).toBe('{"amount":5}');
    expect(shownValue('text', { currency: 'EUR' })).toBe('{\n  "currency": "EUR"\n}');
  });
});

describe('links', () => {
  it.each([
    ['https://example.com/a?b=1', 'https://example.com/a?b=1'],
    ['example.com/path/to', 'https://example.com/path/to'],
    ['www.example.co.uk', 'https://www.example.co.uk'],
    ['mailto:ada@example.com', 'mailto:ada@example.com'],
    ['see example.com now', null],
    ['https://example.com/a b', null],
    ['javascript:alert(1)', null],
    ['data:text/html,<b>x</b>', null],
    ['file:///etc/passwd', null],
    ['ftp://example.com/file', null],
    ['not a link', null],
    ['localhost', null],
  ])('%j -> %j', (input, want) => {
    expect(linkHref(input)).toBe(want);
  });

  it('only hyperlink leaves are links, in any case', () => {
    expect(linkHrefFor('Hyperlink', 'example.com')).toBe('https://example.com');
    expect(linkHrefFor('url', 'example.com')).toBeNull();
  });
});

describe('values and objects', () => {
  it.each([
    [null, ''], [undefined, ''], ['x', 'x'], [12.5, '12.5'], [true, 'true'], [{ a: 1 }, '{"a":1}'],
  ])('%j reads as %j', (input, want) => {
    expect(valueText(input)).toBe(want);
  });

  it('objects are indented JSON cut to 1,200 characters', () => {
    expect(objectText({ a: 1 })).toBe('{\n  "a": 1\n}');
    const long = objectText({ s: 'x'.repeat(2000) })!;
    expect(long).toHaveLength(1201);
    expect(long.endsWith('…')).toBe(true);
    expect(objectText('text')).toBeNull();
  });
});
