// An in-page object with the shell's IPC shape, for DOM tests of the page side
// only (the real shell is exercised by the window tests). Commands are answered
// by the given function; events reach listeners of the same name, sender
// included, as the shell delivers them.

import type { IpcObject, ShellEvent } from '../bridge/ipc';

export interface IpcStandIn {
  ipc: IpcObject;
  calls: { cmd: string; args: Record<string, unknown> }[];
  install(global?: '__CORVANE_IPC__' | '__CORVANE__'): void;
  uninstall(): void;
}

export function makeIpcStandIn(
  answer: (cmd: string, args: Record<string, unknown>) => unknown | Promise<unknown> = () => null,
): IpcStandIn {
  const calls: IpcStandIn['calls'] = [];
  const listeners = new Map<string, Set<(e: ShellEvent) => void>>();
  let eventId = 0;
  let installedAs: string | null = null;
  const ipc: IpcObject = Object.freeze({
    invoke(cmd: string, args: Record<string, unknown> = {}) {
      calls.push({ cmd, args });
      try {
        return Promise.resolve(answer(cmd, args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event: string, handler: (e: ShellEvent) => void) {
      calls.push({ cmd: 'plugin:event|listen', args: { event } });
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return Promise.resolve(() => {
        set.delete(handler);
        return Promise.resolve(null);
      });
    },
    emit(event: string, payload?: unknown) {
      calls.push({ cmd: 'plugin:event|emit', args: { event, payload } });
      if (!/^[A-Za-z0-9_:/-]+$/.test(event)) return Promise.reject(`invalid event name: ${event}`);
      const id = ++eventId;
      for (const h of [...(listeners.get(event) ?? [])]) queueMicrotask(() => h({ event, id, payload }));
      return Promise.resolve(null);
    },
    transformCallback() {
      return ++eventId;
    },
  });
  return {
    ipc,
    calls,
    install(global = '__CORVANE_IPC__') {
      installedAs = global;
      Object.defineProperty(window, global, { value: ipc, configurable: true, enumerable: false, writable: false });
    },
    uninstall() {
      if (installedAs) delete (window as unknown as Record<string, unknown>)[installedAs];
      installedAs = null;
    },
  };
}
