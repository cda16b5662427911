import type { ReactNode } from 'react';
import { CHIP_CLASS, chipLabel, splitChipText } from './chipText';

/** A stored message as plain runs and chip spans (the same chips the composer draws). */
export function renderChipText(text: string): ReactNode[] {
  return splitChipText(text).map((s, i) => (s.type === 'text' ? s.text : (
    <span key={i} className={CHIP_CLASS} data-chip-type={s.chipType} data-chip-value={s.value}
      data-mention={s.chipType === 'mention' ? s.value.slice(1) : undefined} title={s.value}>
      {chipLabel(s.value)}
    </span>
  )));
}
