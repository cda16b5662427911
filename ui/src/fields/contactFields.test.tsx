// @vitest-environment jsdom
// Contact, payment, identifier, secret and code editors: value rules as tables,
// then the editors driven in the DOM.
import { EditorView } from '@codemirror/view';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ensureSyntaxTree, forceParsing, language } from '@codemirror/language';
import { CodeBlockField } from './CodeBlockField';
import { EmailField, PhoneField, WebsiteField, ZipField } from './ContactFields';
import {
  codeLanguageForField, detectCardBrand, expiryStatus, generateSecret, hiddenCardText, isCodeBlockField, isValidEmail,
  normaliseVin, rateDisplay, readPhone, secretStrength, websiteTarget, zipFormat,
} from './contactValues';
import type { FieldEditorProps, FieldLike } from './FieldFrame';
import { CardExpiryField, CardNumberField, InterestRateField, SecretField, VinField } from './PaymentFields';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('value rules', () => {
  it.each([
    ['4111 1111 1111 1111', 'visa'],
    ['5105105105105100', 'mastercard'],
    ['2720 9999', 'mastercard'],
    ['2221', 'mastercard'],
    ['2800 0000', 'unknown'],
    ['3782 822463 10005', 'amex'],
    ['3400', 'amex'],
    ['6011 0000', 'discover'],
    ['6500', 'discover'],
    ['6445', 'discover'],
    ['6229', 'discover'],
    ['3530', 'jcb'],
    ['3005', 'diners'],
    ['3600', 'diners'],
    ['3800', 'diners'],
    ['3060', 'unknown'],
    ['', 'unknown'],
    ['abc', 'unknown'],
  ])('card %s is %s', (value, brand) => {
    expect(detectCardBrand(value)).toBe(brand);
  });

  it.each([
    ['01/20', 'expired'],
    ['12/99', 'valid'],
    ['06/26', 'valid'],
    ['05/26', 'expired'],
    ['13/30', null],
    ['1/30', null],
    ['', null],
  ])('expiry %s is %s (in June 2026)', (value, want) => {
    expect(expiryStatus(value, new Date(2026, 5, 15))).toBe(want);
  });

  it.each([
    ['1hg-cm82633a00435 2', '1HGCM82633A004352'],
    ['1HGCM82633A004352XYZ', '1HGCM82633A004352'],
    ['wvw zzz 1j*z3w386752', 'WVWZZZ1JZ3W386752'],
    ['', ''],
  ])('VIN %s normalises to %s', (input, want) => {
    expect(normaliseVin(input)).toBe(want);
  });

  it.each([
    [{ name: 'script' }, '[1, 2]', 'json'],
    [{ name: 'script' }, '{bad', 'text'],
    [{ name: 'script' }, '{"a": }', 'text'],
    [{ name: 'script' }, 'print(1)', 'text'],
    [{ name: 'hasSystemPrompt' }, '{}', 'markdown'],
    [{ name: 'x', target_leaf_type: 'ZenthaExpression' }, '', 'python'],
    [{ name: 'x', display_name: 'Python body' }, '', 'python'],
    [{ name: 'webhookHeaders' }, '', 'json'],
    [{ name: 'x', ofBranch: 'Dictionary' }, '', 'json'],
  ] as Array<[FieldLike, string, string]>)('code field %o holding %s is %s', (field, value, lang) => {
    expect(codeLanguageForField(field, value)).toBe(lang);
  });

  it('code fields are chosen by leaf type or name words', () => {
    expect(isCodeBlockField({ name: 'x', target_leaf_type: 'TriggerInput' })).toBe(true);
    expect(isCodeBlockField({ name: 'hasSourceCode' })).toBe(true);
    expect(isCodeBlockField({ name: 'x', display_name: 'Code_Block' })).toBe(true);
    expect(isCodeBlockField({ name: 'hasTitle' })).toBe(false);
  });

  it('secrets are 64 lower-case hex characters from the crypto source; strength by length', () => {
    const spy = vi.spyOn(globalThis.crypto, 'getRandomValues');
    const a = generateSecret(32);
    expect(a).toMatch(/^[0-9a-f]{64}$/);
    expect(spy).toHaveBeenCalledTimes(1);
    expect(generateSecret(32)).not.toBe(a);
    spy.mockRestore();
    expect([secretStrength(a), secretStrength('x'.repeat(24)), secretStrength('x'), secretStrength('')]).toEqual(['strong', 'ok', 'weak', '—']);
    vi.stubGlobal('crypto', undefined);
    expect(() => generateSecret()).toThrow('No secure random source available');
  });

  it.each([
    ['+1 5551234', 'US', '5551234'],
    ['+1', 'US', ''],
    ['+44 7700 900123', 'GB', '7700 900123'],
    ['555 123', 'US', '555 123'],
    ['', 'US', ''],
  ])('phone %s reads as %s %s', (value, iso, number) => {
    const p = readPhone(value);
    expect([p.country.iso, p.number]).toEqual([iso, number]);
  });

  it('addresses, postal codes, rates and hidden card text', () => {
    expect([isValidEmail('a.b+c@x-y.org'), isValidEmail('a@b.c'), isValidEmail('a b@c.de'), isValidEmail('')]).toEqual([true, false, false, false]);
    expect([websiteTarget(' example.com/x '), websiteTarget('ftp://h/x'), websiteTarget('')]).toEqual(['https://example.com/x', 'ftp://h/x', null]);
    expect([zipFormat('12345-6789'), zipFormat('12345'), zipFormat('123')]).toEqual(['ZIP+4', 'ZIP-5', '—']);
    expect(rateDisplay('25')).toEqual({ rate: 25, label: '25.00', width: 25, tone: 'warning' });
    expect(rateDisplay('-1.5')).toMatchObject({ label: '-1.50', width: 0, tone: 'danger' });
    expect(rateDisplay('abc')).toMatchObject({ label: '0.00', tone: 'text' });
    expect(hiddenCardText('4111 1111 1111 1234')).toBe('•••• •••• •••• 1234');
    expect(hiddenCardText('')).toBe('•••• •••• •••• ••••');
  });
});

// ---- editors ---------------------------------------------------------------------------

function Harness({ Editor, field, initial, onWrite }: {
  Editor: (p: FieldEditorProps) => React.ReactNode; field: FieldLike; initial: string; onWrite?: (v: string) => void;
}) {
  const [value, setValue] = useState(initial);
  return (
    <>
      <Editor field={field} value={value} onChange={(v) => { onWrite?.(v); setValue(v); }} />
      <output data-testid="value">{value}</output>
      <button type="button" onClick={() => setValue('[\n  1,\n  2\n]')}>outside</button>
    </>
  );
}
const shown = () => screen.getByTestId('value').textContent;
const typeInto = (el: HTMLElement, text: string) => fireEvent.input(el, { target: { value: text } });

describe('editors', () => {
  it('phone: +1 and seven digits reads as US; choosing Canada writes +1 and reads back as US', () => {
    render(<Harness Editor={PhoneField} field={{ name: 'p', display_name: 'Phone' }} initial="+1 5551234" />);
    const country = screen.getByRole('button', { name: /US \+1/ });
    expect((screen.getByLabelText('Phone') as HTMLInputElement).value).toBe('(555) 123-4');
    fireEvent.click(country);
    fireEvent.click(screen.getByRole('option', { name: /CA — Canada/ }));
    expect(shown()).toMatch(/^\+1 /);
    expect(screen.getByRole('button', { name: /US \+1/ })).toBeTruthy();
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('phone: letters are refused by the number mask', () => {
    render(<Harness Editor={PhoneField} field={{ name: 'p', display_name: 'Phone' }} initial="" />);
    typeInto(screen.getByLabelText('Phone'), 'abc');
    expect(shown()).not.toMatch(/[a-z]/i);
    typeInto(screen.getByLabelText('Phone'), '2125550199');
    expect(shown()).toBe('+1 (212) 555-0199');
  });

  it('email: the send link works only for a valid address; website links open without opener', () => {
    render(<Harness Editor={EmailField} field={{ name: 'e', display_name: 'Email' }} initial="bad@" />);
    expect(screen.getByLabelText('Send mail').getAttribute('href')).toBeNull();
    fireEvent.change(screen.getByLabelText('Email'), { target: { value: 'ada@example.org' } });
    expect(screen.getByLabelText('Send mail').getAttribute('href')).toBe('mailto:ada@example.org');
    cleanup();
    render(<Harness Editor={WebsiteField} field={{ name: 'w', display_name: 'Site' }} initial="example.org/x" />);
    const link = screen.getByLabelText('Open example.org');
    expect(link.getAttribute('href')).toBe('https://example.org/x');
    expect(link.getAttribute('rel')).toBe('noopener noreferrer');
  });

  it('zip: five digits then ZIP+4', () => {
    render(<Harness Editor={ZipField} field={{ name: 'z', display_name: 'Zip' }} initial="" />);
    typeInto(screen.getByLabelText('Zip'), '12345');
    expect(screen.getByText('ZIP-5')).toBeTruthy();
    typeInto(screen.getByLabelText('Zip'), '123456789');
    expect(shown()).toBe('12345-6789');
    expect(screen.getByText('ZIP+4')).toBeTruthy();
  });

  it('card number: hidden shows the last four and the VISA badge; focusing reveals the masked input', () => {
    render(<Harness Editor={CardNumberField} field={{ name: 'c', display_name: 'Card' }} initial="4111111111111234" />);
    expect((screen.getByLabelText('Card (hidden)') as HTMLInputElement).value).toBe('•••• •••• •••• 1234');
    expect(screen.getByText('VISA')).toBeTruthy();
    act(() => screen.getByLabelText('Card (hidden)').focus());
    const input = screen.getByLabelText('Card') as HTMLInputElement;
    expect(input.value).toBe('4111 1111 1111 1234');
    typeInto(input, '378282246310005');
    expect(shown()).toBe('3782 822463 10005');
    expect(screen.getByText('AMEX')).toBeTruthy();
  });

  it('expiry: 01/20 is expired and gives the frame the error look; 12/99 is valid', () => {
    const { container } = render(<Harness Editor={CardExpiryField} field={{ name: 'x', display_name: 'Expiry' }} initial="01/20" />);
    expect(screen.getByText('expired')).toBeTruthy();
    expect(container.querySelector('.field-frame')?.getAttribute('data-invalid')).toBe('true');
    typeInto(screen.getByLabelText('Expiry'), '1299');
    expect(shown()).toBe('12/99');
    expect(screen.getByText('valid')).toBeTruthy();
    expect(container.querySelector('.field-frame')?.getAttribute('data-invalid')).toBeNull();
  });

  it('VIN: typed text is normalised; I, O or Q shows red', () => {
    render(<Harness Editor={VinField} field={{ name: 'v', display_name: 'VIN' }} initial="" />);
    const input = screen.getByLabelText('VIN');
    fireEvent.change(input, { target: { value: '1hg-cm82633a004352zz' } });
    expect(shown()).toBe('1HGCM82633A004352');
    expect(screen.getByText('17/17')).toBeTruthy();
    expect(input.getAttribute('data-invalid')).toBeNull();
    fireEvent.change(input, { target: { value: '1HGCM8263OA00' } });
    expect(input.getAttribute('data-invalid')).toBe('true');
    expect(screen.getByText('1HG')).toBeTruthy();
  });

  it('interest rate: keeps digits, point and minus; 25 draws a quarter bar in the warning tone', () => {
    const { container } = render(<Harness Editor={InterestRateField} field={{ name: 'r', display_name: 'Rate' }} initial="" />);
    fireEvent.change(screen.getByLabelText('Rate'), { target: { value: '2a5%' } });
    expect(shown()).toBe('25');
    const bar = container.querySelector('.rate-bar') as HTMLElement;
    expect(bar.style.width).toBe('25%');
    expect(bar.getAttribute('data-tone')).toBe('warning');
    expect(screen.getByText('25.00%')).toBeTruthy();
  });

  it('secret: generate writes 64 hex characters, reveals them and shows strong; without crypto the button is disabled', () => {
    render(<Harness Editor={SecretField} field={{ name: 's', display_name: 'Secret' }} initial="" />);
    fireEvent.click(screen.getByRole('button', { name: 'Generate secret' }));
    expect(shown()).toMatch(/^[0-9a-f]{64}$/);
    expect((screen.getByLabelText('Secret') as HTMLInputElement).type).toBe('text');
    expect(screen.getByText('strong')).toBeTruthy();
    cleanup();
    vi.stubGlobal('crypto', undefined);
    render(<Harness Editor={SecretField} field={{ name: 's', display_name: 'Secret' }} initial="" />);
    const button = screen.getByRole('button', { name: 'Generate secret' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.title).toBe('No secure random source available');
  });

  it.each([
    ['markdown', { name: 'x', target_leaf_type: 'AgentSystemPrompt' }, '# Role\n\nYou **answer** briefly.', 'markdown', ['ATXHeading1', 'StrongEmphasis']],
    ['python', { name: 'x', target_leaf_type: 'ZenthaExpression' }, 'def f(x):\n    return x', 'python', ['FunctionDefinition', 'ReturnStatement']],
    ['json', { name: 'hasPayload' }, '{"a": [1, true]}', 'json', ['Object', 'Array', 'True']],
    ['text', { name: 'script' }, 'plain words', undefined, []],
  ])('code block: %s text is parsed with its grammar', (_what, field, initial, name, nodes) => {
    const { container } = render(<Harness Editor={CodeBlockField} field={field} initial={initial} />);
    const view = EditorView.findFromDOM(container.querySelector('.cm-editor') as HTMLElement) as EditorView;
    expect(view.state.facet(language)?.name).toBe(name);
    const seen = new Set<string>();
    // The editor parses within a time budget and goes on later: on a busy
    // machine its tree may still end early, so the whole text is parsed here.
    ensureSyntaxTree(view.state, view.state.doc.length, 10_000)?.iterate({ enter: (n) => { seen.add(n.name); } });
    for (const node of nodes) expect(seen).toContain(node);
  });

  // a code field turns read-only while its form saves and editable again after: its code recedes by colour
  it.each([
    ['stays editable', false, false],
    ['is read-only from the start', true, true],
    ['turns read-only', false, true],
    ['turns editable again', true, false],
  ])('code block that %s draws its code in the colours of its state', (_what, first, then) => {
    const field = { name: 'hasPayload' };
    const { container, rerender } = render(<CodeBlockField field={field} value={'{"a": 1}'} onChange={() => undefined} disabled={first} />);
    rerender(<CodeBlockField field={field} value={'{"a": 1}'} onChange={() => undefined} disabled={then} />);
    // the editor parses for a few milliseconds at first and highlights the rest later: read the spans of the whole parse
    const view = EditorView.findFromDOM(container.querySelector('.cm-editor') as HTMLElement) as EditorView;
    act(() => {
      expect(forceParsing(view, view.state.doc.length, 10_000), 'the whole document parsed').toBe(true);
    });
    const colourOf = (text: string) => getComputedStyle([...container.querySelectorAll('.cm-line span')].find((s) => s.textContent === text)!).color;
    // the brace is plain text, drawn in the editor's own colour
    expect([colourOf('"a"'), colourOf('1'), colourOf('{') === 'var(--text-secondary)']).toEqual(then
      ? ['var(--syntax-receded-property)', 'var(--syntax-receded-number)', true]
      : ['var(--syntax-property)', 'var(--syntax-number)', false]);
  });

  it("code block: an empty field shows its placeholder in the placeholder token, not the editor's grey", () => {
    const { container } = render(<CodeBlockField field={{ name: 'hasPayload', input_placeholder: '{"key": "value"}' }} value="" onChange={() => undefined} />);
    const placeholder = container.querySelector('.cm-placeholder') as HTMLElement;
    expect(placeholder.textContent).toBe('{"key": "value"}');
    expect(getComputedStyle(placeholder).color).toBe('var(--code-placeholder)');
  });

  it('code block: json for a parsable array, text for "{bad"; outside values are not reported, typing is', () => {
    const writes: string[] = [];
    const { container } = render(<Harness Editor={CodeBlockField} field={{ name: 'script' }} initial="{bad" onWrite={(v) => writes.push(v)} />);
    expect(container.querySelector('.code-language')?.textContent).toBe('TEXT');
    fireEvent.click(screen.getByRole('button', { name: 'outside' }));
    expect(container.querySelector('.code-language')?.textContent).toBe('JSON');
    const view = EditorView.findFromDOM(container.querySelector('.cm-editor') as HTMLElement) as EditorView;
    expect(view.state.doc.toString()).toBe('[\n  1,\n  2\n]');
    expect(writes).toEqual([]);
    expect(screen.getByRole('button', { name: 'expand · 4 lines' })).toBeTruthy();
    act(() => view.dispatch({ changes: { from: 0, insert: '0' }, userEvent: 'input.type' }));
    expect(writes).toEqual(['0[\n  1,\n  2\n]']);
  });
});
