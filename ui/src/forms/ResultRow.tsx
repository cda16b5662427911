// One card of the results list. Memoised, with callbacks that never change,
// so that adding a page of cards (or any state of the list the card does not
// show) leaves the cards already on screen alone.
import { memo, type CSSProperties } from 'react';
import { InstanceCard } from '../cards';
import type { ProcessedInstance } from './dedupeLatest';

/** What a card may ask of the list; one object for the list's lifetime. */
export interface ResultActions {
  toggle(key: string): void;
  leafClick(ofBranch: string, value: string): void;
  leafPrefetch(ofBranch: string, value: string): void;
  openDocument(storedName: string): void;
  edit(inst: ProcessedInstance): void;
  archive(inst: ProcessedInstance): void;
  versions(inst: ProcessedInstance): void;
  registerRef(key: string, element: HTMLElement | null): void;
}

export interface ResultRowProps {
  rowKey: string;
  inst: ProcessedInstance;
  idx: number;
  actions: ResultActions;
  isExpanded: boolean;
  archived: boolean;
  canOpenDocument: boolean;
  level?: number;
  levelColor?: string;
  predecessor?: string;
  isTraversalSubject?: boolean;
  traversalSubjectId?: string | null;
  hasTypeRoot?: boolean;
}

/** An archived card: in grey, its text receded into the secondary colour (whatever it inherits or takes from the
 *  text token); faded by opacity, as it once was, its text no longer read. */
const ARCHIVED = { filter: 'grayscale(1)', color: 'var(--text-secondary)', '--text': 'var(--text-secondary)' } as CSSProperties;

export const ResultRow = memo(function ResultRow(p: ResultRowProps) {
  const { actions } = p;
  return (
    <div className="result-item" data-key={p.rowKey} data-archived={p.archived ? 'true' : undefined}
      data-level={p.level ?? undefined} style={p.archived ? ARCHIVED : undefined}>
      <InstanceCard instance={p.inst} idx={p.idx} isExpanded={p.isExpanded} onToggle={() => actions.toggle(p.rowKey)}
        onLeafClick={actions.leafClick} onLeafPrefetch={actions.leafPrefetch}
        onOpenDocument={p.canOpenDocument ? actions.openDocument : undefined} onEdit={actions.edit} onArchive={actions.archive}
        isArchived={p.archived} onVersionClick={actions.versions} onRegisterRef={actions.registerRef}
        level={p.level} levelColor={p.levelColor} instanceBorderColor={p.level !== undefined ? p.levelColor : undefined}
        predecessor={p.predecessor} isTraversalSubject={p.isTraversalSubject} traversalSubjectId={p.traversalSubjectId}
        hasTypeRoot={p.hasTypeRoot} />
    </div>
  );
});

/** What every card of the list is drawn with besides its instance; one object until any of it changes. */
export interface RowContext {
  actions: ResultActions;
  expanded: ReadonlySet<string>;
  isArchived(inst: ProcessedInstance): boolean;
  canOpenDocument: boolean;
  /** level and predecessor of a card, or nothing when the list shows no levels */
  levelOf(key: string): number | undefined;
  predecessorOf(key: string): string | undefined;
  colorOf(level: number): string;
  subject: string | null;
  subjectId: string | null;
  hasTypeRoot: boolean;
}

export interface ResultPageProps {
  list: readonly ProcessedInstance[];
  start: number;
  end: number;
  ctx: RowContext;
  keyOf(inst: ProcessedInstance): string;
}

/**
 * One step of cards. Adding a step leaves the earlier ones untouched: their
 * list, bounds and context are the same objects as before.
 */
export const ResultPage = memo(function ResultPage({ list, start, end, ctx, keyOf }: ResultPageProps) {
  const rows = [];
  for (let idx = start; idx < end && idx < list.length; idx++) {
    const inst = list[idx];
    const key = keyOf(inst);
    const level = ctx.levelOf(key);
    rows.push(
      <ResultRow key={key} rowKey={key} inst={inst} idx={idx} actions={ctx.actions} isExpanded={ctx.expanded.has(key)}
        archived={ctx.isArchived(inst)} canOpenDocument={ctx.canOpenDocument}
        level={level} levelColor={level !== undefined ? ctx.colorOf(level) : undefined} predecessor={ctx.predecessorOf(key)}
        isTraversalSubject={ctx.subject === key} traversalSubjectId={ctx.subjectId} hasTypeRoot={ctx.hasTypeRoot} />,
    );
  }
  return <div className="results-page">{rows}</div>;
});
