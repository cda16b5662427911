import { useCallback, useEffect, useState } from 'react';
import { appVersion } from '../bridge';
import { readLocal, removeLocal, writeLocal } from '../storage/safeStorage';
import { LAST_SEEN_VERSION_KEY, PENDING_UPDATE_KEY } from './updaterLogic';

export interface News {
  version: string;
  notes: string;
}

/** The news to offer for the running version, or null when already seen. */
export function newsFor(running: string, lastSeen: string | null, pendingRaw: string | null): News | null {
  if (running === (lastSeen ?? '')) return null;
  let notes = '';
  try {
    const pending = pendingRaw ? (JSON.parse(pendingRaw) as { version?: unknown; notes?: unknown }) : null;
    if (pending && pending.version === running && typeof pending.notes === 'string') notes = pending.notes;
  } catch {
    // a damaged entry has no notes
  }
  return { version: running, notes };
}

export function useWhatsNew(readVersion: () => Promise<string> = appVersion) {
  const [running, setRunning] = useState<string | null>(null);
  const [info, setInfo] = useState<News | null>(null);

  useEffect(() => {
    let alive = true;
    readVersion().then(
      (v) => {
        if (!alive) return;
        setRunning(v);
        setInfo(newsFor(v, readLocal(LAST_SEEN_VERSION_KEY), readLocal(PENDING_UPDATE_KEY)));
      },
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [readVersion]);

  const markSeen = useCallback(() => {
    if (running !== null) writeLocal(LAST_SEEN_VERSION_KEY, running);
    removeLocal(PENDING_UPDATE_KEY);
    setInfo(null);
  }, [running]);

  return { info, markSeen };
}
