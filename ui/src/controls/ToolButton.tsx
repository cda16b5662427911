// The square icon button of every rail and strip. Its label shows in the
// page's one tooltip, never as a browser title; a disabled button still
// explains itself on hover but takes no press.

import { useEffect, useRef } from 'react';
import type { ButtonHTMLAttributes, CSSProperties, FocusEvent, MouseEvent, ReactNode } from 'react';
import { hideTooltip, moveTooltip, showTooltip, tooltipAnchor, updateTooltip } from './tooltip';

export interface ToolButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'title'> {
  active?: boolean;
  title?: string;
  icon?: ReactNode;
}

export const TOOL_BUTTON_SIZE = 32;

/** The title, with the shortcut in brackets when one is named and the title has none. */
export function toolButtonLabel(title: string | undefined, shortcut: string | undefined): string {
  const t = title ?? '';
  const s = typeof shortcut === 'string' ? shortcut.trim() : '';
  if (s && !t.includes('[')) return t ? `${t} [${s}]` : `[${s}]`;
  return t;
}

export function ToolButton(props: ToolButtonProps) {
  const {
    active = false,
    disabled = false,
    title,
    icon,
    children,
    style,
    className,
    onMouseEnter,
    onMouseMove,
    onMouseLeave,
    onFocus,
    onBlur,
    ...rest
  } = props;
  const label = toolButtonLabel(title, props['aria-keyshortcuts']);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const wrapRef = useRef<HTMLSpanElement>(null);
  const wrapped = disabled && label !== '';

  // The tooltip text follows a label that changes while it is shown.
  useEffect(() => {
    const anchor = wrapped ? wrapRef.current : buttonRef.current;
    if (anchor && tooltipAnchor() === anchor) updateTooltip(label, anchor);
  }, [label, wrapped]);

  // A button that goes away takes its tooltip with it: so does the element a
  // disabled change replaces (the wrapped and the bare button are different
  // nodes, and the one removed never sees the pointer leave). The nodes are
  // taken when they mount; by the time a clean-up runs the refs are cleared.
  useEffect(() => {
    const nodes = [buttonRef.current, wrapRef.current];
    return () => {
      const a = tooltipAnchor();
      if (a && nodes.includes(a as HTMLButtonElement & HTMLSpanElement)) hideTooltip();
    };
  }, [wrapped]);

  const buttonStyle: CSSProperties = {
    width: TOOL_BUTTON_SIZE,
    height: TOOL_BUTTON_SIZE,
    minWidth: TOOL_BUTTON_SIZE,
    padding: 0,
    display: 'inline-flex',
    alignItems: 'center',
    justifyContent: 'center',
    background: 'transparent',
    border: 'none',
    color: disabled ? 'var(--muted)' : active ? 'var(--text)' : 'var(--tool-icon)',
    cursor: disabled ? 'default' : 'pointer',
    ...(wrapped ? { pointerEvents: 'none' } : null),
    ...style,
  };

  const button = (
    <button
      type="button"
      {...rest}
      ref={buttonRef}
      disabled={disabled}
      aria-label={props['aria-label'] ?? (label || undefined)}
      data-active={active ? 'true' : undefined}
      className={className ? `corvane-toolbutton ${className}` : 'corvane-toolbutton'}
      style={buttonStyle}
      onMouseEnter={(e: MouseEvent<HTMLButtonElement>) => {
        if (label) showTooltip(label, e.currentTarget);
        onMouseEnter?.(e);
      }}
      onMouseMove={(e: MouseEvent<HTMLButtonElement>) => {
        moveTooltip(e.currentTarget);
        onMouseMove?.(e);
      }}
      onMouseLeave={(e: MouseEvent<HTMLButtonElement>) => {
        hideTooltip();
        onMouseLeave?.(e);
      }}
      onFocus={(e: FocusEvent<HTMLButtonElement>) => {
        if (label) showTooltip(label, e.currentTarget);
        onFocus?.(e);
      }}
      onBlur={(e: FocusEvent<HTMLButtonElement>) => {
        hideTooltip();
        onBlur?.(e);
      }}
    >
      {icon ?? children}
    </button>
  );

  if (!wrapped) return button;
  const swallow = (e: { preventDefault(): void; stopPropagation(): void }) => {
    e.preventDefault();
    e.stopPropagation();
  };
  return (
    <span
      ref={wrapRef}
      data-disabled-toolbutton=""
      style={{ display: 'inline-flex', width: TOOL_BUTTON_SIZE, height: TOOL_BUTTON_SIZE }}
      onMouseEnter={(e) => showTooltip(label, e.currentTarget)}
      onMouseMove={(e) => moveTooltip(e.currentTarget)}
      onMouseLeave={() => hideTooltip()}
      onPointerDown={swallow}
      onMouseDown={swallow}
      onClick={swallow}
    >
      {button}
    </span>
  );
}
