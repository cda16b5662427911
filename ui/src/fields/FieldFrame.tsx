// The shared look of the compact field editors: a bordered row of segments with
// optional chips at either end, and the props every editor takes.
import type { CSSProperties, ReactNode } from 'react';

/** The parts of a form field the editors read. */
export interface FieldLike {
  name: string;
  display_name?: string;
  target_leaf_type?: string;
  ofBranch?: string;
  petiole?: string;
  format?: unknown;
  input_placeholder?: unknown;
  example?: unknown;
  auto_gen?: boolean;
  type?: string;
}

export interface FieldEditorProps {
  field: FieldLike;
  value: unknown;
  onChange(text: string): void;
  disabled?: boolean;
  required?: boolean;
  error?: string;
  isMulti?: boolean;
  index?: number;
}

export const text = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

/** The field's own placeholder, else its example, else the given default. */
export function placeholderOf(field: FieldLike, fallback: string, useExample = true): string {
  return text(field.input_placeholder) || (useExample ? text(field.example) : '') || fallback;
}

export function editorLabel(field: FieldLike): string {
  return field.display_name || field.target_leaf_type || field.ofBranch || field.name || 'field';
}

// The text tokens, not the bare status hues: these colour messages and short
// labels on the input and on raised surfaces as well as frames.
export const COLORS = {
  success: 'var(--success-text)',
  danger: 'var(--danger-text)',
  warning: 'var(--warning-text)',
  muted: 'var(--text-secondary)',
  text: 'var(--text, #222)',
};

export interface FieldFrameProps {
  error?: boolean;
  left?: ReactNode;
  right?: ReactNode;
  leftTitle?: string;
  rightTitle?: string;
  children: ReactNode;
  className?: string;
  style?: CSSProperties;
}

const chip: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  padding: '0 8px',
  fontFamily: 'var(--font-mono, monospace)',
  fontSize: 11,
  color: 'var(--text-secondary)',
  whiteSpace: 'nowrap',
};

export function FieldFrame({ error, left, right, leftTitle, rightTitle, children, className, style }: FieldFrameProps) {
  return (
    <div
      className={`field-frame${className ? ` ${className}` : ''}`}
      data-invalid={error ? 'true' : undefined}
      style={{
        display: 'flex',
        alignItems: 'stretch',
        minHeight: 32,
        border: `1px solid ${error ? COLORS.danger : 'var(--input-border, #ccc)'}`,
        borderRadius: 6,
        background: 'var(--input-bg, transparent)',
        color: 'var(--input-text, inherit)',
        ...style,
      }}
    >
      {left !== undefined && left !== null && (
        <span className="field-frame-chip field-frame-left" title={leftTitle} style={{ ...chip, borderRight: '1px solid var(--border, #ddd)' }}>
          {left}
        </span>
      )}
      {children}
      {right !== undefined && right !== null && (
        <span className="field-frame-chip field-frame-right" title={rightTitle} style={{ ...chip, borderLeft: '1px solid var(--border, #ddd)' }}>
          {right}
        </span>
      )}
    </div>
  );
}

export interface FieldSegmentProps {
  grow?: number;
  minWidth?: number;
  divider?: 'left' | 'right';
  children: ReactNode;
  className?: string;
  style?: CSSProperties;
  title?: string;
}

export function FieldSegment({ grow = 0, minWidth, divider, children, className, style, title }: FieldSegmentProps) {
  return (
    <div
      className={`field-segment${className ? ` ${className}` : ''}`}
      title={title}
      style={{
        display: 'flex',
        alignItems: 'center',
        flexGrow: grow,
        flexShrink: grow ? 1 : 0,
        minWidth,
        borderLeft: divider === 'left' ? '1px solid var(--border, #ddd)' : undefined,
        borderRight: divider === 'right' ? '1px solid var(--border, #ddd)' : undefined,
        position: 'relative',
        ...style,
      }}
    >
      {children}
    </div>
  );
}

export const segmentInput: CSSProperties = {
  flex: 1,
  minWidth: 0,
  border: 'none',
  outline: 'none',
  background: 'transparent',
  color: 'inherit',
  font: 'inherit',
  padding: '4px 8px',
};

export const segmentButton: CSSProperties = {
  border: 'none',
  background: 'transparent',
  color: 'inherit',
  font: 'inherit',
  padding: '2px 8px',
  cursor: 'pointer',
};
