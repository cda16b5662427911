// Steps the look check's tour takes in the page (async function bodies run
// through the driver with their argument list), and the shape of a pop-up or
// state the tour opens, looks at and closes again. A step whose body is
// "hook:<name>" is done by the suite itself outside the page (the driver's
// hook of that name, given the arguments), e.g. on the update feed.

/** A step: an async function body and its argument list, or "hook:<name>" and the hook's arguments. */
export type Step = [string, unknown[]];

export const CLICK = `const el = document.querySelector(args[0]); if (!el) return false; el.click(); return true;`;
export const EXISTS = `return !!document.querySelector(args[0]);`;
export const ESCAPE = `const t = document.activeElement || document.body;
  t.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true, cancelable: true }));
  return true;`;
/** The page is the desktop program's (the real window), not a browser's. */
export const DESKTOP = `return typeof window.__CORVANE_IPC__ === 'object' && window.__CORVANE_IPC__ !== null;`;

/** Defines `tick(ms)` in a step: a wait of the page's own. */
export const TICK = 'const tick = (ms = 50) => new Promise((r) => setTimeout(r, ms));';

/**
 * Defines `control(path, body)` in a step: a POST to one of the stand-in's test controls
 * (`/_test/<path>`) at the page's API base, whose override key is the step's `args[keyArg]`,
 * else the window's own base. It throws when the stand-in refuses.
 */
export const standinControl = (keyArg: number) => `const control = async (path, body) => {
    const base = localStorage.getItem(args[${keyArg}])
      || (window.__CORVANE_IPC__ ? await window.__CORVANE_IPC__.invoke('get_backend_api_base') : '');
    const res = await fetch(base + '/_test/' + path, { method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body) });
    if (!res.ok) throw new Error('the stand-in refused ' + path + ': ' + res.status + ' ' + await res.text());
  };`;

export interface PopUp {
  name: string;
  /** The app it is opened from. */
  app: string;
  /** Only where this page step answers true (a state only one engine's page can show); always when absent. */
  when?: string;
  /** Steps that open it: [body, args] pairs. */
  open: Step[];
  /** What shows once it is open. */
  shows: string;
  /** Steps that close it (Escape by default). */
  close?: Step[];
  /** What is gone once closed (`shows` by default). */
  gone?: string;
  /** Parts of the addresses of requests its steps have the stand-in hold while it shows: the page is settled without them. */
  holds?: string[];
}

export const clickButton = (label: string): [string, unknown[]] => [
  `const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === args[0] || x.getAttribute('aria-label') === args[0] || x.title === args[0]);
   if (!b) return false; b.click(); return true;`, [label]];

/** Pastes args[1] as plain text into the editor args[0] names, as a user's paste arrives. */
export const PASTE_INTO = `const el = document.querySelector(args[0]);
  if (!el) return false;
  el.focus();
  const data = new DataTransfer();
  data.setData('text/plain', args[1]);
  el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  return true;`;

/** Empties the editor args[0] names and leaves it. */
export const CLEAR_EDITOR = `const el = document.querySelector(args[0]);
  if (!el) return false;
  el.replaceChildren();
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.blur();
  return true;`;
