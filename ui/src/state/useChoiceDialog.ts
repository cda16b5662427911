// A dialog opened on a choice shows what was read for that choice, and lives
// exactly as long as the choice: opening it again, closing it, a store switch,
// a sign-out and the view going away all end the choice, and the dialog with
// it. So a dialog whose read a switch ended never stays open, loading for
// ever, over the next store, and one already showing the old store's record
// goes with the store.
import { useCallback, useState } from 'react';
import { useChoiceLine, type Choice } from './choice';

export interface ChoiceDialog<T> {
  /** What the dialog shows, or null while it is closed. */
  shown: T | null;
  /** A new choice for the dialog; the one before it (and its dialog) ends. */
  begin(): Choice;
  /** Shows `value` for `choice`, while that choice stands. */
  show(choice: Choice, value: T): void;
  /** Closes the dialog and ends its choice. */
  close(): void;
}

export function useChoiceDialog<T>(): ChoiceDialog<T> {
  // what such a dialog reads is a store's data: it goes with the store
  const line = useChoiceLine({ store: true });
  const [open, setOpen] = useState<{ choice: Choice; value: T } | null>(null);
  const closeFor = useCallback((choice: Choice) => setOpen((o) => (o?.choice === choice ? null : o)), []);
  const begin = useCallback(() => {
    const choice = line.begin();
    // the choice's signal aborts at every one of its ends: its own, its store's and its session's
    const signal = choice.signal;
    if (signal.aborted) closeFor(choice);
    else signal.addEventListener('abort', () => closeFor(choice), { once: true });
    return choice;
  }, [line, closeFor]);
  const show = useCallback((choice: Choice, value: T) => {
    if (choice.current()) setOpen({ choice, value });
  }, []);
  const close = useCallback(() => {
    line.end();
    setOpen(null);
  }, [line]);
  return { shown: open?.value ?? null, begin, show, close };
}
