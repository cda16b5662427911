// The store a run's continuation belongs to, for the cards that let a paused
// run go on (an answer, an approval): the run's own, never the store shown when
// the user decides, since the user may have switched while the card waited.
import { useCallback, useState } from 'react';
import { activeStoreId } from '../api/requestLayer';
import { runStoreOf } from './runStore';

/**
 * The store the page started the task's run in; when the page did not start
 * it (a page loaded after the run began), the store shown when the card first
 * appeared, which is where the page met the paused run.
 */
export function useRunStore(task: string): () => string {
  const [metIn] = useState(activeStoreId);
  return useCallback(() => runStoreOf(task) ?? metIn, [task, metIn]);
}
