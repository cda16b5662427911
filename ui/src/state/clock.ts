// Wall-clock stamps for records the page keeps or sends.

/** Now as an ISO 8601 text; the epoch milliseconds if the clock is out of range. */
export function isoNow(): string {
  const ms = Date.now();
  try {
    return new Date(ms).toISOString();
  } catch {
    return String(ms);
  }
}
