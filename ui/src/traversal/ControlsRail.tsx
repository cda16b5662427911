// The 32 px rail on the right edge of every graph app: shell-wide buttons at
// the top, the caller's content, and viewport, settings and theme at the foot.
import { useEffect, useState, type ReactNode } from 'react';
import { ChevronsDownUp, Eraser, Maximize2, Minimize2, Moon, Settings, Sun } from 'lucide-react';
import { ToolButton } from '../controls';
import { dispatchWindowEvent } from '../state/windowEvents';
import { applyThemePreference, isThemePreference, readThemePreference, THEME_CHANGED_EVENT, type ThemePreference } from '../theme';
import './rail.css';

export const RAIL_WIDTH = 32;
/** The class of an app's main content beside the rail: it keeps the content's text clear of the rail. */
export const RAIL_CLEAR = 'rail-clear';

function startTheme(): ThemePreference {
  const stored = readThemePreference();
  if (stored) return stored;
  try {
    const attr = document.documentElement.getAttribute('data-theme');
    if (isThemePreference(attr)) return attr;
  } catch {
    // no document: the system's scheme
  }
  return 'system';
}

export function ControlsRail({ children }: { children?: ReactNode }) {
  const [viewportExpanded, setViewportExpanded] = useState(false);
  const [settingsActive, setSettingsActive] = useState(false);
  const [theme, setTheme] = useState<ThemePreference>(startTheme);

  useEffect(() => {
    const onViewport = (e: Event) => {
      const mode = (e as CustomEvent<{ mode?: unknown } | undefined>).detail?.mode;
      setViewportExpanded((v) => (mode === 'on' ? true : mode === 'off' ? false : !v));
    };
    const onSettings = (e: Event) => setSettingsActive((e as CustomEvent<{ active?: unknown } | undefined>).detail?.active === true);
    const onTheme = (e: Event) => {
      const t = (e as CustomEvent<{ theme?: unknown } | undefined>).detail?.theme;
      if (isThemePreference(t)) setTheme(t);
    };
    window.addEventListener('corvane:apps-viewport-toggle', onViewport);
    window.addEventListener('corvane:settings-active-changed', onSettings);
    window.addEventListener(THEME_CHANGED_EVENT, onTheme);
    return () => {
      window.removeEventListener('corvane:apps-viewport-toggle', onViewport);
      window.removeEventListener('corvane:settings-active-changed', onSettings);
      window.removeEventListener(THEME_CHANGED_EVENT, onTheme);
    };
  }, []);

  const toggleTheme = () => {
    const next: ThemePreference = theme === 'dark' ? 'light' : 'dark';
    setTheme(next);
    try {
      applyThemePreference(next);
    } catch (e) {
      console.warn('[controls] theme switch failed:', e);
    }
    dispatchWindowEvent('corvane:theme-toggle', { mode: next });
  };

  return (
    <div
      className="controls-rail"
      data-tutorial="controls:rail"
      style={{ position: 'absolute', top: 0, right: 0, bottom: 0, width: RAIL_WIDTH, display: 'flex', flexDirection: 'column', zIndex: 5 }}
    >
      <ToolButton title="Expand/collapse all instances" data-tutorial="controls:collapse-all"
        onClick={() => dispatchWindowEvent('corvane:toggle-expand-collapse-all-instances', {})} icon={<ChevronsDownUp size={16} />} />
      <ToolButton title="Clear all projected instances" data-tutorial="controls:clear-instances"
        onClick={() => dispatchWindowEvent('corvane:clear-projected-instances', {})} icon={<Eraser size={16} />} />
      <div style={{ position: 'relative', flex: 1, minHeight: 0 }}>{children}</div>
      <div className="controls-rail-footer" style={{ display: 'flex', flexDirection: 'column' }}>
        <ToolButton title={viewportExpanded ? 'Collapse viewport' : 'Expand viewport'} data-tutorial="controls:viewport-toggle"
          onClick={() => dispatchWindowEvent('corvane:apps-viewport-toggle', { mode: 'toggle' })}
          icon={viewportExpanded ? <Minimize2 size={16} /> : <Maximize2 size={16} />} />
        <ToolButton title="Settings" data-tutorial="controls:settings" active={settingsActive} aria-pressed={settingsActive}
          onClick={() => dispatchWindowEvent('corvane:open-settings', {})} icon={<Settings size={16} />} />
        <ToolButton title={theme === 'dark' ? 'Switch to light mode' : 'Switch to dark mode'} data-tutorial="controls:theme-toggle"
          onClick={toggleTheme} icon={theme === 'dark' ? <Sun size={16} /> : <Moon size={16} />} />
      </div>
    </div>
  );
}
