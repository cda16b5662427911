// Test harness page (built only into the e2e bundle): puts the interface's
// modules on `window.corvane`, so browser tests call them from the page and
// window tests import this module into the app page of the real window.
import { createElement, type ReactElement } from 'react';
import { createRoot } from 'react-dom/client';
import * as agents from '../src/agents';
import * as api from '../src/api';
import { api as endpoints } from '../src/api/endpoints';
import * as bridge from '../src/bridge';
import * as controls from '../src/controls';
import * as events from '../src/events';
import * as graphClient from '../src/graph/graphClient';
import * as onboarding from '../src/onboarding/credentials';
import * as pulse from '../src/pulse';
import * as sanitize from '../src/telemetry/sanitize';
import * as usage from '../src/telemetry/usage';
import { mountResultsScreen } from './cardsHarness';
import { UpdateBanner, useUpdater, VersionChip } from '../src/updates';
import { ontology } from './ontologyHarness';

/** Renders tool buttons at fixed places: [id, left or right edge, title, disabled]. */
function mountToolButtons(buttons: [string, 'left' | 'right', string, boolean][]): void {
  const host = document.getElementById('root')!;
  createRoot(host).render(buttons.map(([id, edge, title, disabled]) =>
    createElement('div', { key: id, style: { position: 'fixed', top: 100 + 50 * buttons.findIndex((b) => b[0] === id), [edge]: 4 } },
      createElement(controls.ToolButton, { id, title, disabled, icon: createElement('span', null, '■'), onClick: () => {
        (window as unknown as { clicked: string[] }).clicked.push(id);
      } }))));
  (window as unknown as { clicked: string[] }).clicked = [];
}

/** Renders an element into a host of the page (the prompts that notifications hold). */
function mount(host: Element, element: ReactElement): void {
  createRoot(host).render(element);
}

/** The version chip and update banner over one updater, in a host of their own (#updater-check). */
function mountUpdater(): void {
  const host = document.createElement('div');
  host.id = 'updater-check';
  document.body.appendChild(host);
  function Updater() {
    const updater = useUpdater();
    return createElement('div', { style: { position: 'fixed', left: 0, bottom: 60, zIndex: 99999 } },
      createElement(VersionChip, { onCheck: () => void updater.checkNow() }),
      createElement(UpdateBanner, { updater }));
  }
  createRoot(host).render(createElement(Updater));
}

export const modules = { agents, mount, api, endpoints, graphClient, bridge, controls, events, mountToolButtons,
  telemetry: { ...usage, ...sanitize }, mountResultsScreen, onboarding, mountUpdater, ontology,
  pulse };

export type HarnessModules = typeof modules;

declare global {
  interface Window {
    corvane: HarnessModules;
    corvaneHarnessReady: boolean;
  }
}

window.corvane = modules;
window.corvaneHarnessReady = true;

// Markdown turns for page tests: one root, re-rendered on each call, so a test
// can show a live turn and then the finished one.
import { MarkdownMessage } from '../src/agents/markdown';
import type { Root } from 'react-dom/client';

// Its own host element above everything, so it also works on the app page.
let markdownRoot: Root | null = null;
function mountMarkdown(content: string, isLive = false): void {
  if (!markdownRoot) {
    const host = document.createElement('div');
    host.id = 'md-host';
    host.style.cssText = 'position:fixed;left:0;top:0;z-index:2147483000;width:640px;padding:16px;'
      + 'background:#1b1d23;color:#d7dae0;font-family:system-ui,sans-serif;font-size:14px';
    document.body.appendChild(host);
    markdownRoot = createRoot(host);
  }
  markdownRoot.render(createElement(MarkdownMessage, { content, isLive }));
}

declare global {
  interface Window {
    corvaneMarkdown: { mountMarkdown: typeof mountMarkdown };
  }
}
window.corvaneMarkdown = { mountMarkdown };
import './transcriptHarness'; // run transcripts drawn from the page's agent run store
import './fieldsHarness'; // instance form bodies drawn by the field renderer
import './chatsHarness'; // chats, round tables, questions and write approvals
import './dataAppsHarness'; // the data apps, mounted by id
import './previewHarness'; // file previews of session files
import './composerHarness'; // the chat composer with its host operations
import './voiceHarness'; // a realtime voice call started through its hook
import './formsHarness'; // the instance form and the results list
