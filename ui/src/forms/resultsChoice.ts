// The results panel shows the answer to what the user chose last. Every road
// that replaces the results (a value query, a picked instance or type, the
// default root, a depth or algorithm, a pin) takes its choice on this one
// line; work that follows from a choice already made (the traversal of the
// root it set, the record of a pinned instance) takes `standingOrBegin()`. A
// newer choice supersedes the older one: its requests are aborted and
// whatever it answers later is dropped, so a slow answer never replaces a
// newer one. The results are a store's data: a switch ends the line.
import { pageChoiceLine } from '../state/choice';

export const resultsChoice = pageChoiceLine('results.choice', { store: true });
