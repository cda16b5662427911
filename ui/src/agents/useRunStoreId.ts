// The store a run's continuation belongs to, for the cards that let a paused
// run go on (an answer, an approval): the run's own, never the store shown when
// the user decides, since the user may have switched while the card waited.
import { useCallback, useRef } from 'react';
import { beginStoreAction } from '../api/requestLayer';
import { askRunStoreId } from './runClient';
import { storeOfRun } from './runState';

/**
 * The store of the task's run, for its continuations: the one the page
 * started the run in; for a run the page did not start (a page loaded while
 * the run waited), the one the backend answers for the task, asked when a
 * continuation first needs it. A continuation waits for that answer and sends
 * nothing before it. When the backend knows no run of the task, what the
 * user does starts anew and belongs to the store shown when they act (taken
 * at the call, before any await). When the backend cannot answer, the promise
 * fails with RunStoreUnknownError, whose message says so, and the next call
 * asks again.
 */
export function useRunStoreId(task: string): () => Promise<string> {
  const told = useRef<{ task: string; store: Promise<string | null> } | null>(null);
  return useCallback(() => {
    const started = storeOfRun(task);
    if (started) return Promise.resolve(started);
    const acting = beginStoreAction().store;
    let asked = told.current;
    if (!asked || asked.task !== task) {
      const question = { task, store: askRunStoreId(task) };
      told.current = asked = question;
      question.store.catch(() => {
        if (told.current === question) told.current = null;
      });
    }
    return asked.store.then((store) => store ?? acting);
  }, [task]);
}
