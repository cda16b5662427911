import { useCallback, useEffect, useRef, useState } from 'react';
import { closeResource, isDesktop, processRestart, updaterCheck, updaterDownloadAndInstall } from '../bridge';
import { removeLocal, writeLocal } from '../storage/safeStorage';
import {
  CHECK_EVERY_MS, ERROR_SHOWN_MS, errorMessageOf, FIRST_CHECK_MS, isNoUpdateError, PENDING_UPDATE_KEY,
  UPTODATE_SHOWN_MS, type UpdaterStatus,
} from './updaterLogic';

export interface UpdaterApi {
  status: UpdaterStatus;
  version: string | null;
  lastChecked: Date | null;
  errorMessage: string | null;
  restart: () => Promise<void>;
  checkNow: () => Promise<void>;
}

export function useUpdater(): UpdaterApi {
  const [status, setStatus] = useState<UpdaterStatus>('idle');
  const [version, setVersion] = useState<string | null>(null);
  const [lastChecked, setLastChecked] = useState<Date | null>(null);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  const running = useRef(false);
  const statusRef = useRef<UpdaterStatus>('idle');
  const resetTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const set = (s: UpdaterStatus) => {
    statusRef.current = s;
    setStatus(s);
  };
  const backToIdleAfter = (ms: number, clearError: boolean) => {
    clearTimeout(resetTimer.current);
    resetTimer.current = setTimeout(() => {
      if (statusRef.current !== 'uptodate' && statusRef.current !== 'error') return;
      set('idle');
      if (clearError) setErrorMessage(null);
    }, ms);
  };

  const checkNow = useCallback(async () => {
    if (!isDesktop()) return;
    if (running.current || statusRef.current === 'downloading' || statusRef.current === 'ready') return;
    running.current = true;
    console.info('[updater] Checking for updates…');
    set('checking');
    // The shell keeps each update it finds until told otherwise.
    let handle: number | null = null;
    try {
      const update = await updaterCheck();
      if (update && typeof update.rid === 'number') handle = update.rid;
      setLastChecked(new Date());
      if (!update || !update.available) {
        console.info('[updater] Up to date.');
        set('uptodate');
        backToIdleAfter(UPTODATE_SHOWN_MS, false);
        return;
      }
      console.info(`[updater] Update available: ${update.version} — downloading…`);
      setVersion(update.version);
      set('downloading');
      writeLocal(PENDING_UPDATE_KEY, JSON.stringify({ version: update.version, notes: update.body ?? '' }));
      await updaterDownloadAndInstall(update.rid);
      console.info(`[updater] Ready to install ${update.version} — restart to apply.`);
      set('ready');
    } catch (e) {
      setLastChecked(new Date());
      const message = errorMessageOf(e);
      if (isNoUpdateError(message)) {
        console.info('[updater] No update available (server returned current version).');
        set('uptodate');
        backToIdleAfter(UPTODATE_SHOWN_MS, false);
      } else {
        console.warn('[updater] Check/download failed:', e);
        setErrorMessage(message);
        set('error');
        backToIdleAfter(ERROR_SHOWN_MS, true);
        removeLocal(PENDING_UPDATE_KEY);
      }
    } finally {
      running.current = false;
      if (handle !== null) {
        closeResource(handle).catch((e: unknown) => console.debug('[updater] closing the update handle failed:', e));
      }
    }
  }, []);

  useEffect(() => {
    // a browser page has no updater: nothing to check, nothing to show
    if (!isDesktop()) return;
    const first = setTimeout(() => void checkNow(), FIRST_CHECK_MS);
    const every = setInterval(() => void checkNow(), CHECK_EVERY_MS);
    return () => {
      clearTimeout(first);
      clearInterval(every);
      clearTimeout(resetTimer.current);
    };
  }, [checkNow]);

  const restart = useCallback(async () => {
    await processRestart();
  }, []);

  return { status, version, lastChecked, errorMessage, restart, checkNow };
}
