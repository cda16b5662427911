import type { CSSProperties, ReactNode } from 'react';

/** A vertical group of tool buttons. */
export function ControlGroup({ children, style, label }: { children?: ReactNode; style?: CSSProperties; label?: string }) {
  return (
    <div role="group" aria-label={label} style={{ display: 'flex', flexDirection: 'column', gap: 4, ...style }}>
      {children}
    </div>
  );
}
