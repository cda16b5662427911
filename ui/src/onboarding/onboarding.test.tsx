// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, act, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setApiBaseUrl } from '../api';
import { ToastProvider } from '../telemetry';
import { credentialsFromValues, credentialsJson, downloadCredentials } from './credentials';
import { OnboardingOverlay } from './OnboardingOverlay';
import { parseWorldModelOptions, prettyOntologyName, presentationFor, presentationKey } from './worldModel';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('world model names', () => {
  it.each<[string, string, string | null, string]>([
    ['Acme_CRM-ontology.json', 'Acme CRM', null, 'Choose your World Model'],
    ['LadyJustice.json', 'Lady Justice', 'lady_justice', 'Lady Justice'],
    ['default.json', 'Default', 'default', 'Choose your World Model'],
    ['lady_justice_ontology.json', 'Lady Justice', 'lady_justice', 'Lady Justice'],
    ['ontologies/legal-ontology.json', 'Legal', 'legal', 'Legal'],
    ['C:\\models\\baseModel.JSON', 'Base Model', 'base', 'Base Model'],
    ['my-business_v2.json', 'My Business V2', 'business', 'Business'],
    ['HTTPServer_ontology.json', 'HTTP Server', null, 'Choose your World Model'],
    ['   ', '', null, 'Choose your World Model'],
    ['__.json', '__.json', null, 'Choose your World Model'],
  ])('%s', (file, label, key, title) => {
    expect(prettyOntologyName(file)).toBe(label);
    expect(presentationKey(file)).toBe(key);
    expect(presentationFor(file).title).toBe(title);
  });

  it('the key of Acme_CRM-ontology.json is acmecrm with no table row', () => {
    expect(presentationKey('Acme_CRM-ontology.json')).toBeNull();
    expect('Acme_CRM-ontology.json'.toLowerCase().replace(/\.json$/, '').replace(/-ontology$/, '').replace(/[^a-z0-9]/g, '')).toBe('acmecrm');
  });

  it('drops options whose file is not text and pre-selects', () => {
    const parsed = parseWorldModelOptions({
      options: [{ file: 7 }, { file: null }, { file: 'base_ontology.json', selectable: true }, { file: 'x.json', selectable: false, tag: 'Soon' }],
      selected: '',
    });
    expect(parsed.options.map((o) => [o.file, o.selectable, o.tag])).toEqual([
      ['base_ontology.json', true, undefined], ['x.json', false, 'Soon']]);
    expect(parsed.selected).toBeNull();
    expect(parseWorldModelOptions('nope')).toEqual({ options: [], selected: null });
  });
});

describe('credentials', () => {
  it.each<[Record<string, string | string[]>, { username: string; password: string }]>([
    [{ hasUsername: ['ann'], hasPasswordHash: ['pw1'] }, { username: 'ann', password: 'pw1' }],
    [{ username: 'bob', hasPassword: 'pw2' }, { username: 'bob', password: 'pw2' }],
    [{ isPerson: 'P-1', password: ['pw3', 'x'] }, { username: 'P-1', password: 'pw3' }],
    [{ hasUsername: [], username: 'c' }, { username: 'c', password: '' }],
  ])('%o', (values, expected) => {
    expect(credentialsFromValues(values)).toEqual(expected);
  });

  it('browser mode: the dialog fails, the same JSON is downloaded as a data URL', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const clicked: { href: string; download: string }[] = [];
    const orig = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function (this: HTMLAnchorElement) {
      clicked.push({ href: this.getAttribute('href')!, download: this.download });
    };
    const json = credentialsJson({ username: 'ann', password: 'p&w "1"' });
    expect(json).toBe('{\n  "username": "ann",\n  "password": "p&w \\"1\\""\n}');
    expect(await downloadCredentials(json)).toBe('downloaded');
    HTMLAnchorElement.prototype.click = orig;
    expect(clicked).toEqual([{ href: `data:text/json;charset=utf-8,${encodeURIComponent(json)}`, download: 'corvane_credentials.json' }]);
    warn.mockRestore();
  });
});

describe('onboarding overlay', () => {
  it('welcome → disclaimer → world model polled until options arrive, keyboard choice posts the file', async () => {
    setApiBaseUrl('http://127.0.0.1:9/api');
    let gets = 0;
    const posts: unknown[] = [];
    vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
      const u = String(url);
      if (u.endsWith('/world-model') && (init.method ?? 'GET') === 'GET') {
        gets++;
        const options = gets < 2 ? [] : [
          { file: 'base_ontology.json', selectable: true },
          { file: 'Acme_CRM-ontology.json', selectable: true },
          { file: 'soon.json', selectable: false, tag: 'Coming soon', description: 'Later.' },
        ];
        return new Response(JSON.stringify({ options, selected: 'base_ontology.json' }), { status: 200 });
      }
      if (u.endsWith('/world-model')) {
        posts.push(JSON.parse(String(init.body)));
        return new Response('{"ok":true,"selected":"Acme_CRM-ontology.json"}', { status: 200 });
      }
      return new Response('{}', { status: 200 });
    });
    render(<ToastProvider><OnboardingOverlay onFinished={() => undefined} /></ToastProvider>);
    // the fade is slow (600 ms) and the rise quick (300 ms): two animations, not one
    const welcome = screen.getByText('WELCOME – BEGIN SETUP').closest('.onboarding-welcome') as HTMLElement;
    const animation = welcome.getAttribute('style') ?? '';
    expect(animation).toMatch(/corvane-welcome-fade 600ms cubic-bezier\(0\.16, 1, 0\.3, 1\)/);
    expect(animation).toMatch(/corvane-welcome-rise 300ms cubic-bezier\(0\.16, 1, 0\.3, 1\)/);
    fireEvent.click(screen.getByTitle('Continue'));
    const agree = screen.getByRole('button', { name: 'Agree & Continue' }) as HTMLButtonElement;
    expect(agree.disabled).toBe(true);
    fireEvent.click(screen.getByLabelText('I have read and agree to the Beta Test Agreement'));
    expect(agree.disabled).toBe(false);
    // no agreement address is configured: the words carry no link
    expect(screen.getByText('Beta Test Agreement').tagName).toBe('SPAN');
    fireEvent.click(agree);
    expect(document.querySelector('[data-step-active="true"]')!.getAttribute('data-step')).toBe('world-model');
    // the first answer offers nothing yet: the step asks again until options come
    await screen.findAllByRole('option');
    expect(gets).toBeGreaterThanOrEqual(2);
    expect(screen.getByTestId('world-model-title').textContent).toBe('Base Model');
    const list = screen.getByRole('listbox');
    const rows = () => screen.getAllByRole('option');
    const highlighted = () => rows().findIndex((r) => r.getAttribute('aria-selected') === 'true');
    // hovering a row moves the highlight there and previews it; the keys go on from it
    fireEvent.mouseEnter(rows()[2]);
    expect(highlighted()).toBe(2);
    expect(screen.getByText('Later.')).toBeTruthy();
    fireEvent.keyDown(list, { key: 'ArrowUp' });
    expect(highlighted()).toBe(1);
    fireEvent.mouseLeave(rows()[2]);
    fireEvent.mouseEnter(rows()[0]);
    fireEvent.mouseLeave(rows()[0]);
    expect(highlighted()).toBe(0);
    expect(screen.getByTestId('world-model-title').textContent).toBe('Base Model');
    fireEvent.keyDown(list, { key: 'ArrowDown' });
    expect(screen.getByTestId('world-model-title').textContent).toBe('Choose your World Model');
    fireEvent.keyDown(list, { key: 'ArrowDown' });
    fireEvent.keyDown(list, { key: 'ArrowDown' });
    fireEvent.keyDown(list, { key: 'Enter' });
    await act(async () => undefined);
    expect(posts).toEqual([]);
    fireEvent.keyDown(list, { key: 'ArrowUp' });
    fireEvent.keyDown(list, { key: 'Enter' });
    await waitFor(() => expect(document.querySelector('[data-step-active="true"]')!.getAttribute('data-step')).toBe('person'));
    expect(posts).toEqual([{ ontology_file: 'Acme_CRM-ontology.json' }]);
  });
});
