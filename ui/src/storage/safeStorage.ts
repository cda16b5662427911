// Guarded access to the page's storage and cookies. Storage can be missing,
// disabled by policy, full, or throw on every touch (private windows, sandboxed
// frames); every failure here reads as "absent" and every write is best effort,
// so no caller ever has to wrap these in try/catch.

type Area = 'local' | 'session';

function area(which: Area): Storage | null {
  try {
    if (typeof window === 'undefined') return null;
    const s = which === 'local' ? window.localStorage : window.sessionStorage;
    return s ?? null;
  } catch {
    return null;
  }
}

function read(which: Area, key: string): string | null {
  try {
    const v = area(which)?.getItem(key);
    return typeof v === 'string' ? v : null;
  } catch {
    return null;
  }
}

function write(which: Area, key: string, value: string): boolean {
  try {
    const s = area(which);
    if (!s) return false;
    s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

function remove(which: Area, key: string): void {
  try {
    area(which)?.removeItem(key);
  } catch {
    // best effort
  }
}

export const readLocal = (key: string): string | null => read('local', key);
export const writeLocal = (key: string, value: string): boolean => write('local', key, value);
export const removeLocal = (key: string): void => remove('local', key);
export const readSession = (key: string): string | null => read('session', key);
export const writeSession = (key: string, value: string): boolean => write('session', key, value);
export const removeSession = (key: string): void => remove('session', key);

/** A stored text trimmed, or null when absent or blank. */
export function readLocalTrimmed(key: string): string | null {
  const v = readLocal(key)?.trim();
  return v ? v : null;
}

export function readCookie(name: string): string | null {
  try {
    if (typeof document === 'undefined') return null;
    const all = document.cookie;
    if (typeof all !== 'string' || !all) return null;
    for (const part of all.split(';')) {
      const eq = part.indexOf('=');
      if (eq < 0) continue;
      if (part.slice(0, eq).trim() !== name) continue;
      const raw = part.slice(eq + 1).trim();
      try {
        return decodeURIComponent(raw);
      } catch {
        return raw;
      }
    }
    return null;
  } catch {
    return null;
  }
}

export function writeCookie(name: string, value: string, attributes: string): boolean {
  try {
    if (typeof document === 'undefined') return false;
    document.cookie = `${name}=${encodeURIComponent(value)}; ${attributes}`;
    return true;
  } catch {
    return false;
  }
}
