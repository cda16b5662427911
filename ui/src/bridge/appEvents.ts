// The app event bus: the interface's own named events, heard alike in both
// modes. In desktop mode they travel through the shell (so a backend event the
// live client re-emits reaches listeners exactly like the program's own); in
// browser mode they are custom events on one event target shared by the page.

import { shellGlobal } from './ipc';

export interface AppEvent<T = unknown> {
  payload: T;
}

export type AppEventRemover = () => void;

const BUS_KEY = Symbol.for('corvane.appEventBus');

/** The page-wide target of browser mode (one per page, even across module copies). */
export function appEventTarget(): EventTarget {
  const g = globalThis as unknown as Record<symbol, EventTarget | undefined>;
  let target = g[BUS_KEY];
  if (!target) {
    target = new EventTarget();
    g[BUS_KEY] = target;
  }
  return target;
}

export async function emitAppEvent(name: string, payload?: unknown): Promise<void> {
  const shell = shellGlobal();
  if (shell) {
    await shell.emit(name, payload === undefined ? null : payload);
    return;
  }
  appEventTarget().dispatchEvent(new CustomEvent(name, { detail: payload }));
}

export async function listenAppEvent<T = unknown>(
  name: string,
  handler: (event: AppEvent<T>) => void,
): Promise<AppEventRemover> {
  const shell = shellGlobal();
  if (shell) {
    const remove = await shell.listen(name, (e) => handler({ payload: e.payload as T }));
    return () => {
      try {
        void Promise.resolve(remove()).catch(() => undefined);
      } catch {
        // the shell forgets the listener with the page anyway
      }
    };
  }
  const target = appEventTarget();
  const listener = (e: Event) => handler({ payload: (e as CustomEvent<T>).detail });
  target.addEventListener(name, listener);
  return () => target.removeEventListener(name, listener);
}
