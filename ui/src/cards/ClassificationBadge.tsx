// The classification level of a record as a small coloured badge.
import { recordClassification } from '../graph/graphFilters';

export const CLASSIFICATION_LABELS = ['U', 'L1', 'L2', 'L3', 'L4', 'L5'];
export const CLASSIFICATION_COLOURS = ['var(--text-secondary)', 'var(--classification-1)', 'var(--classification-2)', 'var(--classification-3)',
  'var(--classification-4)', 'var(--classification-5)'];

export function classificationLevel(record: unknown): number {
  const level = Math.trunc(recordClassification(record));
  return Math.min(5, Math.max(0, Number.isFinite(level) ? level : 0));
}

export function ClassificationBadge({ record }: { record: unknown }) {
  const level = classificationLevel(record);
  return (
    <span
      className="classification-badge"
      data-level={level}
      title={level === 0 ? 'Unclassified' : `Classification Level ${level}`}
      style={{ color: CLASSIFICATION_COLOURS[level], border: `1px solid ${CLASSIFICATION_COLOURS[level]}`,
        borderRadius: 4, padding: '0 4px', fontSize: 10, fontWeight: 600 }}
    >{CLASSIFICATION_LABELS[level]}</span>
  );
}
