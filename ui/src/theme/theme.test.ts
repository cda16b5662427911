// @vitest-environment happy-dom
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

type Theme = typeof import('./theme');
let theme: Theme;

function clearCookie(): void {
  document.cookie = 'corvane_theme=; Path=/; Max-Age=0';
}

function setSystemScheme(scheme: 'light' | 'dark'): void {
  (window as unknown as { happyDOM: { settings: { device: { prefersColorScheme: string } } } }).happyDOM.settings.device.prefersColorScheme = scheme;
  window.dispatchEvent(new Event('resize'));
}

beforeEach(async () => {
  vi.resetModules();
  theme = await import('./theme');
  localStorage.clear();
  clearCookie();
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.removeAttribute('data-theme-changing');
  setSystemScheme('dark');
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('preference precedence', () => {
  const cases: { name: string; cookie?: string; local?: string; attr?: string; want: string; shown: string }[] = [
    { name: 'cookie first', cookie: 'light', local: 'dark', want: 'light', shown: 'light' },
    { name: 'an invalid cookie is ignored and local storage decides', cookie: 'purple', local: 'light', want: 'light', shown: 'light' },
    { name: 'local storage without a cookie', local: 'dark', want: 'dark', shown: 'dark' },
    { name: 'an invalid stored value falls to the document attribute', local: 'blue', attr: 'light', want: 'light', shown: 'light' },
    { name: 'nothing stored: system (dark here)', want: 'system', shown: 'dark' },
  ];
  for (const c of cases) {
    it(c.name, () => {
      if (c.cookie) document.cookie = `corvane_theme=${c.cookie}; Path=/`;
      if (c.local) localStorage.setItem('corvane:theme', c.local);
      if (c.attr) document.documentElement.setAttribute('data-theme', c.attr);
      expect(theme.initTheme()).toBe(c.want);
      expect(document.documentElement.getAttribute('data-theme')).toBe(c.shown);
      // Written back to both places.
      expect(localStorage.getItem('corvane:theme')).toBe(c.want);
      expect(theme.readThemePreference()).toBe(c.want);
      expect(document.cookie).toContain(`corvane_theme=${c.want}`);
    });
  }

  it('storage that throws reads as absent', () => {
    const saved = Object.getOwnPropertyDescriptor(window, 'localStorage');
    Object.defineProperty(window, 'localStorage', { configurable: true, get: () => { throw new Error('denied'); } });
    try {
      expect(theme.readThemePreference()).toBeNull();
      expect(() => theme.writeThemePreference('light')).not.toThrow();
    } finally {
      if (saved) Object.defineProperty(window, 'localStorage', saved);
      else delete (window as unknown as Record<string, unknown>).localStorage;
    }
  });
});

describe('switching', () => {
  // The controller runs once per page, so one case covers toggling and following the system.
  it('toggles dark → light → system → dark, takes a given mode, and follows the system scheme', () => {
    localStorage.setItem('corvane:theme', 'dark');
    const changed: unknown[] = [];
    window.addEventListener('corvane:theme-changed', (e) => changed.push((e as CustomEvent).detail));
    theme.startThemeController();
    for (let i = 0; i < 3; i++) window.dispatchEvent(new CustomEvent('corvane:theme-toggle'));
    window.dispatchEvent(new CustomEvent('corvane:theme-toggle', { detail: { mode: 'light' } }));
    window.dispatchEvent(new CustomEvent('corvane:theme-toggle', { detail: { mode: 'sepia' } }));
    expect(changed).toEqual([
      { theme: 'dark' },
      { theme: 'light' },
      { theme: 'system' },
      { theme: 'dark' },
      { theme: 'light' },
      { theme: 'system' },
    ]);
    expect(localStorage.getItem('corvane:theme')).toBe('system');
    // Under "system" the page follows the operating system's scheme.
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    changed.length = 0;
    setSystemScheme('light');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(changed).toEqual([{ theme: 'system' }]);
    theme.applyThemePreference('dark');
    setSystemScheme('dark');
    setSystemScheme('light');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
  });

  it('marks the switch for two frames so no transition plays', async () => {
    theme.applyThemePreference('light');
    const el = document.documentElement;
    expect(el.getAttribute('data-theme')).toBe('light');
    expect(el.getAttribute('data-theme-changing')).toBe('true');
    await vi.waitFor(() => expect(el.hasAttribute('data-theme-changing')).toBe(false), { timeout: 10_000 });
  });

  it('useResolvedTheme follows data-theme', async () => {
    const { result } = renderHook(() => theme.useResolvedTheme());
    expect(result.current).toBe('dark');
    await act(async () => {
      document.documentElement.setAttribute('data-theme', 'light');
      await Promise.resolve();
    });
    await vi.waitFor(() => expect(result.current).toBe('light'), { timeout: 10_000 });
  });
});

describe('token style sheet', () => {
  const css = readFileSync(join(dirname(fileURLToPath(String(import.meta.url))), 'tokens.css'), 'utf8');

  function block(selector: RegExp): Map<string, string> {
    const m = selector.exec(css);
    if (!m) throw new Error(`no block ${selector}`);
    const body = css.slice(m.index + m[0].length, css.indexOf('}', m.index));
    const out = new Map<string, string>();
    for (const decl of body.split(';')) {
      const d = decl.trim();
      if (!d.startsWith('--')) continue;
      const colon = d.indexOf(':');
      out.set(d.slice(0, colon).trim(), d.slice(colon + 1).trim());
    }
    return out;
  }

  // token, dark, light
  const table: [string, string, string][] = [
    ['--font-sans', 'Inter, system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif', 'Inter, system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif'],
    ['--font-mono', 'ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, "Liberation Mono", monospace', 'ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, "Liberation Mono", monospace'],
    ['--bg', '#141414', '#fafafa'],
    ['--surface-0', '#141414', '#fafafa'],
    ['--bg-elev', '#0f0f0f', '#f0f0f0'],
    ['--surface-1', '#0f0f0f', '#f0f0f0'],
    ['--surface-2', '#141414', '#e9e9e9'],
    ['--text', '#e5e5e5', '#171717'],
    ['--text-secondary', '#8c8c8c', '#525252'],
    ['--muted', '#737373', '#737373'],
    ['--border', '#1c1c1c', '#e5e5e5'],
    ['--accent', '#2e2e2e', '#525252'],
    ['--mention-color', '#818cf8', '#4f46e5'],
    ['--danger', '#ef4444', '#dc2626'],
    ['--id-link', '#bef264', '#2563eb'],
    ['--id-link-border-hover', 'rgba(190, 242, 100, .3)', 'rgba(37, 99, 235, .25)'],
    ['--status-success-bg', 'rgba(52, 199, 89, .16)', 'rgba(22, 163, 74, .1)'],
    ['--status-success-text', '#86efac', '#15803d'],
    ['--status-success-border', 'rgba(52, 199, 89, .32)', 'rgba(22, 163, 74, .22)'],
    ['--input-bg', '#0f0f0f', '#fafafa'],
    ['--input-text', '#e5e5e5', '#171717'],
    ['--input-border', 'var(--border)', '#d4d4d4'],
    ['--btn-bg', '#1f1f1f', '#fafafa'],
    ['--btn-text', '#e5e5e5', '#171717'],
    ['--btn-border', '#3a3a3a', '#d4d4d4'],
    ['--btn-bg-hover', '#2e2e2e', '#f0f0f0'],
    ['--code-bg', '#0f0f0f', '#f5f5f5'],
    ['--code-text', '#e5e5e5', '#171717'],
    // the code's keywords, type names and comments in variants that read on the code's fill
    ['--syntax-keyword', '#c792ea', '#cb2939'],
    ['--syntax-string', '#c3e88d', '#032f62'],
    ['--syntax-number', '#f78c6c', '#005cc5'],
    ['--syntax-property', '#82aaff', '#6f42c1'],
    ['--syntax-type', '#ffcb6b', '#b14c07'],
    ['--syntax-comment', '#858585', '#6b6b6b'],
    ['--syntax-link', '#82aaff', '#0969da'],
    // read-only code: the same hues receded towards the code's fill as far as they still read
    ['--syntax-receded-keyword', '#956faf', 'var(--syntax-keyword)'],
    ['--syntax-receded-string', '#849c61', '#537093'],
    ['--syntax-receded-number', '#b46851', '#1d6ecb'],
    ['--syntax-receded-property', '#607cb7', '#8059c8'],
    ['--syntax-receded-type', '#ab894b', 'var(--syntax-type)'],
    ['--syntax-receded-comment', '#7d7d7d', 'var(--syntax-comment)'],
    ['--syntax-receded-link', '#607cb7', 'var(--syntax-link)'],
    ['--bottom-half-bg', '#1f1f1f', '#f5f5f5'],
    ['--rail-bg', '#1a1a1a', '#f5f5f5'],
    ['--rail-border', 'var(--border)', '#e5e5e5'],
    ['--rail-footer-bg', 'var(--rail-bg)', 'var(--rail-bg)'],
    ['--tool-icon', '#737373', '#525252'],
    ['--tool-icon-muted', '#525252', '#737373'],
    ['--tool-icon-hover', '#e5e5e5', '#171717'],
    ['--hover-bg', '#2e2e2e', 'rgba(0, 0, 0, .06)'],
    ['--hover-bg-subtle', '#1f1f1f', 'rgba(0, 0, 0, .03)'],
    ['--results-selected-bg', '#2e2e2e', '#e5e5e5'],
    ['--results-highlight-bg', '#2e2e2e', '#fafafa'],
    ['--results-highlight-text', '#f0f0f0', '#1a1a1a'],
    ['--results-highlight-border', '#a3a3a3', '#737373'],
    ['--elev-shadow', 'none', '0 1px 3px rgba(0, 0, 0, .08)'],
    ['--elev-shadow-strong', '0 20px 25px -5px rgba(0, 0, 0, .8), 0 10px 10px -5px rgba(0, 0, 0, .6)', '0 8px 24px rgba(0, 0, 0, .12)'],
    ['--tooltip-bg', '#0f0f0f', 'rgba(255, 255, 255, .97)'],
    ['--tooltip-text', '#e5e5e5', '#171717'],
    ['--tooltip-border', 'var(--border)', 'rgba(0, 0, 0, .1)'],
    ['--tooltip-shadow', '0 4px 6px -1px rgba(0, 0, 0, .5)', '0 2px 8px rgba(0, 0, 0, .08)'],
    ['--overlay-backdrop', 'rgba(0, 0, 0, .85)', 'rgba(0, 0, 0, .25)'],
    ['--overlay-panel-bg', '#0f0f0f', 'rgba(250, 250, 250, .96)'],
    ['--overlay-panel-border', 'var(--border)', 'rgba(0, 0, 0, .06)'],
    ['--overlay-separator', 'var(--border)', 'rgba(0, 0, 0, .08)'],
  ];

  it('holds every token with its dark and light value, and nothing else', () => {
    const dark = block(/:root,\s*:root\[data-theme='dark'\]\s*\{/);
    const light = block(/:root\[data-theme='light'\]\s*\{(?=\s*--)/);
    expect(Object.fromEntries(dark)).toEqual(Object.fromEntries(table.map(([k, d]) => [k, d])));
    expect(Object.fromEntries(light)).toEqual(Object.fromEntries(table.map(([k, , l]) => [k, l])));
  });

  it('squares every corner and switches transitions off during a change', () => {
    expect(css).toMatch(/\*,\s*\*::before,\s*\*::after\s*\{\s*border-radius:\s*0 !important;/);
    expect(css).toMatch(/:root\[data-theme-changing='true'\] \*[^{]*\{\s*transition:\s*none !important;/);
    expect(css).not.toMatch(/border-radius:\s*[^0\s]/);
  });

  it('applies in the document: the tokens follow data-theme', () => {
    const style = document.createElement('style');
    style.textContent = css;
    document.head.appendChild(style);
    try {
      const read = (name: string) => getComputedStyle(document.documentElement).getPropertyValue(name).trim();
      document.documentElement.setAttribute('data-theme', 'dark');
      expect(read('--bg')).toBe('#141414');
      document.documentElement.setAttribute('data-theme', 'light');
      expect(read('--bg')).toBe('#fafafa');
    } finally {
      style.remove();
    }
  });
});
