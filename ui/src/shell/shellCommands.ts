// What the mounted shell offers the command menu (create with a type, the
// creatable types); the menu's provider sits above the shell in the root.
import { createExternalStore } from '../state/externalStore';

export interface ShellCommandActions {
  createInstance(instanceType: string): void;
  instanceTypes: readonly string[];
}

const store = createExternalStore<ShellCommandActions | null>(null);

export const shellCommands = {
  /** Offers the actions; the returned function withdraws them. */
  set(actions: ShellCommandActions): () => void {
    store.set(actions);
    return () => {
      if (store.getSnapshot() === actions) store.set(null);
    };
  },
  get: store.getSnapshot,
  subscribe: store.subscribe,
};
