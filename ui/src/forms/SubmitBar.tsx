// The create panel's submit bar: the classification button, the submit
// button with its saving, confirming and flash states, and a reset button that
// must be clicked twice within three seconds.
import { useEffect, useRef, useState } from 'react';

export const CLASSIFICATION_COLORS = ['var(--classification-choice-0)', 'var(--classification-choice-1)', 'var(--classification-choice-2)',
  'var(--classification-choice-3)', 'var(--classification-choice-4)', 'var(--classification-choice-5)'];
const MUTED = 'var(--text-muted)';
const FLASH_MS = 1000;
const ARM_MS = 3000;

export interface SubmitBarProps {
  submitting: boolean;
  onClick: () => void;
  label?: string;
  hasError?: boolean;
  hasSuccess?: boolean;
  onReset?: () => void;
  canReset?: boolean;
  confirmingSubmit?: boolean;
  classificationLevel?: number | null;
  classificationCeiling?: number;
  classificationLabels?: Record<number, string> | string[];
  onClassificationChange?: (level: number) => void;
  classificationRequired?: boolean;
}

/** The level after this one: 0 when unset, wrapping to 0 after the ceiling. */
export function nextClassification(level: number | null | undefined, ceiling: number): number {
  const top = Math.max(0, ceiling);
  if (level === null || level === undefined) return 0;
  return level + 1 > top ? 0 : level + 1;
}

/** Tracks a flag's rising edge and holds a flash for a second after it. */
function useFlash(flag: boolean | undefined): boolean {
  const [on, setOn] = useState(false);
  const prev = useRef(false);
  useEffect(() => {
    const rose = !!flag && !prev.current;
    prev.current = !!flag;
    if (!rose) return;
    setOn(true);
    const t = setTimeout(() => setOn(false), FLASH_MS);
    return () => clearTimeout(t);
  }, [flag]);
  return on;
}

export function SubmitBar(props: SubmitBarProps) {
  const {
    submitting, onClick, label, hasError, hasSuccess, onReset, canReset = true, confirmingSubmit,
    classificationLevel, classificationCeiling = 5, classificationLabels, onClassificationChange,
    classificationRequired,
  } = props;
  const errorFlash = useFlash(hasError);
  const successFlash = useFlash(hasSuccess);
  const flashing = errorFlash || successFlash;

  const [armed, setArmed] = useState(false);
  const resetDisabled = submitting || canReset === false;
  useEffect(() => {
    if (resetDisabled) setArmed(false);
  }, [resetDisabled]);
  useEffect(() => {
    if (!armed) return;
    const t = setTimeout(() => setArmed(false), ARM_MS);
    return () => clearTimeout(t);
  }, [armed]);

  const level = classificationLevel ?? null;
  const levelLabel = level === null ? undefined
    : (classificationLabels as Record<number, string> | undefined)?.[level];
  const aria = level === null
    ? 'Choose classification level — click to cycle'
    : `Classification level ${level}${levelLabel ? ` (${levelLabel})` : ''} — click to cycle`;
  const tooltip = level === null ? 'Click to set classification' : `${levelLabel ?? `Level ${level}`} — click to cycle`;
  const colour = level === null ? MUTED : CLASSIFICATION_COLORS[level] ?? MUTED;

  let submitText: React.ReactNode = label || 'Create Instance';
  let background: string | undefined;
  if (submitting) {
    submitText = (
      <>
        <span className="spinner" aria-hidden="true" /> Saving...
      </>
    );
  } else if (confirmingSubmit && !flashing) {
    submitText = 'Confirm Zenthation?';
    background = '#15803d';
  }
  // fills of their own, deep enough for white text whatever the theme
  if (errorFlash) background = '#b91c1c';
  else if (successFlash) background = '#15803d';

  return (
    <div className="submit-bar" style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
      {onClassificationChange && (
        <button
          type="button"
          className="submit-bar-classification"
          aria-label={aria}
          title={tooltip}
          data-level={level ?? ''}
          onClick={() => {
            if (!submitting) onClassificationChange(nextClassification(level, classificationCeiling));
          }}
          style={{
            // the level's colour marks the frame; the digit itself stays in the text colour, readable on either theme
            color: 'var(--text)',
            boxShadow: `inset 3px 0 0 ${colour}`,
            border: `1px solid ${level === null && classificationRequired ? 'var(--danger-mark)' : colour}`,
            minWidth: 32,
          }}
        >
          {level === null ? '—' : level}
        </button>
      )}
      <button
        type="button"
        className="submit-bar-submit"
        disabled={submitting}
        onClick={onClick}
        data-flash={errorFlash ? 'error' : successFlash ? 'success' : ''}
        style={background ? { background, color: '#ffffff' } : undefined}
      >
        {errorFlash && <span className="submit-bar-error-icon" aria-hidden="true">⚠ </span>}
        {submitText}
      </button>
      {onReset && (
        <button
          type="button"
          className="submit-bar-reset"
          data-tutorial="create:reset"
          aria-label="Reset form"
          disabled={resetDisabled}
          data-armed={armed ? 'true' : 'false'}
          onClick={() => {
            if (resetDisabled) return;
            if (armed) {
              setArmed(false);
              onReset();
            } else {
              setArmed(true);
            }
          }}
          style={{ color: armed ? 'var(--success-text)' : undefined }}
        >
          ↺
        </button>
      )}
    </div>
  );
}

export function FormLoading() {
  return (
    <div className="form-placeholder" role="status">
      <span className="spinner" aria-hidden="true" /> Loading form...
    </div>
  );
}

export function FormEmpty() {
  return <div className="form-placeholder">Select an instance type to get started</div>;
}

export function FormError({ message }: { message: string }) {
  return (
    <div className="form-placeholder form-error" role="alert">
      <span aria-hidden="true">⚠</span> {message}
    </div>
  );
}
