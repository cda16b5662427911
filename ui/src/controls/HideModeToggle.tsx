import { ToolButton } from './ToolButton';

export interface HideModeToggleProps {
  active: boolean;
  disabled?: boolean;
  onClick?: () => void;
  titleOn?: string;
  titleOff?: string;
  size?: number;
}

export const HIDE_MODE_TITLE_ON = 'Disable hide mode (show all) [H]';
export const HIDE_MODE_TITLE_OFF = 'Enable hide mode (show filtered) [H]';

function Eye({ size, crossed }: { size: number; crossed: boolean }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      data-icon={crossed ? 'eye-off' : 'eye'}
    >
      <path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z" />
      <circle cx="12" cy="12" r="3" />
      {crossed ? <line x1="3" y1="3" x2="21" y2="21" /> : null}
    </svg>
  );
}

/** The tool button apps use for their hide mode: an open eye, or a crossed one while hiding. */
export function HideModeToggle({ active, disabled, onClick, titleOn, titleOff, size = 16 }: HideModeToggleProps) {
  return (
    <ToolButton
      active={active}
      disabled={disabled}
      onClick={onClick}
      title={active ? (titleOn ?? HIDE_MODE_TITLE_ON) : (titleOff ?? HIDE_MODE_TITLE_OFF)}
      icon={<Eye size={size} crossed={active} />}
    />
  );
}
