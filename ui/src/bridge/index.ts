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
export { CONFIGURE_API_LINK, isOpenableUrl, openInNewWindow, openUrl, safeLinkHref } from './openUrl';
export * from './commands';
