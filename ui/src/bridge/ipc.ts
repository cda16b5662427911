// The window shell's IPC object and the mode test. In desktop mode the shell
// injects a frozen object at document start; in an ordinary browser tab there
// is none and every operation here fails (callers decide what browser mode does).

/** What a listener gets for one app-wide event delivered by the shell. */
export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

/** The shell's injected object (its page-side contract). */
export interface IpcObject {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent) => void): Promise<() => Promise<unknown>>;
  emit(event: string, payload?: unknown): Promise<unknown>;
  transformCallback(fn: (message: unknown) => void, once?: boolean): number;
}

declare global {
  interface Window {
    __CORVANE_IPC__?: IpcObject;
    /** The shell's older global; the app event bus also accepts it. */
    __CORVANE__?: IpcObject;
  }
}

function isIpcObject(value: unknown): value is IpcObject {
  return (
    typeof value === 'object' &&
    value !== null &&
    typeof (value as IpcObject).invoke === 'function'
  );
}

/** The injected IPC object, or undefined in browser mode. */
export function ipcObject(): IpcObject | undefined {
  if (typeof window === 'undefined') return undefined;
  const ipc = window.__CORVANE_IPC__;
  return isIpcObject(ipc) ? ipc : undefined;
}

/** Desktop mode: the shell's IPC object is present in the page. */
export function isDesktop(): boolean {
  return ipcObject() !== undefined;
}

/** The shell object the app event bus talks to: either of the shell's two globals. */
export function shellGlobal(): IpcObject | undefined {
  const ipc = ipcObject();
  if (ipc) return ipc;
  if (typeof window === 'undefined') return undefined;
  const older = window.__CORVANE__;
  return isIpcObject(older) ? older : undefined;
}

/** The wider mode test of the app event bus and the agent run client. */
export function isDesktopShell(): boolean {
  return shellGlobal() !== undefined;
}

/** Rejection of every shell operation in browser mode. */
export class DesktopUnavailableError extends Error {
  constructor(what: string) {
    super(`${what} is only available inside the desktop runtime`);
    this.name = 'DesktopUnavailableError';
  }
}

/**
 * Invokes a desktop or plug-in command. Resolves to the command's value; a
 * refusal of the shell rejects with its error value unchanged (a text).
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const ipc = ipcObject();
  if (!ipc) return Promise.reject(new DesktopUnavailableError(cmd));
  try {
    return ipc.invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Listens to an app-wide event through the shell; resolves to the remover. */
export function listen<T = unknown>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
): Promise<() => Promise<unknown>> {
  const ipc = ipcObject();
  if (!ipc) return Promise.reject(new DesktopUnavailableError(`listen ${event}`));
  try {
    return ipc.listen(event, handler as (event: ShellEvent) => void);
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Emits an app-wide event: every listener in every window hears it, this page included. */
export function emit(event: string, payload?: unknown): Promise<void> {
  const ipc = ipcObject();
  if (!ipc) return Promise.reject(new DesktopUnavailableError(`emit ${event}`));
  try {
    return ipc.emit(event, payload).then(() => undefined);
  } catch (e) {
    return Promise.reject(e);
  }
}

/** A channel id for a shell stream (progress of a download, for one). */
export function transformCallback(fn: (message: unknown) => void, once = false): number {
  const ipc = ipcObject();
  if (!ipc) throw new DesktopUnavailableError('transformCallback');
  return ipc.transformCallback(fn, once);
}
