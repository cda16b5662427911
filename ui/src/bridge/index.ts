export {
  DesktopUnavailableError,
  emit,
  invoke,
  ipcObject,
  isDesktop,
  isDesktopShell,
  listen,
  shellGlobal,
  transformCallback,
} from './ipc';
export type { IpcObject, ShellEvent } from './ipc';
export { appEventTarget, emitAppEvent, listenAppEvent } from './appEvents';
export type { AppEvent, AppEventRemover } from './appEvents';
export { isOpenableUrl, openInNewWindow, openUrl } from './openUrl';
export * from './commands';
