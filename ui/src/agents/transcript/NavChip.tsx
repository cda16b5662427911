import type { NoteKey } from './types';

export const NOTE_CHIPS: Record<NoteKey, { label: string; color: string }> = {
  T: { label: 'Think', color: 'var(--note-think)' },
  A: { label: 'Act', color: 'var(--note-act)' },
  R: { label: 'Resolve', color: 'var(--note-resolve)' },
};

export const DIRECTIVE_COLORS: Record<'stop' | 'address', string> = { stop: 'var(--directive-stop)', address: 'var(--directive-address)' };

/** A chip in its hue; a quiet one keeps the hue in its outline and recedes into the secondary text colour, as a
 *  chip faded by opacity would no longer read. */
export function NavChip({ label, color, title, quiet = false }: { label: string; color: string; title: string; quiet?: boolean }) {
  return (
    <span
      className="tx-chip"
      title={title}
      data-quiet={quiet ? 'true' : undefined}
      style={{ color: quiet ? 'var(--text-secondary)' : color, borderColor: color }}
    >
      {label}
    </span>
  );
}

export function DirectiveChip({ direction, quiet }: { direction: 'stop' | 'address'; quiet?: boolean }) {
  return <NavChip label={direction} color={DIRECTIVE_COLORS[direction]} title={`nav: [${direction}]`} quiet={quiet} />;
}
