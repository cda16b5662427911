import { createContext, useContext, type ReactNode } from 'react';
import { useUpdater, type UpdaterApi } from './useUpdater';

const UpdaterContext = createContext<UpdaterApi | null>(null);

/** One updater for the page, shared by the banner, the version chip and the root. */
export function UpdaterProvider({ children }: { children?: ReactNode }) {
  const updater = useUpdater();
  return <UpdaterContext.Provider value={updater}>{children}</UpdaterContext.Provider>;
}

export function useSharedUpdater(): UpdaterApi | null {
  return useContext(UpdaterContext);
}
