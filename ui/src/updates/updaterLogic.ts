export type UpdaterStatus = 'idle' | 'checking' | 'downloading' | 'ready' | 'uptodate' | 'error';

export const PENDING_UPDATE_KEY = 'corvane:pending_update';
export const LAST_SEEN_VERSION_KEY = 'corvane:last_seen_version';
export const FIRST_CHECK_MS = 5000;
export const CHECK_EVERY_MS = 600_000;
export const UPTODATE_SHOWN_MS = 4000;
export const ERROR_SHOWN_MS = 8000;

const NO_UPDATE_TEXTS = ['Could not fetch a valid release JSON', 'up to date', 'No updates available'];

/** Failures that only mean "nothing newer" on the feed. */
export function isNoUpdateError(message: string): boolean {
  return NO_UPDATE_TEXTS.some((t) => message.includes(t));
}

export function errorMessageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}

/** The banner's text for a status. */
export function bannerText(status: UpdaterStatus, version: string | null, errorMessage: string | null): string | null {
  switch (status) {
    case 'checking':
      return 'Checking for updates…';
    case 'downloading':
      return `Downloading ${version ?? ''}…`;
    case 'ready':
      return `${version ?? ''} ready`;
    case 'uptodate':
      return 'Up to date';
    case 'error':
      if (!errorMessage) return 'Update failed';
      return `Update failed: ${errorMessage.length > 60 ? `${errorMessage.slice(0, 60)}…` : errorMessage}`;
    default:
      return null;
  }
}
