// Hover and selection shared by every card, row and view of the page, as
// window events: "hl:value-hover", "hl:clear-hover", "hl:instance-select".
import { useCallback, useEffect, useRef, useState } from 'react';
import { dispatchWindowEvent } from '../state/windowEvents';
import { registerSessionCache } from '../state/sessionScope';

export const HL_VALUE_HOVER = 'hl:value-hover';
export const HL_CLEAR_HOVER = 'hl:clear-hover';
export const HL_INSTANCE_SELECT = 'hl:instance-select';
export const TRAVERSAL_CACHE_UPDATED = 'corvane:traversal-cache-updated';

export const highlightBus = {
  hoverValue(ofBranch: string, value: string, on = true): void {
    dispatchWindowEvent(HL_VALUE_HOVER, { ofBranch, value, on });
  },
  clearHover(): void {
    dispatchWindowEvent(HL_CLEAR_HOVER);
  },
  selectInstance(key: string): void {
    dispatchWindowEvent(HL_INSTANCE_SELECT, { key });
    dispatchWindowEvent('corvane:tutorial-action', { name: 'global:instance-selected', key });
  },
};

// ---- the selected instance ------------------------------------------------

type Listener = (key: string | null) => void;
let selectedKey: string | null = null;
const selectedListeners = new Set<Listener>();
let listening = false;

function setSelected(key: string | null): void {
  if (key === selectedKey) return;
  selectedKey = key;
  for (const l of [...selectedListeners]) {
    try {
      l(key);
    } catch (err) {
      console.error('[cards] selection listener failed', err);
    }
  }
}

function listenOnce(): void {
  if (listening || typeof window === 'undefined') return;
  listening = true;
  window.addEventListener(HL_INSTANCE_SELECT, (e) => {
    const key = (e as CustomEvent).detail?.key;
    if (typeof key === 'string' && key) setSelected(key);
  });
  window.addEventListener(TRAVERSAL_CACHE_UPDATED, () => setSelected(null));
}
listenOnce();
registerSessionCache('cards.selectedInstance', 'store', () => setSelected(null), () => (selectedKey === null ? 0 : 1));

export const selectedInstanceStore = {
  get: (): string | null => selectedKey,
  subscribe(listener: Listener): () => void {
    listenOnce();
    selectedListeners.add(listener);
    return () => {
      selectedListeners.delete(listener);
    };
  },
};

const hoverKey = (ofBranch: unknown, value: unknown) => `${String(ofBranch)}::${String(value)}`.toLowerCase();

/**
 * The hovered leaves (lower-cased "<ofBranch>::<value>") and the selected
 * key. Hovering changes the set in place without a redraw; a new selection redraws.
 */
export function useHighlights(): { hoveredLeaves: Set<string>; selectedInstanceKey: string | null } {
  const hovered = useRef(new Set<string>());
  const [selected, setSelectedState] = useState<string | null>(selectedInstanceStore.get());
  useEffect(() => {
    const set = hovered.current;
    const onHover = (e: Event) => {
      const d = (e as CustomEvent).detail ?? {};
      const k = hoverKey(d.ofBranch, d.value);
      if (d.on === false) set.delete(k);
      else set.add(k);
    };
    const onClear = () => set.clear();
    window.addEventListener(HL_VALUE_HOVER, onHover);
    window.addEventListener(HL_CLEAR_HOVER, onClear);
    const off = selectedInstanceStore.subscribe(setSelectedState);
    setSelectedState(selectedInstanceStore.get());
    return () => {
      window.removeEventListener(HL_VALUE_HOVER, onHover);
      window.removeEventListener(HL_CLEAR_HOVER, onClear);
      off();
    };
  }, []);
  return { hoveredLeaves: hovered.current, selectedInstanceKey: selected };
}

/** Keeps the container's data-selected-key equal to the selected key (empty when none). */
export function useSelectedKeyContainer(): {
  selectedInstanceKeyRef: React.MutableRefObject<string | null>;
  setContainerRef: (el: HTMLElement | null) => void;
} {
  const keyRef = useRef<string | null>(selectedInstanceStore.get());
  const container = useRef<HTMLElement | null>(null);
  const write = useCallback(() => {
    container.current?.setAttribute('data-selected-key', keyRef.current ?? '');
  }, []);
  useEffect(
    () =>
      selectedInstanceStore.subscribe((key) => {
        keyRef.current = key;
        write();
      }),
    [write],
  );
  const setContainerRef = useCallback(
    (el: HTMLElement | null) => {
      container.current = el;
      write();
    },
    [write],
  );
  return { selectedInstanceKeyRef: keyRef, setContainerRef };
}
