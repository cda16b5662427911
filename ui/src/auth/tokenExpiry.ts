/** The token's expiry in epoch milliseconds, or null when it has no readable `exp`. */
export function tokenExpiryMs(token: string | null | undefined): number | null {
  if (typeof token !== 'string') return null;
  const parts = token.split('.');
  if (parts.length < 2) return null;
  try {
    let b64 = parts[1].replace(/-/g, '+').replace(/_/g, '/');
    while (b64.length % 4 !== 0) b64 += '=';
    const payload: unknown = JSON.parse(atob(b64));
    if (!payload || typeof payload !== 'object') return null;
    const raw = (payload as Record<string, unknown>).exp;
    const exp = typeof raw === 'number' ? raw : typeof raw === 'string' && raw.trim() !== '' ? Number(raw) : NaN;
    if (!Number.isFinite(exp) || exp <= 0) return null;
    return Math.floor(exp * 1000);
  } catch {
    return null;
  }
}
