// The sticky group headers and placeholder rows of the results list.
import { ChevronRight } from 'lucide-react';
import type { ReactNode } from 'react';
import { summaryValue } from './displayRules';
import { TypeIcon } from './typeIcons';

const stickyStyle = { position: 'sticky' as const, top: 0, zIndex: 1, display: 'flex', gap: 8, alignItems: 'center',
  padding: '4px 6px', background: 'var(--surface, #f2f2f7)', fontSize: 12 };

export function LeafGroupHeader({ leafType, value, count }: { leafType: string; value: string; count: number }) {
  return (
    <div className="results-group-header" data-kind="leaf" title={`${leafType} = ${value}`} style={stickyStyle}>
      <span style={{ opacity: 0.7 }}>{leafType}</span>
      <span style={{ fontWeight: 600 }}>{summaryValue(leafType, value)}</span>
      <span style={{ marginLeft: 'auto' }}>{count}</span>
    </div>
  );
}

export function TypeGroupHeader({ instanceType, count }: { instanceType: string; count: number }) {
  return (
    <div className="results-group-header" data-kind="type" title={`type::${instanceType}`} style={stickyStyle}>
      <TypeIcon type={instanceType} />
      <span style={{ fontWeight: 600 }}>{instanceType}</span>
      <span style={{ opacity: 0.7 }}>all instances</span>
      <span style={{ marginLeft: 'auto' }}>{count}</span>
    </div>
  );
}

export function RangeGroupHeader({ count }: { count: number }) {
  return (
    <div className="results-group-header" data-kind="range" title="Range selected (non-traversable)" style={stickyStyle}>
      <span style={{ fontWeight: 600 }}>Range</span>
      <span style={{ opacity: 0.7 }}>non-traversable</span>
      <span style={{ marginLeft: 'auto' }}>{count}</span>
    </div>
  );
}

export interface TypeRowProps {
  instanceType: string;
  previewId?: string;
  description?: string;
  onClick?: () => void;
}

export function TypeRow({ instanceType, previewId, description, onClick }: TypeRowProps) {
  return (
    <div className="results-type-row" role="button" tabIndex={0} onClick={onClick}
      style={{ display: 'flex', gap: 8, alignItems: 'center', padding: '4px 6px', cursor: 'pointer' }}>
      <TypeIcon type={instanceType} />
      <span style={{ fontWeight: 600 }}>{instanceType}</span>
      {previewId ? <span style={{ opacity: 0.7 }}>{previewId}</span> : null}
      {description ? <span style={{ color: 'var(--text-secondary)', flex: 1, overflow: 'hidden', textOverflow: 'ellipsis' }}>{description}</span> : null}
      <ChevronRight size={14} style={{ marginLeft: 'auto' }} />
    </div>
  );
}

export const EMPTY_RESULTS_MESSAGE = 'Pick a root to display results';

export function LoadingRow() {
  return <div className="results-placeholder">Loading instances...</div>;
}

export function EmptyRow({ message = EMPTY_RESULTS_MESSAGE }: { message?: ReactNode }) {
  return <div className="results-placeholder results-empty">{message}</div>;
}

export function ErrorRow({ message }: { message: string }) {
  return <div className="results-placeholder results-error">{`Error: ${message}`}</div>;
}
