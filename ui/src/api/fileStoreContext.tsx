// The store of the files a view draws and opens. A file lies in the store of
// the run or message it belongs to, which is not always the store shown: the
// AI panel's chat follows the user across a switch, so a Main chat's files,
// drawn or opened while Field office is shown, are still Main's.
import { createContext, useCallback, useContext, type ReactNode } from 'react';
import { useStoreWork } from './storeWorkContext';

/** The store a file of the view lies in, by its stored name. */
export type FileStoreOf = (storedName: string) => string;

const FileStoreContext = createContext<FileStoreOf | null>(null);

/** Names the store of every file drawn inside: that of the run or message they belong to. */
export function FileStoreProvider({ storeOf, children }: { storeOf: FileStoreOf; children: ReactNode }) {
  return <FileStoreContext.Provider value={storeOf}>{children}</FileStoreContext.Provider>;
}

/**
 * The store of the files drawn here: the one the enclosing run or message
 * names; outside any, the store of the app (an app is mounted anew at every
 * switch), or of the caller's first mount outside an app.
 */
export function useFileStore(): FileStoreOf {
  const given = useContext(FileStoreContext);
  const { store } = useStoreWork();
  const own = useCallback(() => store, [store]);
  return given ?? own;
}
