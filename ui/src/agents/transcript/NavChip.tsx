import type { NoteKey } from './types';

export const NOTE_CHIPS: Record<NoteKey, { label: string; color: string }> = {
  T: { label: 'Think', color: 'var(--note-think)' },
  A: { label: 'Act', color: 'var(--note-act)' },
  R: { label: 'Resolve', color: 'var(--note-resolve)' },
};

export const DIRECTIVE_COLORS: Record<'stop' | 'address', string> = { stop: 'var(--directive-stop)', address: 'var(--directive-address)' };

export function NavChip({ label, color, title, opacity = 1 }: { label: string; color: string; title: string; opacity?: number }) {
  return (
    <span
      className="tx-chip"
      title={title}
      style={{ color, borderColor: color, opacity }}
    >
      {label}
    </span>
  );
}

export function DirectiveChip({ direction, opacity }: { direction: 'stop' | 'address'; opacity?: number }) {
  return <NavChip label={direction} color={DIRECTIVE_COLORS[direction]} title={`nav: [${direction}]`} opacity={opacity} />;
}
