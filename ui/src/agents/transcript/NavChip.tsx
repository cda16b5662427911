import type { NoteKey } from './types';

export const NOTE_CHIPS: Record<NoteKey, { label: string; color: string }> = {
  T: { label: 'Think', color: '#818cf8' },
  A: { label: 'Act', color: '#f59e0b' },
  R: { label: 'Resolve', color: '#10b981' },
};

export const DIRECTIVE_COLORS: Record<'stop' | 'address', string> = { stop: '#fbbf24', address: '#34d399' };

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
