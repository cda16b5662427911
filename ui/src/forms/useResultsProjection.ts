// Keeps the graph view and the assistant told what the results list shows:
// new result sets at once, the filtered list while a search runs (debounced,
// skipped when its signature is unchanged), the full set again once the
// search ends, and the visible anchors for the assistant.
import { useCallback, useEffect, useRef } from 'react';
import { dispatchWindowEvent } from '../state/windowEvents';
import { resultKey, type ProcessedInstance } from './dedupeLatest';
import { anchorsOf, keysOf, projectionSignature } from './resultsModel';

export const PROJECTION_DEBOUNCE_MS = 144;
export const CONTEXT_DEBOUNCE_SEARCHING_MS = 144;
export const CONTEXT_DEBOUNCE_MS = 300;
export const RESULTS_CONTEXT_EVENT = 'assistant:results-context';

type Report = (instances: ProcessedInstance[]) => void;

export interface ProjectionOptions {
  results: ProcessedInstance[];
  visible: ProcessedInstance[];
  searching: boolean;
  onInstancesChange: Report;
  onProjectionInstancesChange?: Report;
}

/** Returns the reporter for new result sets. */
export function useResultsProjection(o: ProjectionOptions): Report {
  const opts = useRef(o);
  opts.current = o;
  const lastSignature = useRef<string | null>(null);
  const wasSearching = useRef(o.searching);

  const project = useCallback((list: ProcessedInstance[]) => {
    const handler = opts.current.onProjectionInstancesChange ?? opts.current.onInstancesChange;
    lastSignature.current = projectionSignature(keysOf(list));
    handler(list);
  }, []);

  const report = useCallback<Report>((list) => {
    opts.current.onInstancesChange(list);
    if (!opts.current.searching && opts.current.onProjectionInstancesChange) project(list);
  }, [project]);

  const { visible, searching } = o;
  useEffect(() => {
    if (!searching) {
      if (wasSearching.current) project(opts.current.results);
      wasSearching.current = false;
      return undefined;
    }
    wasSearching.current = true;
    const timer = setTimeout(() => {
      if (projectionSignature(keysOf(visible)) !== lastSignature.current) project(visible);
    }, PROJECTION_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [visible, searching, project]);

  // The assistant hears the visible list when its size or ends change.
  // The list the page opened with counts as told: nothing changed yet.
  const lastContext = useRef<string>(keysOf(o.visible).join('|'));
  const visibleRef = useRef(visible);
  visibleRef.current = visible;
  const first = visible.length ? resultKey(visible[0]) : '';
  const last = visible.length ? resultKey(visible[visible.length - 1]) : '';
  useEffect(() => {
    const timer = setTimeout(() => {
      const list = visibleRef.current;
      const sig = keysOf(list).join('|');
      if (sig === lastContext.current) return;
      lastContext.current = sig;
      dispatchWindowEvent(RESULTS_CONTEXT_EVENT, { anchors: anchorsOf(list) });
    }, searching ? CONTEXT_DEBOUNCE_SEARCHING_MS : CONTEXT_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [visible.length, first, last, searching]);

  return report;
}
