// What window tests share to reach the app page: whether the program can be
// driven at all, a session whose page holds the harness, running a script in
// the page, and the harness module's address in the test build.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor } from './daemonStack';
import { corvaneOsBin, windowRequirement } from './tools';

/** What is missing for a window test, or '' when the real window can be driven. */
export function automationRequirement(): { missing: string } {
  const req = windowRequirement();
  if (req.missing) return req;
  // The program allows automation only when built with the switch; without it a session never answers.
  if (!readFileSync(corvaneOsBin).includes('CORVANE_AUTOMATION')) return { missing: 'the CORVANE_AUTOMATION switch in corvane-os' };
  return { missing: '' };
}

export interface ScriptSession {
  executeAsync<T>(script: string, args: unknown[], timeoutMs: number): Promise<T>;
}

/** Runs `body` as an async function in the page: `args` is its argument list; its value comes back.
 *  A rejection with a string (the shell's refusals) comes back as {string}. */
export async function runInPage<T>(session: ScriptSession, body: string, args: unknown[] = [], timeoutMs = 30_000): Promise<T> {
  const script = `const done = arguments[arguments.length - 1];
    const args = Array.prototype.slice.call(arguments, 0, -1);
    (async (...args) => { ${body} })(...args).then(
      (value) => done({ value }),
      (error) => done({ error: typeof error === 'string' ? { string: error } : String(error && error.stack || error) }));`;
  const out = await session.executeAsync<{ value?: T; error?: unknown }>(script, args, timeoutMs);
  if ('error' in out && out.error !== undefined) throw new Error(`page script failed: ${JSON.stringify(out.error)}`);
  return out.value as T;
}

/** Points the app page's API client at `base` and signs the stand-in's first account in; fails outside desktop mode. */
export const signInInPage = (session: ScriptSession, base: string) => runInPage(session, `
  if (!window.corvane.bridge.isDesktop()) throw new Error('not in desktop mode');
  const { api } = window.corvane;
  api.setApiBaseUrl(args[0]);
  const signed = await api.login('S-1001', 'corvane-demo');
  api.setAuthSession(signed.access_token, 'S-1001');`, [base]);

/** The entry module of the harness page in the test build. */
export function harnessModule(dist: string): string {
  const html = readFileSync(join(dist, 'e2e', 'harness.html'), 'utf8');
  const src = /<script[^>]*type="module"[^>]*src="([^"]+)"/.exec(html)?.[1];
  if (!src) throw new Error('no module script in the harness page');
  return src;
}

interface SessionSource<S> {
  newSession(opts: { binary: string; timeoutMs: number }): Promise<S>;
  log(): string;
}

interface PageSession extends ScriptSession {
  execute<T>(script: string, args?: unknown[]): Promise<T>;
}

/**
 * A session on the program's window whose app page has loaded the harness
 * module from the test build served at `origin`; the driver's log tail comes
 * with a failed start.
 */
export async function openHarnessWindow<S extends PageSession>(driver: SessionSource<S>, binary: string, origin: string,
  dist: string): Promise<S> {
  let session: S;
  try {
    session = await driver.newSession({ binary, timeoutMs: 60_000 });
  } catch (err) {
    throw new Error(`no window session: ${String(err)}\n${driver.log().slice(-3000)}`);
  }
  await waitFor('the app page', () => session.execute<boolean>('return document.readyState === "complete"'), 30_000, 200);
  await runInPage(session, 'await import(args[0]); return window.corvaneHarnessReady === true;', [origin + harnessModule(dist)]);
  return session;
}

/** Types into a React-controlled input as a user would. */
export const fillInput = (session: PageSession, css: string, value: string) =>
  session.execute(`const [css, value] = arguments; const el = document.querySelector(css);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));`, [css, value]);

const onScreen = (session: PageSession, name: string) =>
  session.execute<boolean>('return !!document.querySelector(arguments[0])', [`[data-boot-screen="${name}"]`]).catch(() => false);

/** Waits for the sign-in screen of the app page and signs in as the fixture's first account, until the shell shows. */
export async function signInToShell(session: PageSession): Promise<void> {
  await waitFor('the sign-in screen', () => onScreen(session, 'sign-in'), 90_000, 200);
  // the form may still be settling when it first shows: fill and press again until the shell answers
  await waitFor('the shell', async () => {
    if (await onScreen(session, 'shell')) return true;
    await fillInput(session, 'input[placeholder="e.g. my.username"]', 'S-1001');
    await fillInput(session, 'input[placeholder="••••••••"]', 'corvane-demo');
    await session.execute(`const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Sign in');
      if (b && !b.disabled) b.click(); return true;`);
    return waitFor('the shell after signing in', () => onScreen(session, 'shell'), 10_000, 200).catch(() => false);
  }, 120_000, 500);
}

export type InvokeOutcome = { ok: true; value: unknown } | { ok: false; error: string };

/** Invokes a shell command from the page, its refusal (the shell's error text) as a value. */
export function invokeInPage(session: ScriptSession, cmd: string, args: unknown = {}): Promise<InvokeOutcome> {
  return session.executeAsync<InvokeOutcome>(
    `const [cmd, args, done] = arguments;
     window.__CORVANE_IPC__.invoke(cmd, args).then(
       (value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`,
    [cmd, args],
    30_000,
  );
}
