// Typed wrappers for every desktop and plug-in command the interface sends.
// Screens call these, never `invoke` with a name; each wrapper says what it
// does in browser mode, where there is no shell to ask.

import { DesktopUnavailableError, invoke, isDesktop, transformCallback } from './ipc';

// ---- desktop program -------------------------------------------------------

export interface InstallState {
  schema_version: number;
  onboarding_complete: boolean;
  install_id: string;
  completed_at: string | null;
}

export const BROWSER_INSTALL_STATE: Readonly<InstallState> = Object.freeze({
  schema_version: 1,
  onboarding_complete: true,
  install_id: 'dev',
  completed_at: null,
});

export type ConnectionMode = 'local' | 'headless' | 'remote';

export interface HeadlessConfig {
  bind: string;
  port: number;
}

export interface RemoteConfig {
  url: string;
}

export interface ConnectionConfig {
  mode: ConnectionMode;
  headless: HeadlessConfig;
  remote: RemoteConfig;
}

export type HeadlessStatus = 'notinstalled' | 'installednotloaded' | 'loaded';

export interface EnsureLoadedReport {
  plist_path: string;
  status: HeadlessStatus;
  plist_rewritten: boolean;
  load_invoked: boolean;
}

export interface ConnectionSnapshot {
  mode: ConnectionMode;
  api_base: string;
  headless: EnsureLoadedReport | null;
  warnings: string[];
}

export interface ProbeResult {
  ok: boolean;
  status: number | null;
  latency_ms: number;
  error: string | null;
}

/** The agent request handed to the desktop program's dispatcher. */
export interface DispatchTaskParams {
  task_id: string;
  agent_id: string;
  mode?: 'single' | 'round_table';
  delegation_depth?: number;
  visited_agent_ids?: string[];
  max_rounds?: number;
  max_turns?: number;
  resume?: boolean;
  chat_mode?: boolean;
  agent_mode?: boolean;
  parent_session_id?: string;
  session_dir?: string;
  agent_ids?: string[];
  moderator_id?: string;
  instance_id?: string;
  store_id?: string;
  user_timezone?: string;
  [extra: string]: unknown;
}

function desktopOnly<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!isDesktop()) return Promise.reject(new DesktopUnavailableError(cmd));
  return invoke<T>(cmd, args);
}

/** The daemon's API base as the desktop program resolves it; fails in browser mode. */
export function getBackendApiBase(): Promise<string> {
  return desktopOnly<string>('get_backend_api_base');
}

/** Browser mode answers the built-in default without sending anything. */
export function getInstallState(): Promise<InstallState> {
  if (!isDesktop()) return Promise.resolve({ ...BROWSER_INSTALL_STATE });
  return invoke<InstallState>('get_install_state');
}

/** Browser mode skips the call. */
export async function completeOnboarding(): Promise<void> {
  if (!isDesktop()) return;
  await invoke('complete_onboarding');
}

/** Browser mode answers false. */
export async function isAuthStoragePopulated(): Promise<boolean> {
  if (!isDesktop()) return false;
  return (await invoke<boolean>('is_auth_storage_populated')) === true;
}

export function getConnectionConfig(): Promise<ConnectionConfig | null> {
  return desktopOnly<ConnectionConfig | null>('get_connection_config');
}

export async function setConnectionConfig(config: {
  mode: ConnectionMode;
  headless: HeadlessConfig | null;
  remote: RemoteConfig | null;
}): Promise<void> {
  await desktopOnly('set_connection_config', {
    mode: config.mode,
    headless: config.headless,
    remote: config.remote,
  });
}

/** Null in browser mode and on any failure. */
export async function getConnectionSnapshot(): Promise<ConnectionSnapshot | null> {
  if (!isDesktop()) return null;
  try {
    return (await invoke<ConnectionSnapshot | null>('get_connection_snapshot')) ?? null;
  } catch {
    return null;
  }
}

export function probeRemoteEndpoint(url: string): Promise<ProbeResult> {
  return desktopOnly<ProbeResult>('probe_remote_endpoint', { url });
}

export function getHeadlessStatus(): Promise<HeadlessStatus> {
  return desktopOnly<HeadlessStatus>('get_headless_status');
}

export async function uninstallHeadlessDaemon(): Promise<void> {
  await desktopOnly('uninstall_headless_daemon');
}

export function restartHeadlessDaemon(): Promise<EnsureLoadedReport> {
  return desktopOnly<EnsureLoadedReport>('restart_headless_daemon');
}

export async function restartApp(): Promise<void> {
  await desktopOnly('restart_app');
}

/** Browser mode is the agent run client's own road (it posts to the backend). */
export function dispatchTask<T = unknown>(params: DispatchTaskParams): Promise<T> {
  return desktopOnly<T>('dispatch_task', { params });
}

export function continueAgent<T = unknown>(params: DispatchTaskParams): Promise<T> {
  return desktopOnly<T>('continue_agent', { params });
}

export function cancelDispatch<T = unknown>(params: Record<string, unknown>): Promise<T> {
  return desktopOnly<T>('cancel_dispatch', { params });
}

// ---- plug-ins (checked against the window's grants) -------------------------

/** The running program's version text. */
export function appVersion(): Promise<string> {
  return desktopOnly<string>('plugin:app|version');
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

/** The chosen path, or null when the user cancelled. */
export async function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  const path = await desktopOnly<string | null>('plugin:dialog|save', { options });
  return typeof path === 'string' && path ? path : null;
}

/** Refused by the window's grants today; callers fall back to a download. */
export async function writeTextFile(path: string, text: string): Promise<void> {
  await desktopOnly('plugin:fs|write_text_file', { path, data: text });
}

/** An update the check found; `rid` names it in the shell until closed. */
export interface UpdateHandle {
  rid: number;
  available: boolean;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson?: unknown;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** Null when there is no update. */
export async function updaterCheck(options: Record<string, unknown> = {}): Promise<UpdateHandle | null> {
  const found = await desktopOnly<UpdateHandle | null>('plugin:updater|check', options);
  return found && typeof found === 'object' ? found : null;
}

function withProgress(rid: number, onEvent?: (event: DownloadEvent) => void): Record<string, unknown> {
  const args: Record<string, unknown> = { rid };
  if (onEvent) args.onEvent = transformCallback((m) => onEvent(m as DownloadEvent));
  return args;
}

export async function updaterDownload(rid: number, onEvent?: (event: DownloadEvent) => void): Promise<void> {
  if (!isDesktop()) throw new DesktopUnavailableError('plugin:updater|download');
  await invoke('plugin:updater|download', withProgress(rid, onEvent));
}

export async function updaterDownloadAndInstall(
  rid: number,
  onEvent?: (event: DownloadEvent) => void,
): Promise<void> {
  if (!isDesktop()) throw new DesktopUnavailableError('plugin:updater|download_and_install');
  await invoke('plugin:updater|download_and_install', withProgress(rid, onEvent));
}

export async function updaterInstall(rid: number): Promise<void> {
  await desktopOnly('plugin:updater|install', { rid });
}

export async function processRestart(): Promise<void> {
  await desktopOnly('plugin:process|restart');
}

/** Releases a shell-side object (an update handle) the page no longer needs. */
export async function closeResource(rid: number): Promise<void> {
  await desktopOnly('plugin:resources|close', { rid });
}
