// Making an instance the root the results follow, whichever road asks for it:
// a row of the leaves panel, the page's default root, a focus from an app or
// the value graph, a card's nested row, the results' own traversal, a node
// clicked in the shell, a created or pinned instance, an agent's selection,
// a user or agent picked in the Access app. Each is a choice on the results'
// line, so the newest of them wins, and a default the page picks by itself
// never replaces a choice the user made.
import { d3graphTraverseLevels, getTraversalCookie, setTraversalCookie } from '../graph/traversal';
import type { TraversalAnswer } from '../graph/graphFilters';
import type { Choice } from '../state/choice';
import { isScopeEnded } from '../state/sessionScope';
import { resultsChoice } from './resultsChoice';

const ROOT_ANNOUNCED = 'corvane:traversal-cache-updated';

export interface RootTaken {
  choice: Choice;
  /** The root's traversal; null when it failed or its choice ended first. */
  answer: Promise<TraversalAnswer | null>;
}

export interface RootOptions {
  depth?: number;
  algo?: string;
  /**
   * false: the road shows the root's record, not its graph, and leaves the
   * root's traversal to whoever draws it; the answer is then null.
   */
  traverse?: boolean;
}

/**
 * Makes (type, id) the traversal root: a new choice on the results' line,
 * the cookie naming the root with no traversal yet, and the root's traversal
 * (depth 0, "dfs" unless asked otherwise) run in that choice.
 *
 * A later choice supersedes it. So does a root written to the cookie by a
 * road that began no choice of its own (another root, or none): the
 * traversal is aborted then, and its late answer names no root.
 */
export function chooseInstanceRoot(type: string, id: string, options: RootOptions = {}): RootTaken {
  const rootKey = `${type}:${id}`;
  const choice = resultsChoice.begin();
  try {
    setTraversalCookie({ rootKey, traversal: null });
  } catch (err) {
    console.debug('[results] traversal cookie failed', err);
  }
  if (options.traverse === false) return { choice, answer: Promise.resolve(null) };
  const onRoot = (e: Event) => {
    const named = (e as CustomEvent<{ rootKey?: unknown } | null>).detail?.rootKey;
    if (named !== rootKey && choice.current()) resultsChoice.end();
  };
  window.addEventListener(ROOT_ANNOUNCED, onRoot);
  const params = { startInstanceType: type, startInstanceId: id, algo: options.algo ?? 'dfs', maxDepth: options.depth ?? 0 };
  const answer = choice.run(() => d3graphTraverseLevels(params))
    .then((a): TraversalAnswer | null => a, (err: unknown) => {
      if (!isScopeEnded(err)) console.debug('[results] root traversal failed', err);
      return null;
    })
    .finally(() => window.removeEventListener(ROOT_ANNOUNCED, onRoot));
  return { choice, answer };
}

/**
 * The root the page picks by itself. It is taken only while no choice stands
 * on the results' line, so it never supersedes one (a value picked from an
 * app names no root in the cookie, yet it is the user's choice); null when
 * one stands.
 */
export function offerDefaultRoot(type: string, id: string): RootTaken | null {
  if (resultsChoice.standing()) return null;
  return chooseInstanceRoot(type, id);
}

/**
 * The choice for work that follows from (type, id) being the root, such as
 * showing its record. When the cookie names that root already, whoever made
 * it the root made the choice: the one that stands (or a new one, which
 * supersedes nothing current). Otherwise a new choice makes it the root.
 */
export function followInstanceRoot(type: string, id: string): Choice {
  // the cookie keeps the depth a traversal of this root recorded
  if (getTraversalCookie()?.rootKey === `${type}:${id}`) return resultsChoice.standingOrBegin();
  return chooseInstanceRoot(type, id, { traverse: false }).choice;
}
