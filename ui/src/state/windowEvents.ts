// Window events of the interface ("corvane:…" with a detail object). A failure
// to dispatch (no window, a throwing listener setup) never stops the caller.

export function dispatchWindowEvent(name: string, detail?: unknown): void {
  try {
    if (typeof window === 'undefined' || typeof window.dispatchEvent !== 'function') return;
    window.dispatchEvent(new CustomEvent(name, { detail }));
  } catch (e) {
    console.debug(`[events] dispatch of ${name} failed:`, e);
  }
}
