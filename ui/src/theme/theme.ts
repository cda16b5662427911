// Theme preference ("dark", "light" or "system"), kept in a cookie and local
// storage, applied to the root element's data-theme before the first render,
// and changed by window events from any component.

import { useSyncExternalStore } from 'react';
import { readCookie, readLocal, writeCookie, writeLocal } from '../storage/safeStorage';
import { createExternalStore } from '../state/externalStore';
import { dispatchWindowEvent } from '../state/windowEvents';

export type ThemePreference = 'dark' | 'light' | 'system';
export type ResolvedTheme = 'dark' | 'light';

export const THEME_COOKIE = 'corvane_theme';
export const THEME_STORAGE_KEY = 'corvane:theme';
export const THEME_CHANGED_EVENT = 'corvane:theme-changed';
export const THEME_TOGGLE_EVENT = 'corvane:theme-toggle';
const LIGHT_QUERY = '(prefers-color-scheme: light)';
const COOKIE_ATTRIBUTES = 'Path=/; Max-Age=31536000; SameSite=Lax';

export function isThemePreference(v: unknown): v is ThemePreference {
  return v === 'dark' || v === 'light' || v === 'system';
}

export function readThemePreference(): ThemePreference | null {
  const cookie = readCookie(THEME_COOKIE);
  if (isThemePreference(cookie)) return cookie;
  const stored = readLocal(THEME_STORAGE_KEY);
  return isThemePreference(stored) ? stored : null;
}

export function writeThemePreference(preference: ThemePreference): void {
  writeCookie(THEME_COOKIE, preference, COOKIE_ATTRIBUTES);
  writeLocal(THEME_STORAGE_KEY, preference);
}

function lightQuery(): MediaQueryList | null {
  try {
    if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return null;
    return window.matchMedia(LIGHT_QUERY);
  } catch {
    return null;
  }
}

export function resolveTheme(preference: ThemePreference): ResolvedTheme {
  if (preference === 'system') return lightQuery()?.matches ? 'light' : 'dark';
  return preference;
}

function root(): HTMLElement | null {
  return typeof document === 'undefined' ? null : document.documentElement;
}

/** Before the first render: the stored preference (or the document's own, else "system") applied and written back. */
export function initTheme(): ThemePreference {
  const el = root();
  let preference = readThemePreference();
  if (!preference) {
    const attr = el?.getAttribute('data-theme');
    preference = isThemePreference(attr) ? attr : 'system';
  }
  el?.setAttribute('data-theme', resolveTheme(preference));
  writeThemePreference(preference);
  preferenceStore.set(preference);
  return preference;
}

// ---- switching -------------------------------------------------------------------

let switchSeq = 0;

function nextFrame(fn: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => fn());
  else setTimeout(fn, 16);
}

/** Sets data-theme with transitions off for two frames. */
function switchTo(theme: ResolvedTheme): void {
  const el = root();
  if (!el) return;
  const seq = ++switchSeq;
  el.setAttribute('data-theme-changing', 'true');
  el.setAttribute('data-theme', theme);
  nextFrame(() =>
    nextFrame(() => {
      if (seq === switchSeq) el.removeAttribute('data-theme-changing');
    }),
  );
}

const preferenceStore = createExternalStore<ThemePreference>('system');

export const subscribeThemePreference = preferenceStore.subscribe;
export const getThemePreference = preferenceStore.getSnapshot;

/** Applies a preference: switch, store, announce. */
export function applyThemePreference(preference: ThemePreference): void {
  preferenceStore.set(preference);
  switchTo(resolveTheme(preference));
  writeThemePreference(preference);
  dispatchWindowEvent(THEME_CHANGED_EVENT, { theme: preference });
}

const CYCLE: Record<ThemePreference, ThemePreference> = { dark: 'light', light: 'system', system: 'dark' };

function onToggle(e: Event): void {
  const mode = (e as CustomEvent<{ mode?: unknown } | undefined>).detail?.mode;
  applyThemePreference(isThemePreference(mode) ? mode : CYCLE[preferenceStore.getSnapshot()]);
}

function onSchemeChange(): void {
  if (preferenceStore.getSnapshot() !== 'system') return;
  switchTo(resolveTheme('system'));
  dispatchWindowEvent(THEME_CHANGED_EVENT, { theme: 'system' });
}

let controllerStarted = false;

/**
 * The app root's part: starts from the stored preference (else "system"),
 * applies it, and from then on follows "corvane:theme-toggle" and, under
 * "system", the operating system's scheme. Once per page.
 */
export function startThemeController(): void {
  if (controllerStarted || typeof window === 'undefined') return;
  controllerStarted = true;
  window.addEventListener(THEME_TOGGLE_EVENT, onToggle);
  const mq = lightQuery();
  try {
    mq?.addEventListener('change', onSchemeChange);
  } catch {
    // very old engines: no live following of the system scheme
  }
  applyThemePreference(readThemePreference() ?? 'system');
}

/** React hook of the current preference (the app root's state). */
export function useThemePreference(): ThemePreference {
  return useSyncExternalStore(subscribeThemePreference, getThemePreference, getThemePreference);
}

// ---- the theme the page shows ------------------------------------------------------

export function currentResolvedTheme(): ResolvedTheme {
  const el = root();
  if (!el) return 'dark';
  const attr = el.getAttribute('data-theme');
  if (attr === 'light' || attr === 'dark') return attr;
  return resolveTheme('system');
}

function subscribeResolved(notify: () => void): () => void {
  if (typeof window === 'undefined') return () => undefined;
  window.addEventListener(THEME_CHANGED_EVENT, notify);
  window.addEventListener(THEME_TOGGLE_EVENT, notify);
  let observer: MutationObserver | null = null;
  const el = root();
  try {
    if (el && typeof MutationObserver === 'function') {
      observer = new MutationObserver(notify);
      observer.observe(el, { attributes: true, attributeFilter: ['data-theme'] });
    }
  } catch {
    observer = null;
  }
  const mq = lightQuery();
  try {
    mq?.addEventListener('change', notify);
  } catch {
    // not followed
  }
  return () => {
    window.removeEventListener(THEME_CHANGED_EVENT, notify);
    window.removeEventListener(THEME_TOGGLE_EVENT, notify);
    observer?.disconnect();
    try {
      mq?.removeEventListener('change', notify);
    } catch {
      // nothing to remove
    }
  };
}

/** The theme the page shows now, for charts and canvases that cannot use the tokens. */
export function useResolvedTheme(): ResolvedTheme {
  return useSyncExternalStore(subscribeResolved, currentResolvedTheme, () => 'dark');
}
