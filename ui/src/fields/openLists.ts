// The open suggestion lists of one form: a map from list key (a field name, or
// a field name, ":" and a slot index) to true. Opening a list shows it alone;
// Escape, a choice or a press outside every list closes them all.
import {
  createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useState, type RefObject,
} from 'react';

export type OpenDropdowns = Record<string, true>;

export interface OpenListsControl {
  openDropdowns: OpenDropdowns;
  setOpenDropdowns(next: OpenDropdowns | ((prev: OpenDropdowns) => OpenDropdowns)): void;
}

export const OpenListsContext = createContext<OpenListsControl | null>(null);

/** Marks an element as a list container: a press inside it keeps the lists open. */
export const LIST_CONTAINER_ATTR = 'data-field-list';

const NONE: OpenDropdowns = {};

/** The form's open-list map; a mouse press outside every list container closes all of them. */
export function useOpenDropdowns(): OpenListsControl {
  const [openDropdowns, setOpenDropdowns] = useState<OpenDropdowns>(NONE);
  const anyOpen = Object.keys(openDropdowns).length > 0;
  useEffect(() => {
    if (!anyOpen) return undefined;
    const onDown = (e: Event) => {
      const t = e.target;
      if (t instanceof Element && t.closest(`[${LIST_CONTAINER_ATTR}]`)) return;
      setOpenDropdowns(NONE);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [anyOpen]);
  return useMemo(() => ({ openDropdowns, setOpenDropdowns }), [openDropdowns]);
}

export interface FieldList {
  open: boolean;
  /** Opens this list and closes every other one. */
  openAlone(): void;
  close(): void;
  closeAll(): void;
}

/**
 * One input's list, kept in the form's open-list map when the input sits in a
 * form, else in a state of its own.
 */
export function useFieldList(key: string): FieldList {
  const shared = useContext(OpenListsContext);
  const [ownOpen, setOwnOpen] = useState(false);
  const set = shared?.setOpenDropdowns;
  const openAlone = useCallback(() => (set ? set({ [key]: true }) : setOwnOpen(true)), [set, key]);
  const close = useCallback(() => (set ? set((prev) => {
    if (!prev[key]) return prev;
    const { [key]: _gone, ...rest } = prev;
    return rest;
  }) : setOwnOpen(false)), [set, key]);
  const closeAll = useCallback(() => (set ? set(NONE) : setOwnOpen(false)), [set]);
  return { open: shared ? !!shared.openDropdowns[key] : ownOpen, openAlone, close, closeAll };
}

export interface RoomRules {
  /** The tallest a list is drawn. */
  maxHeight: number;
  /** The height assumed before the list has been measured. */
  unmeasured: number;
  /** Free room below that is always enough. */
  minFree: number;
  /** The least height a list is given. */
  minHeight: number;
}

/** The form renderer's suggestion lists. */
export const FORM_LIST_ROOM: RoomRules = { maxHeight: 300, unmeasured: 220, minFree: 200, minHeight: 100 };
/** The lists of the location confirmation dialog. */
export const DIALOG_LIST_ROOM: RoomRules = { maxHeight: 300, unmeasured: 220, minFree: 180, minHeight: 120 };

export interface Placement {
  openBelow: boolean;
  height: number;
}

/**
 * Below the anchor when the room below holds the list (its measured height up
 * to the maximum), or is at least the rule's free room, or is more than the
 * room above; else above. The height is the room on that side less 10 px.
 */
export function placeList(rect: { top: number; bottom: number }, viewport: number, measured: number | null, rules: RoomRules): Placement {
  const want = Math.min(rules.maxHeight, measured ?? rules.unmeasured);
  const below = viewport - rect.bottom;
  const above = rect.top;
  const openBelow = below >= want || below >= rules.minFree || below > above;
  return { openBelow, height: Math.max(rules.minHeight, (openBelow ? below : above) - 10) };
}

/**
 * Keeps an open list's placement by its anchor, measuring the list once drawn
 * and following scrolling and resizing.
 */
export function useListPlacement(open: boolean, anchor: RefObject<HTMLElement | null>, list: RefObject<HTMLElement | null>, rules: RoomRules): Placement {
  const [placement, setPlacement] = useState<Placement>({ openBelow: true, height: rules.maxHeight });
  const update = useCallback(() => {
    const a = anchor.current;
    if (!a) return;
    // a list not laid out yet measures 0: it counts as unmeasured
    const next = placeList(a.getBoundingClientRect(), window.innerHeight, list.current?.scrollHeight || null, rules);
    setPlacement((prev) => (prev.openBelow === next.openBelow && prev.height === next.height ? prev : next));
  }, [anchor, list, rules]);
  // every render while open: the rows may have changed the list's height
  useLayoutEffect(() => {
    if (open) update();
  });
  useEffect(() => {
    if (!open) return undefined;
    window.addEventListener('scroll', update, true);
    window.addEventListener('resize', update);
    return () => {
      window.removeEventListener('scroll', update, true);
      window.removeEventListener('resize', update);
    };
  }, [open, update]);
  return placement;
}
