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
   * Runs `work` with this choice as the scope of the requests it makes, and
   * hands back its answer only while the choice is current: a superseded
   * choice's answer rejects with `ChoiceSupersededError` instead.
   */
  run<T>(work: () => Promise<T>): Promise<T>;
}

export interface ChoiceLine {
  /** A new choice; the one before it is superseded and its requests aborted. */
  begin(): Choice;
  /**
   * The newest choice while it is current, else a new one: for work that
   * follows from a choice already made (the root a choice set, a view that
   * becomes active) rather than being a choice of its own.
   */
  latest(): Choice;
  /** Supersedes the newest choice without a new one (the view went away). */
  end(): void;
}

export function choiceLine(options: { store?: boolean } = { store: true }): ChoiceLine {
  let seq = 0;
  let newest: (Choice & { abort(): void }) | null = null;

  const make = (): Choice & { abort(): void } => {
    const mine = ++seq;
    const base = currentScope(options);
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
      async run<T>(work: () => Promise<T>): Promise<T> {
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

  return {
    begin() {
      supersede();
      newest = make();
      return newest;
    },
    latest() {
      if (newest && newest.current()) return newest;
      return this.begin();
    },
    end: supersede,
  };
}

/**
 * A line whose choices are the page's, shared by the components that feed one
 * view (the results panel): it ends with the store and the session.
 */
export function pageChoiceLine(name: string): ChoiceLine {
  const line = choiceLine();
  let newest: Choice | null = null;
  registerSessionCache(name, 'store', () => line.end(), () => (newest?.current() ? 1 : 0));
  return {
    begin: () => (newest = line.begin()),
    latest: () => (newest = line.latest()),
    end: () => line.end(),
  };
}

/** A line owned by one mounted component: its newest choice ends when it unmounts. */
export function useChoiceLine(options?: { store?: boolean }): ChoiceLine {
  const line = useRef<ChoiceLine | null>(null);
  line.current ??= choiceLine(options);
  useEffect(() => {
    const own = line.current;
    return () => own?.end();
  }, []);
  return line.current;
}
