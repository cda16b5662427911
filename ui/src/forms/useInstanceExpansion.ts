// Which result rows are expanded: by instance key when the caller controls
// it, else by position, kept here.
import { useCallback, useMemo, useState } from 'react';
import { resultKey } from './dedupeLatest';

type Keyed = { instanceType?: unknown; instanceId?: unknown };

export function useInstanceExpansion<T extends Keyed>(
  instances: readonly T[],
  expandedKeys?: ReadonlySet<string> | null,
  onSelect?: ((index: number, instance: T) => void) | null,
  onExpandedKeysChange?: ((keys: Set<string>) => void) | null,
) {
  const [ownIndices, setOwnIndices] = useState<Set<number>>(() => new Set());
  const controlled = expandedKeys !== undefined && expandedKeys !== null;

  const expandedIndices = useMemo(() => {
    if (!controlled) return ownIndices;
    const out = new Set<number>();
    instances.forEach((inst, i) => {
      if (expandedKeys!.has(resultKey(inst))) out.add(i);
    });
    return out;
  }, [controlled, expandedKeys, instances, ownIndices]);

  const toggleInstance = useCallback(
    (index: number) => {
      const inst = instances[index];
      if (onSelect) {
        if (inst !== undefined) onSelect(index, inst);
        return;
      }
      if (onExpandedKeysChange) {
        if (inst === undefined) return;
        const keys = new Set(expandedKeys ?? []);
        const key = resultKey(inst);
        if (keys.has(key)) keys.delete(key);
        else keys.add(key);
        onExpandedKeysChange(keys);
        return;
      }
      setOwnIndices((prev) => {
        const next = new Set(prev);
        if (next.has(index)) next.delete(index);
        else next.add(index);
        return next;
      });
    },
    [instances, onSelect, onExpandedKeysChange, expandedKeys],
  );

  const resetInternal = useCallback(() => setOwnIndices(new Set()), []);

  const collapseAll = useCallback(() => {
    if (controlled) onExpandedKeysChange?.(new Set());
    else setOwnIndices(new Set());
  }, [controlled, onExpandedKeysChange]);

  const expandAll = useCallback(() => {
    if (controlled) onExpandedKeysChange?.(new Set(instances.map(resultKey)));
    else setOwnIndices(new Set(instances.map((_, i) => i)));
  }, [controlled, onExpandedKeysChange, instances]);

  return { expandedIndices, toggleInstance, resetInternal, collapseAll, expandAll };
}
