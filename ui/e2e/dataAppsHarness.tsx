// The data apps for browser and window tests: mounts a registered app by id
// into a host of its own, records the callbacks it makes into the workspace,
// and lets a test flip whether the app is the active one.
import { createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { findApp, type AppProps } from '../src/boot/appRegistry';

interface AppCall {
  name: string;
  args: unknown[];
}

let root: Root | null = null;
let current: { id: string; isActive: boolean; hideInactive?: boolean } | null = null;
const calls: AppCall[] = [];

function render(): void {
  if (!current) return;
  const app = findApp(current.id);
  if (!app) throw new Error(`no app ${current.id}`);
  if (!root) {
    const host = document.createElement('div');
    host.id = 'data-app-host';
    host.style.cssText = 'position:fixed;inset:0;z-index:2147482000;background:#15171c;color:#e4e6eb;'
      + 'font-family:system-ui,sans-serif;font-size:13px;display:flex';
    document.body.appendChild(host);
    root = createRoot(host);
  }
  const record = (name: string) => (...args: unknown[]) => {
    calls.push({ name, args: args.map((a) => (a instanceof Date ? a.toISOString() : a)) });
  };
  const props: AppProps = {
    instances: [], expandedInstances: new Set(), leavesValues: new Map(), isActive: current.isActive,
    onValueSelect: record('onValueSelect'), onValueHover: record('onValueHover'),
    onCreateForDate: record('onCreateForDate'), onCreateInstance: record('onCreateInstance'),
    onOpenDocument: record('onOpenDocument'),
  };
  const hidden = current.hideInactive && !current.isActive;
  root.render(createElement('div', { style: { flex: 1, minWidth: 0, height: '100%', position: 'relative', display: hidden ? 'none' : 'block' } },
    createElement(app.Component, props)));
}

function mountApp(id: string, isActive = true): void {
  current = { id, isActive };
  render();
}

/** With `hideInactive`, an inactive app is also hidden (display none), as the workspace hides it. */
function setActive(isActive: boolean, hideInactive = false): void {
  if (current) current = { ...current, isActive, hideInactive };
  render();
}

export const dataApps = { mountApp, setActive, calls };

declare global {
  interface Window {
    corvaneDataApps: typeof dataApps;
  }
}
window.corvaneDataApps = dataApps;
