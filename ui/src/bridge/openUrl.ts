// Opening an address outside the page. Only web, mail and telephone addresses
// leave the page, in both modes: anything else (javascript:, data:, file:, …)
// could run script in the page or escape the opener's scope.

import { invoke, isDesktop } from './ipc';

const OPENABLE = new Set(['http:', 'https:', 'mailto:', 'tel:']);

/** True for an absolute http, https, mailto or tel address. */
export function isOpenableUrl(url: string): boolean {
  try {
    return OPENABLE.has(new URL(url.trim()).protocol);
  } catch {
    return false;
  }
}

/** A new browser window without a link back to this page; false when none opened. */
export function openInNewWindow(url: string): boolean {
  try {
    const w = window.open(url, '_blank', 'noopener,noreferrer');
    if (w) {
      try {
        w.opener = null;
      } catch {
        // some engines make opener read-only once noopener applied
      }
    }
    return true;
  } catch {
    return false;
  }
}

/**
 * Opens the address in the system (desktop) or a new window (browser, or when
 * the opener command is missing or fails). Resolves to whether it was opened.
 */
export async function openUrl(url: string): Promise<boolean> {
  const address = typeof url === 'string' ? url.trim() : '';
  if (!isOpenableUrl(address)) {
    console.warn(`[bridge] refused to open ${JSON.stringify(String(url).slice(0, 200))}: only http, https, mailto and tel addresses are opened`);
    return false;
  }
  if (isDesktop()) {
    try {
      await invoke('plugin:opener|open_url', { url: address });
      return true;
    } catch (e) {
      console.warn('[bridge] opener failed, using a new window:', e);
    }
  }
  return openInNewWindow(address);
}

/** The in-app address that asks for the API-instance set-up; shown as an inert "#". */
export const CONFIGURE_API_LINK = 'corvane://assistant-configure-api-instance';

/**
 * The one rule for every address rendered from untrusted text (markdown,
 * linkified text, hyperlink leaves): openable addresses stay as they are,
 * the set-up address becomes "#", anything else is emptied.
 */
export function safeLinkHref(url: string): string {
  const address = typeof url === 'string' ? url.trim() : '';
  if (address === CONFIGURE_API_LINK) return '#';
  return isOpenableUrl(address) ? address : '';
}
