// The store work of an app and of the dialogs it opens: taken once when the
// app mounts (the shell mounts the apps anew at every switch), so that what
// the app starts names the store it was shown in, whatever is shown when an
// answer comes back.
import { createContext, useContext, useState, type ReactNode } from 'react';
import { beginStoreWork, type StoreWork } from './requestLayer';

const StoreWorkContext = createContext<StoreWork | null>(null);

export function StoreWorkProvider({ children }: { children: ReactNode }) {
  const [work] = useState(beginStoreWork);
  return <StoreWorkContext.Provider value={work}>{children}</StoreWorkContext.Provider>;
}

/** The work of the app this is mounted in; outside an app, work taken when the caller first mounted. */
export function useStoreWork(): StoreWork {
  const given = useContext(StoreWorkContext);
  const [own] = useState(() => given ?? beginStoreWork());
  return given ?? own;
}
