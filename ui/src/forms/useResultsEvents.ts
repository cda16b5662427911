// The window events the results list answers: refreshes, created and pinned
// instances, pinned leaves, expand-all and clear, and scroll requests for a
// selected card.
import { useEffect, useRef, type RefObject } from 'react';
import { ofOtherStore } from '../api/storeEvents';
import { highlightBus, recordFromLatest } from '../cards';
import { HL_INSTANCE_SELECT } from '../cards/highlightBus';
import { isObject, type InstanceIdMap } from '../graph/graphFilters';
import { api } from '../api/endpoints';
import type { Choice } from '../state/choice';
import { isScopeEnded } from '../state/sessionScope';
import type { ProcessedInstance } from './dedupeLatest';
import { needsScroll } from './resultsModel';
import { asIdMap, idLeafOf } from './useInstanceIdMap';
import type { QueryFlags } from './useInstanceQuery';
import { chooseInstanceRoot, followInstanceRoot } from './rootChoice';
import { DEFAULT_ALGO } from './useResultsTraversal';

/** How many tries (one per animation frame) a scroll request waits for its card. */
export const SCROLL_TRIES = 8;

export interface ResultsEventOptions {
  queryInstances(ofBranch: string, value: string, flags?: QueryFlags): Promise<void>;
  /** Asks again for the value shown, while the choice that showed it stands. */
  requery(): Promise<void>;
  idMapRef: RefObject<InstanceIdMap | null>;
  loadInstanceIds(): Promise<unknown>;
  prefetchTraversal(type: string, id: string, depth: number, algo: string): void;
  setInstancesFromExternal(list: ProcessedInstance[], choice?: Choice): void;
  clearAll(): void;
  queryLeaf(ofBranch: string, value: string, force?: boolean): void;
  allExpanded(): boolean;
  expandAll(): void;
  collapseAll(): void;
  cardRefs: RefObject<Map<string, HTMLElement>>;
  listRef: RefObject<HTMLDivElement | null>;
}

export function useResultsEvents(options: ResultsEventOptions): void {
  const o = useRef(options);
  o.current = options;

  useEffect(() => {
    /** The instance shown by its id leaf: the event's, else the id map's (a fresh one when needed). */
    const queryById = async (choice: Choice, type: string, id: string, idLeaf: unknown) => {
      let leaf = typeof idLeaf === 'string' && idLeaf ? idLeaf : idLeafOf(o.current.idMapRef.current, type);
      if (!leaf) leaf = idLeafOf(asIdMap(await choice.run(() => o.current.loadInstanceIds())), type);
      if (leaf) await o.current.queryInstances(leaf, id, { force: true, choice });
    };
    /**
     * The instance's own latest record. A query of its id leaf answers the
     * records that hold the id as a value, which for a record nothing refers to
     * yet (one just written) is none: it is asked only when no record comes.
     */
    const showRecord = async (choice: Choice, type: string, id: string, idLeaf: unknown) => {
      let answer: unknown = null;
      try {
        answer = await choice.run(() => api.getInstanceLatest(type, id));
      } catch (err) {
        if (isScopeEnded(err)) return;
        console.debug('[results] latest record failed', err);
      }
      if (isObject(answer) && answer.ok === true && isObject(answer.record)) {
        const rec = answer.record;
        const inst = isObject(rec.leafValues) ? ({ ...rec, instanceType: type, instanceId: id } as unknown as ProcessedInstance) : recordFromLatest(type, id, rec);
        if (inst) {
          o.current.setInstancesFromExternal([inst], choice);
          return;
        }
      }
      await queryById(choice, type, id, idLeaf);
    };
    const detailOf = (e: Event): Record<string, unknown> => {
      const d = (e as CustomEvent).detail;
      return isObject(d) ? d : {};
    };
    const guard = (what: string, work: (e: Event) => unknown) => (e: Event) => {
      Promise.resolve().then(() => work(e)).catch((err: unknown) => {
        if (!isScopeEnded(err)) console.debug(`[results] ${what} failed`, err);
      });
    };
    const handlers: [string, (e: Event) => void][] = [
      ['corvane:refresh', guard('refresh', () => o.current.requery())],
      ['instance-created', guard('instance-created', (e) => {
        const d = detailOf(e);
        if (typeof d.instanceType !== 'string' || !d.instanceType || d.instanceId === undefined || d.instanceId === null) return undefined;
        const id = String(d.instanceId);
        // the new instance is shown in place of whatever was asked before
        const { choice } = chooseInstanceRoot(d.instanceType, id, { traverse: false });
        return showRecord(choice, d.instanceType, id, d.idLeaf);
      })],
      ['corvane:pin-instance', guard('pin-instance', async (e) => {
        const d = detailOf(e);
        if (typeof d.instanceType !== 'string' || !d.instanceType || d.instanceId === undefined || d.instanceId === null) return;
        const type = d.instanceType;
        const id = String(d.instanceId);
        // whoever made it the root made the choice; this shows its record
        const choice = followInstanceRoot(type, id);
        o.current.prefetchTraversal(type, id, 0, DEFAULT_ALGO);
        highlightBus.selectInstance(`${type}-${id}`);
        await showRecord(choice, type, id, d.idLeaf);
      })],
      ['corvane:pin-leaf', guard('pin-leaf', (e) => {
        const d = detailOf(e);
        if (typeof d.ofBranch !== 'string' || !d.ofBranch || d.value === undefined || d.value === null || d.value === '') return;
        o.current.queryLeaf(d.ofBranch, String(d.value), true);
      })],
      ['corvane:toggle-expand-collapse-all-instances', guard('toggle-expand', () => {
        if (o.current.allExpanded()) o.current.collapseAll();
        else o.current.expandAll();
      })],
      ['corvane:clear-projected-instances', guard('clear', () => o.current.clearAll())],
      [HL_INSTANCE_SELECT, (e) => {
        const key = detailOf(e).key;
        if (typeof key !== 'string' || !key) return;
        let tries = 0;
        const attempt = () => {
          const card = o.current.cardRefs.current.get(key);
          const list = o.current.listRef.current;
          if (!card || !list) {
            if (++tries < SCROLL_TRIES) requestAnimationFrame(attempt);
            return;
          }
          if (needsScroll(card.getBoundingClientRect(), list.getBoundingClientRect())) card.scrollIntoView({ block: 'nearest' });
        };
        requestAnimationFrame(attempt);
      }],
    ];
    // a record created in, or a refresh of, another store is not this view's
    const heard = handlers.map(([name, fn]): [string, (e: Event) => void] => [name, (e) => {
      if (!ofOtherStore(e)) fn(e);
    }]);
    for (const [name, fn] of heard) window.addEventListener(name, fn);
    return () => {
      for (const [name, fn] of heard) window.removeEventListener(name, fn);
    };
  }, []);
}
