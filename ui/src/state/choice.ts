// The newest choice wins. A view that reads in answer to a user's choice (a
// value, a root, a depth, a conversation) takes each choice on its line; a
// newer choice supersedes the older one, whose requests are aborted and whose
// answers are never handed back, so an answer that arrives late never
// replaces the answer to what the user chose since.
//
// A choice is a scope like the session's and the store's: it ends with them
// too, and a read bound to it fails with `ChoiceSupersededError`, which
// `isScopeEnded` knows, so no fallback retries it and no view shows it as an
// error.
import { useEffect, useRef } from 'react';
import { ChoiceSupersededError, currentScope, joinSignals, registerSessionCache, runInScope, scopeOf, type Scope } from './sessionScope';

export interface Choice extends Scope {
  /** True while no newer choice began on its line and its session and store last. */
  current(): boolean;
  /**
   * The one way to tie work to this choice. Every request `work` makes
   * before its first await is bound to the choice: a newer choice aborts it,
   * and its answer, even one that got through the abort, rejects with
   * `ChoiceSupersededError`. Whatever `work` hands back is handed on only
   * while the choice is current.
   *
   * For a read of several steps that means: a step made after an await inside
   * `work` is not bound unless it captured its scope when the read began (the
   * traversal operations and `readInTurn` do). So run each later step in a
   * `run` of its own, or through such a read; the check after the answer
   * drops the whole read if the choice ended at any step.
   */
  run<T>(work: () => T | Promise<T>): Promise<T>;
}

export interface ChoiceLine {
  /** A new choice; the one before it is superseded and its requests aborted. */
  begin(): Choice;
  /** The newest choice while it is current, else null: reads nothing, begins nothing. */
  standing(): Choice | null;
  /**
   * The choice that stands, or a new one when none does (which supersedes
   * nothing current): for work that follows from a choice already made, such
   * as the record of the root a click set, rather than a choice of its own.
   */
  standingOrBegin(): Choice;
  /** Supersedes the newest choice without a new one (the view went away). */
  end(): void;
}

/**
 * Whether a line's choices are a store's data. `store: true`: a store switch
 * ends them, as it ends every read of the old store. `store: false`: they
 * last across a switch (the choice is not of a store's data, like an open
 * conversation), and end only with the session, the line or a newer choice.
 */
export interface ChoiceLineBinding {
  store: boolean;
}

/**
 * A line of choices. Every line states its binding where it is made (here,
 * or through `useChoiceLine` or `pageChoiceLine`): whether its choices are a
 * store's data, so that a reader sees at the line what a switch ends.
 */
export function choiceLine(binding: ChoiceLineBinding): ChoiceLine {
  let seq = 0;
  let newest: (Choice & { abort(): void }) | null = null;

  const make = (): Choice & { abort(): void } => {
    const mine = ++seq;
    const base = currentScope({ store: binding.store });
    const controller = new AbortController();
    const scope = scopeOf(() => joinSignals(base.signal, controller.signal),
      () => base.ended() ?? (seq !== mine ? new ChoiceSupersededError() : null));
    const choice: Choice & { abort(): void } = {
      get signal() {
        return scope.signal;
      },
      ended: scope.ended,
      check: scope.check,
      current: () => scope.ended() === null,
      async run<T>(work: () => T | Promise<T>): Promise<T> {
        choice.check();
        let answer: T;
        try {
          answer = await runInScope(choice, work);
        } catch (err) {
          choice.check();
          throw err;
        }
        choice.check();
        return answer;
      },
      abort() {
        try {
          controller.abort(new ChoiceSupersededError());
        } catch {
          // a listener of the old signal threw; the choice is superseded all the same
        }
      },
    };
    return choice;
  };

  const supersede = () => {
    const old = newest;
    newest = null;
    seq += 1;
    old?.abort();
  };

  const begin = (): Choice => {
    supersede();
    newest = make();
    return newest;
  };
  const standing = (): Choice | null => (newest && newest.current() ? newest : null);
  return { begin, standing, standingOrBegin: () => standing() ?? begin(), end: supersede };
}

/**
 * A line whose choices are the page's, shared by the components that feed one
 * view (the results panel): it ends with the session, and with the store when
 * it is bound to it.
 */
export function pageChoiceLine(name: string, binding: ChoiceLineBinding): ChoiceLine {
  const line = choiceLine(binding);
  registerSessionCache(name, binding.store ? 'store' : 'session', () => line.end(), () => (line.standing() ? 1 : 0));
  return line;
}

/** A line owned by one mounted component: its newest choice ends when it unmounts. */
export function useChoiceLine(binding: ChoiceLineBinding): ChoiceLine {
  const line = useRef<ChoiceLine | null>(null);
  line.current ??= choiceLine(binding);
  useEffect(() => {
    const own = line.current;
    return () => own?.end();
  }, []);
  return line.current;
}
