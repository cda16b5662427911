// Small pieces the result renderers share.
import type { CSSProperties, KeyboardEvent, ReactNode } from 'react';
import { resultsChoice } from '../../forms/resultsChoice';
import { dispatchWindowEvent } from '../../state/windowEvents';

export function Badge({ children, color, title }: { children: ReactNode; color?: string; title?: string }) {
  return (
    <span className="tool-badge" title={title} style={color ? { color, borderColor: `color-mix(in srgb, ${color} 40%, transparent)`, background: `color-mix(in srgb, ${color} 10%, transparent)` } : undefined}>
      {children}
    </span>
  );
}

export function TextToggle({ children, onClick }: { children: ReactNode; onClick(): void }) {
  return (
    <button type="button" className="tool-toggle" onClick={onClick}>
      {children}
    </button>
  );
}

export function Label({ children, style }: { children: ReactNode; style?: CSSProperties }) {
  return <div className="tool-label" style={style}>{children}</div>;
}

export function pinInstance(instanceType: string, instanceId: string): void {
  // a pin is the user's choice of what the results show
  resultsChoice.begin();
  dispatchWindowEvent('corvane:pin-instance', { instanceType, instanceId });
}

export function pinLeaf(ofBranch: string, value: string): void {
  dispatchWindowEvent('corvane:pin-leaf', { ofBranch, value });
}

/** Click and Enter both act: for cells and keys that pin something in the graph views. */
export function actionProps(act: () => void, title?: string) {
  return {
    role: 'button' as const,
    tabIndex: 0,
    title,
    onClick: act,
    onKeyDown: (e: KeyboardEvent) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        act();
      }
    },
  };
}
