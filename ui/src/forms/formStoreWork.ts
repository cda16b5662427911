// What a form reads, it reads in the store of its work: the lists, details and
// values it offers are of the store the form was opened in (or, for the
// Create panel, the store it was last told of), whatever is shown when an
// answer comes back.
import { runInStoreWork, type StoreWork } from '../api/requestLayer';

/**
 * A read of `work`'s store: every request `read` makes before its first
 * await names that store, none is sent once the work ended, and an answer
 * that comes after its end is that end (which no view shows as a failure).
 * The answer is checked here because a shared read (a cached or pooled
 * promise another view started) may hand back an answer made for another
 * store's work.
 */
export async function readInWork<T>(work: StoreWork, read: () => Promise<T>): Promise<T> {
  work.scope.check();
  let answer: T;
  try {
    answer = await runInStoreWork(work, read);
  } catch (err) {
    work.scope.check();
    throw err;
  }
  work.scope.check();
  return answer;
}
