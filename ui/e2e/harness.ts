// Test harness page (built only into the e2e bundle): puts the interface's
// modules on `window.corvane`, so browser tests call them from the page and
// window tests import this module into the app page of the real window.
import * as api from '../src/api';
import * as bridge from '../src/bridge';
import * as events from '../src/events';
import * as sanitize from '../src/telemetry/sanitize';
import * as usage from '../src/telemetry/usage';

export const modules = { api, bridge, events, telemetry: { ...usage, ...sanitize } };

export type HarnessModules = typeof modules;

declare global {
  interface Window {
    corvane: HarnessModules;
    corvaneHarnessReady: boolean;
  }
}

window.corvane = modules;
window.corvaneHarnessReady = true;
