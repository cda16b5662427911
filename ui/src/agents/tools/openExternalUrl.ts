import { openUrl } from '../../bridge';

/**
 * Opens an address from a tool result: the shell's opener in the window, a new
 * tab without opener and referrer otherwise. Only web, mail and telephone
 * addresses are opened.
 */
export function openExternalUrl(url: string): void {
  void openUrl(url).catch((e) => console.warn('[tools] opening a link failed:', e));
}
