// The instance-id map (type → {leaf_type, ids}) the results list counts type
// roots and finds id leaves by. One request at a time: asks made while one
// runs fold into a single follow-up.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../api/endpoints';
import { ofOtherStore } from '../api/storeEvents';
import { isObject, type InstanceIdMap } from '../graph/graphFilters';

export const ID_MAP_RELOAD_EVENTS = ['corvane:refresh', 'instance-created', 'instance-edited'] as const;

export function asIdMap(answer: unknown): InstanceIdMap {
  return isObject(answer) ? (answer as InstanceIdMap) : {};
}

/** The id leaf of a type: exact type name first, then ignoring case. */
export function idLeafOf(map: InstanceIdMap | null | undefined, type: string): string | undefined {
  if (!map) return undefined;
  const exact = map[type]?.leaf_type;
  if (exact) return exact;
  const lower = type.toLowerCase();
  for (const [name, entry] of Object.entries(map)) if (name.toLowerCase() === lower && entry?.leaf_type) return entry.leaf_type;
  return undefined;
}

export function useInstanceIdMap(load: () => Promise<unknown> = () => api.getInstanceIds()) {
  const [idMap, setIdMap] = useState<InstanceIdMap | null>(null);
  const running = useRef(false);
  const again = useRef(false);
  const alive = useRef(true);
  const loader = useRef(load);
  loader.current = load;

  const reload = useCallback(async () => {
    if (running.current) {
      again.current = true;
      return;
    }
    running.current = true;
    try {
      do {
        again.current = false;
        try {
          const map = asIdMap(await loader.current());
          if (alive.current) setIdMap(map);
        } catch (err) {
          console.debug('[results] instance ids failed', err);
        }
      } while (again.current && alive.current);
    } finally {
      running.current = false;
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void reload();
    const on = (e: Event) => {
      if (!ofOtherStore(e)) void reload();
    };
    for (const name of ID_MAP_RELOAD_EVENTS) window.addEventListener(name, on);
    return () => {
      alive.current = false;
      for (const name of ID_MAP_RELOAD_EVENTS) window.removeEventListener(name, on);
    };
  }, [reload]);

  return { idMap, reload };
}
