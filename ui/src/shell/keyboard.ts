// The window-wide shortcuts of the interface. The root registers one capture
// listener at mount, so zoom, reload and sign-out work in every boot stage;
// the panel keys act on the workspace shell while it is mounted.
import { useEffect, useRef } from 'react';
import { ZOOM_STORAGE_KEY, parseZoom } from '../boot/zoom';
import { readLocal, writeLocal } from '../storage/safeStorage';
import { isEditableTarget, isModalOpen } from '../traversal/modal';
import { zoomStep } from './layout';

export interface ShellKeyTarget {
  focusResultsFilter(): void;
  focusMainSearch(): void;
  toggleCreate(): void;
  toggleAi(): void;
  aiFromSlash(): void;
  setRightColumnHidden(hidden: boolean): void;
  setPanelExpanded(expanded: boolean): void;
  /** Leaves full screen; false when it was not shown. */
  leaveFullscreen(): boolean;
}

let shellTarget: ShellKeyTarget | null = null;

/** The mounted shell offers its panel actions; null when it goes away. */
export function setShellKeyTarget(target: ShellKeyTarget | null): void {
  shellTarget = target;
}

export interface RootKeyActions {
  signOut(): void;
  reload(): void;
}

type ClaimWindow = Window & { __corvaneHotkeyClaim?: (e: KeyboardEvent) => boolean };

function currentZoom(): number {
  try {
    const z = parseZoom((document.documentElement.style as CSSStyleDeclaration & { zoom: string }).zoom || null);
    if (z !== null) return z;
  } catch {
    // fall back to the stored factor
  }
  return parseZoom(readLocal(ZOOM_STORAGE_KEY)) ?? 1;
}

/** Sets the page zoom and stores it. */
export function applyZoom(factor: number): void {
  try {
    (document.documentElement.style as CSSStyleDeclaration & { zoom: string }).zoom = String(factor);
  } catch (e) {
    console.debug('[shell] zoom failed:', e);
  }
  writeLocal(ZOOM_STORAGE_KEY, String(factor));
}

const isSlash = (e: KeyboardEvent) => e.key === '/' || e.key === '?' || e.code === 'Slash';

/** What one key press does; true when it was taken. */
export function handleGlobalKey(e: KeyboardEvent, root: RootKeyActions, shell: ShellKeyTarget | null = shellTarget): boolean {
  const mod = e.metaKey || e.ctrlKey;
  const key = e.key;
  const lower = key.length === 1 ? key.toLowerCase() : key;
  const take = () => {
    e.preventDefault();
    e.stopPropagation();
    return true;
  };
  if (key === 'Escape' && shell?.leaveFullscreen()) return take();
  if (mod && !e.altKey && !e.shiftKey) {
    if (key === '=' || key === '+') {
      applyZoom(zoomStep(currentZoom(), 0.1));
      return take();
    }
    if (key === '-' || key === '_') {
      applyZoom(zoomStep(currentZoom(), -0.1));
      return take();
    }
    if (key === '0') {
      applyZoom(1);
      return take();
    }
  }
  if (mod && ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'].includes(key)) {
    if (isModalOpen()) return false;
    const claim = (window as ClaimWindow).__corvaneHotkeyClaim;
    let claimed = false;
    try {
      claimed = typeof claim === 'function' && claim(e) === true;
    } catch (err) {
      console.debug('[shell] hot-key claim failed:', err);
    }
    if (claimed) {
      e.preventDefault();
      return true;
    }
    if (!shell) return false;
    if (key === 'ArrowRight') shell.setRightColumnHidden(true);
    else if (key === 'ArrowLeft') shell.setRightColumnHidden(false);
    else if (key === 'ArrowDown') shell.setPanelExpanded(true);
    else shell.setPanelExpanded(false);
    return take();
  }
  if (mod && !e.altKey) {
    if (isModalOpen()) return false;
    const typing = isEditableTarget(e.target);
    if (isSlash(e) && e.shiftKey) {
      if (typing || !shell) return false;
      shell.focusResultsFilter();
      return take();
    }
    if (isSlash(e)) {
      if (typing || !shell) return false;
      shell.focusMainSearch();
      return take();
    }
    if (lower === 't' && shell) {
      shell.toggleCreate();
      return take();
    }
    if (lower === 'i' && shell) {
      shell.toggleAi();
      return take();
    }
    if (lower === 'l' && !typing) {
      root.signOut();
      return take();
    }
    if (lower === 'r' && !e.shiftKey && !typing) {
      root.reload();
      return take();
    }
    return false;
  }
  if (key === '/' && !mod && !e.altKey && shell) {
    if (isModalOpen() || isEditableTarget(e.target)) return false;
    shell.aiFromSlash();
    return take();
  }
  return false;
}

/** The root's one capture listener for the whole page life. */
export function useGlobalKeyboard(actions: RootKeyActions): void {
  const ref = useRef(actions);
  ref.current = actions;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      try {
        handleGlobalKey(e, ref.current);
      } catch (err) {
        console.warn('[shell] shortcut failed:', err);
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
}
